// The FT1.2 receive framer and frame check over an arbitrary byte stream. The first input byte
// chooses the link address size (bit 0) and which bytes follow a pause (bit i % 7 + 1 set: a
// pause of more than a second before byte i); the rest is the stream. Every closed buffer must
// fit a frame, the closed buffers together must be the stream itself (no byte lost, doubled or
// moved), no buffer may run across a pause, and every frame that checks sound must build back
// to the same bytes.
#include "fuzz/ft12/FT12Gather.h"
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
std::vector<uint8_t> Closed;
std::vector<bool> StartsBuffer;

void OnFrame(const std::vector<uint8_t>& Msg) {
    const int Len = static_cast<int>(Msg.size());
    Check(Len > 0 && Len <= MaxFrameLen);
    StartsBuffer[Closed.size()] = true;
    Closed.insert(Closed.end(), Msg.begin(), Msg.end());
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
    const uint8_t Pauses = Data[0];
    Closed.clear();
    StartsBuffer.assign(Size, false);
    std::vector<size_t> AfterPause;
    ft12fuzz::Gather(
        Data + 1, Size - 1, AddrSize,
        [&](size_t i) {
            const bool Pause = ((Pauses >> ((i + 1) % 7 + 1)) & 1) != 0;
            if (Pause) {
                AfterPause.push_back(i);
            }
            return Pause;
        },
        OnFrame);
    Check(Closed.size() == Size - 1 && std::equal(Closed.begin(), Closed.end(), Data + 1));
    for (size_t At : AfterPause) {
        Check(StartsBuffer[At]);
    }

    // The check on the raw stream, whatever length it is told.
    TFrameInfo Info;
    const size_t N = std::min(Size - 1, static_cast<size_t>(MaxFrameLen) + 8);
    std::vector<uint8_t> Raw(Data + 1, Data + 1 + N);
    CheckFrame(Raw.data(), static_cast<int>(Raw.size()), AddrSize, Info);
    return 0;
}
