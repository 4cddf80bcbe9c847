// The IEC 60870-5-103 master's receive path as the window runs it: the relay's bytes in chunks
// and pauses through the frame assembler, the FT1.2 framer, the link and ASDU decoders, the
// device thread (stepped after every pause) and the master's texts, with a general
// interrogation, a read, a command or a time sync outstanding, and the class polls, so that
// replies have a request to answer. Every byte fed must be in the
// traffic log exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
#include "fuzz/common/FT12Framing.h"
#include "protocols/iec103/IEC103Master.h"

#include <cstddef>
#include <cstdint>

namespace {

class TNullView final : public TIEC103View {
public:
    void SetGIStatus(const QString&) override {}
    void SetReadStatus(const QString&) override {}
    void SetReadValue(const QString&) override {}
    void SetWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override {}
    void SetMeasurement(int, const QString&, const QString&, const QString&) override {}
    bool LogMeasurements() override { return true; }
    int ReadValueIndex() override { return 1; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size, ft12fuzz::Framing());
    {
        TNullView View;
        TIEC103Master M(F.Services, 1, View, false);
        M.Thread()->Configure();
        switch (F.Action()) {
        case 0:
            M.GeneralInterrogation();
            break;
        case 1:
            M.ReadData(128, 16);
            break;
        case 2:
            M.WriteData(128, 16, 2); // on
            break;
        case 3:
            M.TimeSync(TSyncTime{});
            break;
        default:
            break; // only the class polls
        }
        F.RunMaster(M, [&] { M.PollForEvents(); });
    }
    F.Check();
    return 0;
}
