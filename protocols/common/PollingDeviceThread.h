// The shared base of the polling device threads: what every master's thread repeats.
//
// A master queues requests (APLFrameIn) and hands decoded replies in (DLLFrameIn) on the GUI
// thread; the thread keeps one request outstanding, sends it through its owner, binds replies to
// it with the protocol's own predicate (Answers), repeats it after each timeout while repeats are
// left, and reports every outcome. It reaches its owner only through synchronous calls, so the
// owner's handlers run on the GUI thread while the device thread waits.
//
// Everything is a pass of the loop (Step) on the injectable clock (core/Clock.h): a test calls
// Configure once, then Step pass by pass with a fake clock, without starting the thread.
//
// Three layers. TPollingLoop holds the queue, the mailbox, the settings hand-over, the reset and
// the guarded loop; its pass (ProcessPass) is the protocol's. TPollingThreadBase adds the
// request/reply pass: the outstanding request with its timeout and repeats, bound to replies by
// Answers, and reaches the outside only through its protected steps (SendRequest, ReportOK,
// ReportNotOK, ReportDropped, ReportThreadError). TPollingDeviceThread binds those steps to an
// owner interface (TPollingOwner) through synchronous calls; most protocols derive from it. A
// protocol whose master has an interface of its own (a layered stack that sends several link
// frames per request and reports each part of an answer) derives from TPollingThreadBase and
// implements the steps itself.
//
// A protocol whose thread does more than request and reply (a link layer with its own states, a
// fixed pause after every answer) keeps the outstanding request of TPollingThreadBase and
// overrides ProcessLL (or the whole pass, ProcessPass), using the protected helpers below. A
// thread whose link layer runs its own exchanges and binds no reply to one request derives from
// TPollingLoop alone, and its owner from TPollingLoopOwner.
//
// C++ standard library only.
#pragma once

#include "core/Clock.h"
#include "core/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

// The settings the thread copies from its owner when it starts and after each reset. A protocol
// with more settings derives from it.
struct TPollSettings {
    int m_iTimeout = 0; // ms a request waits for its reply, from its latest send
    int m_iRetries = 0; // repeats per request after the first send
};

// What a full mailbox does with one more reply.
enum class TMailboxFull {
    // The oldest waiting reply goes: a request/reply protocol wants the newest.
    PushOutOldest,
    // The newest is refused (DLLFrameIn says so): the link frames of a stream must stay in order,
    // and a gap is better at the end than in the middle of what was taken.
    RefuseNewest,
};

// Which queued requests a reset drops.
enum class TResetDrops {
    // Those still queued when the reset comes due, after its delay.
    WhenDue,
    // Those queued when the reset is asked for, together with the replies waiting in the
    // mailbox. A request queued after the ask is kept, and no request is taken before the reset
    // has run (it would forget it without an outcome).
    WhenAsked,
};

// The bounds of the two queues and the two policies; the defaults are those of a request/reply
// protocol.
struct TPollingLimits {
    size_t m_uMaxQueued = 64;
    size_t m_uMaxMailbox = 16;
    TMailboxFull m_MailboxFull = TMailboxFull::PushOutOldest;
    TResetDrops m_ResetDrops = TResetDrops::WhenDue;
};

// What every device thread needs of its master. The link settings are read on the device
// thread (at start and at each reset); every other call runs on the GUI thread through a
// synchronous call.
template <class TRequest, class TSettings = TPollSettings> class TPollingLoopOwner {
public:
    using TLinkSettings = TSettings;

    virtual TSettings LinkSettings() const = 0;
    // The request got no answer in time, repeats included.
    virtual void UpdateNotOK(const TRequest& ARequest) = 0;
    // An exception ended a pass of the loop; the thread goes on with the next pass. Runs on the
    // GUI thread. The default writes it to the standard error stream (LogThreadError).
    virtual void ThreadError(const std::string& AWhat) { LogThreadError(AWhat); }

protected:
    ~TPollingLoopOwner() = default;
};

// What a request/reply thread (TPollingDeviceThread) needs of its master besides.
template <class TRequest, class TReply, class TSettings = TPollSettings>
class TPollingOwner : public TPollingLoopOwner<TRequest, TSettings> {
public:
    // Encodes, frames and hands one request to the link (each send and each repeat). The owner
    // may stamp the outstanding copy with what the frame carried (a transaction id), which the
    // thread's Answers then compares with the reply's.
    virtual void SendRequest(TRequest& ARequest) = 0;
    // The request got the reply that answers it.
    virtual void UpdateOK(const TRequest& ARequest, const TReply& AReply) = 0;
    // A queued request was dropped by a reset before it was sent: its outcome will never come.
    // Only a master whose thread is ever reset hears of it.
    virtual void RequestDropped(const TRequest& ARequest) { (void)ARequest; }

protected:
    ~TPollingOwner() = default;
};

// When the answer time of the frame outstanding began. The device thread starts it as it hands
// the frame to the link (each send and each repeat); any thread may move it on: the window when
// the frame has been written (from the frame's end on the line, so that neither its wait in the
// paced send queue nor a slow line's time is taken from the device's answer time), and the
// receive path while a reply is still arriving. A move on never moves the start back: a byte
// received while a frame is still on the line must not cut short the time it was granted.
class TAnswerTimer {
public:
    // Device thread: the frame goes to the link now.
    void Start(uint32_t ANow) { m_dwStart.store(ANow); }
    // Any thread: the answer time counts from AStart unless it already counts from later.
    void MoveOn(uint32_t AStart) {
        uint32_t Cur = m_dwStart.load();
        while (static_cast<int32_t>(AStart - Cur) > 0 &&
               !m_dwStart.compare_exchange_weak(Cur, AStart)) {
        }
    }
    // More than ATimeout ms have passed since the start. The start may lie ahead (a frame still
    // going out on the line): signed, a start ahead is no time passed yet, and a wrap of the tick
    // counter does no harm.
    bool TimedOut(uint32_t ANow, int ATimeout) const {
        return static_cast<int32_t>(ANow - m_dwStart.load()) > ATimeout;
    }

private:
    std::atomic<uint32_t> m_dwStart{0};
};

// The queue and the loop: what every device thread shares, whatever its pass does.
template <class TRequest, class TReply, class TSettings = TPollSettings>
class TPollingLoop : public TThread {
public:
    static constexpr uint32_t LoopSleepMs = 10;
    // Defaults of the two bounds. A device that never answers must not let a cyclic request
    // grow the queue without end; replies beyond the mailbox push the oldest out.
    static constexpr size_t DefaultMaxQueued = 64;
    static constexpr size_t DefaultMaxMailbox = 16;

    // Created suspended: the owner calls Start(). The queue and its lock exist from here on, so
    // the GUI thread may queue requests and hand replies in before the thread runs.
    explicit TPollingLoop(const TPollingLimits& ALimits) : m_Limits(ALimits) {}
    // A derived class calls Stop() in its own destructor: the loop calls its overrides.
    ~TPollingLoop() override { Stop(); }

    // ---- GUI thread
    // Queues a copy of the request, at the back or, with AFirst, ahead of every queued one (a
    // request that must follow the one just answered at once). False (and nothing queued) when
    // the queue is full.
    bool APLFrameIn(const TRequest& ARequest, bool AFirst = false) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_Queue.size() >= m_Limits.m_uMaxQueued) {
            return false;
        }
        if (AFirst) {
            m_Queue.push_front(ARequest);
        } else {
            m_Queue.push_back(ARequest);
        }
        return true;
    }
    // Hands a decoded reply to the thread's next pass. When the mailbox is full, the oldest
    // waiting one goes, or the new one is refused (TMailboxFull). False when it was refused.
    bool DLLFrameIn(const TReply& AReply) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_Mailbox.size() >= m_Limits.m_uMaxMailbox) {
            if (m_Limits.m_MailboxFull == TMailboxFull::RefuseNewest || m_Mailbox.empty()) {
                return false;
            }
            while (m_Mailbox.size() >= m_Limits.m_uMaxMailbox) {
                m_Mailbox.pop_front();
            }
        }
        m_Mailbox.push_back(AReply);
        return true;
    }
    // After ADelay more passes: the queued requests are dropped, each reported (ReportDropped),
    // and the settings are copied again. Which requests are dropped says TResetDrops. The
    // outstanding request stays unless the protocol's OnReset drops it.
    void Reset(int ADelay) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_Limits.m_ResetDrops == TResetDrops::WhenAsked) {
            for (TRequest& R : m_Queue) {
                m_Dropped.push_back(std::move(R));
            }
            std::deque<TRequest>().swap(m_Queue);
            std::deque<TReply>().swap(m_Mailbox);
        }
        m_iResetDelay = ADelay;
        m_bResetRequested = true;
    }
    // The settings the next Configure copies (at start and at each reset), for a thread whose
    // owner hands them over; a thread bound to an owner interface reads its LinkSettings instead.
    void SetLinkSettings(const TSettings& ASettings) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_HandedSettings = ASettings;
    }

    // ---- device thread; public so that a test drives the loop without starting the thread
    // Copies the settings (FetchSettings) and clears a reset request. Execute calls it first.
    virtual void Configure() {
        const TSettings S = FetchSettings();
        {
            std::lock_guard<std::mutex> Guard(m_Lock);
            m_bResetRequested = false;
            m_iResetDelay = 0;
        }
        m_Settings = S;
    }
    // Drops every queued request and waiting reply, without an outcome. Execute calls it last.
    virtual void Cleanup() {
        std::lock_guard<std::mutex> Guard(m_Lock);
        std::deque<TRequest>().swap(m_Queue);
        std::deque<TRequest>().swap(m_Dropped);
        std::deque<TReply>().swap(m_Mailbox);
    }
    // One pass of the loop without its sleep: a reset that has come due, then ProcessPass.
    void Step() {
        std::deque<TRequest> Dropped;
        bool Due = false;
        {
            std::lock_guard<std::mutex> Guard(m_Lock);
            if (m_bResetRequested) {
                if (m_iResetDelay <= 0) {
                    Due = true;
                    // WhenAsked: the queue holds what came after the ask, which is kept.
                    Dropped.swap(m_Limits.m_ResetDrops == TResetDrops::WhenDue ? m_Queue
                                                                               : m_Dropped);
                } else {
                    --m_iResetDelay;
                }
            }
        }
        if (Due) {
            Configure();
            for (const TRequest& R : Dropped) {
                ReportDropped(R);
            }
            OnReset();
        }
        ProcessPass();
    }
    // One pass as the running loop makes it: Step, with an exception that escapes it reported
    // (ReportThreadError, once for a run of passes that fail alike) instead of ending the thread,
    // so a fault in one reply does not silently end the protocol for the session.
    void GuardedStep() {
        Guarded([this] { Step(); });
    }

    // For tests and the masters: what is queued right now.
    size_t QueuedCount() const {
        std::lock_guard<std::mutex> Guard(m_Lock);
        return m_Queue.size();
    }
    size_t MailboxCount() const {
        std::lock_guard<std::mutex> Guard(m_Lock);
        return m_Mailbox.size();
    }
    const TSettings& Settings() const { return m_Settings; }

protected:
    // ---- the steps that reach the outside (device thread)
    // The settings Configure copies. By default the ones handed over last (SetLinkSettings).
    virtual TSettings FetchSettings() {
        std::lock_guard<std::mutex> Guard(m_Lock);
        return m_HandedSettings;
    }
    // A queued request that a reset (Reset) dropped. By default it goes without an outcome; a
    // thread whose owner hears of dropped requests reports it here.
    virtual void ReportDropped(const TRequest& ARequest) { (void)ARequest; }
    // An exception ended a pass; the loop goes on.
    virtual void ReportThreadError(const std::string& AText) = 0;

    // ---- protocol hooks
    // Runs after a reset has dropped the queue and copied the settings again.
    virtual void OnReset() {}
    // The protocol work of one pass, after a due reset.
    virtual void ProcessPass() = 0;

    // ---- helpers for the pass (device thread)
    // Every reply waiting in the mailbox, oldest first; the mailbox is empty afterwards.
    std::deque<TReply> TakeReplies() {
        std::deque<TReply> Rx;
        std::lock_guard<std::mutex> Guard(m_Lock);
        Rx.swap(m_Mailbox);
        return Rx;
    }
    // The oldest waiting reply alone, for a layer that takes one frame per pass.
    bool TakeOldestReply(TReply& AReply) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_Mailbox.empty()) {
            return false;
        }
        AReply = std::move(m_Mailbox.front());
        m_Mailbox.pop_front();
        return true;
    }
    // The oldest queued request, taken off the queue; none while a reset that drops the requests
    // queued when it was asked for is still to run (TResetDrops::WhenAsked).
    bool TakeNextRequest(TRequest& ARequest) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_Queue.empty() ||
            (m_bResetRequested && m_Limits.m_ResetDrops == TResetDrops::WhenAsked)) {
            return false;
        }
        ARequest = std::move(m_Queue.front());
        m_Queue.pop_front();
        return true;
    }
    // Ends the thread's loop and waits for it; safe to call more than once.
    void Stop() {
        Terminate();
        WaitFor();
    }

    void Execute() override {
        Guarded([this] { Configure(); });
        while (!Terminated()) {
            GuardedStep();
            SleepMs(LoopSleepMs);
        }
        Cleanup();
    }

    TSettings m_Settings{};

private:
    template <class F> void Guarded(F AFn) {
        std::string What;
        try {
            AFn();
            m_sLastError.clear();
            return;
        } catch (const std::exception& E) {
            What = E.what();
        } catch (...) {
            What = "unknown exception";
        }
        if (What == m_sLastError) {
            return;
        }
        m_sLastError = What;
        const std::string Text = "device thread pass failed: " + What;
        try {
            ReportThreadError(Text);
        } catch (...) {
            LogThreadError(Text);
        }
    }

    mutable std::mutex m_Lock; // guards the fields up to m_HandedSettings
    bool m_bResetRequested = false;
    int m_iResetDelay = 0;
    std::deque<TRequest> m_Queue;   // oldest first
    std::deque<TRequest> m_Dropped; // dropped when the reset was asked for, reported when it runs
    std::deque<TReply> m_Mailbox;   // received, oldest first
    TSettings m_HandedSettings{};
    const TPollingLimits m_Limits;

    // Device thread only.
    std::string m_sLastError;
};

// The request/reply thread: one request outstanding, bound to its reply by Answers, repeated
// after each timeout while repeats are left, and every outcome reported.
template <class TRequest, class TReply, class TSettings = TPollSettings>
class TPollingThreadBase : public TPollingLoop<TRequest, TReply, TSettings> {
    using TLoop = TPollingLoop<TRequest, TReply, TSettings>;

public:
    explicit TPollingThreadBase(const TPollingLimits& ALimits) : TLoop(ALimits) {}
    // A derived class calls Stop() in its own destructor: the loop calls its overrides.
    ~TPollingThreadBase() override { this->Stop(); }

    // Any thread: the outstanding request's timeout counts again from now (a reply that is still
    // arriving byte by byte, or in parts, must not time out).
    void RestartTimeout() { m_AnswerTimer.MoveOn(GetTickCount()); }
    // Any thread: the request's frame has just been written to the link and takes AOnLineMs more
    // to go out on it; the timeout counts from the frame's end on the line, so that neither its
    // wait in the window's paced send queue nor a slow line's time is taken from the device's
    // answer time.
    void FrameWritten(uint32_t AOnLineMs) { m_AnswerTimer.MoveOn(GetTickCount() + AOnLineMs); }

    // For tests and the masters: what is outstanding right now.
    bool Outstanding() const { return m_bOutstanding; }
    const TRequest& OutstandingRequest() const { return m_Outstanding; }
    int RetriesLeft() const { return m_iRetriesLeft; }

protected:
    // The answer time of the frame outstanding, for a thread that runs its own link exchanges
    // (and so never sends through SendOutstanding): RestartTimeout and FrameWritten move it on.
    TAnswerTimer& AnswerTimer() { return m_AnswerTimer; }
    // ---- the steps that reach the outside (device thread)
    // Hands the outstanding request to the link (each send and each repeat). What it stamps on
    // ARequest (a transaction id) is what a reply must carry from then on.
    virtual void SendRequest(TRequest& ARequest) = 0;
    // The outcomes: answered, unanswered (repeats included), dropped by a reset before it ended.
    // A layered protocol that reports each part of an answer itself (EndAnswered) never ends a
    // request through EndOK, so ReportOK does nothing by default.
    virtual void ReportOK(const TRequest& ARequest, const TReply& AReply) {
        (void)ARequest;
        (void)AReply;
    }
    virtual void ReportNotOK(const TRequest& ARequest) = 0;
    void ReportDropped(const TRequest& ARequest) override = 0;

    // ---- protocol hooks
    // Whether AReply answers the outstanding request AOutstanding: the one place that binds a
    // reply to a request. Each rule in it cites the protocol clause it follows. By default no
    // reply answers: a layered protocol that binds its answers itself (an application layer's
    // sequence number, fragment by fragment) overrides ProcessLL and never asks.
    virtual bool Answers(const TRequest& AOutstanding, const TReply& AReply) const {
        (void)AOutstanding;
        (void)AReply;
        return false;
    }
    // A reply that answers nothing outstanding (late, repeated or stray). Dropped by default, so
    // that it is never taken for the next request.
    virtual void OnUnmatchedReply(const TReply& AReply) { (void)AReply; }
    // How long the next request waits after an answer or a give-up (a bus that must settle).
    virtual uint32_t PauseAfterOutcome() const { return 0; }
    // Whether the outstanding request's time is up in this pass: asked once per pass, after the
    // replies were taken; true repeats it or gives it up. By default its timeout has passed. A
    // protocol that binds replies to the request as they arrive decides it under the lock that
    // binds them, so that a reply bound after the replies were taken still ends the request.
    virtual bool TimeIsUp() { return TimedOut(); }
    // The protocol work of one pass, after a due reset: ProcessLL unless a protocol with layers
    // of its own runs them here in its order.
    void ProcessPass() override { ProcessLL(); }
    // The pass of a request/reply protocol: replies first (one received before this pass wins
    // over a timeout noticed in it), then the outstanding request's timeout and repeats, then
    // the next request once nothing is outstanding. A protocol with a link layer of its own
    // overrides it.
    virtual void ProcessLL() {
        for (const TReply& R : this->TakeReplies()) {
            if (m_bOutstanding && Answers(m_Outstanding, R)) {
                EndOK(R);
            } else {
                OnUnmatchedReply(R);
            }
        }
        if (m_bOutstanding && TimeIsUp()) {
            if (m_iRetriesLeft > 0) {
                --m_iRetriesLeft;
                SendOutstanding();
            } else {
                EndNotOK();
            }
        }
        if (!m_bOutstanding && !HeldOff()) {
            TRequest Next;
            if (this->TakeNextRequest(Next)) {
                StartOutstanding(Next);
            }
        }
    }

    // ---- helpers for ProcessLL and its overrides (device thread)
    // Makes ARequest the outstanding one with the full repeats, and sends it. The timeout counts
    // from here (the request's wait in the window's send queue counts too) unless the owner
    // reports the frame written (FrameWritten).
    void StartOutstanding(const TRequest& ARequest) {
        m_Outstanding = ARequest;
        m_bOutstanding = true;
        SetReady(m_Outstanding, true);
        m_iRetriesLeft = this->m_Settings.m_iRetries;
        SendOutstanding();
    }
    // Sends (or repeats) the outstanding request and restarts its timeout.
    void SendOutstanding() {
        m_AnswerTimer.Start(GetTickCount());
        TRequest Q = m_Outstanding;
        SendRequest(Q);
        // What the owner stamped on this send (a new transaction id on a repeat) is what a reply
        // must carry from now on.
        m_Outstanding = Q;
        SetReady(m_Outstanding, true);
    }
    // The timeout of the outstanding request has passed.
    bool TimedOut() const {
        return m_AnswerTimer.TimedOut(GetTickCount(), this->m_Settings.m_iTimeout);
    }
    // Ends the outstanding request with its reply / without one.
    void EndOK(const TReply& AReply) {
        const TRequest Q = Finish();
        ReportOK(Q, AReply);
        HoldOff(PauseAfterOutcome());
    }
    void EndNotOK() {
        const TRequest Q = Finish();
        ReportNotOK(Q);
        HoldOff(PauseAfterOutcome());
    }
    // Ends the outstanding request whose answer the protocol has reported itself, part by part
    // (its last part has come).
    void EndAnswered() {
        Finish();
        HoldOff(PauseAfterOutcome());
    }
    // Forgets the outstanding request without an outcome, reported as dropped.
    void DropOutstanding() {
        if (m_bOutstanding) {
            const TRequest Q = Finish();
            ReportDropped(Q);
        }
    }
    // No request is taken off the queue for the next AMs.
    void HoldOff(uint32_t AMs) {
        m_bHeld = AMs > 0;
        m_dwHoldUntil = GetTickCount() + AMs;
    }
    bool HeldOff() {
        if (m_bHeld && static_cast<int32_t>(GetTickCount() - m_dwHoldUntil) >= 0) {
            m_bHeld = false;
        }
        return m_bHeld;
    }

private:
    template <class T> static void SetReady(T& ARecord, bool AReady) {
        if constexpr (requires { ARecord.m_bReady = AReady; }) {
            ARecord.m_bReady = AReady;
        }
    }
    TRequest Finish() {
        TRequest Q = m_Outstanding;
        SetReady(Q, false);
        SetReady(m_Outstanding, false);
        m_bOutstanding = false;
        return Q;
    }

    // Device thread only (and, during its synchronous calls, the GUI thread).
    TRequest m_Outstanding{};
    bool m_bOutstanding = false;
    int m_iRetriesLeft = 0;
    TAnswerTimer m_AnswerTimer; // from the latest send, write or restart
    bool m_bHeld = false;
    uint32_t m_dwHoldUntil = 0;
};

// The polling thread bound to an owner interface: each step is a synchronous call of the owner,
// and the settings are the owner's LinkSettings.
template <class TRequest, class TReply, class TSettings = TPollSettings>
class TPollingDeviceThread : public TPollingThreadBase<TRequest, TReply, TSettings> {
    using TBase = TPollingThreadBase<TRequest, TReply, TSettings>;

public:
    using TOwner = TPollingOwner<TRequest, TReply, TSettings>;

    TPollingDeviceThread(TOwner& AOwner, const TPollingLimits& ALimits)
        : TBase(ALimits), Owner(AOwner) {}
    explicit TPollingDeviceThread(TOwner& AOwner, size_t AMaxQueued = TBase::DefaultMaxQueued,
                                  size_t AMaxMailbox = TBase::DefaultMaxMailbox)
        : TPollingDeviceThread(AOwner, TPollingLimits{AMaxQueued, AMaxMailbox}) {}
    ~TPollingDeviceThread() override { this->Stop(); }

protected:
    TSettings FetchSettings() override { return Owner.LinkSettings(); }
    void SendRequest(TRequest& ARequest) override {
        TThread::Synchronize([&] { Owner.SendRequest(ARequest); });
    }
    void ReportOK(const TRequest& ARequest, const TReply& AReply) override {
        TThread::Synchronize([&] { Owner.UpdateOK(ARequest, AReply); });
    }
    void ReportNotOK(const TRequest& ARequest) override {
        TThread::Synchronize([&] { Owner.UpdateNotOK(ARequest); });
    }
    void ReportDropped(const TRequest& ARequest) override {
        TThread::Synchronize([&] { Owner.RequestDropped(ARequest); });
    }
    void ReportThreadError(const std::string& AText) override {
        TThread::Synchronize([&] { Owner.ThreadError(AText); });
    }

    TOwner& Owner;
};
