// Feeds arbitrary received bytes through the EtherNet/IP receive paths the way the master does:
// the TCP gatherer in pieces, every gathered message through the header and reply readers (and
// the Forward_Open reply reader), and the whole input as one class 1 datagram through the head
// and input data readers and the output datagram that answers it. The first input byte chooses
// the piece sizes, so that messages are cut and joined anywhere.
#include "protocols/cip/CIPUnit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace cip;

namespace {

void Check(bool AOk) {
    if (!AOk) {
        std::abort();
    }
}

void Message(const TProtoFrame& F) {
    Check(F.IsValid());
    const TBytes Msg(F.m_aData, F.Size());
    TEncapHeader H;
    if (DecodeEncapHeader(Msg, H) == 0) {
        // The gatherer hands on exactly one message.
        Check(Msg.size() == static_cast<size_t>(EncapHeaderLen) + H.m_wLength);
    }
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
    if (Size == 0) {
        return 0;
    }
    const size_t Piece = 1 + Data[0] % 64;
    const TBytes Stream(Data + 1, Size - 1);
    TEncapGatherer G;
    for (size_t From = 0; From < Stream.size(); From += Piece) {
        G.Feed(Stream.subspan(From, std::min(Piece, Stream.size() - From)), Message);
        Check(G.Pending() >= 0);
    }
    Datagram(Stream);
    return 0;
}
