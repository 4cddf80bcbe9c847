#include "protocols/iec103/IEC103DeviceThread.h"

#include "core/Clock.h"
#include "core/Common.h"

using iec103::TIEC103ALPDU;
using iec103::TIEC103LLPDU;

TIEC103DeviceThread::TIEC103DeviceThread(TIEC103ThreadParent& AParent) : Parent(AParent) {}

TIEC103DeviceThread::~TIEC103DeviceThread() {
    Terminate();
    WaitFor();
}

bool TIEC103DeviceThread::APLFrameIn(const TIEC103ALPDU& APDU) {
    TIEC103ALPDU Copy = APDU;
    Copy.m_bReady = true;
    iec103::EncodeIEC103ALRequest(Copy);
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_ALList.size() >= MaxQueuedRequests) {
        return false;
    }
    m_ALList.push_back(Copy);
    return true;
}

void TIEC103DeviceThread::DLLFrameIn(const TIEC103LLPDU& APDU) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_RxLLPDU.m_bReady) {
        return;
    }
    m_RxLLPDU = APDU;
    m_RxLLPDU.m_bReady = true;
}

void TIEC103DeviceThread::PollForData() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_bSendPollFrame = true;
}

void TIEC103DeviceThread::Reset() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_bResetRequested = true;
}

size_t TIEC103DeviceThread::QueuedCount() const {
    std::lock_guard<std::mutex> Guard(m_Lock);
    return m_ALList.size();
}

void TIEC103DeviceThread::Configure() {
    // The master's settings change on the GUI thread (an address change), so they are read
    // there.
    TIEC103ThreadParent::TLinkSettings S;
    Synchronize([&] { S = Parent.LinkSettings(); });
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_bResetRequested = false;
        m_RxLLPDU.m_bReady = false;
    }
    m_TxLLPDU.m_bReady = false;
    m_RxALPDU.m_bReady = false;
    m_TxALPDU.m_bReady = false;
    m_wAddress = S.m_wAddress;
    m_LLState.m_iTimeout = S.m_iLLTimeout;
    m_LLState.m_iRetries = S.m_iLLRetries;
    m_ALState.m_iTimeout = S.m_iALTimeout;
    m_ALState.m_iRetries = S.m_iALRetries;
    // The FCB, the last ACD and a wanted poll carry over; the link must be reset again.
    m_LLState.m_bFCVOut = false;
    m_LLState.m_bDFCIn = false;
    m_ALState.m_bResponsePending = false;
}

void TIEC103DeviceThread::Cleanup() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    ClearList(m_ALList);
}

void TIEC103DeviceThread::Execute() {
    Configure();
    while (!Terminated()) {
        Step();
        SleepMs(LoopSleepMs);
    }
    Cleanup();
}

void TIEC103DeviceThread::Step() {
    bool DoReset = false;
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        DoReset = m_bResetRequested;
    }
    if (DoReset) {
        Cleanup();
        Configure();
        return;
    }
    ProcessLL();
    ProcessAL();
    ProcessLL();
}

void TIEC103DeviceThread::SendLinkFrame(uint8_t AFunction, bool ACounted,
                                        const TIEC103ALPDU* AAsdu) {
    TIEC103LLPDU F;
    F.m_bPRM = true;
    F.m_bFunction = AFunction;
    F.m_wAddress = m_wAddress;
    F.m_bFCV = ACounted;
    F.m_bFCB = ACounted && m_LLState.m_bFCBOut;
    if (ACounted) {
        m_LLState.m_bFCBOut = !m_LLState.m_bFCBOut;
    }
    if (AAsdu != nullptr) {
        F.m_wLength = AAsdu->m_wLength;
        F.m_aData = AAsdu->m_aData;
    }
    F.m_bReady = true;
    m_TxLLPDU = F;
    m_LLState.m_iRetriesLeft = m_LLState.m_iRetries;
    m_LLState.m_dwSendTimestamp = GetTickCount();
    SendFrame();
}

void TIEC103DeviceThread::TakeAnswer(const TIEC103LLPDU& A) {
    m_LLState.m_bDFCIn = A.m_bDFC;
    m_LLState.m_bACDIn = A.m_bACD;
    switch (A.m_bFunction) {
    case iec103::sfAck:
        if (m_TxLLPDU.m_bFunction == iec103::pfResetRemoteLink) {
            m_LLState.m_bFCVOut = true;
            m_LLState.m_bFCBOut = true;
        }
        EndOutstanding();
        PollUpdateOK();
        break;
    case iec103::sfNack:
    case iec103::sfNoData:
        EndOutstanding();
        PollUpdateOK();
        break;
    case iec103::sfUserData:
        // With the application slot still full, or an ASDU without its head, the frame stays
        // outstanding and its repeat fetches the answer again.
        if (!m_RxALPDU.m_bReady &&
            iec103::DecodeIEC103ALResponse(A.m_aData.data(), A.m_wLength, m_RxALPDU)) {
            m_RxALPDU.m_bReady = true;
            EndOutstanding();
            PollUpdateOK();
        }
        break;
    case iec103::sfLinkStatus:
        if (!A.m_bDFC) {
            EndOutstanding();
        }
        PollUpdateOK();
        break;
    case iec103::sfNotImplemented:
        PollUpdateOK();
        EndOutstanding();
        break;
    default:
        break;
    }
}

void TIEC103DeviceThread::ProcessLL() {
    // 1. Timeout of the outstanding frame: repeat it with the same FCB, or give up and reset the
    // link again.
    if (m_TxLLPDU.m_bReady && GetTickCount() - m_LLState.m_dwSendTimestamp >
                                  static_cast<uint32_t>(m_LLState.m_iTimeout)) {
        --m_LLState.m_iRetriesLeft;
        if (m_LLState.m_iRetriesLeft >= 1) {
            m_LLState.m_dwSendTimestamp = GetTickCount();
            SendFrame();
        } else {
            UpdateGUINotOK();
            m_LLState.m_bFCVOut = false;
            m_TxLLPDU.m_bReady = false;
        }
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_bSendPollFrame = false;
    }

    // 2. The answer in the slot.
    TIEC103LLPDU Rx;
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_RxLLPDU.m_bReady) {
            if (m_RxLLPDU.m_bPRM) {
                m_RxLLPDU.m_bReady = false; // a primary frame is no answer
            } else if (m_TxLLPDU.m_bReady) {
                Rx = m_RxLLPDU;
                m_RxLLPDU.m_bReady = false;
            }
        }
    }
    if (Rx.m_bReady) {
        TakeAnswer(Rx);
    }

    // 3. Send, when nothing is outstanding.
    if (m_TxLLPDU.m_bReady) {
        return;
    }
    if (m_LLState.m_bDFCIn) {
        SendLinkFrame(iec103::pfRequestLinkStatus, false, nullptr);
    } else if (!m_LLState.m_bFCVOut) {
        SendLinkFrame(iec103::pfResetRemoteLink, false, nullptr);
    } else if (m_TxALPDU.m_bReady) {
        m_TxALPDU.m_bReady = false;
        SendLinkFrame(iec103::pfUserDataConfirm, true, &m_TxALPDU);
    } else {
        bool Poll = false;
        {
            std::lock_guard<std::mutex> Guard(m_Lock);
            Poll = m_bSendPollFrame;
            m_bSendPollFrame = false;
        }
        if (Poll) {
            PollUpdateOK();
            SendLinkFrame(m_LLState.m_bACDIn ? iec103::pfRequestClass1 : iec103::pfRequestClass2,
                          true, nullptr);
        }
    }
}

void TIEC103DeviceThread::ProcessAL() {
    // 1. Any ASDU ends the request under way; the master decides what it answers.
    if (m_RxALPDU.m_bReady) {
        UpdateGUIOK();
        m_ALState.m_bResponsePending = false;
        m_RxALPDU.m_bReady = false;
    }

    // 2. Application timeout, counted from when the request left the queue. A request given up
    // is not sent again: a late answer would reach the master with no request pending.
    if (!m_TxALPDU.m_bReady && m_ALState.m_bResponsePending &&
        GetTickCount() - m_ALState.m_dwSendTimestamp >
            static_cast<uint32_t>(m_ALState.m_iTimeout)) {
        if (m_ALState.m_iRetriesLeft < 1) {
            UpdateGUINotOK();
            m_ALState.m_bResponsePending = false;
        } else {
            m_ALState.m_dwSendTimestamp = GetTickCount();
            m_TxALPDU = m_ReqBackupALPDU;
            m_TxALPDU.m_bReady = true;
            --m_ALState.m_iRetriesLeft;
        }
    }

    // 3. The next request, once nothing is under way.
    if (!m_TxALPDU.m_bReady && !m_ALState.m_bResponsePending) {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (!m_ALList.empty()) {
            m_TxALPDU = m_ALList.front();
            m_ALList.pop_front();
            m_TxALPDU.m_bReady = true;
            m_ReqBackupALPDU = m_TxALPDU;
            m_ALState.m_bResponsePending = true;
            m_ALState.m_dwSendTimestamp = GetTickCount();
            m_ALState.m_iRetriesLeft = m_ALState.m_iRetries;
        }
    }
}

void TIEC103DeviceThread::SendFrame() {
    const TIEC103LLPDU F = m_TxLLPDU;
    Synchronize([&] { Parent.SendDLresponse(F); });
}

void TIEC103DeviceThread::UpdateGUIOK() {
    const TIEC103ALPDU A = m_RxALPDU;
    Synchronize([&] { Parent.UpdateOK(A); });
}

void TIEC103DeviceThread::UpdateGUINotOK() {
    const TIEC103ALPDU A = m_ReqBackupALPDU;
    Synchronize([&] { Parent.UpdateNotOK(A); });
}

void TIEC103DeviceThread::PollUpdateOK() {
    Synchronize([&] { Parent.PollUpdate(); });
}
