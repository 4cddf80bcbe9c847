// The EtherNet/IP device thread: paces the explicit requests of the master. It sends one queued
// SendRRData request at a time, waits for the reply that answers it or for the response
// timeout, and hands the outcome to the master; it never repeats a request. Everything it does
// to the master runs on the GUI thread through synchronous calls. C++ standard library only, so
// that it can be tested pass by pass with a fake clock and under ThreadSanitizer without Qt.
// The session commands and the class 1 datagrams do not pass through it.
#pragma once

#include "core/Thread.h"
#include "protocols/cip/CIPUnit.h"

#include <cstdint>
#include <deque>
#include <mutex>

// What the device thread needs of its master; called on the GUI thread only.
class TCIPDeviceOwner {
public:
    // Hand the request's message to the link.
    virtual void SendQuery(const cip::TCIPRequest& ARequest) = 0;
    // The request got the reply that answers it.
    virtual void UpdateOK(const cip::TCIPRequest& ARequest, const TProtoFrame& AReply) = 0;
    // The request got no answer in time.
    virtual void UpdateNotOK(const cip::TCIPRequest& ARequest) = 0;

protected:
    ~TCIPDeviceOwner() = default;
};

class TCIPDeviceThread : public TThread {
public:
    // Requests waiting beyond this are refused, so that a silent target cannot make the queue
    // grow without end.
    static constexpr size_t MaxQueuedRequests = 64;
    // Replies waiting for the thread's next pass (one TCP block may carry several); the oldest
    // goes when more arrive.
    static constexpr size_t MaxWaitingReplies = 16;
    static constexpr uint32_t LoopSleepMs = 10;

    // Created suspended, with its queue and lock ready: the master may hand it requests and
    // replies before it runs. The owner calls Start().
    TCIPDeviceThread(TCIPDeviceOwner& AParent, uint32_t ATimeout);
    ~TCIPDeviceThread() override;

    // GUI thread. Queues a copy; false (and nothing queued) when the queue is full.
    bool TxFrameIn(const cip::TCIPRequest& ARequest);
    // GUI thread. Hands a received SendRRData message to the thread's next pass.
    void RxFrameIn(const TProtoFrame& AReply);
    // Nothing to reset: the thread copies no settings.
    void Reset() {}

    // One pass of the loop without its sleep. Execute calls it; a test calls it directly with a
    // fake clock, without starting the thread.
    void Step();

    size_t QueuedCount() const;
    bool Outstanding() const { return m_bTxReady; }
    uint32_t Timeout() const { return m_dwTimeout; }

protected:
    void Execute() override;

private:
    mutable std::mutex m_Lock;                // guards the queue and the waiting replies
    std::deque<cip::TCIPRequest> m_QueryList; // oldest first
    std::deque<TProtoFrame> m_RxList;         // received, oldest first

    // Touched only by this thread and, during its synchronous calls, by the GUI thread.
    cip::TCIPRequest m_TxFrame; // the outstanding request while m_bTxReady is set
    bool m_bTxReady = false;
    uint32_t m_dwSendTimestamp = 0;
    const uint32_t m_dwTimeout;
    TCIPDeviceOwner& Parent;
};
