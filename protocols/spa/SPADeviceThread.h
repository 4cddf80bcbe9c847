// The SPA-bus device thread: owns the timing of the master. On the shared polling base it keeps
// the request queue, sends one request at a time, waits for the reply that answers it, repeats
// the request after a timeout while repeats are left, and reports each outcome. Everything it
// does to the master runs on the GUI thread through synchronous calls. C++ standard library
// only, so that it can be tested step by step with a fake clock and under ThreadSanitizer
// without Qt.
#pragma once

#include "protocols/common/PollingDeviceThread.h"
#include "protocols/spa/SPAUnit.h"

#include <cstddef>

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

protected:
    // A reply answers the outstanding request only when SPAUnit::ReplyAnswers says so: a reply
    // that answers nothing (it came after its request timed out, or it is stray) is dropped, so
    // that it is never taken for the next request; a read's data shown as an event poll's would
    // lose the events the relay has just handed out.
    bool Answers(const SPAUnit::TSPAQuery& ARequest,
                 const SPAUnit::TSPAResponse& AResponse) const override {
        return SPAUnit::ReplyAnswers(ARequest, AResponse);
    }
};
