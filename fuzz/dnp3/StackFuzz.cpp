// The device thread's receive side over an arbitrary byte stream, as the master feeds it: the
// framer cuts the stream into frames, the sound ones from the outstation to the master go to the
// thread, and the thread runs one pass after each closed buffer. The link services with their
// frame count bit, the transport reassembly and the application layer must keep within their
// buffers whatever arrives; every frame the thread sends must encode to a sound frame between the
// two stations, and every fragment it hands up must walk within its length.
//
// The first input byte chooses the pauses (bit k % 8 set: the request's timeout passes after the
// k-th closed buffer), the rest is the stream; the framer's own pauses are the link target's.
// The thread is driven pass by pass on this thread, so its synchronous calls run at once.
#include "core/Clock.h"
#include "core/Thread.h"
#include "protocols/dnp3/DNPDeviceThread.h"
#include "protocols/dnp3/DNPUnit.h"

#include <cstddef>
#include <cstdint>

using namespace dnp3;

namespace {

constexpr uint16_t Master = 1;
constexpr uint16_t Slave = 1024;

void Check(bool Ok) {
    if (!Ok) {
        __builtin_trap();
    }
}

class TParent : public TDNPThreadParent {
public:
    TDNPDeviceThread* Thread = nullptr;

    void SendDLresponse(const TDnpLLPDU& PDU) override {
        Check(PDU.m_wLength <= MaxLinkUserData);
        Check(PDU.m_wDestination == Slave && PDU.m_wSource == Master);
        TFrameBuffer Buf{};
        int Len = 0;
        EncodeDNPLLResponse(Buf, Len, PDU);
        TDnpLLPDU Back;
        Check(Len <= MaxLinkFrameLen && DecodeDNPLLRequest(Buf, Len, Back) == 0);
    }
    bool UpdateOK(const TDnpALPDU& PDU) override {
        Check(PDU.m_wLength <= AppDataSize);
        const TDnpWalkResult R =
            WalkDNPObjects(PDU.m_aData, PDU.m_wLength, [](const TDnpPoint&) { return true; });
        // A request is queued once the last fragment of the answer has come.
        if (PDU.m_bFunction == afResponse && (PDU.m_bControl & AcFIN) != 0) {
            QueueRead();
        }
        return R == dwEnd;
    }
    void UpdateNotOK(const TDnpALPDU&) override { QueueRead(); }

    // A class 0 read with the next sequence number, as the master would queue it.
    void QueueRead() {
        TDnpALPDU R;
        R.m_wDestination = Slave;
        R.m_wSource = Master;
        R.m_bControl = static_cast<uint8_t>(AcFIR | AcFIN | (m_bSeq++ & AcSeqMask));
        R.m_bFunction = afRead;
        int Idx = 0;
        EncodeOHdr(TDnpAObjHdr{60, 1, 0x06, 0, 0, 0}, R.m_aData, Idx);
        R.m_wLength = static_cast<uint16_t>(Idx);
        Thread->APLFrameIn(R);
    }

private:
    uint8_t m_bSeq = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) {
        return 0;
    }
    InitMainThread();
    TFakeClock Clock(0xFFFFF000u); // runs across the counter's wrap
    TScopedTickClock Scope(Clock);
    TParent Parent;
    TDNPDeviceThread Thread(&Parent);
    Parent.Thread = &Thread;
    Thread.SetLinkSettings({Slave, Master, 3000});
    Thread.Configure();
    Parent.QueueRead();
    Thread.Step();

    const uint8_t Pauses = Data[0];
    TFrameBuffer Msg{};
    int MsgLen = 0, State = 0, ExpLen = 0;
    uint32_t Stamp = 0;
    int Closed = 0;
    auto OnFrame = [&](const TFrameBuffer& AMsg, int ALen) {
        TDnpLLPDU PDU;
        if (DecodeDNPLLRequest(AMsg, ALen, PDU) == 0 && PDU.m_wDestination == Master &&
            PDU.m_wSource == Slave) {
            Thread.DLLFrameIn(PDU);
        }
        Thread.Step();
        if (((Pauses >> (Closed++ % 8)) & 1) != 0) {
            Clock.Advance(3001);
            Thread.Step();
        }
    };
    for (size_t i = 1; i < Size; ++i) {
        Clock.Advance(1);
        FeedFramer(Data[i], Msg, MsgLen, State, ExpLen, Stamp, OnFrame);
    }
    if (MsgLen > 0) {
        OnFrame(Msg, MsgLen);
    }
    // Whatever is still queued runs its course, timeouts included.
    for (int i = 0; i < 8; ++i) {
        Clock.Advance(1000);
        Thread.Step();
    }
    const TTL& TL = Thread.TLState();
    Check(TL.m_wOffIn <= AppDataSize && TL.m_iSeqIn <= TpSeqMask && TL.m_iSeqOut <= TpSeqMask);
    return 0;
}
