// The IEC 60870-5-103 device thread: the primary station of unbalanced transmission
// (IEC 60870-5-2 clause 6, IEC 60870-5-103 clause 6). It resets the remote link, sends each
// queued request as user data with confirmation, polls class 1 or class 2 data as the ACD bit
// asks, times out and repeats unanswered frames, and hands every received ASDU to the master.
// A frame's timeout counts from its end on the line and again from each byte of a reply still
// arriving (the base's answer timer), so that a long reply on a slow line is not taken for
// silence.
//
// On the shared polling base it keeps the base's request queue, reply mailbox, reset and loop;
// its pass (ProcessLL) is a link layer with states of its own around one application request
// under way. Everything it does to the master runs on the GUI thread through synchronous calls.
// C++ standard library only, so that it can be driven pass by pass (Step) on a fake clock and run
// under ThreadSanitizer without Qt.
#pragma once

#include "protocols/common/PollingDeviceThread.h"
#include "protocols/iec103/IEC103Unit.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// The settings the thread copies at start and at each reset. m_iTimeout and m_iRetries of the
// base are the application's: how long a request waits for any ASDU, and how often it is repeated
// after that.
struct TIEC103LinkSettings : TPollSettings {
    TIEC103LinkSettings() {
        m_iTimeout = 3000;
        m_iRetries = 0;
    }
    uint8_t m_wAddress = 0; // link address, also the common address of requests
    int m_iLLTimeout = 300; // ms a link frame waits for its answer
    int m_iLLRetries = 3;   // sends of a link frame in all
};

// What the device thread needs of its master. Every call but LinkSettings runs on the GUI thread
// while the thread waits; LinkSettings runs on the device thread when it configures itself.
//   SendRequest:    a request's user data frame is about to be sent afresh (first send and each
//                   application repeat, not a link repeat); the master packs the ASDU head and
//                   writes what is read at sending (the time of a clock synchronisation) into
//                   the copy it is handed, which the thread sends and repeats byte for byte.
//   UpdateOK:       a user-data answer with a sound ASDU head arrived (AFrame holds the ASDU);
//                   m_bReady in ARequest says that it is the answer that ends ARequest.
//   UpdateNotOK:    a link frame or a request went unanswered; m_bReady in ARequest says that
//                   ARequest failed with it and is dropped (it is never sent afterwards), else
//                   only the link failed.
//   RequestDropped: a reset dropped a request queued or under way.
class TIEC103ThreadParent
    : public TPollingOwner<iec103::TIEC103ALPDU, iec103::TIEC103LLPDU, TIEC103LinkSettings> {
public:
    // Encode, address and queue one link frame.
    virtual void SendDLresponse(const iec103::TIEC103LLPDU& APDU) = 0;
    // A class request went out, or a link exchange ended.
    virtual void PollUpdate() = 0;

protected:
    ~TIEC103ThreadParent() = default;
};

class TIEC103DeviceThread
    : public TPollingDeviceThread<iec103::TIEC103ALPDU, iec103::TIEC103LLPDU, TIEC103LinkSettings> {
public:
    // Link state (IEC 60870-5-2 clause 5.1.2: FCB, FCV, ACD, DFC).
    struct TLL {
        int m_iTimeout = 300;
        int m_iRetries = 3;
        bool m_bFCVOut = false;      // the remote link has been reset
        bool m_bFCBOut = false;      // FCB of the next frame with FCV = 1
        bool m_bDFCIn = false;       // DFC of the last answer taken
        bool m_bACDIn = false;       // ACD of the last answer taken
        bool m_bDFCPaced = false;    // the last answer was a status of link with DFC set
        bool m_bClass1Empty = false; // the last class 1 request found no class 1 data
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
    // Answers waiting for the next pass; on an unbalanced line one is outstanding at a time, so
    // more than a few are stray.
    static constexpr size_t MaxWaitingAnswers = 8;

    // Created suspended; the owner starts it. The queue and the mailbox exist from here on.
    explicit TIEC103DeviceThread(TIEC103ThreadParent& AParent)
        : TPollingDeviceThread(AParent, MaxQueuedRequests, MaxWaitingAnswers), Parent(AParent) {}
    ~TIEC103DeviceThread() override { Stop(); }

    // ---- GUI thread
    // A class data request is wanted.
    void PollForData();

    // ---- device thread; public so that a test can drive the loop without starting the thread
    // Copies the settings; the link must be reset again, and a request under way is dropped.
    void Configure() override;
    // The link layer: a timeout, the answers waiting, then the next frame.
    void LinkPass();
    // The application layer: an ASDU received, the request's timeout, then the next request.
    void ApplicationPass();

    const TLL& LLState() const { return m_LLState; }
    const TAL& ALState() const { return m_ALState; }
    // A link frame awaits its answer; its function code.
    bool LinkOutstanding() const { return m_TxLLPDU.m_bReady; }
    uint8_t OutstandingFunction() const { return m_TxLLPDU.m_bFunction; }

protected:
    // Link, application, link: an answer taken in the first half is acted on, and the next frame
    // it allows goes out, in the same pass.
    void ProcessLL() override;
    // Whether the ASDU of a user-data answer ends the request under way (AOutstanding, as queued);
    // the one place that binds an ASDU to a request.
    bool Answers(const iec103::TIEC103ALPDU& AOutstanding,
                 const iec103::TIEC103LLPDU& AReply) const override;

private:
    void SendLinkFrame(uint8_t AFunction, bool ACounted, const iec103::TIEC103ALPDU* AAsdu);
    void LinkGaveUp();
    // Reports the request under way as failed, or only the link when none failed.
    void ReportFailure(bool ARequestFailed);
    void TakeAnswer(const iec103::TIEC103LLPDU& AAnswer);
    void EndOutstanding() { m_TxLLPDU.m_bReady = false; }

    // Synchronous calls onto the GUI thread.
    void SendFrame();
    void PollUpdateOK();
    // Every synchronous call of this thread: the end of an exchange (PollUpdateOK) is folded into
    // the next one, or made at the end of the pass.
    void Synchronize(const std::function<void()>& AMethod) { m_PollUpdate.Synchronize(AMethod); }

    TIEC103ThreadParent& Parent;
    TFoldedNotice m_PollUpdate{[this] { Parent.PollUpdate(); }};

    std::atomic<bool> m_bSendPollFrame{false};

    // Device thread only.
    uint8_t m_wAddress = 0;
    iec103::TIEC103LLPDU m_TxLLPDU;
    iec103::TIEC103LLPDU m_RxFrame; // the user-data answer whose ASDU waits for the application
    iec103::TIEC103ALPDU m_TxALPDU;
    iec103::TIEC103ALPDU m_ReqBackupALPDU;
    TLL m_LLState;
    TAL m_ALState;
};
