// The DNP3 master's receive path as the window runs it: the outstation's bytes in chunks and
// pauses through the frame assembler, the link framer and decoder, the device thread (stepped
// after every pause) and the master's response texts, with a class 0 read, a binary input read
// and a select before operate outstanding so that responses have a request to answer. Every byte
// fed must be in the traffic log exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
#include "protocols/dnp3/DNPMaster.h"

#include <cstddef>
#include <cstdint>

namespace {

class TNullView final : public TDNPView {
public:
    void ShowReadValue(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override {}
};

constexpr uint16_t MasterAddr = 1;
constexpr uint16_t SlaveAddr = 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size);
    {
        TNullView View;
        TDNPMaster M(F.Services, View, MasterAddr, SlaveAddr, false);
        M.Thread()->Configure();
        M.GeneralInterrogation();
        M.ReadData(0, 5);
        M.WriteData(0, 3, 0, 1);
        F.RunMaster(M);
    }
    F.CheckConserved();
    return 0;
}
