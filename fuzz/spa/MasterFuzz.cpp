// The SPA-bus master's receive path as the window runs it: the relay's bytes in chunks and pauses
// through the frame assembler, the line framer and decoder, the device thread (stepped after
// every pause) and the master's texts, with a read, a write or a time sync outstanding, and the
// event polls, so that replies have a request to answer. Every byte fed must be in the traffic log
// exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
#include "protocols/spa/SPAMaster.h"

#include <cstddef>
#include <cstdint>

namespace {

class TNullView final : public TSPAView {
public:
    void ShowReadData(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size);
    {
        TNullView View;
        TSPAMaster M(F.Services, 1, View, false);
        M.Thread()->Configure();
        switch (F.Action()) {
        case 0:
            M.ReadData(0, 0, 21); // input I21 of channel 0
            break;
        case 1:
            M.WriteData(71, 2, 1, "5"); // variable V1 of channel 71
            break;
        case 2:
            M.TimeSync(TSyncTime{}, true);
            break;
        default:
            break; // only the event polls
        }
        F.RunMaster(M, [&] { M.PollForEvents(); });
    }
    F.CheckConserved();
    return 0;
}
