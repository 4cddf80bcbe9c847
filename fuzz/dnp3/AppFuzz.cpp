// The application walk and the object decoders over an arbitrary fragment. The walk runs twice,
// once with zeros and once with 0xFF behind the fragment: the lines and the outcome must not
// differ, so nothing past the fragment's length was read. The first two input bytes also pick a
// group and variation for the decoders, tried at every offset.
#include "protocols/dnp3/DNPUnit.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace dnp3;

namespace {

void Check(bool Ok) {
    if (!Ok) {
        __builtin_trap();
    }
}

TDnpWalkResult Walk(const TADataBuffer& Buf, int Len, std::vector<std::string>& Lines) {
    TDnpAObjHdr Stop;
    const TDnpWalkResult R = WalkDNPObjects(
        Buf, Len,
        [&](const TDnpPoint& P) {
            Check(!P.Text.empty() && P.End > 0 && P.End <= Len);
            Lines.push_back(P.Text);
            return true;
        },
        &Stop);
    if (R != dwEnd) {
        // The line naming where the walk stopped depends only on the fragment's bytes too.
        Lines.push_back(UndecodableText(Stop, R));
    }
    return R;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const int Len = static_cast<int>(Size < AppDataSize ? Size : AppDataSize);
    TADataBuffer Low{};
    TADataBuffer High{};
    High.fill(0xFF);
    if (Len > 0) {
        std::memcpy(Low.data(), Data, static_cast<size_t>(Len));
        std::memcpy(High.data(), Data, static_cast<size_t>(Len));
    }
    std::vector<std::string> A, B;
    const TDnpWalkResult RA = Walk(Low, Len, A);
    const TDnpWalkResult RB = Walk(High, Len, B);
    Check(RA == RB && A == B);
    // Each point takes at least one bit of the fragment.
    Check(A.size() <= static_cast<size_t>(Len) * 8);

    if (Len < 2) {
        return 0;
    }
    const uint8_t Obj = Data[0];
    const uint8_t Var = Data[1];
    for (int Start = 2; Start <= Len; ++Start) {
        int Idx = Start;
        int BitPos = Start % 8;
        TDnpValue V;
        const int R = DecodeValue(Obj, Var, Low, Idx, BitPos, V, Len);
        Check(R <= 0 && Idx >= Start && Idx <= Len && BitPos >= 0 && BitPos < 8);
        ValueToString(V);
        StatusToString(V);

        Idx = Start;
        std::string Text;
        const int E = DecodeEvent(Obj, Var, Low, Idx, Text, Len);
        Check(E <= 0 && Idx >= Start && Idx <= Len && (E != 0 || !Text.empty()));

        // The same with a common time of occurrence at the end of the 48-bit range.
        Idx = Start;
        const uint64_t Cto = (uint64_t{1} << 48) - 1;
        const int EC = DecodeEvent(Obj, Var, Low, Idx, Text, Len, &Cto);
        Check(EC == E);

        Idx = Start;
        TDnpAObjHdr H;
        if (DecodeOHdr(H, Low, Idx, Len)) {
            Check(Idx - Start == OHdrLength(H.m_bQual) && Idx <= Len);
        } else {
            Check(Idx == Start);
        }

        Idx = Start;
        TDateTime DT = 0;
        if (DecodeDNPTime(DT, Low, Idx, Len)) {
            Check(Idx == Start + 6 && !FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", DT).empty());
        }
    }
    return 0;
}
