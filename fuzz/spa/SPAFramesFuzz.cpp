// Feeds arbitrary received bytes through the SPA-bus framer and decoder the way the master does:
// one framer call per byte, the gathered bytes decoded at every cut and every complete line, the
// data split into its fields and a negative acknowledge's code looked up. The first input byte
// sets a pause pattern that moves the fake clock before each byte, so pauses on both sides of
// the limit occur. Every decoded reply is also checked against a request and its value written
// back in a request line, which must fit a frame or be refused.
#include "core/Clock.h"
#include "protocols/spa/SPAUnit.h"

#include <cstdint>
#include <cstdlib>

using namespace SPAUnit;

namespace {

void Decode(const uint8_t* ALine, int ALen) {
    TSPAResponse Resp;
    if (DecodeSPAResponse(TConstRawBytes(ALine, static_cast<size_t>(ALen)), ALen, Resp) != 0) {
        return;
    }
    std::string Data = Resp.m_sValue;
    while (!Data.empty()) {
        NextSPADataField(Data);
    }
    ConvertException(Resp.m_sValue);
    TSPAQuery Q;
    Q.m_iSlaveId = Resp.m_iSlaveId;
    Q.m_cFunction = 'W';
    Q.m_cType = static_cast<char>(Resp.m_sValue.empty() ? 'V' : Resp.m_sValue[0]);
    Q.m_sValue = Resp.m_sValue + Resp.m_sValue + Resp.m_sValue + Resp.m_sValue + Resp.m_sValue;
    ReplyAnswers(Q, Resp);
    uint8_t Out[MaxQueryLen];
    int Len = -1;
    EncodeSPAQuery(Out, Len, Q);
    if (Len < 0 || Len > MaxQueryLen ||
        (Len == 0) != (static_cast<int>(Q.m_sValue.size()) > MaxWriteValueLen(Q))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) {
        return 0;
    }
    static TFakeClock Clock;
    static TScopedTickClock Scope(Clock);
    const unsigned Seed = Data[0];
    TFrameBuffer Msg{};
    int MsgLen = 0, State = 0;
    uint32_t Ts = 0;
    for (size_t i = 1; i < Size; ++i) {
        const uint8_t B = Data[i];
        Clock.Advance((B * Seed) % 1100);
        switch (EndOfFrame(B, MsgLen, State, Ts)) {
        case eofCut:
            Decode(Msg.data(), MsgLen);
            Msg[0] = B;
            MsgLen = 1;
            break;
        case eofGoOn:
            Msg.at(static_cast<size_t>(MsgLen)) = B; // at(): the framer must never overfill
            ++MsgLen;
            break;
        case eofComplete:
            Msg.at(static_cast<size_t>(MsgLen)) = B;
            Decode(Msg.data(), MsgLen + 1);
            MsgLen = 0;
            break;
        default:
            MsgLen = 0;
            break;
        }
    }
    return 0;
}
