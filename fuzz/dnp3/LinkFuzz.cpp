// Receive framer and link frame decoder over an arbitrary byte stream. The first input byte
// chooses which bytes follow a pause (bit i % 8 set: a pause of more than a second before byte
// i), the rest is the stream. Every closed buffer must fit a frame buffer, the closed buffers
// together must be the stream itself (no byte lost, doubled or moved: the traffic log shows what
// arrived), no buffer may run across a pause, and every frame that decodes must encode back to
// the same bytes of user data.
#include "protocols/dnp3/DNPUnit.h"

#include "core/Clock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace dnp3;

namespace {

void Check(bool Ok) {
    if (!Ok) {
        __builtin_trap();
    }
}

std::vector<uint8_t> Closed;    // the closed buffers, one after the other
std::vector<bool> StartsBuffer; // per byte of the stream: a closed buffer starts with it

void OnFrame(const TFrameBuffer& Msg, int Len) {
    Check(Len > 0 && Len <= MaxLinkFrameLen);
    StartsBuffer[Closed.size()] = true;
    Closed.insert(Closed.end(), Msg.begin(), Msg.begin() + Len);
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
    if (Size == 0) {
        return 0;
    }
    TFakeClock Clock(0xFFFFF000u); // runs across the counter's wrap
    TScopedTickClock Scope(Clock);
    const uint8_t Pauses = Data[0];
    TFrameBuffer Msg{};
    int MsgLen = 0, State = 0, ExpLen = 0;
    uint32_t Stamp = 0;
    Closed.clear();
    StartsBuffer.assign(Size, false);
    std::vector<size_t> AfterPause;
    for (size_t i = 1; i < Size; ++i) {
        const bool Pause = ((Pauses >> (i % 8)) & 1) != 0;
        if (Pause) {
            AfterPause.push_back(i - 1);
        }
        Clock.Advance(Pause ? 1001 : 3);
        FeedFramer(Data[i], Msg, MsgLen, State, ExpLen, Stamp, OnFrame);
        Check(MsgLen >= 0 && MsgLen < MaxLinkFrameLen);
    }
    if (MsgLen > 0) {
        OnFrame(Msg, MsgLen);
    }
    Check(Closed.size() == Size - 1 && std::equal(Closed.begin(), Closed.end(), Data + 1));
    for (size_t At : AfterPause) {
        Check(StartsBuffer[At]);
    }

    // The decoder on the raw stream, whatever length it is told.
    TFrameBuffer Raw{};
    const size_t N = Size - 1 < Raw.size() ? Size - 1 : Raw.size();
    std::memcpy(Raw.data(), Data + 1, N);
    TDnpLLPDU Pdu;
    DecodeDNPLLRequest(Raw, static_cast<int>(Size - 1), Pdu);
    DecodeDNPLLRequest(Raw, static_cast<int>(N), Pdu);
    return 0;
}
