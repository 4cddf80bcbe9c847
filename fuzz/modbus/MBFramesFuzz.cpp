// Feeds arbitrary received bytes through the Modbus framer and decoders the way the master does:
// one framer call per byte, the gathered bytes unwrapped and decoded at every cut and every
// complete frame. The first input byte chooses the mode (bit 0) and a pause pattern (bits 1 to
// 7) that moves the fake clock before each byte, so RTU pauses on both sides of the limit occur.
#include "core/Clock.h"
#include "protocols/modbus/MBUnit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace MBUnit;

namespace {

void Decode(const uint8_t* AFrame, int ALen, int AMode) {
    uint8_t Work[MaxMBAPFrameLen];
    std::memcpy(Work, AFrame, static_cast<size_t>(ALen));
    int PduLen = 0;
    uint16_t Tid = 0;
    const int R = AMode == mbRTU ? DecodeRTUMBMessage(std::span(Work), ALen, Work, PduLen)
                                 : DecodeTCPMBMessage(std::span(Work), ALen, Work, PduLen, Tid);
    if (R != 0) {
        // A cut-off piece is decoded all the same when its wrapping happens to be good; decode
        // the raw bytes too so that every length reaches the response decoder.
        PduLen = ALen;
        std::memcpy(Work, AFrame, static_cast<size_t>(ALen));
    }
    TMBResponse Resp;
    DecodeMBResponse(std::span(Work).first(static_cast<size_t>(PduLen)), PduLen, Resp);
    // Re-encode through the request path with whatever was decoded.
    TMBQuery Q;
    Q.m_bSlaveId = Resp.m_bSlaveId;
    Q.m_bFunction = Resp.m_bFunction;
    Q.m_bByteCount = Resp.m_bByteCount;
    uint8_t Out[MaxQueryPDULen + 8];
    int Len = 0;
    EncodeMBQuery(Out, Len, Q);
    int FLen = 0;
    EncodeRTUMBMessage(std::span(Out).first(static_cast<size_t>(Len)), Len, Out, FLen);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) {
        return 0;
    }
    static TFakeClock Clock;
    static TScopedTickClock Scope(Clock);
    const int Mode = (Data[0] & 1) != 0 ? mbTCP : mbRTU;
    const unsigned Seed = Data[0] >> 1;
    uint8_t Msg[514];
    int MsgLen = 0, State = 0, ExpLen = 0;
    uint32_t Ts = 0;
    for (size_t i = 1; i < Size; ++i) {
        const uint8_t B = Data[i];
        Clock.Advance((B * Seed) % 80);
        const int R = EndOfFrame(B, MsgLen, Mode, State, ExpLen, Ts, 36);
        if (R == eofCut) {
            if (MsgLen > 0) {
                Decode(Msg, MsgLen, Mode);
            }
            Msg[0] = B;
            MsgLen = 1;
        } else {
            Msg[MsgLen++] = B;
            if (R == eofComplete) {
                Decode(Msg, MsgLen, Mode);
                MsgLen = 0;
            }
        }
        // The framer must never let a frame grow past its limit.
        if (MsgLen > (Mode == mbRTU ? MaxRTUFrameLen : MaxMBAPFrameLen)) {
            std::abort();
        }
    }
    return 0;
}
