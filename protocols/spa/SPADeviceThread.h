// The SPA-bus device thread: owns the timing of the master. On the shared polling base it keeps
// the request queue, sends one request at a time, waits for the reply that answers it, repeats
// the request after a timeout while repeats are left, and reports each outcome. Everything it
// does to the master runs on the GUI thread through synchronous calls. C++ standard library
// only, so that it can be tested step by step with a fake clock and under ThreadSanitizer
// without Qt.
#pragma once

#include "protocols/common/PollingDeviceThread.h"
#include "protocols/spa/SPAUnit.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// The link settings the thread copies when it starts and after each reset.
struct TSPALinkSettings {
    int m_iAddress = 0; // slave address
    int m_iTimeout = 0; // response timeout in ms
    int m_iRetries = 0; // repeats per request
};

// What the device thread needs of its master.
using TSPADeviceOwner = TPollingOwner<SPAUnit::TSPAQuery, SPAUnit::TSPAResponse, TSPALinkSettings>;

class TSPADeviceThread
    : public TPollingDeviceThread<SPAUnit::TSPAQuery, SPAUnit::TSPAResponse, TSPALinkSettings> {
public:
    // Requests waiting beyond this are refused: a relay that does not answer must not let the
    // poll timer and the user's requests grow the queue without end.
    static constexpr size_t MaxQueuedRequests = 32;
    // Replies waiting for the thread's next pass; the oldest goes when more arrive.
    static constexpr size_t MaxWaitingResponses = 16;

    // Created suspended; the owner calls Start().
    explicit TSPADeviceThread(TSPADeviceOwner& AOwner)
        : TPollingDeviceThread(AOwner, MaxQueuedRequests, MaxWaitingResponses) {}
    ~TSPADeviceThread() override { Stop(); }

    // ---- GUI thread
    // Bytes have just arrived on the line (a whole reply or part of one).
    void LineActive() { MarkActive(GetTickCount()); }
    // A request went unanswered and the line has not yet been quiet for a reply's time since:
    // a reply arriving now is the late answer of that request (or of one before it), and
    // answers no request.
    bool InQuietGap() const { return m_bQuietGap.load(); }

protected:
    // SPA-bus ties no reply to its request, and a relay may answer after the master gave up.
    // After a timeout the next request therefore waits until the line has been quiet for a
    // reply's time (the response timeout), counted from the timeout and from every byte since;
    // a late reply then ends on a quiet line and is never taken for the next request.
    void ProcessLL() override {
        if (m_bQuietGap.load()) {
            const int32_t Quiet = static_cast<int32_t>(GetTickCount() - m_dwLastActive.load());
            if (Quiet < m_Settings.m_iTimeout) {
                for (const SPAUnit::TSPAResponse& R : TakeReplies()) {
                    OnUnmatchedReply(R); // nothing is outstanding: late
                }
                return;
            }
            m_bQuietGap.store(false);
        }
        TPollingDeviceThread::ProcessLL();
    }
    void ReportNotOK(const SPAUnit::TSPAQuery& ARequest) override {
        m_dwLastActive.store(GetTickCount());
        m_bQuietGap.store(true);
        TPollingDeviceThread::ReportNotOK(ARequest);
    }
    // The pass that gave the request up sends nothing more; the passes after it wait in
    // ProcessLL until the line has been quiet.
    uint32_t PauseAfterOutcome() const override {
        return m_bQuietGap.load() ? static_cast<uint32_t>(m_Settings.m_iTimeout) : 0;
    }

    // A reply answers the outstanding request only when SPAUnit::ReplyAnswers says so: a reply
    // that answers nothing (it came after its request timed out, or it is stray) is dropped, so
    // that it is never taken for the next request; a read's data shown as an event poll's would
    // lose the events the relay has just handed out.
    bool Answers(const SPAUnit::TSPAQuery& ARequest,
                 const SPAUnit::TSPAResponse& AResponse) const override {
        return SPAUnit::ReplyAnswers(ARequest, AResponse);
    }

private:
    // A byte never moves the quiet time back (the two threads may store out of order).
    void MarkActive(uint32_t ATick) {
        uint32_t Cur = m_dwLastActive.load();
        while (static_cast<int32_t>(ATick - Cur) > 0 &&
               !m_dwLastActive.compare_exchange_weak(Cur, ATick)) {
        }
    }

    std::atomic<bool> m_bQuietGap{false};
    std::atomic<uint32_t> m_dwLastActive{0}; // tick of the timeout or the latest byte since
};
