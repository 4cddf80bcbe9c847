// Feeds arbitrary received bytes through the EtherNet/IP readers the master runs: the TCP stream
// byte by byte through the master's framer, counted as the frame assembler counts (a frame starts
// afresh after each end the framer finds), every message it ends through the header and reply
// readers (and the Forward_Open reply reader), and the whole input as one class 1 datagram
// through the head and input data readers and the output datagram that answers it. The master
// with its assembler is fuzzed as a whole elsewhere; this target reaches the readers directly.
#include "protocols/cip/CIPUnit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace cip;

namespace {

void Check(bool AOk) {
    if (!AOk) {
        std::abort();
    }
}

void Message(const TProtoFrame& F, bool ALong) {
    Check(F.IsValid());
    const TBytes Msg(F.m_aData, F.Size());
    TEncapHeader H;
    Check(DecodeEncapHeader(Msg, H) == 0 || ALong);
    if (ALong) {
        return; // a piece of a message longer than a frame: the master logs it unread
    }
    // The framer ends a message exactly where its header says.
    Check(Msg.size() == static_cast<size_t>(EncapHeaderLen) + H.m_wLength);
    TReply R;
    if (DecodeRRReply(Msg, R) != 0) {
        return;
    }
    // The data item may come first: its reply data then start at byte 40.
    Check(R.m_iDataOffset >= RRHeadLen && R.m_iDataLen >= 0);
    Check(static_cast<size_t>(R.m_iDataOffset) + static_cast<size_t>(R.m_iDataLen) <= Msg.size());
    const TBytes Data = R.Data(Msg);
    TForwardOpenReply O;
    DecodeForwardOpenReply(Data, O);
    ReadValueText(Data);
    GeneralStatusText(R.m_bGeneralStatus);
}

void Datagram(TBytes ADgram) {
    TIOHead H;
    if (DecodeIOHead(ADgram, H) != 0) {
        return;
    }
    for (bool Header : {false, true}) {
        const TBytes In = IOInputData(ADgram, H, Header);
        Check(In.empty() || (In.data() >= ADgram.data() &&
                             In.data() + In.size() <= ADgram.data() + ADgram.size()));
        TProtoFrame Out;
        if (EncodeIOOutput(H, 1, 1, Header, In, Out) == 0) {
            Check(Out.Size() == IOHeadLen + SeqCountLen + (Header ? 4 : 0) + In.size());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const TBytes Stream(Data, Size);
    TEncapFramer Framer;
    std::vector<uint8_t> Held;
    for (const uint8_t B : Stream) {
        // The assembler never holds more than a frame: the framer ends every piece before.
        Check(Held.size() < static_cast<size_t>(MaxFrameLen));
        const int R = Framer(B, static_cast<int>(Held.size()));
        Check(R == FrameGoOn || R == FrameComplete);
        Held.push_back(B);
        if (R == FrameComplete) {
            Message(TProtoFrame::FromBytes(Held.data(), Held.size()), Framer.LongMessage());
            Held.clear();
        }
    }
    Datagram(Stream);
    return 0;
}
