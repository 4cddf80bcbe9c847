// The device thread's receive side over arbitrary link frames from the outstation: the link
// services with their frame count bit, the transport reassembly and the application layer must
// keep within their buffers whatever arrives; every frame the thread sends must encode to a
// sound frame between the two stations, and every fragment it hands up must walk within its
// length.
//
// The first input byte chooses the pauses (bit k % 8 set: the request's timeout passes after the
// k-th frame); the rest are frames, each a control byte (its bits as on the wire: DIR, PRM,
// FCB/DFC, FCV/DFC, function), a length byte and up to that many bytes of user data. The link
// decoder and the receive framer are fuzzed on their own paths.
// The thread is driven pass by pass on this thread, so its synchronous calls run at once.
#include "core/Clock.h"
#include "core/Thread.h"
#include "protocols/dnp3/DNPDeviceThread.h"
#include "protocols/dnp3/DNPUnit.h"

#include <algorithm>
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
    int Frames = 0;
    for (size_t At = 1; At + 1 < Size;) {
        const uint8_t Control = Data[At];
        const size_t Len = std::min<size_t>({Data[At + 1], MaxLinkUserData, Size - At - 2});
        TDnpLLPDU PDU;
        PDU.m_bDIR = (Control & 0x80) != 0;
        PDU.m_bPRM = (Control & 0x40) != 0;
        PDU.m_bFCB = (Control & 0x20) != 0;
        PDU.m_bFCV = (Control & 0x10) != 0;
        PDU.m_bFunction = Control & 0x0F;
        PDU.m_wDestination = Master;
        PDU.m_wSource = Slave;
        std::copy_n(Data + At + 2, Len, PDU.m_aData.begin());
        PDU.m_wLength = static_cast<uint16_t>(Len);
        At += 2 + Len;
        Clock.Advance(1);
        Thread.DLLFrameIn(PDU);
        Thread.Step();
        if (((Pauses >> (Frames++ % 8)) & 1) != 0) {
            Clock.Advance(3001);
            Thread.Step();
        }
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
