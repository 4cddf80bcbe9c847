// The SPA-bus device thread: owns the timing of the master. It keeps the request queue, sends one
// request at a time, waits for the reply that answers it, repeats the request after a timeout
// while repeats are left, and reports each outcome. Everything it does to the master runs on the
// GUI thread through synchronous calls. C++ standard library only, so that it can be tested
// step by step with a fake clock and under ThreadSanitizer without Qt.
#pragma once

#include "core/Thread.h"
#include "protocols/spa/SPAUnit.h"

#include <cstdint>
#include <deque>
#include <mutex>

// What the device thread needs of its master. The link settings are fixed before the thread
// starts; the other calls are made on the GUI thread only.
class TSPADeviceOwner {
public:
    struct TLinkSettings {
        int m_iAddress = 0; // slave address
        int m_iTimeout = 0; // response timeout in ms
        int m_iRetries = 0; // repeats per request
    };
    virtual TLinkSettings LinkSettings() const = 0;
    // Turn one request into a line and hand it to the link (each send and each repeat).
    virtual void SendQuery(const SPAUnit::TSPAQuery& ARequest) = 0;
    // The request got the reply that answers it.
    virtual void UpdateOK(const SPAUnit::TSPAQuery& ARequest,
                          const SPAUnit::TSPAResponse& AResponse) = 0;
    // The request got no answer in time.
    virtual void UpdateNotOK(const SPAUnit::TSPAQuery& ARequest) = 0;
    // A queued request was dropped by a reset before it was sent.
    virtual void RequestDropped(const SPAUnit::TSPAQuery& ARequest) = 0;

protected:
    ~TSPADeviceOwner() = default;
};

class TSPADeviceThread : public TThread {
public:
    // Link settings and the state of the outstanding request.
    struct TLL {
        int m_iAddress = 0;
        int m_iTimeout = 0;
        int m_iRetries = 0;
        uint32_t m_dwSendTimestamp = 0; // tick count when the outstanding request was last sent
        int m_iRetriesLeft = 0;
    };

    // Requests waiting beyond this are refused: a relay that does not answer must not let the
    // poll timer and the user's requests grow the queue without end.
    static constexpr size_t MaxQueuedRequests = 32;
    // Replies waiting for the thread's next pass; the oldest goes when more arrive.
    static constexpr size_t MaxWaitingResponses = 16;
    static constexpr uint32_t LoopSleepMs = 10;

    // Created suspended; the owner calls Start().
    explicit TSPADeviceThread(TSPADeviceOwner& AParent);
    ~TSPADeviceThread() override;

    // GUI thread. Queues a copy; false (and nothing queued) when the queue is full.
    bool APLFrameIn(const SPAUnit::TSPAQuery& ARequest);
    // GUI thread. Hands a decoded reply to the thread's next pass.
    void DLLFrameIn(const SPAUnit::TSPAResponse& AResponse);
    // GUI thread. After ADelay more passes, drop the queued requests and copy the settings again.
    void Reset(int ADelay);

    // One pass of the loop without its sleep: the reset request, then ProcessLL. Execute calls
    // it; a test calls it directly with a fake clock, without starting the thread.
    void Step();
    // Copies the owner's link settings and clears the reset request.
    void Configure();
    // Drops every queued request and waiting reply.
    void Cleanup();

    size_t QueuedCount() const;
    bool Outstanding() const { return m_TxLLPDU.m_bReady; }
    const TLL& LLState() const { return m_LLState; }

protected:
    void Execute() override;

private:
    void ProcessLL();
    void SendFrame();
    void UpdateGUIOK(const SPAUnit::TSPAResponse& AResponse);
    void UpdateGUINotOK();

    mutable std::mutex m_Lock; // guards the fields up to m_RxList
    bool m_bResetRequested = false;
    int m_iResetDelay = 0;
    std::deque<SPAUnit::TSPAQuery> m_QueryList; // oldest first
    std::deque<SPAUnit::TSPAResponse> m_RxList; // received, oldest first

    // Touched only by this thread and, during its synchronous calls, by the GUI thread.
    SPAUnit::TSPAQuery m_TxLLPDU; // the outstanding request while its m_bReady is set
    TLL m_LLState;
    TSPADeviceOwner& Parent;
};
