// IEC 60870-5-101 device thread: the primary station of unbalanced transmission
// (IEC 60870-5-2 clause 6) and an application layer that keeps one request outstanding, on a
// thread of its own in a loop that wakes every 10 ms.
//
// The link layer resets the remote link, asks for the link status while the secondary station
// signals data flow control (DFC), sends user data and class 1 polls with the frame count bit,
// repeats a frame after its timeout and gives up after the last send. The application layer
// takes one request at a time from its queue and supervises its reply.
//
// The master hands it received link PDUs (DLLFrameIn) and requests (APLFrameIn) and asks for
// polls and resets; the thread reaches the master only through synchronous calls that run on
// the GUI thread. Every pass of the loop (Step) does a bounded amount of work, so a test drives
// the loop pass by pass on a fake clock without starting the thread.
#pragma once

#include "core/Thread.h"
#include "protocols/iec101/IEC101Unit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// What the device thread needs of its master. The thread calls these through synchronous calls,
// so they run on the GUI thread while the device thread waits.
class TIEC101ThreadParent {
public:
    // Frame a link PDU for the configured link address and queue it for sending.
    virtual void SendDLresponse(const iec101::TIEC101LLPDU& PDU) = 0;
    // An ASDU arrived (header fields, object bytes in m_aData).
    virtual void UpdateOK(const iec101::TIEC101ALPDU& PDU) = 0;
    // A link frame or the request PDU got no answer: every pending request has failed.
    virtual void UpdateNotOK(const iec101::TIEC101ALPDU& PDU) = 0;
    // A class 1 poll went out or a link exchange ended: the link answers.
    virtual void PollUpdate() = 0;

protected:
    ~TIEC101ThreadParent() = default;
};

// The master's settings as the thread copies them at start and after each reset.
struct TIEC101LinkSettings {
    uint16_t m_wLLSlaveAddress = 1;
    int m_iLLAddressSize = 2;
    int m_iALAddressSize = 2;
    int m_iLLTimeout = 1000; // ms a link frame waits for its reply
    int m_iLLRetries = 3;    // sends of one link frame in all
    int m_iALTimeout = 5000; // ms a request waits for an ASDU
    int m_iALRetries = 0;    // repeats of a request
};

// The link layer's settings and state.
struct TIEC101LL {
    uint16_t m_wLLSlaveAddress = 1;
    uint8_t m_byLLAddressSize = 2;
    int m_iTimeout = 1000;
    int m_iRetries = 3;
    bool m_bFCVOut = false; // the remote link has been reset
    bool m_bFCBOut = false; // FCB of the next frame with FCV
    bool m_bDFCIn = false;  // DFC of the last reply taken
    bool m_bACDIn = false;  // ACD of the last reply taken (recorded only)
    uint32_t m_dwSendTimestamp = 0;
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

class TIEC101DeviceThread : public TThread {
public:
    static constexpr uint32_t LoopSleepMs = 10;
    // How long the thread stays idle after a reset request before it starts afresh.
    static constexpr uint32_t ResetPauseMs = 10000;
    // Requests waiting to be sent; a request beyond the bound is refused.
    static constexpr size_t MaxRequests = 256;

    explicit TIEC101DeviceThread(TIEC101ThreadParent* AParent);
    ~TIEC101DeviceThread() override;

    // ---- GUI thread
    // The settings that the next Configure takes (at start and at every reset).
    void SetLinkSettings(const TIEC101LinkSettings& ASettings);
    // Asks for a reset: the queued requests are dropped at once without an outcome; the thread
    // stays idle for ResetPauseMs, then drops its outstanding frame and request without
    // reporting them and starts afresh from the settings. Requests queued meanwhile are kept.
    void Reset();
    // Hands in a received link PDU. The mailbox holds one; a PDU that arrives while it is full
    // is dropped.
    void DLLFrameIn(const iec101::TIEC101LLPDU& PDU);
    // Queues a request: PDU holds TYP, VSQ, COT, the common address, m_byASDULength and its
    // objects; the ASDU header is packed here. False (and nothing queued) when the queue is full.
    bool APLFrameIn(const iec101::TIEC101ALPDU& PDU);
    // Asks for a class 1 poll.
    void PollForData();

    // ---- device thread; public so that a test can drive the loop without starting the thread
    void Configure();
    void Cleanup();
    // One pass of the loop without its sleep: the reset pause, or link, application and link
    // layer, so that the next frame can go out in the pass in which the last exchange ended.
    void Step();
    void ProcessLL();
    void ProcessAL();

    // State, for tests.
    const TIEC101LL& LLState() const { return m_LLState; }
    const TIEC101AL& ALState() const { return m_ALState; }
    bool FrameOutstanding() const { return m_TxLLPDU.m_bReady; }
    size_t QueuedRequests();

protected:
    void Execute() override;

private:
    void TakeReply();
    void FinishExchange();
    void SendNext();
    void GiveUpRequests();

    // Synchronous calls onto the GUI thread.
    void SendFrame();
    void UpdateGUIOK();
    void UpdateGUINotOK();
    void PollUpdateOK();

    TIEC101ThreadParent* Parent;

    // Shared with the GUI thread, under m_Lock.
    std::mutex m_Lock;
    bool m_bSendPollFrame = false;
    bool m_bResetRequested = false;
    TIEC101LinkSettings m_Settings;
    iec101::TIEC101LLPDU m_RxLLPDU;            // the mailbox
    std::deque<iec101::TIEC101ALPDU> m_ALList; // requests, oldest first, headers packed

    // Device thread only.
    bool m_bResetPausing = false;
    uint32_t m_dwResetStart = 0;
    iec101::TIEC101LLPDU m_TxLLPDU;        // the outstanding link frame
    iec101::TIEC101ALPDU m_RxALPDU;        // a received ASDU waiting for delivery
    iec101::TIEC101ALPDU m_TxALPDU;        // the current request, waiting for the link layer
    iec101::TIEC101ALPDU m_ReqBackupALPDU; // copy of the current request, for repeats
    TIEC101LL m_LLState;
    TIEC101AL m_ALState;
};
