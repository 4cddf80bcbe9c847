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
// request outstanding, times it out, and confirms what the outstation asks to be confirmed, with
// confirms sent ahead of queued requests.
#pragma once

#include "core/Thread.h"
#include "protocols/dnp3/DNPUnit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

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

protected:
    ~TDNPThreadParent() = default;
};

// The master's link settings as the thread copies them at start and after each reset.
struct TDNPLinkSettings {
    uint16_t m_wSlaveAddr = 0;
    uint16_t m_wMasterAddr = 0;
    int m_iALTimeout = 3000; // ms a request waits for its response
};

class TDNPDeviceThread : public TThread {
public:
    // Received link frames wait in a queue of their own, handled in order, so that every frame of
    // a multi-frame response that arrives in one read reaches the transport function. A complete
    // fragment takes at most 9 frames; frames beyond the bound are dropped.
    static constexpr size_t MaxRxFrames = 64;
    // Requests and confirms waiting to be sent; a request beyond the bound is refused.
    static constexpr size_t MaxRequests = 256;
    static constexpr size_t MaxConfirms = 64;

    explicit TDNPDeviceThread(TDNPThreadParent* AParent);
    ~TDNPDeviceThread() override;

    // ---- GUI thread
    // The settings that the next Configure takes (at start and at every reset).
    void SetLinkSettings(const TDNPLinkSettings& ASettings);
    // Asks for a reset of the stack after ADelay further loop passes. The requests queued so far
    // are dropped at once, without an outcome; a request queued after this call is kept.
    void Reset(int ADelay);
    // Queues a received link PDU. False (and the PDU dropped) when the queue is full.
    bool DLLFrameIn(const dnp3::TDnpLLPDU& PDU);
    // Queues a request: PDU holds destination, source, control, function and its object data
    // (m_wLength object bytes); the application header is prepended here. AFirst puts it ahead
    // of the queued requests (the operate that must follow its select at once). False (and
    // nothing queued) when the queue is full or the request does not fit a fragment.
    bool APLFrameIn(const dnp3::TDnpALPDU& PDU, bool AFirst = false);

    // ---- device thread; public so that a test can drive the loop without starting the thread
    // (state initialised from the settings; every slot emptied; in-flight request forgotten).
    void Configure();
    // Releases every queued request, confirm and received frame.
    void Cleanup();
    // One pass of the loop without its sleep: a due reset, then link, transport, application,
    // transport and link layer, so that a request is segmented and sent in the same pass and a
    // received frame can climb to the application layer within one pass.
    void Step();
    void ProcessLL();
    void ProcessTL();
    void ProcessAL();
    // Queues an application confirm for the received fragment R.
    void MakeConfirmation(const dnp3::TDnpALPDU& R);

    // State, for tests.
    const dnp3::TLL& LLState() const { return m_LLState; }
    const dnp3::TTL& TLState() const { return m_TLState; }
    const dnp3::TAL& ALState() const { return m_ALState; }

protected:
    void Execute() override;

private:
    void HandleReceivedLL();
    void AnswerLL(const dnp3::TDnpLLPDU& ARequest, uint8_t AFunction);
    void DeliverLL(const dnp3::TDnpLLPDU& APDU);
    void ReceiveTL();
    void SendTL();

    // Synchronous calls onto the GUI thread.
    void SendFrame();
    void SendSecondaryFrame();
    bool UpdateGUIOK();
    void UpdateGUINotOK();
    void ReceiveResponse();

    TDNPThreadParent* Parent;

    // Shared with the GUI thread, under m_Lock.
    std::mutex m_Lock;
    bool m_bResetRequested = false;
    int m_iResetDelay = 0;
    TDNPLinkSettings m_Settings;
    std::deque<dnp3::TDnpLLPDU> m_RxLLList; // received link PDUs, oldest first
    std::deque<dnp3::TDnpALPDU> m_ALList;   // requests, oldest first

    // Device thread only.
    dnp3::TDnpLLPDU m_RxLLPDU;        // the received link PDU being handled
    dnp3::TDnpLLPDU m_TxLLPDU;        // the primary frame being sent
    dnp3::TDnpLLPDU m_TxLLPDUSec;     // the secondary frame (an answer) being sent
    dnp3::TDnpTLPDU m_RxTLPDU;        // received segment, link layer to transport
    dnp3::TDnpTLPDU m_TxTLPDU;        // segment to send, transport to link layer
    dnp3::TDnpALPDU m_RxALPDU;        // reassembled fragment, transport to application layer
    dnp3::TDnpALPDU m_TxALPDU;        // fragment being sent, application layer to transport
    dnp3::TDnpALPDU m_ReqBackupALPDU; // the request that awaits its response
    dnp3::TLL m_LLState;
    dnp3::TTL m_TLState;
    dnp3::TAL m_ALState;
    std::deque<dnp3::TDnpALPDU> m_ALConfList; // application confirms, oldest first
};
