// The IEC 60870-5-101 master's receive path as the window runs it: the slave's bytes in chunks
// and pauses through the frame assembler, the FT1.2 framer, the link and ASDU decoders, the
// device thread (stepped after every pause) and the master's texts, with an interrogation, a
// read, a command or a time sync outstanding, and the polls, so that replies have a request to
// answer. Link address 1
// of one octet, common address 1 of two, object addresses of two. Every byte fed must be in the
// traffic log exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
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

// A whole FT1.2 frame with a one-octet link address, as the link decoder takes it; noise never
// holds a start character.
const TFuzzFraming Framing{
    [](std::span<const uint8_t> F) {
        iec101::TIEC101LLPDU PDU;
        return F.size() <= static_cast<size_t>(ft12::MaxFrameLen) &&
               iec101::DecodeIEC101LLResponse(F.data(), static_cast<int>(F.size()), PDU, 1) == 0;
    },
    [](uint8_t B) {
        // FT1.2 frames start with 68h, 10h or E5h (IEC 60870-5-1 clause 6.2.4.2).
        const bool Starts =
            B == ft12::StartVariable || B == ft12::StartFixed || B == ft12::SingleChar;
        return Starts ? static_cast<uint8_t>(B ^ 1) : B;
    },
    {}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size, Framing);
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
