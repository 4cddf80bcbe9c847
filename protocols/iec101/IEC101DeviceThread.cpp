#include "protocols/iec101/IEC101DeviceThread.h"

#include "core/Clock.h"

using namespace iec101;

namespace {

// Whether a secondary frame of function Reply answers the primary frame of function Sent
// (IEC 60870-5-2 clause 5.1.2, unbalanced transmission). A reply of another service is a late
// or stray frame: taking it would end the wrong exchange (a user-data reply taken as the
// acknowledgement of a reset would leave the link not reset, and its ASDU shown for a request
// it did not answer).
bool AnswersFrame(uint8_t Sent, uint8_t Reply) {
    if (Reply == lfNotImplemented) {
        return true; // any service may be refused as not implemented
    }
    switch (Sent) {
    case lfResetRemoteLink: // SEND/CONFIRM: ACK or NACK
    case lfUserDataConfirm:
        return Reply == lfAck || Reply == lfNack;
    case lfRequestLinkStatus: // REQUEST/RESPOND: status of link
        return Reply == lfLinkStatus;
    case lfRequestClass1: // REQUEST/RESPOND: user data or "requested data not available"
        return Reply == lfUserData || Reply == lfNoData;
    default:
        return false;
    }
}

} // namespace

TIEC101DeviceThread::TIEC101DeviceThread(TIEC101ThreadParent* AParent) : Parent(AParent) {}

TIEC101DeviceThread::~TIEC101DeviceThread() {
    Terminate();
    WaitFor();
}

// ---------------------------------------------------------------------------------------------
// GUI thread

void TIEC101DeviceThread::SetLinkSettings(const TIEC101LinkSettings& ASettings) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_Settings = ASettings;
}

void TIEC101DeviceThread::Reset() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_bResetRequested = true;
    // Dropped now rather than at the end of the pause, so that a request queued during the
    // pause (the master has cleared its pending flags) is kept and sent once the link is up.
    m_ALList.clear();
}

void TIEC101DeviceThread::DLLFrameIn(const TIEC101LLPDU& PDU) {
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_RxLLPDU.m_bReady) {
        return;
    }
    m_RxLLPDU = PDU;
    m_RxLLPDU.m_bReady = true;
}

bool TIEC101DeviceThread::APLFrameIn(const TIEC101ALPDU& PDU) {
    TIEC101ALPDU Packed = PDU;
    EncodeIEC101ALRequest(Packed);
    Packed.m_bReady = true;
    std::lock_guard<std::mutex> Guard(m_Lock);
    if (m_ALList.size() >= MaxRequests) {
        return false;
    }
    m_ALList.push_back(Packed);
    return true;
}

void TIEC101DeviceThread::PollForData() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_bSendPollFrame = true;
}

size_t TIEC101DeviceThread::QueuedRequests() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    return m_ALList.size();
}

// ---------------------------------------------------------------------------------------------
// Device thread

void TIEC101DeviceThread::Execute() {
    Configure();
    while (!Terminated()) {
        Step();
        SleepMs(LoopSleepMs);
    }
    Cleanup();
}

void TIEC101DeviceThread::Configure() {
    TIEC101LinkSettings S;
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_bResetRequested = false;
        m_RxLLPDU.m_bReady = false;
        S = m_Settings;
    }
    m_bResetPausing = false;
    m_TxLLPDU.m_bReady = false;
    m_RxALPDU.m_bReady = false;
    m_TxALPDU.m_bReady = false;

    m_LLState.m_wLLSlaveAddress = S.m_wLLSlaveAddress;
    m_LLState.m_byLLAddressSize = static_cast<uint8_t>(S.m_iLLAddressSize == 1 ? 1 : 2);
    m_LLState.m_iTimeout = S.m_iLLTimeout;
    m_LLState.m_iRetries = S.m_iLLRetries;
    m_LLState.m_bFCVOut = false;
    m_LLState.m_bDFCIn = false;

    m_ALState.m_byALAddressSize = static_cast<uint8_t>(S.m_iALAddressSize == 1 ? 1 : 2);
    m_ALState.m_iTimeout = S.m_iALTimeout;
    m_ALState.m_iRetries = S.m_iALRetries;
    m_ALState.m_bResponsePending = false;
}

void TIEC101DeviceThread::Cleanup() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_ALList.clear();
}

void TIEC101DeviceThread::Step() {
    bool ResetRequested;
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        ResetRequested = m_bResetRequested;
    }
    if (ResetRequested) {
        // The pause is counted pass by pass, not slept in one piece, so that Stop ends it at
        // once (the loop looks at Terminated every pass).
        const uint32_t Now = GetTickCount();
        if (!m_bResetPausing) {
            m_bResetPausing = true;
            m_dwResetStart = Now;
            return;
        }
        if (Now - m_dwResetStart < ResetPauseMs) {
            return;
        }
        Configure();
        return;
    }
    ProcessLL();
    ProcessAL();
    ProcessLL();
}

void TIEC101DeviceThread::ProcessLL() {
    // Step A: the outstanding frame's timeout.
    if (m_TxLLPDU.m_bReady && GetTickCount() - m_LLState.m_dwSendTimestamp >
                                  static_cast<uint32_t>(m_LLState.m_iTimeout)) {
        if (--m_LLState.m_iRetriesLeft > 0) {
            m_LLState.m_dwSendTimestamp = GetTickCount();
            SendFrame(); // a repeat keeps its FCB (IEC 60870-5-2 clause 5.1.2)
        } else {
            UpdateGUINotOK();
            m_LLState.m_bFCVOut = false;
            m_TxLLPDU.m_bReady = false;
            GiveUpRequests();
        }
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_bSendPollFrame = false;
    }
    // Step B: the reply.
    TakeReply();
    // Step C: the next frame.
    SendNext();
}

void TIEC101DeviceThread::TakeReply() {
    TIEC101LLPDU Rx;
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (!m_RxLLPDU.m_bReady || !m_TxLLPDU.m_bReady) {
            return;
        }
        Rx = m_RxLLPDU;
    }
    const uint8_t Sent = m_TxLLPDU.m_byFunction;
    uint8_t Function = Rx.m_byFunction;
    if (Rx.m_bSingleChar) {
        // E5h stands for ACK after SEND/CONFIRM and for "requested data not available" after
        // REQUEST/RESPOND (IEC 60870-5-2 clause 5.1); it carries no DFC or ACD.
        Function = (Sent == lfRequestClass1 || Sent == lfRequestLinkStatus) ? lfNoData : lfAck;
    }
    auto EmptyMailbox = [this] {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_RxLLPDU.m_bReady = false;
    };
    if (!AnswersFrame(Sent, Function)) {
        EmptyMailbox(); // the frame stays outstanding: it times out and is repeated
        return;
    }
    m_LLState.m_bDFCIn = Rx.DFC();
    m_LLState.m_bACDIn = Rx.ACD();
    switch (Function) {
    case lfAck:
        if (!m_LLState.m_bFCVOut) {
            // The link is reset: the first frame with FCV carries FCB 1.
            m_LLState.m_bFCVOut = true;
            m_LLState.m_bFCBOut = true;
        }
        FinishExchange();
        break;
    case lfUserData:
        if (m_RxALPDU.m_bReady) {
            return; // the previous ASDU is not delivered yet: the reply waits in the mailbox
        }
        if (UnpackASDU(Rx.m_aData.data(), Rx.m_byLength, m_ALState.m_byALAddressSize, m_RxALPDU) ==
            0) {
            m_RxALPDU.m_bReady = true;
        }
        FinishExchange();
        break;
    case lfLinkStatus:
        if (Rx.DFC()) {
            // The station still cannot take data: the request stays outstanding and is repeated.
            PollUpdateOK();
            EmptyMailbox();
            return;
        }
        FinishExchange();
        break;
    default: // NACK, no data, not implemented
        FinishExchange();
        break;
    }
}

void TIEC101DeviceThread::FinishExchange() {
    m_TxLLPDU.m_bReady = false;
    PollUpdateOK();
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_RxLLPDU.m_bReady = false;
}

void TIEC101DeviceThread::SendNext() {
    if (m_TxLLPDU.m_bReady) {
        return;
    }
    TIEC101LLPDU P;
    P.m_byLLHeaderLength = static_cast<uint8_t>(m_LLState.m_byLLAddressSize + 1);
    P.m_bPRM = true;
    P.m_wAddress = m_LLState.m_wLLSlaveAddress;
    bool Poll = false;
    if (m_LLState.m_bDFCIn) {
        P.m_byFunction = lfRequestLinkStatus;
    } else if (!m_LLState.m_bFCVOut) {
        P.m_byFunction = lfResetRemoteLink;
    } else if (m_TxALPDU.m_bReady) {
        P.m_byFunction = lfUserDataConfirm;
        P.m_bFCV = true;
        P.m_bFCB = m_LLState.m_bFCBOut;
        m_LLState.m_bFCBOut = !m_LLState.m_bFCBOut;
        P.m_byLength = m_TxALPDU.m_byLength;
        P.m_aData = m_TxALPDU.m_aData;
        m_TxALPDU.m_bReady = false;
    } else {
        {
            std::lock_guard<std::mutex> Guard(m_Lock);
            Poll = m_bSendPollFrame;
            m_bSendPollFrame = false;
        }
        if (!Poll) {
            return;
        }
        P.m_byFunction = lfRequestClass1;
        P.m_bFCV = true;
        P.m_bFCB = m_LLState.m_bFCBOut;
        m_LLState.m_bFCBOut = !m_LLState.m_bFCBOut;
    }
    P.m_bReady = true;
    m_TxLLPDU = P;
    m_LLState.m_dwSendTimestamp = GetTickCount();
    m_LLState.m_iRetriesLeft = m_LLState.m_iRetries;
    {
        // A reply still in the mailbox came before this frame was sent, so it cannot answer it.
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_RxLLPDU.m_bReady = false;
    }
    if (Poll) {
        PollUpdateOK();
    }
    SendFrame();
}

void TIEC101DeviceThread::GiveUpRequests() {
    // The master has just told the user that every pending request failed: none of them may be
    // sent (or answered as if it were still open) afterwards.
    m_TxALPDU.m_bReady = false;
    m_ALState.m_bResponsePending = false;
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_ALList.clear();
}

void TIEC101DeviceThread::ProcessAL() {
    // Delivery: any ASDU ends the supervision of the current request.
    if (m_RxALPDU.m_bReady) {
        UpdateGUIOK();
        m_ALState.m_bResponsePending = false;
        m_RxALPDU.m_bReady = false;
    }
    // Supervision of the request the link layer has taken.
    if (!m_TxALPDU.m_bReady && m_ALState.m_bResponsePending &&
        GetTickCount() - m_ALState.m_dwSendTimestamp >
            static_cast<uint32_t>(m_ALState.m_iTimeout)) {
        if (m_ALState.m_iRetriesLeft > 0) {
            m_ALState.m_dwSendTimestamp = GetTickCount();
            m_TxALPDU = m_ReqBackupALPDU;
            m_TxALPDU.m_bReady = true;
            --m_ALState.m_iRetriesLeft;
        } else {
            // Given up: the request is dropped, never sent again once the user was told.
            UpdateGUINotOK();
            m_ALState.m_bResponsePending = false;
        }
    }
    // The next request.
    if (m_TxALPDU.m_bReady || m_ALState.m_bResponsePending) {
        return;
    }
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        if (m_ALList.empty()) {
            return;
        }
        m_TxALPDU = m_ALList.front();
        m_ALList.pop_front();
    }
    m_TxALPDU.m_bReady = true;
    m_ReqBackupALPDU = m_TxALPDU;
    m_ALState.m_bResponsePending = true;
    m_ALState.m_dwSendTimestamp = GetTickCount();
    m_ALState.m_iRetriesLeft = m_ALState.m_iRetries;
}

// ---------------------------------------------------------------------------------------------
// Synchronous calls

void TIEC101DeviceThread::SendFrame() {
    TThread::Synchronize([this] { Parent->SendDLresponse(m_TxLLPDU); });
}

void TIEC101DeviceThread::UpdateGUIOK() {
    TThread::Synchronize([this] { Parent->UpdateOK(m_RxALPDU); });
}

void TIEC101DeviceThread::UpdateGUINotOK() {
    TThread::Synchronize([this] { Parent->UpdateNotOK(m_ReqBackupALPDU); });
}

void TIEC101DeviceThread::PollUpdateOK() {
    TThread::Synchronize([this] { Parent->PollUpdate(); });
}
