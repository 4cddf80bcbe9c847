// The master's decoding of received frames: the link frame decoder with a one-octet address and,
// for user data, the ASDU and its texts. The input is a row of received buffers (FT12Pieces.h).
// A decoded frame's ASDU must fit the frame.
#include "fuzz/ft12/FT12Pieces.h"
#include "protocols/iec103/IEC103Unit.h"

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

void OnFrame(const std::vector<uint8_t>& Msg) {
    const int Len = static_cast<int>(Msg.size());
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
    ft12fuzz::ForEachPiece(Data, Size, OnFrame);
    return 0;
}
