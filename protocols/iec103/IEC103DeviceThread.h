// The IEC 60870-5-103 device thread: the primary station of unbalanced transmission
// (IEC 60870-5-2 clause 6, IEC 60870-5-103 clause 6). It resets the remote link, sends each
// queued request as user data with confirmation, polls class 1 or class 2 data as the ACD bit
// asks, times out and repeats unanswered frames, and hands every received ASDU to the master.
// Everything it does to the master runs on the GUI thread through synchronous calls. C++
// standard library only, so that it can be driven pass by pass (Step) on a fake clock and run
// under ThreadSanitizer without Qt.
#pragma once

#include "core/Thread.h"
#include "protocols/iec103/IEC103Unit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// What the device thread needs of its master. Every call runs on the GUI thread while the thread
// waits; LinkSettings when the thread configures itself.
class TIEC103ThreadParent {
public:
    struct TLinkSettings {
        uint8_t m_wAddress = 0;  // link address, also the common address of requests
        int m_iLLTimeout = 300;  // ms a link frame waits for its answer
        int m_iLLRetries = 3;    // sends of a link frame in all
        int m_iALTimeout = 3000; // ms a request waits for any ASDU
        int m_iALRetries = 0;    // repeats of a request after its application timeout
    };
    virtual TLinkSettings LinkSettings() = 0;
    // Encode, address and queue one link frame.
    virtual void SendDLresponse(const iec103::TIEC103LLPDU& APDU) = 0;
    // An ASDU arrived (head unpacked, elements in m_aData).
    virtual void UpdateOK(const iec103::TIEC103ALPDU& APDU) = 0;
    // A link frame or a request went unanswered.
    virtual void UpdateNotOK(const iec103::TIEC103ALPDU& APDU) = 0;
    // A class request went out, or a link exchange ended.
    virtual void PollUpdate() = 0;

protected:
    ~TIEC103ThreadParent() = default;
};

class TIEC103DeviceThread : public TThread {
public:
    // Link state (IEC 60870-5-2 clause 5.1.2: FCB, FCV, ACD, DFC).
    struct TLL {
        int m_iTimeout = 300;
        int m_iRetries = 3;
        bool m_bFCVOut = false; // the remote link has been reset
        bool m_bFCBOut = false; // FCB of the next frame with FCV = 1
        bool m_bDFCIn = false;  // DFC of the last answer taken
        bool m_bACDIn = false;  // ACD of the last answer taken
        uint32_t m_dwSendTimestamp = 0;
        int m_iRetriesLeft = 0;
    };
    // Application state: one request under way until any ASDU comes back.
    struct TAL {
        int m_iTimeout = 3000;
        int m_iRetries = 0;
        bool m_bResponsePending = false;
        uint32_t m_dwSendTimestamp = 0;
        int m_iRetriesLeft = 0;
    };

    // Requests waiting beyond this are refused, so a silent relay cannot grow the queue without
    // end.
    static constexpr size_t MaxQueuedRequests = 64;
    static constexpr uint32_t LoopSleepMs = 10;

    // Created suspended; the owner starts it and calls Reset.
    explicit TIEC103DeviceThread(TIEC103ThreadParent& AParent);
    ~TIEC103DeviceThread() override;

    // ---- GUI thread
    // Queues a copy of a request with its head packed. False when the queue is full.
    bool APLFrameIn(const iec103::TIEC103ALPDU& APDU);
    // The received-frame slot: filled only when empty; a frame arriving while it is full is
    // dropped (the relay repeats it when the frame is sent again).
    void DLLFrameIn(const iec103::TIEC103LLPDU& APDU);
    // A class data request is wanted.
    void PollForData();
    // Drop every queued and outstanding request and copy the settings again on the next pass.
    void Reset();
    size_t QueuedCount() const;

    // ---- device thread; public so that a test can drive the loop without starting the thread
    void Configure();
    void Cleanup();
    // One pass of the loop without its sleep: a due reset, else link, application, link.
    void Step();
    void ProcessLL();
    void ProcessAL();

    const TLL& LLState() const { return m_LLState; }
    const TAL& ALState() const { return m_ALState; }
    // A link frame awaits its answer; its function code.
    bool Outstanding() const { return m_TxLLPDU.m_bReady; }
    uint8_t OutstandingFunction() const { return m_TxLLPDU.m_bFunction; }

protected:
    void Execute() override;

private:
    void SendLinkFrame(uint8_t AFunction, bool ACounted, const iec103::TIEC103ALPDU* AAsdu);
    void TakeAnswer(const iec103::TIEC103LLPDU& AAnswer);
    void EndOutstanding() { m_TxLLPDU.m_bReady = false; }

    // Synchronous calls onto the GUI thread.
    void SendFrame();
    void UpdateGUIOK();
    void UpdateGUINotOK();
    void PollUpdateOK();

    TIEC103ThreadParent& Parent;

    // Shared with the GUI thread, under m_Lock.
    mutable std::mutex m_Lock;
    bool m_bSendPollFrame = false;
    bool m_bResetRequested = false;
    iec103::TIEC103LLPDU m_RxLLPDU;
    std::deque<iec103::TIEC103ALPDU> m_ALList;

    // Device thread only.
    uint8_t m_wAddress = 0;
    iec103::TIEC103LLPDU m_TxLLPDU;
    iec103::TIEC103ALPDU m_RxALPDU;
    iec103::TIEC103ALPDU m_TxALPDU;
    iec103::TIEC103ALPDU m_ReqBackupALPDU;
    TLL m_LLState;
    TAL m_ALState;
};
