// The SPA-bus master's receive path as the window runs it: the relay's bytes in chunks and pauses
// through the frame assembler, the line framer and decoder, the device thread (stepped after
// every pause) and the master's texts, with a read and an event poll outstanding so that replies
// have a request to answer. Every byte fed must be in the traffic log exactly once, in order.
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
        M.ReadData(0, 0, 21); // input I21 of channel 0
        M.PollForEvents();
        F.RunMaster(M);
    }
    F.CheckConserved();
    return 0;
}
