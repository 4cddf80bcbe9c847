// The SPA-bus device thread: owns the timing of the master. On the shared polling base it keeps
// the request queue, sends one request at a time, waits for the reply that answers it, repeats
// the request after a timeout while repeats are left, and reports each outcome. Everything it
// does to the master runs on the GUI thread through synchronous calls. C++ standard library
// only, so that it can be tested step by step with a fake clock and under ThreadSanitizer
// without Qt.
//
// SPA-bus ties no reply to its request, and a relay may answer after the master gave up. Two
// rules keep such a reply from being taken for the next request:
//  - After a timeout the next request waits until the line has been quiet for a reply's time
//    (the response timeout), counted from the timeout and from every byte since; a late reply
//    then ends on a quiet line. The wait has a bound: the longest reply's time on the line plus
//    one response time from the timeout, after which the next request goes even on a line that is
//    never quiet (noise, another talker).
//  - A reply is bound to the outstanding request when it arrives (Offer, on the GUI thread, under
//    the lock that the thread's timeout decision takes too), so that what the traffic log says of
//    it when it is logged is what the thread does with it: it answers the request, or it is
//    dropped for the reason the log line gives.
#pragma once

#include "protocols/common/PollingDeviceThread.h"
#include "protocols/spa/SPAUnit.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// The link settings the thread copies when it starts and after each reset.
struct TSPALinkSettings {
    int m_iAddress = 0;  // slave address
    int m_iTimeout = 0;  // response timeout in ms
    int m_iRetries = 0;  // repeats per request
    int m_iLineBaud = 0; // the serial line's rate; 0 on a network link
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
    // A relay behind a network link answers on a serial line of its own, at a rate not known
    // here: the quiet gap's bound takes the slowest rate offered for SPA-bus.
    static constexpr int SlowestLineBaud = 1200;

    // Created suspended; the owner calls Start().
    explicit TSPADeviceThread(TSPADeviceOwner& AOwner)
        : TPollingDeviceThread(AOwner, MaxQueuedRequests, MaxWaitingResponses) {}
    ~TSPADeviceThread() override { Stop(); }

    // The longest the line is held quiet after a timeout, from the timeout: the longest reply's
    // time on the line (a late reply that began by then has ended) plus one response time.
    static uint32_t QuietGapBoundMs(const TSPALinkSettings& ASettings);

    // ---- GUI thread
    // Bytes have just arrived on the line (a whole reply, part of one, or noise).
    void LineActive();
    // A decoded reply has just been received: bound to the outstanding request when it answers
    // it (handed to the thread's next pass; the result is empty), else dropped, and the result
    // is the traffic log's note on why.
    std::string Offer(const SPAUnit::TSPAResponse& AReply);

    // For tests: the line is held quiet after a timeout.
    bool InQuietGap() const;

protected:
    void ProcessLL() override;
    bool TimeIsUp() override;
    void SendRequest(SPAUnit::TSPAQuery& ARequest) override;
    void ReportOK(const SPAUnit::TSPAQuery& ARequest, const SPAUnit::TSPAResponse& AReply) override;
    // The pass that gave a request up sends nothing more; the passes after it wait in ProcessLL
    // until the gap is over.
    uint32_t PauseAfterOutcome() const override;

    // A reply answers the outstanding request only when SPAUnit::ReplyAnswers says so: a reply
    // that answers nothing (it came after its request timed out, or it is stray) is dropped, so
    // that it is never taken for the next request; a read's data shown as an event poll's would
    // lose the events the relay has just handed out.
    bool Answers(const SPAUnit::TSPAQuery& ARequest,
                 const SPAUnit::TSPAResponse& AResponse) const override {
        return SPAUnit::ReplyAnswers(ARequest, AResponse);
    }

private:
    enum class TLine {
        Idle,        // nothing outstanding
        Outstanding, // a request waits for its reply
        QuietGap,    // a request was given up: the line is held until it has been quiet
    };

    // Guards the fields below: written by the thread, read by Offer on the GUI thread.
    mutable std::mutex m_BindLock;
    TLine m_eLine = TLine::Idle;
    SPAUnit::TSPAQuery m_BindRequest; // the outstanding request (or the latest), as sent
    bool m_bSent = false;             // a request has been sent
    bool m_bBound = false;            // a reply that answers it waits for the thread's pass
    bool m_bGaveUp = false;           // the latest request was given up, none sent since
    uint32_t m_dwGapStart = 0;        // tick of the timeout that began the quiet gap
    uint32_t m_dwLastActive = 0;      // tick of that timeout or of the latest byte since
};
