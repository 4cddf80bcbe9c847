// The SPA-bus master's receive path as the window runs it: the relay's bytes in chunks and pauses
// through the frame assembler, the line framer and decoder, the device thread (stepped after
// every pause) and the master's texts, with a read, a write or a time sync outstanding, and the
// event polls, so that replies have a request to answer. Every byte fed must be in the traffic log
// exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
#include "protocols/spa/SPAMaster.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

class TNullView final : public TSPAView {
public:
    void ShowReadData(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override {}
};

// A whole one-line reply: LF "<" ... CR LF with no other CR or LF, that the decoder takes (the
// decoder leaves the line's form to the framer).
bool Whole(std::span<const uint8_t> F) {
    SPAUnit::TSPAResponse R;
    const std::string_view S(reinterpret_cast<const char*>(F.data()), F.size());
    return S.size() >= 4 && S.size() <= static_cast<size_t>(SPAUnit::FrameBufferSize) &&
           S.starts_with("\n<") && S.ends_with("\r\n") &&
           S.substr(2, S.size() - 4).find_first_of("\r\n") == std::string_view::npos &&
           SPAUnit::DecodeSPAResponse(F, static_cast<int>(F.size()), R) == 0;
}

// Noise never holds LF, which starts a reply.
uint8_t Quiet(uint8_t B) {
    return B == '\n' ? uint8_t{'.'} : B;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // A whole reply that answers no request is still a line of its own, with its note.
    using namespace SPAUnit;
    TMasterFuzz F(Data, Size,
                  {Whole,
                   Quiet,
                   {LateReplyText, AnsweredText, NoneOutstandingText, MismatchText(smOtherSlave),
                    MismatchText(smEventsForRead), MismatchText(smValueForPoll),
                    MismatchText(smDataForWrite), MismatchText(smAckForPoll)}});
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
    F.Check();
    return 0;
}
