// IEC 60870-5-101 device thread: the primary station of unbalanced transmission
// (IEC 60870-5-2 clause 6) and an application layer that keeps one request outstanding, on the
// shared polling loop (its request queue, its mailbox of received link PDUs, its loop that wakes
// every 10 ms and its guarded passes).
//
// The link layer resets the remote link, asks for the link status (at once, then once per poll
// tick) while the secondary station signals data flow control (DFC), sends user data with the frame
// count bit, polls class 2 on the master's poll ticks and class 1 whenever the station sets the
// access-demand bit (ACD), repeats a frame after its timeout and gives up after the last send. The
// timeout counts from the frame's end on the line and again from each byte of a reply still
// arriving, so that a long reply on a slow line is not mistaken for silence. The application layer
// takes one request at a time from the queue and supervises its reply with its own timeout: only
// an ASDU that the master finds to answer the request ends it (or shows it under way). The two
// layers are the whole pass (ProcessPass): the link layer runs its own exchanges and an ASDU is not
// bound to one request (events come with any poll), so the thread has no use for the shared
// request/reply pass.
//
// The master hands it received link PDUs (DLLFrameIn) and requests (APLFrameIn) and asks for
// polls; the thread reaches the master only through synchronous calls that run on
// the GUI thread. Every pass of the loop (Step) does a bounded amount of work, so a test drives
// the loop pass by pass on a fake clock without starting the thread.
#pragma once

#include "protocols/common/PollingDeviceThread.h"
#include "protocols/iec101/IEC101Unit.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The master's settings as the thread copies them at start and after each reset. The base's
// timeout and repeats are the application layer's: how long a request waits for an ASDU and how
// often it is repeated.
struct TIEC101LinkSettings : TPollSettings {
    TIEC101LinkSettings() {
        m_iTimeout = 5000;
        m_iRetries = 0;
    }
    uint16_t m_wLLSlaveAddress = 1;
    int m_iLLAddressSize = 2;
    int m_iALAddressSize = 2;
    int m_iLLTimeout = 1000; // ms a link frame waits for its reply
    int m_iLLRetries = 3;    // sends of one link frame in all
};

// What an ASDU did to the request under supervision.
enum class TIEC101Answer {
    None,     // it answers something else: the request's timeout runs on
    Progress, // it belongs to the request, which goes on (a confirmation, interrogation data)
    Final,    // it ends the request
};

using TIEC101PollingOwner = TPollingLoopOwner<iec101::TIEC101ALPDU, TIEC101LinkSettings>;

// What the device thread needs of its master. The thread calls these through synchronous calls,
// so they run on the GUI thread while the device thread waits; LinkSettings runs on the device
// thread.
class TIEC101DeviceOwner : public TIEC101PollingOwner {
public:
    // Frame a link PDU for the configured link address and queue it for sending.
    virtual void SendDLresponse(const iec101::TIEC101LLPDU& PDU) = 0;
    // An ASDU arrived (header fields, object bytes in m_aData). ARequest is the request whose
    // activation has gone out and whose answer is awaited, or null: an ASDU that came before
    // the request was sent cannot answer it. Says what the ASDU did to that request.
    virtual TIEC101Answer ASDUIn(const iec101::TIEC101ALPDU& PDU,
                                 const iec101::TIEC101ALPDU* ARequest) = 0;
    // A link exchange ended with the station's answer.
    virtual void PollUpdate() = 0;
    // A request is about to be handed to the link for the first time (a link-layer repeat of
    // the frame sends the same bytes): the owner writes what must carry the time of sending,
    // the time of a clock synchronisation.
    virtual void StampRequest(iec101::TIEC101ALPDU& ARequest) { (void)ARequest; }
    // A link frame got no answer after its last send: the link must be reset, every request
    // queued or under way has been dropped, and every pending request has failed.
    virtual void LinkNotOK() = 0;
    // And the base's UpdateNotOK(request): that request got no answer within its own timeout
    // while the link answered; it is dropped, the next one is taken.

protected:
    ~TIEC101DeviceOwner() = default;
};

// The link layer's settings and state.
struct TIEC101LL {
    uint16_t m_wLLSlaveAddress = 1;
    uint8_t m_byLLAddressSize = 2;
    int m_iTimeout = 1000;
    int m_iRetries = 3;
    bool m_bFCVOut = false;       // the remote link has been reset
    bool m_bFCBOut = false;       // FCB of the next frame with FCV
    bool m_bDFCIn = false;        // DFC of the last reply taken
    bool m_bACDIn = false;        // ACD of the last reply taken: class 1 data wait
    bool m_bClass1Empty = false;  // the last reply was "no data" to a class 1 request
    bool m_bClass2More = false;   // class 2 is asked at once: the station may hold more
    bool m_bStatusOnTick = false; // the station still signals DFC: its status is asked per tick
    int m_iRetriesLeft = 0;
};

// The application layer's settings and state.
struct TIEC101AL {
    uint8_t m_byALAddressSize = 2;
    int m_iTimeout = 5000;
    int m_iRetries = 0;
    bool m_bResponsePending = false;
    uint32_t m_dwSendTimestamp = 0;
    int m_iRetriesLeft = 0;
};

class TIEC101DeviceThread
    : public TPollingLoop<iec101::TIEC101ALPDU, iec101::TIEC101LLPDU, TIEC101LinkSettings> {
public:
    // Requests waiting to be sent; a request beyond the bound is refused.
    static constexpr size_t MaxRequests = 256;
    // Received link PDUs waiting for the next pass; one frame is outstanding at a time, so more
    // than a few are stray.
    static constexpr size_t MaxWaitingReplies = 16;

    // Created suspended; the owner calls Start(). The queue and its lock exist from here on.
    explicit TIEC101DeviceThread(TIEC101DeviceOwner& AOwner);
    ~TIEC101DeviceThread() override;

    // ---- GUI thread
    // Queues a request: PDU holds TYP, VSQ, COT, the common address, m_byASDULength and its
    // objects; the ASDU header is packed here. False (and nothing queued) when the queue is full.
    bool APLFrameIn(const iec101::TIEC101ALPDU& PDU);
    // Asks for a class 2 poll (class 1 is asked for whenever the station sets ACD).
    void PollForData() {
        m_bSendPollFrame = true;
        Wake();
    }

    // ---- any thread
    // The link frame outstanding has just been written to the link and takes AOnLineMs more to
    // go out on it: its timeout counts from its end on the line (a slow line's time and the wait
    // in the window's send queue are not the station's answer time).
    void FrameWritten(uint32_t AOnLineMs) { m_LinkTimer.MoveOn(GetTickCount() + AOnLineMs); }
    // A frame that can answer is under way and holds the outstanding frame's timeout until
    // AUntil, its end on the line (the master's frame assembler says so, and only for such a
    // frame), so that a long reply on a slow line is taken, not repeated over, and noise is not.
    void HoldTimeout(uint32_t AUntil) { m_LinkTimer.MoveOn(AUntil); }

    // ---- device thread; public so that a test can drive the loop without starting the thread
    // Copies the owner's settings and starts the link afresh (not reset).
    void Configure() override;

    // State, for tests.
    const TIEC101LL& LLState() const { return m_LLState; }
    const TIEC101AL& ALState() const { return m_ALState; }
    bool FrameOutstanding() const { return m_TxLLPDU.m_bReady; }
    size_t QueuedRequests() const { return QueuedCount(); }

protected:
    // The owner's settings, copied by Configure.
    TIEC101LinkSettings FetchSettings() override { return Parent.LinkSettings(); }
    void ReportThreadError(const std::string& AText) override;
    // Link, application and link layer, so that the next frame can go out in the pass in which
    // the last exchange ended; an ASDU received reaches the master after the next frame has
    // gone out (in the application layer, or at the end of the pass), so that the master's
    // handling of it does not hold up the line.
    void ProcessPass() override;

private:
    void LinkLayer();
    void ApplicationLayer();
    void TakeReply(const iec101::TIEC101LLPDU& Rx);
    void FinishExchange();
    void SendNext();
    void GiveUpRequests();
    void Receive(const iec101::TIEC101LLPDU& Rx);
    void Deliver();

    // Synchronous calls onto the GUI thread.
    void SendFrame();
    void UpdateGUINotOK();
    void PollUpdateOK();
    // Every synchronous call of this thread: the end of an exchange (PollUpdateOK) is folded into
    // the next one, or made at the end of the pass.
    void Synchronize(const std::function<void()>& AMethod) { m_PollUpdate.Synchronize(AMethod); }

    TIEC101DeviceOwner& Parent;
    TFoldedNotice m_PollUpdate{[this] { Parent.PollUpdate(); }};

    // Set on the GUI thread, taken on the device thread.
    std::atomic<bool> m_bSendPollFrame{false};

    // Device thread only.
    iec101::TIEC101LLPDU m_TxLLPDU;        // the outstanding link frame
    iec101::TIEC101ALPDU m_RxALPDU;        // received, for the master once the next frame is out
    bool m_bRxMayAnswer = false;           // a request's activation had gone out when it came
    iec101::TIEC101ALPDU m_TxALPDU;        // the current request, waiting for the link layer
    iec101::TIEC101ALPDU m_ReqBackupALPDU; // copy of the current request, for repeats
    TIEC101LL m_LLState;
    TIEC101AL m_ALState;
    // The outstanding link frame's answer time: from its send, moved on by the window's write
    // and by received bytes.
    TAnswerTimer m_LinkTimer;
};
