// The FT1.2 frame check over arbitrary received buffers. The first input byte chooses the link
// address size (bit 0); the rest is a row of received buffers (FT12Pieces.h). A buffer that
// fails the check fails with a text; one that checks sound must fit its buffer and build back to
// the same bytes.
#include "fuzz/ft12/FT12Pieces.h"
#include "protocols/ft12/FT12Unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace ft12;

namespace {

void Check(bool Ok) {
    if (!Ok) {
        __builtin_trap();
    }
}

int AddrSize = 1;

void OnFrame(const std::vector<uint8_t>& Msg) {
    const int Len = static_cast<int>(Msg.size());
    TFrameInfo Info;
    const int R = CheckFrame(Msg.data(), Len, AddrSize, Info);
    if (R != feNone) {
        Check(R < 0 && FrameErrorText(R)[0] != '\0');
        return;
    }
    Check(Info.UserOffset + Info.UserLen <= Len);
    TFrameBuffer Again{};
    int AgainLen = 0;
    switch (Info.Kind) {
    case fkFixed:
        AgainLen = BuildFixedFrame(Again, Info.Control, Info.Address, AddrSize);
        break;
    case fkVariable:
        AgainLen = BuildVariableFrame(Again, Info.Control, Info.Address, AddrSize,
                                      Msg.data() + Info.UserOffset, Info.UserLen);
        break;
    case fkSingleChar:
        Again[0] = SingleChar;
        AgainLen = 1;
        break;
    default:
        Check(false);
    }
    Check(AgainLen == Len && std::memcmp(Again.data(), Msg.data(), static_cast<size_t>(Len)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) {
        return 0;
    }
    AddrSize = (Data[0] & 1) ? 2 : 1;
    ft12fuzz::ForEachPiece(Data + 1, Size - 1, OnFrame);

    // The check on the raw stream, whatever length it is told.
    TFrameInfo Info;
    const size_t N = std::min(Size - 1, static_cast<size_t>(MaxFrameLen) + 8);
    std::vector<uint8_t> Raw(Data + 1, Data + 1 + N);
    CheckFrame(Raw.data(), static_cast<int>(Raw.size()), AddrSize, Info);
    return 0;
}
