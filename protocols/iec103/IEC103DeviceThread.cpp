#include "protocols/iec103/IEC103DeviceThread.h"

#include "core/Clock.h"

using iec103::TIEC103ALPDU;
using iec103::TIEC103LLPDU;

void TIEC103DeviceThread::PollForData() {
    m_bSendPollFrame.store(true);
}

void TIEC103DeviceThread::Configure() {
    TPollingDeviceThread::Configure();
    // A request under way when the link is reset (an address change) will never be answered: the
    // master hears of it so that its pending flags do not stay set.
    if (m_ALState.m_bResponsePending || m_TxALPDU.m_bReady) {
        const TIEC103ALPDU Q = m_ReqBackupALPDU;
        Synchronize([&] { Parent.RequestDropped(Q); });
    }
    // Answers to frames of the link before the reset answer nothing now.
    TakeReplies();
    m_TxLLPDU.m_bReady = false;
    m_RxFrame.m_bReady = false;
    m_TxALPDU.m_bReady = false;
    m_wAddress = m_Settings.m_wAddress;
    m_LLState.m_iTimeout = m_Settings.m_iLLTimeout;
    m_LLState.m_iRetries = m_Settings.m_iLLRetries;
    m_ALState.m_iTimeout = m_Settings.m_iTimeout;
    m_ALState.m_iRetries = m_Settings.m_iRetries;
    // The FCB, the last ACD and a wanted poll carry over; the link must be reset again.
    m_LLState.m_bFCVOut = false;
    m_LLState.m_bDFCIn = false;
    m_ALState.m_bResponsePending = false;
}

void TIEC103DeviceThread::ProcessLL() {
    LinkPass();
    ApplicationPass();
    LinkPass();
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
    case iec103::sfUserData: {
        // With the application slot still full, or an ASDU without its head, the frame stays
        // outstanding and its repeat fetches the answer again.
        TIEC103ALPDU Head;
        if (!m_RxFrame.m_bReady &&
            iec103::DecodeIEC103ALResponse(A.m_aData.data(), A.m_wLength, Head)) {
            m_RxFrame = A;
            m_RxFrame.m_bReady = true;
            EndOutstanding();
            PollUpdateOK();
        }
        break;
    }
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

void TIEC103DeviceThread::LinkPass() {
    // 1. Timeout of the outstanding frame: repeat it with the same FCB, or give up and reset the
    // link again.
    if (m_TxLLPDU.m_bReady && GetTickCount() - m_LLState.m_dwSendTimestamp >
                                  static_cast<uint32_t>(m_LLState.m_iTimeout)) {
        --m_LLState.m_iRetriesLeft;
        if (m_LLState.m_iRetriesLeft >= 1) {
            m_LLState.m_dwSendTimestamp = GetTickCount();
            SendFrame();
        } else {
            const TIEC103ALPDU Q = m_ReqBackupALPDU;
            Synchronize([&] { Parent.UpdateNotOK(Q); });
            m_LLState.m_bFCVOut = false;
            m_TxLLPDU.m_bReady = false;
        }
        m_bSendPollFrame.store(false);
    }

    // 2. The answers waiting. On an unbalanced line only the frame outstanding is answered
    // (IEC 60870-5-2 clause 6.1): a primary frame, or an answer while nothing is outstanding
    // (late, after its frame was given up), answers nothing and is dropped, so that it is never
    // taken for the answer to the next frame.
    for (const TIEC103LLPDU& Rx : TakeReplies()) {
        if (!Rx.m_bPRM && m_TxLLPDU.m_bReady) {
            TakeAnswer(Rx);
        }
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
    } else if (m_bSendPollFrame.exchange(false)) {
        PollUpdateOK();
        SendLinkFrame(m_LLState.m_bACDIn ? iec103::pfRequestClass1 : iec103::pfRequestClass2, true,
                      nullptr);
    }
}

void TIEC103DeviceThread::ApplicationPass() {
    // 1. Any ASDU ends the request under way; the master decides what it answers.
    if (m_RxFrame.m_bReady) {
        TIEC103ALPDU Q = m_ReqBackupALPDU;
        Q.m_bReady = m_ALState.m_bResponsePending;
        const TIEC103LLPDU F = m_RxFrame;
        Synchronize([&] { Parent.UpdateOK(Q, F); });
        m_ALState.m_bResponsePending = false;
        m_RxFrame.m_bReady = false;
    }

    // 2. Application timeout, counted from when the request left the queue. A request given up
    // is not sent again: a late answer would reach the master with no request pending.
    if (!m_TxALPDU.m_bReady && m_ALState.m_bResponsePending &&
        GetTickCount() - m_ALState.m_dwSendTimestamp >
            static_cast<uint32_t>(m_ALState.m_iTimeout)) {
        if (m_ALState.m_iRetriesLeft < 1) {
            const TIEC103ALPDU Q = m_ReqBackupALPDU;
            Synchronize([&] { Parent.UpdateNotOK(Q); });
            m_ALState.m_bResponsePending = false;
        } else {
            m_ALState.m_dwSendTimestamp = GetTickCount();
            m_TxALPDU = m_ReqBackupALPDU;
            m_TxALPDU.m_bReady = true;
            --m_ALState.m_iRetriesLeft;
        }
    }

    // 3. The next request, once nothing is under way; the master packs its head.
    if (!m_TxALPDU.m_bReady && !m_ALState.m_bResponsePending) {
        TIEC103ALPDU Next;
        if (TakeNextRequest(Next)) {
            Synchronize([&] { Parent.SendRequest(Next); });
            m_TxALPDU = Next;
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

void TIEC103DeviceThread::PollUpdateOK() {
    Synchronize([&] { Parent.PollUpdate(); });
}
