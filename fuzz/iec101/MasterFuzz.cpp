// The IEC 60870-5-101 master's receive path as the window runs it: the slave's bytes in chunks
// and pauses through the frame assembler, the FT1.2 framer, the link and ASDU decoders, the
// device thread (stepped after every pause) and the master's texts, with an interrogation, a
// read, a command or a time sync outstanding, and the polls, so that replies have a request to
// answer. Link address 1
// of one octet, common address 1 of two, object addresses of two. Every byte fed must be in the
// traffic log exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
#include "fuzz/common/FT12Framing.h"
#include "protocols/iec101/IEC101Master.h"

#include <cstddef>
#include <cstdint>

namespace {

class TNullView final : public TIEC101View {
public:
    void ShowGICIStatus(const QString&) override {}
    void ShowReadValue(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEventLine(const QString&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size, ft12fuzz::Framing());
    {
        TNullView View;
        TIEC101Master M(F.Services, View, 1, 1, 1, 2, 2, false);
        M.Thread()->Configure();
        switch (F.Action()) {
        case 0:
            M.GeneralInterrogation();
            break;
        case 1:
            M.ReadData(100);
            break;
        case 2:
            M.CounterInterrogation();
            break;
        case 3:
            M.WriteData(100, 0, 0, 1);
            break;
        case 4:
            M.TimeSync(TSyncTime{});
            break;
        default:
            break; // only the polls
        }
        F.RunMaster(M, [&] { M.PollForEvents(); });
    }
    F.Check();
    return 0;
}
