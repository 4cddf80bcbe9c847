// The M-Bus master's receive path as the window runs it, at 2400 baud: the slave's bytes in
// chunks and pauses through the frame assembler, the frame detector and parser, the device thread
// (stepped after every pause), the record decoder and the master's texts, with the slave's
// initialisation, a read, a reset or a state read outstanding, and the polls, so that replies
// have a request to answer. Every
// byte fed must be in the traffic log exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
#include "protocols/mbus/MBusMaster.h"

#include <cstddef>
#include <cstdint>

namespace {

class TNullView final : public TMBusView {
public:
    void ShowReadResult(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override {}
};

constexpr int BaudRate = 2400;
constexpr uint32_t Timeout = 330000 / BaudRate; // 330 bit times

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size);
    {
        TNullView View;
        TMBusMaster M(F.Services, View, 1, 0, Timeout, BaudRate, false);
        M.Thread()->Configure();
        switch (F.Action()) {
        case 0:
            M.SlaveInit(false);
            break;
        case 1:
            M.SlaveInit(true);
            break;
        case 2:
            M.ReadData(0, 0, 0, 0, 0, 0);
            break;
        case 3:
            M.WriteData();
            break;
        case 4:
            M.ReadState();
            break;
        default:
            break; // only the polls
        }
        F.RunMaster(M, [&] { M.PollForEvents(true); });
    }
    F.CheckConserved();
    return 0;
}
