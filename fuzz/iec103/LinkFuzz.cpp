// The receive path of the master over an arbitrary byte stream: the FT1.2 framer with a
// one-octet address, the link frame decoder and, for user data, the ASDU and its texts. The
// first input byte chooses which bytes follow a pause (bit i % 8 set: more than a second before
// byte i). Every closed buffer must fit a frame buffer, the closed buffers together must be the
// stream itself (the traffic log shows what arrived), and a decoded frame's ASDU must fit a frame.
#include "fuzz/ft12/FT12Gather.h"
#include "protocols/iec103/IEC103Unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace iec103;

namespace {

void Check(bool Ok) {
    if (!Ok) {
        __builtin_trap();
    }
}

std::vector<uint8_t> Closed;

void OnFrame(const std::vector<uint8_t>& Msg) {
    const int Len = static_cast<int>(Msg.size());
    Check(Len > 0 && Len <= ft12::MaxFrameLen);
    Closed.insert(Closed.end(), Msg.begin(), Msg.end());
    TIEC103LLPDU P;
    const int R = DecodeIEC103LLResponse(Msg.data(), Len, P);
    if (R == llRejected) {
        return;
    }
    if (R == llSingleChar) {
        Check(Len == 1 && P.m_bFunction == sfAck);
    } else {
        Check((Len == 5 && P.m_wLength == 0) || Len == P.m_wLength + 8);
    }
    TIEC103ALPDU A;
    if (P.m_bFunction == sfUserData && DecodeIEC103ALResponse(P.m_aData.data(), P.m_wLength, A)) {
        EventLines(A);
        MeasurementRows(A);
        ReadValueText(A, 0);
        DecodeCommandRII(A);
        DecodeScanNumber(A);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) {
        return 0;
    }
    const uint8_t Pauses = Data[0];
    Closed.clear();
    ft12fuzz::Gather(
        Data + 1, Size - 1, LinkAddrSize,
        [&](size_t i) { return ((Pauses >> ((i + 1) % 8)) & 1) != 0; }, OnFrame);
    Check(Closed.size() == Size - 1 && std::equal(Closed.begin(), Closed.end(), Data + 1));
    return 0;
}
