// Feeds arbitrary received frames through the Modbus decoders: the first input byte chooses the
// mode (bit 0), the rest is one received frame, unwrapped and decoded as the master does at every
// cut and every complete frame. The receive framer is fuzzed on the master's receive path.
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
    const int Mode = (Data[0] & 1) != 0 ? mbTCP : mbRTU;
    const size_t Limit = Mode == mbRTU ? MaxRTUFrameLen : MaxMBAPFrameLen;
    const size_t Len = Size - 1 < Limit ? Size - 1 : Limit;
    if (Len > 0) {
        Decode(Data + 1, static_cast<int>(Len), Mode);
    }
    return 0;
}
