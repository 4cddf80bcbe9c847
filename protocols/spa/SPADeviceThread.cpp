#include "protocols/spa/SPADeviceThread.h"

#include "core/Clock.h"
#include "core/Common.h"

using SPAUnit::TSPAQuery;
using SPAUnit::TSPAResponse;

TSPADeviceThread::TSPADeviceThread(TSPADeviceOwner& AParent) : Parent(AParent) {}

TSPADeviceThread::~TSPADeviceThread() {
    Terminate();
    WaitFor();
}

bool TSPADeviceThread::APLFrameIn(const TSPAQuery& ARequest) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_QueryList.size() >= MaxQueuedRequests) {
        return false;
    }
    m_QueryList.push_back(ARequest);
    m_QueryList.back().m_bReady = false;
    return true;
}

void TSPADeviceThread::DLLFrameIn(const TSPAResponse& AResponse) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_RxList.size() >= MaxWaitingResponses) {
        m_RxList.pop_front();
    }
    m_RxList.push_back(AResponse);
    m_RxList.back().m_bReady = true;
}

void TSPADeviceThread::Reset(int ADelay) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_iResetDelay = ADelay;
    m_bResetRequested = true;
}

size_t TSPADeviceThread::QueuedCount() const {
    std::lock_guard<std::mutex> Guard(m_Lock);
    return m_QueryList.size();
}

void TSPADeviceThread::Configure() {
    const TSPADeviceOwner::TLinkSettings S = Parent.LinkSettings();
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_bResetRequested = false;
        m_iResetDelay = 0;
    }
    m_LLState.m_iAddress = S.m_iAddress;
    m_LLState.m_iTimeout = S.m_iTimeout;
    m_LLState.m_iRetries = S.m_iRetries;
}

void TSPADeviceThread::Cleanup() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    ClearList(m_QueryList);
    ClearList(m_RxList);
}

void TSPADeviceThread::Execute() {
    Configure();
    while (!Terminated()) {
        Step();
        SleepMs(LoopSleepMs);
    }
    Cleanup();
}

void TSPADeviceThread::Step() {
    bool DoReset = false;
    std::deque<TSPAQuery> Dropped;
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_bResetRequested) {
            if (m_iResetDelay <= 0) {
                DoReset = true;
                Dropped.swap(m_QueryList);
            } else {
                --m_iResetDelay;
            }
        }
    }
    if (DoReset) {
        // The outstanding request stays; it ends by its reply or its timeout.
        Configure();
        for (const TSPAQuery& Q : Dropped) {
            Synchronize([&] { Parent.RequestDropped(Q); });
        }
    }
    ProcessLL();
}

void TSPADeviceThread::ProcessLL() {
    // 1. Replies, oldest first. Only a reply that answers the outstanding request ends it; one
    // that answers nothing (it came after its request timed out, or it is stray) is dropped, so
    // that it is never taken for the next request: a read's data shown as an event poll's would
    // lose the events the relay has just handed out. A reply waiting here was received before
    // this pass, so it wins over a timeout noticed in the same pass.
    std::deque<TSPAResponse> Rx;
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        Rx.swap(m_RxList);
    }
    for (TSPAResponse& R : Rx) {
        R.m_bReady = false;
        if (m_TxLLPDU.m_bReady && SPAUnit::ReplyAnswers(m_TxLLPDU, R)) {
            UpdateGUIOK(R);
        }
    }

    // 2. Timeout of the outstanding request.
    if (m_TxLLPDU.m_bReady) {
        const uint32_t Now = GetTickCount();
        if (static_cast<uint32_t>(Now - m_LLState.m_dwSendTimestamp) >
            static_cast<uint32_t>(m_LLState.m_iTimeout)) {
            if (m_LLState.m_iRetriesLeft > 0) {
                --m_LLState.m_iRetriesLeft;
                m_LLState.m_dwSendTimestamp = Now;
                SendFrame();
            } else {
                UpdateGUINotOK();
            }
        }
    }

    // 3. The next request, once nothing is outstanding.
    if (!m_TxLLPDU.m_bReady) {
        bool Got = false;
        {
            std::lock_guard<std::mutex> Guard(m_Lock);
            if (!m_QueryList.empty()) {
                m_TxLLPDU = std::move(m_QueryList.front());
                m_QueryList.pop_front();
                Got = true;
            }
        }
        if (Got) {
            m_TxLLPDU.m_bReady = true;
            // Taken when the request is handed over, so its wait in the send queue counts.
            m_LLState.m_dwSendTimestamp = GetTickCount();
            m_LLState.m_iRetriesLeft = m_LLState.m_iRetries;
            SendFrame();
        }
    }
}

void TSPADeviceThread::SendFrame() {
    const TSPAQuery Q = m_TxLLPDU;
    Synchronize([&] { Parent.SendQuery(Q); });
}

void TSPADeviceThread::UpdateGUIOK(const TSPAResponse& AResponse) {
    const TSPAQuery Q = m_TxLLPDU;
    m_TxLLPDU.m_bReady = false;
    Synchronize([&] { Parent.UpdateOK(Q, AResponse); });
}

void TSPADeviceThread::UpdateGUINotOK() {
    const TSPAQuery Q = m_TxLLPDU;
    m_TxLLPDU.m_bReady = false;
    Synchronize([&] { Parent.UpdateNotOK(Q); });
}
