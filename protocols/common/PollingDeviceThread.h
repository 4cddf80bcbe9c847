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
// A protocol whose thread does more than request and reply (a link layer with its own states, a
// fixed pause after every answer) keeps the queue, the mailbox, the reset and the outstanding
// request of this base and overrides ProcessLL, using the protected helpers below.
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

// What the device thread needs of its master. The link settings are read on the device thread
// (at start and at each reset); every other call runs on the GUI thread through a synchronous
// call.
template <class TRequest, class TReply, class TSettings = TPollSettings> class TPollingOwner {
public:
    using TLinkSettings = TSettings;

    virtual TSettings LinkSettings() const = 0;
    // Encodes, frames and hands one request to the link (each send and each repeat). The owner
    // may stamp the outstanding copy with what the frame carried (a transaction id), which the
    // thread's Answers then compares with the reply's.
    virtual void SendRequest(TRequest& ARequest) = 0;
    // The request got the reply that answers it.
    virtual void UpdateOK(const TRequest& ARequest, const TReply& AReply) = 0;
    // The request got no answer in time, repeats included.
    virtual void UpdateNotOK(const TRequest& ARequest) = 0;
    // A queued request was dropped by a reset before it was sent: its outcome will never come.
    virtual void RequestDropped(const TRequest& ARequest) = 0;
    // An exception ended a pass of the loop; the thread goes on with the next pass. Runs on the
    // GUI thread. The default writes it to the standard error stream (LogThreadError).
    virtual void ThreadError(const std::string& AWhat) { LogThreadError(AWhat); }

protected:
    ~TPollingOwner() = default;
};

template <class TRequest, class TReply, class TSettings = TPollSettings>
class TPollingDeviceThread : public TThread {
public:
    using TOwner = TPollingOwner<TRequest, TReply, TSettings>;

    static constexpr uint32_t LoopSleepMs = 10;
    // Defaults of the two bounds. A device that never answers must not let a cyclic request
    // grow the queue without end; replies beyond the mailbox push the oldest out.
    static constexpr size_t DefaultMaxQueued = 64;
    static constexpr size_t DefaultMaxMailbox = 16;

    // Created suspended: the owner calls Start(). The queue and its lock exist from here on, so
    // the GUI thread may queue requests and hand replies in before the thread runs.
    explicit TPollingDeviceThread(TOwner& AOwner, size_t AMaxQueued = DefaultMaxQueued,
                                  size_t AMaxMailbox = DefaultMaxMailbox)
        : Owner(AOwner), m_uMaxQueued(AMaxQueued), m_uMaxMailbox(AMaxMailbox) {}
    // A derived class calls Stop() in its own destructor: the loop calls its overrides.
    ~TPollingDeviceThread() override { Stop(); }

    // ---- GUI thread
    // Queues a copy of the request. False (and nothing queued) when the queue is full.
    bool APLFrameIn(const TRequest& ARequest) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_Queue.size() >= m_uMaxQueued) {
            return false;
        }
        m_Queue.push_back(ARequest);
        return true;
    }
    // Hands a decoded reply to the thread's next pass; the oldest waiting one goes when the
    // mailbox is full.
    void DLLFrameIn(const TReply& AReply) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        while (!m_Mailbox.empty() && m_Mailbox.size() >= m_uMaxMailbox) {
            m_Mailbox.pop_front();
        }
        if (m_uMaxMailbox > 0) {
            m_Mailbox.push_back(AReply);
        }
    }
    // After ADelay more passes: the queued requests are dropped, each reported to the owner, and
    // the settings are copied again. The outstanding request stays unless the protocol's OnReset
    // drops it.
    void Reset(int ADelay) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_iResetDelay = ADelay;
        m_bResetRequested = true;
    }
    // Any thread: the outstanding request's timeout counts again from now (a reply that is still
    // arriving byte by byte must not time out).
    void RestartTimeout() { m_dwSendTimestamp.store(GetTickCount()); }

    // ---- device thread; public so that a test drives the loop without starting the thread
    // Copies the owner's settings and clears a reset request. Execute calls it first.
    virtual void Configure() {
        const TSettings S = Owner.LinkSettings();
        {
            std::lock_guard<std::mutex> Guard(m_Lock);
            m_bResetRequested = false;
            m_iResetDelay = 0;
        }
        m_Settings = S;
    }
    // Drops every queued request and waiting reply, without an outcome. Execute calls it last.
    void Cleanup() {
        std::lock_guard<std::mutex> Guard(m_Lock);
        std::deque<TRequest>().swap(m_Queue);
        std::deque<TReply>().swap(m_Mailbox);
    }
    // One pass of the loop without its sleep: a reset that has come due, then ProcessLL.
    void Step() {
        std::deque<TRequest> Dropped;
        bool Due = false;
        {
            std::lock_guard<std::mutex> Guard(m_Lock);
            if (m_bResetRequested) {
                if (m_iResetDelay <= 0) {
                    Due = true;
                    Dropped.swap(m_Queue);
                } else {
                    --m_iResetDelay;
                }
            }
        }
        if (Due) {
            Configure();
            for (const TRequest& R : Dropped) {
                Synchronize([&] { Owner.RequestDropped(R); });
            }
            OnReset();
        }
        ProcessLL();
    }
    // One pass as the running loop makes it: Step, with an exception that escapes it reported
    // to the owner's ThreadError (once for a run of passes that fail alike) instead of ending
    // the thread, so a fault in one reply does not silently end the protocol for the session.
    void GuardedStep() {
        Guarded([this] { Step(); });
    }

    // For tests and the masters: what is queued and outstanding right now.
    size_t QueuedCount() const {
        std::lock_guard<std::mutex> Guard(m_Lock);
        return m_Queue.size();
    }
    size_t MailboxCount() const {
        std::lock_guard<std::mutex> Guard(m_Lock);
        return m_Mailbox.size();
    }
    bool Outstanding() const { return m_bOutstanding; }
    const TRequest& OutstandingRequest() const { return m_Outstanding; }
    const TSettings& Settings() const { return m_Settings; }
    int RetriesLeft() const { return m_iRetriesLeft; }

protected:
    // ---- protocol hooks
    // Whether AReply answers the outstanding request AOutstanding: the one place that binds a
    // reply to a request. Each rule in it cites the protocol clause it follows.
    virtual bool Answers(const TRequest& AOutstanding, const TReply& AReply) const = 0;
    // A reply that answers nothing outstanding (late, repeated or stray). Dropped by default, so
    // that it is never taken for the next request.
    virtual void OnUnmatchedReply(const TReply& AReply) { (void)AReply; }
    // Runs after a reset has dropped the queue and copied the settings again.
    virtual void OnReset() {}
    // How long the next request waits after an answer or a give-up (a bus that must settle).
    virtual uint32_t PauseAfterOutcome() const { return 0; }
    // The pass of a request/reply protocol: replies first (one received before this pass wins
    // over a timeout noticed in it), then the outstanding request's timeout and repeats, then
    // the next request once nothing is outstanding. A protocol with a link layer of its own
    // overrides it.
    virtual void ProcessLL() {
        for (const TReply& R : TakeReplies()) {
            if (m_bOutstanding && Answers(m_Outstanding, R)) {
                EndOK(R);
            } else {
                OnUnmatchedReply(R);
            }
        }
        if (m_bOutstanding && TimedOut()) {
            if (m_iRetriesLeft > 0) {
                --m_iRetriesLeft;
                SendOutstanding();
            } else {
                EndNotOK();
            }
        }
        if (!m_bOutstanding && !HeldOff()) {
            TRequest Next;
            if (TakeNextRequest(Next)) {
                StartOutstanding(Next);
            }
        }
    }

    // ---- helpers for ProcessLL and its overrides (device thread)
    // Every reply waiting in the mailbox, oldest first; the mailbox is empty afterwards.
    std::deque<TReply> TakeReplies() {
        std::deque<TReply> Rx;
        std::lock_guard<std::mutex> Guard(m_Lock);
        Rx.swap(m_Mailbox);
        return Rx;
    }
    // The oldest queued request, taken off the queue.
    bool TakeNextRequest(TRequest& ARequest) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_Queue.empty()) {
            return false;
        }
        ARequest = std::move(m_Queue.front());
        m_Queue.pop_front();
        return true;
    }
    // Makes ARequest the outstanding one with the full repeats, and sends it. The timeout counts
    // from here, so the request's wait in the window's send queue counts too.
    void StartOutstanding(const TRequest& ARequest) {
        m_Outstanding = ARequest;
        m_bOutstanding = true;
        SetReady(m_Outstanding, true);
        m_iRetriesLeft = m_Settings.m_iRetries;
        SendOutstanding();
    }
    // Sends (or repeats) the outstanding request and restarts its timeout.
    void SendOutstanding() {
        m_dwSendTimestamp.store(GetTickCount());
        TRequest Q = m_Outstanding;
        Synchronize([&] { Owner.SendRequest(Q); });
        // What the owner stamped on this send (a new transaction id on a repeat) is what a reply
        // must carry from now on.
        m_Outstanding = Q;
        SetReady(m_Outstanding, true);
    }
    // The timeout of the outstanding request has passed (unsigned: a wrap of the tick counter
    // does no harm).
    bool TimedOut() const {
        return static_cast<uint32_t>(GetTickCount() - m_dwSendTimestamp.load()) >
               static_cast<uint32_t>(m_Settings.m_iTimeout);
    }
    // Ends the outstanding request with its reply / without one.
    void EndOK(const TReply& AReply) {
        const TRequest Q = Finish();
        Synchronize([&] { Owner.UpdateOK(Q, AReply); });
        HoldOff(PauseAfterOutcome());
    }
    void EndNotOK() {
        const TRequest Q = Finish();
        Synchronize([&] { Owner.UpdateNotOK(Q); });
        HoldOff(PauseAfterOutcome());
    }
    // Forgets the outstanding request without an outcome, reported as dropped.
    void DropOutstanding() {
        if (m_bOutstanding) {
            const TRequest Q = Finish();
            Synchronize([&] { Owner.RequestDropped(Q); });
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

    TOwner& Owner;
    TSettings m_Settings{};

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
            Synchronize([&] { Owner.ThreadError(Text); });
        } catch (...) {
            LogThreadError(Text);
        }
    }

    mutable std::mutex m_Lock; // guards the fields up to m_Mailbox
    bool m_bResetRequested = false;
    int m_iResetDelay = 0;
    std::deque<TRequest> m_Queue; // oldest first
    std::deque<TReply> m_Mailbox; // received, oldest first
    const size_t m_uMaxQueued;
    const size_t m_uMaxMailbox;

    // Device thread only (and, during its synchronous calls, the GUI thread).
    TRequest m_Outstanding{};
    bool m_bOutstanding = false;
    int m_iRetriesLeft = 0;
    std::atomic<uint32_t> m_dwSendTimestamp{0}; // tick of the latest send or restart
    bool m_bHeld = false;
    uint32_t m_dwHoldUntil = 0;
    std::string m_sLastError;
};
