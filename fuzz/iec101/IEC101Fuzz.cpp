// IEC 60870-5-101 decoding of received frames: the link frame decoder, the ASDU unpacker and
// every text of its objects. The first input byte chooses the link address size (bit 0), the
// common address size (bit 1) and the IOA size (bit 2); the rest is a row of received buffers
// (FT12Pieces.h). No text may show more lines than the ASDU has whole objects, a decoded frame
// must build back to the same bytes, and no reader may leave the bytes received (ASan).
#include "fuzz/ft12/FT12Pieces.h"
#include "protocols/iec101/IEC101Unit.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace iec101;

namespace {

void Check(bool Ok) {
    if (!Ok) {
        __builtin_trap();
    }
}

int LLSize = 1, CAASize = 1, IOASize = 2;

void Texts(const TIEC101ALPDU& A) {
    const int N = A.m_byVSQ & 0x7F;
    const std::vector<std::string> Static = StaticDataTexts(A, IOASize, ',');
    const std::vector<std::string> Events = EventTexts(A, IOASize);
    Check(static_cast<int>(Static.size()) <= N && static_cast<int>(Events.size()) <= N);
    const int E = ElementSize(A.m_byTYP);
    if (E >= 0) {
        Check(Objects(A, IOASize, E).size() * static_cast<size_t>(E) <= A.m_byLength);
    }
    std::string Text;
    ReadResponseText(A, IOASize, Text, ',');
    uint32_t IOA = 0;
    uint8_t Octet = 0;
    FirstIOA(A, IOASize, IOA);
    CommandOctet(A, IOASize, Octet);
    TimeDecode(A.m_aData.data(), A.m_byLength, 0, false);
    TimeDecode(A.m_aData.data(), A.m_byLength, 0, true);
}

void OnFrame(const std::vector<uint8_t>& Msg) {
    const int Len = static_cast<int>(Msg.size());
    TIEC101LLPDU P;
    if (DecodeIEC101LLResponse(Msg.data(), Len, P, LLSize) != 0 || P.m_bSingleChar) {
        return;
    }
    // The frame as a primary station would send it: same length, same user data.
    TIEC101LLPDU Out = P;
    TFrameBuffer Again{};
    Check(EncodeIEC101LLRequest(Again, Out, P.m_wAddress, LLSize) == Len);
    Check(std::memcmp(Again.data() + 5 + LLSize, Msg.data() + 5 + LLSize,
                      P.m_byLength > 0 ? P.m_byLength : 0) == 0);
    TIEC101ALPDU A;
    if (UnpackASDU(P.m_aData.data(), P.m_byLength, CAASize, A) == 0) {
        Texts(A);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) {
        return 0;
    }
    LLSize = (Data[0] & 1) ? 2 : 1;
    CAASize = (Data[0] & 2) ? 2 : 1;
    IOASize = (Data[0] & 4) ? 3 : 2;
    ft12fuzz::ForEachPiece(Data + 1, Size - 1, OnFrame);
    // The stream taken as an ASDU straight away, so that short inputs reach every text.
    TIEC101ALPDU A;
    const size_t N = Size - 1 < 255 ? Size - 1 : 255;
    if (UnpackASDU(Data + 1, static_cast<int>(N), CAASize, A) == 0) {
        Texts(A);
    }
    return 0;
}
