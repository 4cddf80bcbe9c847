#include "protocols/modbus/MBDeviceThread.h"

#include "core/Clock.h"
#include "core/Common.h"

using MBUnit::TMBQuery;
using MBUnit::TMBResponse;

TMBDeviceThread::TMBDeviceThread(TMBDeviceOwner& AParent) : Parent(AParent) {}

TMBDeviceThread::~TMBDeviceThread() {
    Terminate();
    WaitFor();
}

bool TMBDeviceThread::APLFrameIn(const TMBQuery& ARequest) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_QueryList.size() >= MaxQueuedRequests) {
        return false;
    }
    m_QueryList.push_back(ARequest);
    m_QueryList.back().m_bReady = false;
    return true;
}

void TMBDeviceThread::DLLFrameIn(const TMBResponse& AResponse) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_RxList.size() >= MaxWaitingResponses) {
        m_RxList.pop_front();
    }
    m_RxList.push_back(AResponse);
    m_RxList.back().m_bReady = true;
}

void TMBDeviceThread::Reset(int ADelay) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_iResetDelay = ADelay;
    m_bResetRequested = true;
}

size_t TMBDeviceThread::QueuedCount() const {
    std::lock_guard<std::mutex> Guard(m_Lock);
    return m_QueryList.size();
}

void TMBDeviceThread::Configure() {
    const TMBDeviceOwner::TLinkSettings S = Parent.LinkSettings();
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_bResetRequested = false;
        m_iResetDelay = 0;
    }
    m_LLState.m_iAddress = S.m_iAddress;
    m_LLState.m_iTimeout = S.m_iTimeout;
    m_LLState.m_iRetries = S.m_iRetries;
}

void TMBDeviceThread::Cleanup() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    ClearList(m_QueryList);
    ClearList(m_RxList);
}

void TMBDeviceThread::Execute() {
    Configure();
    while (!Terminated()) {
        Step();
        SleepMs(LoopSleepMs);
    }
    Cleanup();
}

void TMBDeviceThread::Step() {
    bool DoReset = false;
    std::deque<TMBQuery> Dropped;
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
        // The outstanding request stays; it ends by its response or its timeout.
        Configure();
        for (const TMBQuery& Q : Dropped) {
            Synchronize([&] { Parent.RequestDropped(Q); });
        }
    }
    ProcessLL();
}

bool TMBDeviceThread::Answers(const TMBResponse& AResponse) const {
    // A reply answers the outstanding request when it comes from its slave with its function
    // code, the exception bit aside (Modbus Application Protocol V1.1b3 7: an exception
    // response echoes the function code with bit 7 set), and on TCP and UDP with the
    // transaction id of its latest send (Modbus Messaging on TCP/IP V1.0b 3.1.3: the server
    // copies it from the request), which tells a late reply from the answer to a later request
    // of the same kind. On the serial line both ids are -1.
    if (!m_TxLLPDU.m_bReady || AResponse.m_bSlaveId != m_TxLLPDU.m_bSlaveId ||
        (AResponse.m_bFunction & 0x7F) != m_TxLLPDU.m_bFunction ||
        AResponse.m_iTransId != m_TxLLPDU.m_iTransId) {
        return false;
    }
    // A write's echo names the register it wrote (the first word; for function 8 the
    // sub-function): the late echo of an earlier write to another register is not this write's
    // "OK".
    if (!AResponse.IsException() && MBUnit::IsEchoFunction(AResponse.m_bFunction) &&
        AResponse.m_wAddress != m_TxLLPDU.m_wAddress) {
        return false;
    }
    // An event poll reads the whole record. A register read reply of another length is the late
    // answer to an earlier read (on the serial line nothing else tells them apart): taking it
    // would end the poll as answered and drop the poll's own reply, losing the event the device
    // has just handed out.
    return m_TxLLPDU.m_iKind != MBUnit::rkPoll || AResponse.IsException() ||
           AResponse.m_bByteCount == 2 * m_TxLLPDU.m_wQuantity;
}

void TMBDeviceThread::ProcessLL() {
    // 1. Responses, oldest first. One that answers nothing outstanding (a reply that came after
    // its request timed out, a stray or repeated reply) is dropped, so it is never taken for the
    // next request. A reply waiting here was received before this pass, so it wins over a
    // timeout noticed in the same pass.
    std::deque<TMBResponse> Rx;
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        Rx.swap(m_RxList);
    }
    for (TMBResponse& R : Rx) {
        R.m_bReady = false;
        if (Answers(R)) {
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
                m_TxLLPDU = m_QueryList.front();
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

void TMBDeviceThread::SendFrame() {
    const TMBQuery Q = m_TxLLPDU;
    int TransId = -1;
    Synchronize([&] { TransId = Parent.SendQuery(Q); });
    // A repeat goes out with a new id: from then on only the reply to it answers.
    m_TxLLPDU.m_iTransId = TransId;
}

void TMBDeviceThread::UpdateGUIOK(const TMBResponse& AResponse) {
    const TMBQuery Q = m_TxLLPDU;
    m_TxLLPDU.m_bReady = false;
    Synchronize([&] { Parent.UpdateOK(Q, AResponse); });
}

void TMBDeviceThread::UpdateGUINotOK() {
    const TMBQuery Q = m_TxLLPDU;
    m_TxLLPDU.m_bReady = false;
    Synchronize([&] { Parent.UpdateNotOK(Q); });
}
