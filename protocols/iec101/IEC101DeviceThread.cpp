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
    case lfRequestClass2:
        return Reply == lfUserData || Reply == lfNoData;
    default:
        return false;
    }
}

} // namespace

TIEC101DeviceThread::TIEC101DeviceThread(TIEC101DeviceOwner& AOwner)
    : TPollingLoop(TPollingLimits{MaxRequests, MaxWaitingReplies}), Parent(AOwner) {}

TIEC101DeviceThread::~TIEC101DeviceThread() {
    Stop();
}

// ---------------------------------------------------------------------------------------------
// GUI thread

bool TIEC101DeviceThread::APLFrameIn(const TIEC101ALPDU& PDU) {
    TIEC101ALPDU Packed = PDU;
    EncodeIEC101ALRequest(Packed);
    Packed.m_bReady = true;
    return TPollingLoop::APLFrameIn(Packed);
}

// ---------------------------------------------------------------------------------------------
// Device thread

void TIEC101DeviceThread::Configure() {
    TPollingLoop::Configure();
    const TIEC101LinkSettings& S = m_Settings;
    m_TxLLPDU.m_bReady = false;
    m_TxALPDU.m_bReady = false;
    m_RxALPDU.m_bReady = false;
    TakeReplies(); // nothing received so far answers the first frame

    m_LLState.m_wLLSlaveAddress = S.m_wLLSlaveAddress;
    m_LLState.m_byLLAddressSize = static_cast<uint8_t>(S.m_iLLAddressSize == 1 ? 1 : 2);
    m_LLState.m_iTimeout = S.m_iLLTimeout;
    m_LLState.m_iRetries = S.m_iLLRetries;
    m_LLState.m_bFCVOut = false;
    m_LLState.m_bDFCIn = false;
    m_LLState.m_bACDIn = false; // the acknowledgement of the reset tells afresh
    m_LLState.m_bClass1Empty = false;
    m_LLState.m_bClass2More = false;
    m_LLState.m_bStatusOnTick = false;

    m_ALState.m_byALAddressSize = static_cast<uint8_t>(S.m_iALAddressSize == 1 ? 1 : 2);
    m_ALState.m_iTimeout = S.m_iTimeout;
    m_ALState.m_iRetries = S.m_iRetries;
    m_ALState.m_bResponsePending = false;
}

void TIEC101DeviceThread::ProcessPass() {
    LinkLayer();
    ApplicationLayer();
    LinkLayer();
    Deliver(); // what the second link layer call received
    m_PollUpdate.Flush();
}

void TIEC101DeviceThread::LinkLayer() {
    // Step A: the outstanding frame's timeout.
    if (m_TxLLPDU.m_bReady && m_LinkTimer.TimedOut(GetTickCount(), m_LLState.m_iTimeout)) {
        if (--m_LLState.m_iRetriesLeft > 0) {
            m_LinkTimer.Start(GetTickCount());
            SendFrame(); // a repeat keeps its FCB (IEC 60870-5-2 clause 5.1.2)
        } else {
            m_LLState.m_bFCVOut = false;
            m_LLState.m_bACDIn = false;
            m_LLState.m_bClass2More = false;
            m_TxLLPDU.m_bReady = false;
            GiveUpRequests();
            Synchronize([this] { Parent.LinkNotOK(); });
        }
        m_bSendPollFrame = false;
    }
    // Step B: the replies, oldest first. Once one has ended the exchange, those after it
    // answer nothing (no frame is outstanding) and are dropped.
    for (const TIEC101LLPDU& Rx : TakeReplies()) {
        TakeReply(Rx);
    }
    // Step C: the next frame.
    SendNext();
}

void TIEC101DeviceThread::TakeReply(const TIEC101LLPDU& Rx) {
    if (!m_TxLLPDU.m_bReady) {
        return; // late or stray: no frame waits for an answer
    }
    const uint8_t Sent = m_TxLLPDU.m_byFunction;
    uint8_t Function = Rx.m_byFunction;
    if (Rx.m_bSingleChar) {
        // E5h stands for ACK after SEND/CONFIRM and for "requested data not available" after
        // REQUEST/RESPOND (IEC 60870-5-2 clause 5.1); it carries no DFC or ACD.
        Function =
            (Sent == lfRequestClass1 || Sent == lfRequestClass2 || Sent == lfRequestLinkStatus)
                ? lfNoData
                : lfAck;
    }
    if (!AnswersFrame(Sent, Function)) {
        return; // the frame stays outstanding: it times out and is repeated
    }
    m_LLState.m_bDFCIn = Rx.DFC();
    m_LLState.m_bACDIn = Rx.ACD();
    // A station that sets ACD but has no class 1 data (some set it on every reply) must not keep
    // the master asking for class 1 alone: the next frame is then a class 2 request, if one is
    // due, before ACD is followed again.
    m_LLState.m_bClass1Empty = Sent == lfRequestClass1 && Function == lfNoData;
    if (Sent == lfRequestClass2) {
        // No bit tells that more class 2 data wait (IEC 60870-5-2 has none): a class 2 request
        // that got data is followed by the next at once, until the station has none left, so
        // that an interrogation's data are fetched at the pace of the line, not of the ticks.
        m_LLState.m_bClass2More = Function == lfUserData;
    } else if (Sent == lfRequestClass1 && Function == lfUserData) {
        // A station may confirm an activation as class 1 data and queue what follows it (an
        // interrogation's data and termination) as class 2 data: once ACD is clear, class 2 is
        // asked at once rather than at the next tick.
        m_LLState.m_bClass2More = true;
    }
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
        FinishExchange();
        Receive(Rx);
        break;
    case lfLinkStatus:
        // DFC set is an answer of a busy station, not silence (IEC 60870-5-2 clause 5.1.2): the
        // exchange ends, user data wait, and the status is asked again at the next poll tick.
        m_LLState.m_bStatusOnTick = Rx.DFC();
        FinishExchange();
        break;
    default: // NACK, no data, not implemented
        FinishExchange();
        break;
    }
}

void TIEC101DeviceThread::Receive(const TIEC101LLPDU& Rx) {
    Deliver(); // one waits at most: it goes first
    TIEC101ALPDU Asdu;
    if (UnpackASDU(Rx.m_aData.data(), Rx.m_byLength, m_ALState.m_byALAddressSize, Asdu) != 0) {
        return;
    }
    Asdu.m_bReady = true;
    m_RxALPDU = Asdu;
    // Only a request whose activation has gone out can be answered; events, late answers of a
    // request given up and the data of other requests leave its supervision alone, so that a
    // request that is never answered ends after its own timeout however much else arrives. This
    // is decided now, as the ASDU comes: the next frame goes out before the ASDU reaches the
    // master, and may carry the activation of another request that this ASDU cannot answer.
    m_bRxMayAnswer = m_ALState.m_bResponsePending && !m_TxALPDU.m_bReady;
}

void TIEC101DeviceThread::Deliver() {
    if (!m_RxALPDU.m_bReady) {
        return;
    }
    const TIEC101ALPDU Asdu = m_RxALPDU;
    m_RxALPDU.m_bReady = false;
    const bool Sent = m_bRxMayAnswer;
    const TIEC101ALPDU Request = m_ReqBackupALPDU;
    TIEC101Answer Answer = TIEC101Answer::None;
    Synchronize([&] { Answer = Parent.ASDUIn(Asdu, Sent ? &Request : nullptr); });
    if (!Sent || !m_ALState.m_bResponsePending) {
        return;
    }
    if (Answer == TIEC101Answer::Final) {
        m_ALState.m_bResponsePending = false;
    } else if (Answer == TIEC101Answer::Progress) {
        m_ALState.m_dwSendTimestamp = GetTickCount(); // under way: its timeout counts afresh
    }
}

void TIEC101DeviceThread::FinishExchange() {
    m_TxLLPDU.m_bReady = false;
    PollUpdateOK();
}

void TIEC101DeviceThread::SendNext() {
    if (m_TxLLPDU.m_bReady) {
        return;
    }
    TIEC101LLPDU P;
    P.m_bPRM = true;
    P.m_wAddress = m_LLState.m_wLLSlaveAddress;
    if (m_LLState.m_bDFCIn) {
        // The first status request goes at once; while the station keeps DFC set, one per tick.
        if (m_LLState.m_bStatusOnTick && !m_bSendPollFrame.exchange(false)) {
            return;
        }
        P.m_byFunction = lfRequestLinkStatus;
    } else if (!m_LLState.m_bFCVOut) {
        P.m_byFunction = lfResetRemoteLink;
    } else if (m_TxALPDU.m_bReady) {
        P.m_byFunction = lfUserDataConfirm;
        P.m_bFCV = true;
        P.m_bFCB = m_LLState.m_bFCBOut;
        m_LLState.m_bFCBOut = !m_LLState.m_bFCBOut;
        if (m_TxALPDU.m_bClockSync) {
            // The time is read now, as the frame goes to the link; a repeat of this frame
            // (same FCB) sends the same bytes.
            Synchronize([this] { Parent.StampRequest(m_TxALPDU); });
        }
        P.m_byLength = m_TxALPDU.m_byLength;
        P.m_aData = m_TxALPDU.m_aData;
        m_TxALPDU.m_bReady = false;
        // The request's own timeout counts from its sending, not from its wait for the link.
        m_ALState.m_dwSendTimestamp = GetTickCount();
    } else {
        // Unbalanced polling (IEC 60870-5-2 clause 6.1): class 1 at once while the station
        // signals access demand, class 2 on the poll ticks and at once again while class 2
        // requests get data.
        if (m_LLState.m_bACDIn && !m_LLState.m_bClass1Empty) {
            P.m_byFunction = lfRequestClass1;
        } else if (m_LLState.m_bClass2More) {
            P.m_byFunction = lfRequestClass2;
            m_bSendPollFrame = false; // this request serves the tick too
        } else if (m_bSendPollFrame.exchange(false)) {
            P.m_byFunction = lfRequestClass2;
        } else {
            return;
        }
        P.m_bFCV = true;
        P.m_bFCB = m_LLState.m_bFCBOut;
        m_LLState.m_bFCBOut = !m_LLState.m_bFCBOut;
    }
    P.m_bReady = true;
    m_TxLLPDU = P;
    m_LinkTimer.Start(GetTickCount());
    m_LLState.m_iRetriesLeft = m_LLState.m_iRetries;
    // A reply still in the mailbox came before this frame was sent, so it cannot answer it.
    TakeReplies();
    // The status bar says "OK" only once the station has answered this frame (FinishExchange).
    SendFrame();
}

void TIEC101DeviceThread::GiveUpRequests() {
    // The master has just told the user that every pending request failed: none of them may be
    // sent (or answered as if it were still open) afterwards.
    m_TxALPDU.m_bReady = false;
    m_ALState.m_bResponsePending = false;
    TIEC101ALPDU Dropped;
    while (TakeNextRequest(Dropped)) {
    }
}

void TIEC101DeviceThread::ApplicationLayer() {
    // The ASDU the link layer received in this pass, once the next frame has gone out.
    Deliver();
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
    if (!TakeNextRequest(m_TxALPDU)) {
        return;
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
    Synchronize([this] { Parent.SendDLresponse(m_TxLLPDU); });
}

void TIEC101DeviceThread::UpdateGUINotOK() {
    Synchronize([this] { Parent.UpdateNotOK(m_ReqBackupALPDU); });
}

void TIEC101DeviceThread::ReportThreadError(const std::string& AText) {
    Synchronize([&] { Parent.ThreadError(AText); });
}

void TIEC101DeviceThread::PollUpdateOK() {
    m_PollUpdate.Due();
}
