// Received ASDUs of any bytes through everything that reads their elements: the event lines, the
// measurement grid, the read answer for every element index, the scan number, the command's RII
// and the CP32Time2a text at every position. Nothing may read past the bytes that arrived (ASan),
// and every count must stay inside its layout.
#include "protocols/iec103/IEC103Unit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace iec103;

namespace {

void Check(bool Ok) {
    if (!Ok) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // The ASDU sits at the end of a heap copy of exactly its size, so a read past it is caught.
    const std::vector<uint8_t> Copy(Data, Data + Size);
    TIEC103ALPDU P;
    if (!DecodeIEC103ALResponse(Copy.data(), static_cast<int>(Copy.size()), P)) {
        Check(Size < AsduHeadLen);
        return 0;
    }
    Check(P.m_wLength == (Size - AsduHeadLen > 247 ? 247 : Size - AsduHeadLen));

    const std::vector<std::string> Lines = EventLines(P);
    Check(Lines.size() <= 9);
    if (P.m_wTYP == 3 || P.m_wTYP == 9) {
        // One line per whole measurand word that arrived, never more than VSQ asks for.
        Check(Lines.size() * 2 <= P.m_wLength && Lines.size() <= P.m_wVSQ);
    } else {
        Check(Lines.size() <= 1);
    }
    for (const TGridRow& R : MeasurementRows(P)) {
        Check(R.Row >= 1 && R.Row <= 12);
    }
    for (int Idx = -1; Idx <= 9; ++Idx) {
        ReadValueText(P, Idx);
    }
    DecodeScanNumber(P);
    if (DecodeCommandRII(P)) {
        Check(P.m_wLength >= 6);
    }
    for (int At = -1; At <= P.m_wLength; ++At) {
        const std::string T = TimeDecode(P.m_aData, At, P.m_wLength);
        Check(T.empty() == (At < 0 || At + 4 > P.m_wLength));
    }

    // The request side packs whatever it is given into one frame's ASDU.
    TIEC103ALPDU Req = P;
    EncodeIEC103ALRequest(Req);
    Check(Req.m_wLength <= 253 && Req.m_aData[0] == P.m_wTYP && Req.m_aData[5] == P.m_wINF);
    return 0;
}
