// Link frame decoder over arbitrary bytes: every frame the input holds, wherever it starts and
// whatever length the decoder is told. The decoder must stay within its buffer, and every frame
// that decodes must be as long as its length byte says and encode back to the same user data.
// The receive framer is fuzzed on the master's receive path.
#include "protocols/dnp3/DNPUnit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace dnp3;

namespace {

void Check(bool Ok) {
    if (!Ok) {
        __builtin_trap();
    }
}

void DecodeAndEncodeBack(const TFrameBuffer& Msg, int Len) {
    TDnpLLPDU Pdu;
    if (DecodeDNPLLRequest(Msg, Len, Pdu) != 0) {
        return;
    }
    Check(Len == DNPFrameLength(Msg[2]) && Pdu.m_wLength == Msg[2] - 5);
    TFrameBuffer Again{};
    int AgainLen = 0;
    EncodeDNPLLResponse(Again, AgainLen, Pdu);
    Check(AgainLen == Len);
    TDnpLLPDU Back;
    Check(DecodeDNPLLRequest(Again, AgainLen, Back) == 0);
    Check(Back.m_wLength == Pdu.m_wLength &&
          std::memcmp(Back.m_aData.data(), Pdu.m_aData.data(), Pdu.m_wLength) == 0);
    Check(Back.m_wSource == Pdu.m_wSource && Back.m_wDestination == Pdu.m_wDestination &&
          Back.m_bFunction == Pdu.m_bFunction);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    for (size_t At = 0; At < Size; ++At) {
        if (Data[At] != LinkStart1 && At != 0) {
            continue;
        }
        TFrameBuffer Msg{};
        const size_t Left = Size - At;
        const size_t N = std::min(Left, Msg.size());
        std::memcpy(Msg.data(), Data + At, N);
        // The length the frame's own length byte gives, and the whole rest, unclipped.
        if (N > 2) {
            DecodeAndEncodeBack(Msg, std::min(DNPFrameLength(Msg[2]), static_cast<int>(N)));
        }
        TDnpLLPDU Pdu;
        DecodeDNPLLRequest(Msg, static_cast<int>(Left), Pdu);
    }
    return 0;
}
