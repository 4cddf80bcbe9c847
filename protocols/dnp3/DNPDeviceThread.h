// DNP3 device thread: runs the master's data link layer, transport function and application
// layer (IEEE 1815 clauses 9, 8 and 4) on a thread of its own, in a loop that wakes every 10 ms.
//
// The master hands it received link PDUs (DLLFrameIn) and new requests (APLFrameIn) and asks it
// to reset; the thread reaches the master only through synchronous calls that run on the GUI
// thread. Every pass of the loop (Step) does a bounded amount of work, so a test can drive the
// loop pass by pass with a fake clock without starting the thread.
//
// With the settings of this master the link layer sends all user data as unconfirmed user data
// and answers the link services that the outstation requests; the application layer keeps one
// request outstanding, times it out, and confirms what the outstation asks to be confirmed once
// the master has shown it, with confirms sent ahead of queued requests. A fragment that answers
// nothing pending is never confirmed.
#pragma once

#include "core/Thread.h"
#include "protocols/common/PollingDeviceThread.h"
#include "protocols/dnp3/DNPUnit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// What the device thread needs of its master. The thread calls these through synchronous calls,
// so they run on the GUI thread while the device thread waits.
class TDNPThreadParent {
public:
    // Sends every link frame of the master, primary or secondary (named from the outstation's
    // side): encodes the link PDU and queues it for sending.
    virtual void SendDLresponse(const dnp3::TDnpLLPDU& PDU) = 0;
    // A fragment of a response or an unsolicited response arrived (its object data in m_aData).
    // The result says whether every object of it was shown: only then is it confirmed when it
    // asks for a confirm, so that an outstation keeps the events the master could not show.
    virtual bool UpdateOK(const dnp3::TDnpALPDU& PDU) = 0;
    // The request PDU got no response within the timeout.
    virtual void UpdateNotOK(const dnp3::TDnpALPDU& PDU) = 0;
    // The request (the whole fragment, its application header first) is taken for sending now:
    // what must carry the moment of sending, the clock of a time write, is filled in here. Its
    // first segment goes to the link in the same pass.
    virtual void RequestTaken(dnp3::TDnpALPDU& ARequest) { (void)ARequest; }
    // An exception ended a pass of the loop; the thread goes on with the next pass. The default
    // writes it to the standard error stream, as for every device thread.
    virtual void ThreadError(const std::string& AWhat) { LogThreadError(AWhat); }

protected:
    ~TDNPThreadParent() = default;
};

// The master's link settings as the thread copies them at start and after each reset.
struct TDNPLinkSettings {
    uint16_t m_wSlaveAddr = 0;
    uint16_t m_wMasterAddr = 0;
    // ms a request waits for its response, counted from when it is taken for sending
    int m_iTimeout = 3000;
    // A request is sent once and never repeated: its timeout ends it.
    static constexpr int m_iRetries = 0;
};

// On the shared polling base: its request queue (with the operate queued ahead of the others),
// its mailbox of received link PDUs, its reset, the request that awaits its response with its
// timeout, and its guarded loop. The base's request/reply pass is replaced by the three layers,
// which send several link frames per request, answer the outstation's link services and confirm
// fragments through the master's own calls.
class TDNPDeviceThread
    : public TPollingThreadBase<dnp3::TDnpALPDU, dnp3::TDnpLLPDU, TDNPLinkSettings> {
public:
    // Received link frames wait in the base's mailbox and are handled in order, one per link
    // step, so that every frame of a multi-frame response that arrives in one read reaches the
    // transport function. A complete fragment takes at most 9 frames; frames beyond the bound are
    // refused rather than pushing out older ones, which would cut a fragment under way.
    static constexpr size_t MaxRxFrames = 64;
    // Requests and confirms waiting to be sent; a request beyond the bound is refused.
    static constexpr size_t MaxRequests = 256;
    static constexpr size_t MaxConfirms = 64;

    explicit TDNPDeviceThread(TDNPThreadParent* AParent);
    ~TDNPDeviceThread() override;

    // ---- GUI thread
    // From the base:
    //   SetLinkSettings: the settings that the next Configure takes (at start and at every
    //     reset).
    //   Reset(ADelay): a reset of the stack after ADelay further loop passes. The requests
    //     queued so far and the received PDUs waiting are dropped at once, without an outcome; a
    //     request queued after this call is kept, and is taken only once the reset has run.
    //   DLLFrameIn(PDU): queues a received link PDU. False (and the PDU dropped) when the queue
    //     is full.
    // Queues a request: PDU holds destination, source, control, function and its object data
    // (m_wLength object bytes); the application header is prepended here. AFirst puts it ahead
    // of the queued requests (the operate that must follow its select at once). False (and
    // nothing queued) when the queue is full or the request does not fit a fragment.
    bool APLFrameIn(const dnp3::TDnpALPDU& PDU, bool AFirst = false);

    // ---- device thread; public so that a test can drive the loop without starting the thread
    // (state initialised from the settings; every slot emptied; the request that awaits its
    // response forgotten without an outcome).
    void Configure() override;
    // Releases every queued request, confirm and received frame.
    void Cleanup() override;
    // Step (the base's) runs a due reset, then link, transport, application, transport and link
    // layer, so that a request is segmented and sent in the same pass and a received frame can
    // climb to the application layer within one pass.
    void ProcessLL() override;
    void ProcessTL();
    void ProcessAL();
    // Queues an application confirm for the received fragment R.
    void MakeConfirmation(const dnp3::TDnpALPDU& R);

    // State, for tests. The request awaiting its response is the base's (Outstanding).
    const dnp3::TLL& LLState() const { return m_LLState; }
    const dnp3::TTL& TLState() const { return m_TLState; }
    const dnp3::TAL& ALState() const { return m_ALState; }

protected:
    void ProcessPass() override;
    // The request taken goes to the transport function, which sends it in segments.
    void SendRequest(dnp3::TDnpALPDU& ARequest) override;
    // The application layer binds each fragment of a response to its request by sequence number
    // (ReceiveResponse) and reports it as it comes (UpdateGUIOK): the base's Answers and
    // ReportOK are never used.
    void ReportNotOK(const dnp3::TDnpALPDU& ARequest) override { UpdateGUINotOK(ARequest); }
    // Dropped without an outcome: the master clears its pending flags when it asks for the
    // reset, and a report after that could end a request it queued since.
    void ReportDropped(const dnp3::TDnpALPDU&) override {}
    void ReportThreadError(const std::string& AText) override;

private:
    void HandleReceivedLL();
    void AnswerLL(const dnp3::TDnpLLPDU& ARequest, uint8_t AFunction);
    void DeliverLL(const dnp3::TDnpLLPDU& APDU);
    void ReceiveTL();
    void SendTL();
    void ReceiveResponse();

    // Synchronous calls onto the GUI thread.
    void SendFrame();
    void SendSecondaryFrame();
    bool UpdateGUIOK();
    void UpdateGUINotOK(const dnp3::TDnpALPDU& ARequest);

    TDNPThreadParent* Parent;

    // Device thread only.
    dnp3::TDnpLLPDU m_RxLLPDU;    // the received link PDU being handled
    dnp3::TDnpLLPDU m_TxLLPDU;    // the primary frame being sent
    dnp3::TDnpLLPDU m_TxLLPDUSec; // the secondary frame (an answer) being sent
    dnp3::TDnpTLPDU m_RxTLPDU;    // received segment, link layer to transport
    dnp3::TDnpTLPDU m_TxTLPDU;    // segment to send, transport to link layer
    dnp3::TDnpALPDU m_RxALPDU;    // reassembled fragment, transport to application layer
    dnp3::TDnpALPDU m_TxALPDU;    // fragment being sent, application layer to transport
    dnp3::TLL m_LLState;
    dnp3::TTL m_TLState;
    dnp3::TAL m_ALState;
    std::deque<dnp3::TDnpALPDU> m_ALConfList; // application confirms, oldest first
};
