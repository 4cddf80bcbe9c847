#include "protocols/cip/CIPDeviceThread.h"

#include "core/Clock.h"

using cip::TCIPRequest;

TCIPDeviceThread::TCIPDeviceThread(TCIPDeviceOwner& AParent, uint32_t ATimeout)
    : m_dwTimeout(ATimeout), Parent(AParent) {}

TCIPDeviceThread::~TCIPDeviceThread() {
    Terminate();
    WaitFor();
}

bool TCIPDeviceThread::TxFrameIn(const TCIPRequest& ARequest) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_QueryList.size() >= MaxQueuedRequests) {
        return false;
    }
    m_QueryList.push_back(ARequest);
    return true;
}

void TCIPDeviceThread::RxFrameIn(const TProtoFrame& AReply) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_RxList.size() >= MaxWaitingReplies) {
        m_RxList.pop_front();
    }
    m_RxList.push_back(AReply);
}

size_t TCIPDeviceThread::QueuedCount() const {
    std::lock_guard<std::mutex> Guard(m_Lock);
    return m_QueryList.size();
}

void TCIPDeviceThread::Execute() {
    while (!Terminated()) {
        Step();
        SleepMs(LoopSleepMs);
    }
    std::lock_guard<std::mutex> Guard(m_Lock);
    ClearList(m_QueryList);
    ClearList(m_RxList);
}

void TCIPDeviceThread::Step() {
    std::deque<TProtoFrame> Replies;
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        Replies.swap(m_RxList);
    }
    // Only the reply that answers the outstanding request ends it; a late reply to a request
    // that has timed out, or one to a request of another kind, is not taken for its answer.
    for (const TProtoFrame& Reply : Replies) {
        if (m_bTxReady &&
            cip::Answers(m_TxFrame.m_Frame, cip::TBytes(Reply.m_aData, Reply.Size()))) {
            m_bTxReady = false;
            Synchronize([&] { Parent.UpdateOK(m_TxFrame, Reply); });
        }
    }
    if (m_bTxReady) {
        if (static_cast<uint32_t>(GetTickCount() - m_dwSendTimestamp) > m_dwTimeout) {
            m_bTxReady = false;
            Synchronize([&] { Parent.UpdateNotOK(m_TxFrame); });
        }
        return;
    }
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_QueryList.empty()) {
            return;
        }
        m_TxFrame = m_QueryList.front();
        m_QueryList.pop_front();
        m_bTxReady = true;
        m_dwSendTimestamp = GetTickCount();
    }
    Synchronize([&] { Parent.SendQuery(m_TxFrame); });
}
