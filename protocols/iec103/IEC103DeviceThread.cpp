#include "protocols/iec103/IEC103DeviceThread.h"

#include "core/Clock.h"

#include <optional>

using iec103::TIEC103ALPDU;
using iec103::TIEC103LLPDU;

void TIEC103DeviceThread::PollForData() {
    m_bSendPollFrame.store(true);
    Wake();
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
    m_LLState.m_bDFCPaced = false;
    m_LLState.m_bClass1Empty = false;
    m_ALState.m_bResponsePending = false;
}

void TIEC103DeviceThread::ProcessLL() {
    LinkPass();
    ApplicationPass();
    LinkPass();
    m_PollUpdate.Flush();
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
    AnswerTimer().Start(GetTickCount());
    SendFrame();
}

void TIEC103DeviceThread::TakeAnswer(const TIEC103LLPDU& A) {
    m_LLState.m_bDFCIn = A.m_bDFC;
    m_LLState.m_bACDIn = A.m_bACD;
    // A relay that sets ACD but has no class 1 data must not keep the master asking for class 1
    // at the pace of the line: the next class 1 request then waits for the poll tick.
    m_LLState.m_bClass1Empty =
        m_TxLLPDU.m_bFunction == iec103::pfRequestClass1 && A.m_bFunction != iec103::sfUserData;
    // A status answer with DFC set is an answer: the relay is busy, not silent. The next status
    // request waits for the poll tick; any other answer lets it go at once.
    m_LLState.m_bDFCPaced = A.m_bFunction == iec103::sfLinkStatus && A.m_bDFC;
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
        EndOutstanding();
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
    // link again. The time counts from the frame's end on the line and again from each byte of a
    // reply still arriving, so that a long reply on a slow line is not taken for silence.
    if (m_TxLLPDU.m_bReady && AnswerTimer().TimedOut(GetTickCount(), m_LLState.m_iTimeout)) {
        --m_LLState.m_iRetriesLeft;
        if (m_LLState.m_iRetriesLeft >= 1) {
            AnswerTimer().Start(GetTickCount());
            SendFrame();
        } else {
            LinkGaveUp();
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
        // DFC: the relay cannot take more user data now (IEC 60870-5-2 clause 5.1.2). Its
        // status is asked until DFC clears, at the poll rate once it has answered DFC itself;
        // user data and class requests wait meanwhile.
        if (!m_LLState.m_bDFCPaced || m_bSendPollFrame.exchange(false)) {
            SendLinkFrame(iec103::pfRequestLinkStatus, false, nullptr);
        }
    } else if (!m_LLState.m_bFCVOut) {
        SendLinkFrame(iec103::pfResetRemoteLink, false, nullptr);
    } else if (m_TxALPDU.m_bReady) {
        // A fresh send: the master packs the head and writes what is read at sending (the time
        // of a clock synchronisation). A link repeat sends these same bytes again.
        TIEC103ALPDU Out = m_TxALPDU;
        m_TxALPDU.m_bReady = false;
        Synchronize([&] { Parent.SendRequest(Out); });
        // The request's own timeout counts from its sending, not from its wait for the link (a
        // relay that holds user data off with DFC).
        m_ALState.m_dwSendTimestamp = GetTickCount();
        SendLinkFrame(iec103::pfUserDataConfirm, true, &Out);
    } else if (m_LLState.m_bACDIn && !m_LLState.m_bClass1Empty) {
        // Unbalanced transmission (IEC 60870-5-2 clause 6.1, IEC 60870-5-103 clause 6.2): class 1
        // is fetched at once while the relay signals access demand, so that an interrogation's
        // data come at the pace of the line, not one ASDU per poll tick.
        SendLinkFrame(iec103::pfRequestClass1, true, nullptr);
    } else if (m_bSendPollFrame.exchange(false)) {
        PollUpdateOK();
        SendLinkFrame(m_LLState.m_bACDIn ? iec103::pfRequestClass1 : iec103::pfRequestClass2, true,
                      nullptr);
    }
}

void TIEC103DeviceThread::LinkGaveUp() {
    // The request under way fails with the link when the frame given up carried it, or when it
    // waits to be sent and the link could not be reset for it: the user is told once, and it is
    // dropped, never sent when the relay answers again. A class poll given up fails the link
    // only; a request already sent keeps its own application timeout.
    const uint8_t Fn = m_TxLLPDU.m_bFunction;
    const bool Carried = Fn == iec103::pfUserDataConfirm && m_ALState.m_bResponsePending;
    const bool Waiting = m_TxALPDU.m_bReady &&
                         (Fn == iec103::pfResetRemoteLink || Fn == iec103::pfRequestLinkStatus);
    m_LLState.m_bFCVOut = false;
    // A silent relay's last DFC tells nothing now: the link is reset, and its answer tells afresh.
    m_LLState.m_bDFCIn = false;
    m_LLState.m_bDFCPaced = false;
    m_TxLLPDU.m_bReady = false;
    ReportFailure(Carried || Waiting);
}

void TIEC103DeviceThread::ReportFailure(bool ARequestFailed) {
    TIEC103ALPDU Q = m_ReqBackupALPDU;
    Q.m_bReady = ARequestFailed;
    if (ARequestFailed) {
        m_TxALPDU.m_bReady = false;
        m_ALState.m_bResponsePending = false;
    }
    Synchronize([&] { Parent.UpdateNotOK(Q); });
}

bool TIEC103DeviceThread::Answers(const TIEC103ALPDU& AOutstanding,
                                  const TIEC103LLPDU& AReply) const {
    TIEC103ALPDU A;
    if (!iec103::DecodeIEC103ALResponse(AReply.m_aData.data(), AReply.m_wLength, A)) {
        return false;
    }
    // The request's own element (the request is kept as it was queued, without its head).
    const uint8_t* Element = AOutstanding.m_aData.data();
    switch (AOutstanding.m_wTYP) {
    case iec103::tyGI: {
        // A general interrogation ends with its termination, ASDU 8 with cause 10, which carries
        // the scan number of the interrogation (IEC 60870-5-103 clause 7.2.3). A termination of
        // an earlier interrogation must not end this one before its data.
        const std::optional<uint8_t> Scn = iec103::DecodeScanNumber(A);
        return A.m_wTYP == iec103::tyGITermination && A.m_wCOT == iec103::cotGITermination && Scn &&
               *Scn == Element[0];
    }
    case iec103::tyGeneralCommand: {
        // A general command is answered by ASDU 1 of the same point with cause 20 or 21
        // (positive or negative acknowledgement of command, clause 7.2.3) that echoes the RII
        // in its supplementary octet. A spontaneous report of the point (cause 1), or the
        // answer to an earlier command, must not end it with a wrong or empty result.
        const std::optional<uint8_t> Rii = iec103::DecodeCommandRII(A);
        return A.m_wTYP == iec103::tyTimeTagged &&
               (A.m_wCOT == iec103::cotCommandPositive || A.m_wCOT == iec103::cotCommandNegative) &&
               A.m_wFUN == AOutstanding.m_wFUN && A.m_wINF == AOutstanding.m_wINF && Rii &&
               *Rii == Element[1];
    }
    case iec103::tyTimeSync:
        // A clock synchronisation is confirmed by ASDU 6 with cause 8 (clause 7.2.3); events in
        // between do not confirm it.
        return A.m_wTYP == iec103::tyTimeSync && A.m_wCOT == iec103::cotTimeSync;
    default:
        return false;
    }
}

void TIEC103DeviceThread::ApplicationPass() {
    // 1. An ASDU in. It ends the request under way only when it answers it; the data of an
    // interrogation (cause 9) restart its timeout, so a long interrogation is not given up while
    // its data still flow. Every ASDU goes to the master.
    if (m_RxFrame.m_bReady) {
        const bool Sent = m_ALState.m_bResponsePending && !m_TxALPDU.m_bReady;
        TIEC103ALPDU Q = m_ReqBackupALPDU;
        Q.m_bReady = Sent && Answers(Q, m_RxFrame);
        if (Sent && !Q.m_bReady && Q.m_wTYP == iec103::tyGI) {
            TIEC103ALPDU A;
            if (iec103::DecodeIEC103ALResponse(m_RxFrame.m_aData.data(), m_RxFrame.m_wLength, A) &&
                A.m_wCOT == iec103::cotGI) {
                m_ALState.m_dwSendTimestamp = GetTickCount();
            }
        }
        const TIEC103LLPDU F = m_RxFrame;
        Synchronize([&] { Parent.UpdateOK(Q, F); });
        if (Q.m_bReady) {
            m_ALState.m_bResponsePending = false;
        }
        m_RxFrame.m_bReady = false;
    }

    // 2. Application timeout, counted from when the request left the queue. A request given up
    // is not sent again: a late answer would reach the master with no request pending.
    if (!m_TxALPDU.m_bReady && m_ALState.m_bResponsePending &&
        GetTickCount() - m_ALState.m_dwSendTimestamp >
            static_cast<uint32_t>(m_ALState.m_iTimeout)) {
        if (m_ALState.m_iRetriesLeft < 1) {
            ReportFailure(true);
        } else {
            m_ALState.m_dwSendTimestamp = GetTickCount();
            m_TxALPDU = m_ReqBackupALPDU;
            m_TxALPDU.m_bReady = true;
            --m_ALState.m_iRetriesLeft;
        }
    }

    // 3. The next request, once nothing is under way; the link side sends it.
    if (!m_TxALPDU.m_bReady && !m_ALState.m_bResponsePending) {
        TIEC103ALPDU Next;
        if (TakeNextRequest(Next)) {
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
    m_PollUpdate.Due();
}
