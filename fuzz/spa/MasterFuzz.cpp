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

// A whole slave message (SPA-bus communication protocol V2.5 clause 3): LF "<", the slave
// address (one to three digits), the message type (D data, A acknowledge, N negative
// acknowledge), ":", the data part and ":" (none for an acknowledge), the checksum as two
// upper-case hex digits (the XOR of every character from "<" to that ":"), CR LF, and no other CR
// or LF. A line is at most 256 characters: the buffer a master keeps for one.
bool Whole(std::span<const uint8_t> F) {
    const std::string_view S(reinterpret_cast<const char*>(F.data()), F.size());
    if (S.size() < 9 || S.size() > 256 || !S.starts_with("\n<") || !S.ends_with("\r\n") ||
        S.substr(2, S.size() - 4).find_first_of("\r\n") != std::string_view::npos ||
        S[S.size() - 5] != ':') {
        return false;
    }
    size_t Digits = 0;
    while (2 + Digits < S.size() && S[2 + Digits] >= '0' && S[2 + Digits] <= '9') {
        ++Digits;
    }
    const char Type = S[2 + Digits];
    if (Digits < 1 || Digits > 3 || (Type != 'D' && Type != 'A' && Type != 'N') ||
        S[3 + Digits] != ':') {
        return false;
    }
    uint8_t Sum = 0;
    for (size_t I = 1; I <= S.size() - 5; ++I) {
        Sum ^= static_cast<uint8_t>(S[I]);
    }
    constexpr std::string_view Hex = "0123456789ABCDEF";
    return S[S.size() - 4] == Hex[Sum >> 4] && S[S.size() - 3] == Hex[Sum & 0xF];
}

// Noise never holds LF, which starts a reply.
uint8_t Quiet(uint8_t B) {
    return B == '\n' ? uint8_t{'.'} : B;
}

// The slave address that follows the start character at AAt, and the message type after it;
// false when there is none.
bool Header(std::string_view S, size_t AAt, int& AAddr, char& AType) {
    size_t Digits = 0;
    AAddr = 0;
    while (AAt + Digits < S.size() && Digits < 4 && S[AAt + Digits] >= '0' &&
           S[AAt + Digits] <= '9') {
        AAddr = 10 * AAddr + (S[AAt + Digits] - '0');
        ++Digits;
    }
    if (Digits < 1 || Digits > 3 || AAt + Digits >= S.size()) {
        return false;
    }
    AType = S[AAt + Digits];
    return true;
}

// A reply answers a request of the master (">" address, R read or W write, the channel, the
// data category, ...) when it comes from the slave asked (SPA-bus communication protocol V2.5
// clause 4.2): a negative acknowledge answers either; an acknowledge answers a write; data
// answers a read. Data read from the event categories L and B is a list of events, each with its
// event code (channel, "E", number); data of any other category is a value. Where the form of the
// data leaves it open which it is (any "E" in a value, any data of an event reading), the reply
// is not taken to answer: the master may then drop it with a reason.
bool Answers(std::span<const uint8_t> ARequest, std::span<const uint8_t> AReply) {
    const std::string_view Q(reinterpret_cast<const char*>(ARequest.data()), ARequest.size());
    const std::string_view R(reinterpret_cast<const char*>(AReply.data()), AReply.size());
    int QAddr = 0, RAddr = 0;
    char QType = 0, RType = 0;
    if (!Q.starts_with('>') || !R.starts_with("\n<") || !Header(Q, 1, QAddr, QType) ||
        !Header(R, 2, RAddr, RType) || QAddr != RAddr) {
        return false;
    }
    if (RType == 'N') {
        return true;
    }
    if (QType == 'W') {
        return RType == 'A';
    }
    if (QType != 'R' || RType != 'D') {
        return false;
    }
    // The data category follows the channel's digits.
    size_t At = Q.find('R') + 1;
    while (At < Q.size() && Q[At] >= '0' && Q[At] <= '9') {
        ++At;
    }
    const bool EventReading = At < Q.size() && (Q[At] == 'L' || Q[At] == 'B');
    // The data stands between the colon after the message type and the one before the checksum.
    const size_t From = R.find(':') + 1;
    const size_t To = R.size() - 5;
    const std::string_view Value = From <= To ? R.substr(From, To - From) : std::string_view{};
    if (EventReading) {
        return Value.empty();
    }
    return Value.find('E') == std::string_view::npos;
}

// The master's answer timeout.
constexpr uint32_t Timeout = TSPAMaster::LLTimeout;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size, {Whole, Quiet, {}, Timeout, Answers});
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
