#include "protocols/cip/CIPMasterCore.h"

#include "core/Clock.h"

#include <algorithm>
#include <chrono>
#include <vector>

using namespace cip;

namespace {

// The first word of an encapsulation message's sender context (0 for a message too short).
uint32_t ContextOf(TBytes AMsg) {
    TEncapHeader H;
    if (DecodeEncapHeader(AMsg, H) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(H.m_aContext[0] | H.m_aContext[1] << 8 | H.m_aContext[2] << 16 |
                                 H.m_aContext[3] << 24);
}

uint32_t ContextOf(const TProtoFrame& AMsg) {
    return ContextOf(TBytes(AMsg.m_aData, AMsg.Size()));
}

} // namespace

TCIPMasterCore::TCIPMasterCore(TCIPServices& AServices, TCIPView& AView, uint32_t ATimeout)
    : m_Services(AServices), m_View(AView), m_dwTimeout(ATimeout),
      m_Random(static_cast<std::mt19937::result_type>(
          std::chrono::steady_clock::now().time_since_epoch().count())) {}

// ---------------------------------------------------------------------------------------------
// Session and requests

void TCIPMasterCore::RegisterSession() {
    m_bClosing = false;
    // Sent outside the device thread: its reply carries the handle every later request needs.
    m_Services.SendFrame(EncodeRegisterSession());
}

void TCIPMasterCore::UnregisterSession() {
    m_bClosing = true;
    if (m_bOpenOutstanding) {
        // Its outcome is no longer shown: the field says why.
        m_View.ShowIOStatus(StoppedText);
    }
    m_bIOPending = false;
    m_dwOpenContext = 0;
    m_bOpenOutstanding = false;
    m_Services.SendFrame(EncodeUnRegisterSession(m_dwSession));
}

bool TCIPMasterCore::Queue(const TProtoFrame& AFrame, TCIPRequestKind AKind) {
    TCIPRequest R;
    R.m_Frame = AFrame;
    R.m_iKind = AKind;
    SetSenderContext(R.m_Frame, ++m_dwContext);
    return m_Thread != nullptr && m_Thread->APLFrameIn(R);
}

void TCIPMasterCore::ReadData(int AClass, int AAttr, int AInst, bool APoll) {
    const TProtoFrame F = EncodeGetAttributeSingle(m_dwSession, static_cast<uint16_t>(m_dwTimeout),
                                                   AClass, AInst, AAttr);
    if (Queue(F, APoll ? rkPoll : rkRead)) {
        (APoll ? m_bPollPending : m_bReadPending) = true;
    }
}

void TCIPMasterCore::WriteData(int AClass, int AAttr, int AInst, int ASize, int64_t AValue) {
    if (!WriteValueFits(ASize, AValue)) {
        m_View.ShowWriteStatus(WriteRangeText(ASize));
        return;
    }
    // A negative value goes as its two's complement in ASize bytes.
    const TProtoFrame F =
        EncodeSetAttributeSingle(m_dwSession, static_cast<uint16_t>(m_dwTimeout), AClass, AInst,
                                 AAttr, ASize, static_cast<uint32_t>(AValue));
    if (Queue(F, rkWrite)) {
        m_bWritePending = true;
    }
}

void TCIPMasterCore::PollForEvents() {
    if (m_bPollPending || m_bReadPending || m_bWritePending) {
        return;
    }
    m_iEventPollState = 0;
    ReadData(EventClass(), EventAttributes[0], 1, true);
}

TPollSettings TCIPMasterCore::LinkSettings() const {
    TPollSettings S;
    S.m_iTimeout = static_cast<int>(m_dwTimeout);
    S.m_iRetries = 0; // an explicit request is never repeated
    return S;
}

void TCIPMasterCore::SendRequest(TCIPRequest& ARequest) {
    m_Services.SendFrame(ARequest.m_Frame);
}

void TCIPMasterCore::EndPending() {
    if (m_bReadPending) {
        m_View.ShowReadValue(StoppedText);
    }
    if (m_bWritePending) {
        m_View.ShowWriteStatus(StoppedText);
    }
    if (m_bOpenOutstanding) {
        m_View.ShowIOStatus(StoppedText);
    }
    m_bReadPending = m_bWritePending = m_bPollPending = false;
    m_bOpenOutstanding = false;
    m_iEventPollState = 0;
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TCIPMasterCore::ProcessDatagram(TBytes ADgram) {
    if (ADgram.size() > static_cast<size_t>(MaxFrameLen)) {
        // No I/O datagram of a class 1 connection is this long: it answers nothing, but the
        // traffic log still shows every byte of it, as peer input in pieces of the longest frame.
        for (size_t At = 0; At < ADgram.size(); At += static_cast<size_t>(MaxFrameLen)) {
            const size_t N = std::min(ADgram.size() - At, static_cast<size_t>(MaxFrameLen));
            m_Services.LogFrame(TProtoFrame::FromBytes(ADgram.data() + At, N), fkPeerIn);
        }
        return;
    }
    // The answer is sent and logged before the datagram that caused it is logged.
    const std::string Why = ProcessIO(ADgram);
    m_Services.LogFrame(TProtoFrame::FromBytes(ADgram.data(), ADgram.size()), fkPeerIn, Why);
}

void TCIPMasterCore::ProcessMessage(const TProtoFrame& AMsg) {
    TEncapHeader H;
    const TBytes Msg(AMsg.m_aData, AMsg.Size());
    if (DecodeEncapHeader(Msg, H) != 0 || H.m_dwStatus != 0) {
        return;
    }
    switch (H.m_wCommand) {
    case cmdRegisterSession:
        // Answers no request of the device thread, so it ends none.
        if (H.m_wLength != 4 || m_bClosing) {
            return;
        }
        m_dwSession = H.m_dwSession;
        m_Services.SetConStatus("OK");
        return;
    case cmdSendRRData:
    case cmdSendUnitData:
        // The connection's ids are taken at once, not a device thread pass later: the target
        // starts its inputs as it replies, and none may be answered with another id.
        TakeForwardOpenIds(AMsg);
        if (!m_bClosing) {
            CloseLateConnection(AMsg);
        }
        if (m_Thread != nullptr) {
            m_Thread->DLLFrameIn(AMsg);
        }
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Outcomes

void TCIPMasterCore::UpdateOK(const TCIPRequest& ARequest, const TProtoFrame& AReply) {
    if (m_bClosing) {
        return;
    }
    m_Services.SetConStatus("OK");
    TReply R;
    const TBytes Msg(AReply.m_aData, AReply.Size());
    if (DecodeRRReply(Msg, R) != 0) {
        return;
    }
    const TBytes Data = R.Data(Msg);
    switch (ARequest.m_iKind) {
    case rkRead:
        m_View.ShowReadValue(R.m_bGeneralStatus != 0 ? GeneralStatusText(R.m_bGeneralStatus)
                                                     : ReadValueText(Data));
        m_bReadPending = false;
        return;
    case rkWrite:
        m_View.ShowWriteStatus(GeneralStatusText(R.m_bGeneralStatus));
        m_bWritePending = false;
        return;
    case rkPoll:
        EventPollStep(Data);
        return;
    case rkForwardOpen:
        // The reply to a Forward_Open of an I/O since stopped or started anew ends nothing.
        if (m_bOpenOutstanding && ContextOf(ARequest.m_Frame) == m_dwOpenContext) {
            ForwardOpenReply(R, Data);
        }
        return;
    default:
        return; // Forward_Close: the connection is closed on this side whatever the reply says
    }
}

void TCIPMasterCore::UpdateNotOK(const TCIPRequest& ARequest) {
    switch (ARequest.m_iKind) {
    case rkPoll:
        // The next poll tries the other event class.
        m_bPollPending = false;
        m_bTarnMode = !m_bTarnMode;
        m_iEventPollState = 0;
        break;
    case rkRead:
        m_bReadPending = false;
        m_View.ShowReadValue(NoResponseText);
        break;
    case rkWrite:
        m_bWritePending = false;
        m_View.ShowWriteStatus(NoResponseText);
        break;
    case rkForwardOpen:
        if (m_bOpenOutstanding && ContextOf(ARequest.m_Frame) == m_dwOpenContext) {
            // The target may still open the connection and reply late: that reply gives no ids
            // to this side any more, and is answered by closing what it opened.
            if (m_LateOpens.size() >= MaxLateOpens) {
                m_LateOpens.pop_front();
            }
            m_LateOpens.push_back({m_OpenRequest, m_IO.m_iTxInst, m_IO.m_iRxInst});
            m_dwOpenContext = 0;
            m_bOpenOutstanding = false;
            EndIO(NoResponseText);
        }
        break;
    default:
        break;
    }
    m_Services.SetConStatus(NoResponseText);
}

void TCIPMasterCore::EventPollStep(TBytes AData) {
    if (AData.size() > 4) {
        // Not a word of the event record: the poll ends without acknowledging anything.
        m_bPollPending = false;
        m_iEventPollState = 0;
        return;
    }
    const auto V = static_cast<uint16_t>(LittleEndianValue(AData));
    const int State = m_iEventPollState;
    if (State == 0 && V == 0) {
        // No event waiting: acknowledge, as after a whole record.
        m_bPollPending = false;
        WriteData(EventClass(), EventAckAttribute, 1, 1, 1);
        return;
    }
    m_aEvent[static_cast<size_t>(State)] = V;
    if (State < 4) {
        m_iEventPollState = State + 1;
        ReadData(EventClass(), EventAttributes[static_cast<size_t>(State) + 1], 1, true);
        return;
    }
    m_View.AddEvent(EventText(m_aEvent));
    m_iEventPollState = 0;
    m_bPollPending = false;
    WriteData(EventClass(), EventAckAttribute, 1, 1, 1);
}

// ---------------------------------------------------------------------------------------------
// Class 1 I/O

bool TCIPMasterCore::StartIO(const TCIPIOSettings& ASettings) {
    // Connection ids r + 1 (O->T) and r (T->O), and a connection serial number, all random so
    // that a new connection is not taken for an earlier one.
    std::uniform_int_distribution<uint32_t> Id(0, 0x7FFFFFFE);
    std::uniform_int_distribution<uint32_t> Sn(0, 65534);
    const uint32_t R = Id(m_Random);
    TForwardOpen O;
    O.m_dwOTConnId = R + 1;
    O.m_dwTOConnId = R;
    O.m_wConnSn = static_cast<uint16_t>(Sn(m_Random));
    O.m_dwRpiUs = static_cast<uint32_t>(ASettings.m_iRpiMs) * 1000u;
    O.m_iOTSize = ASettings.m_iTxSize;
    O.m_iTOSize = ASettings.m_iRxSize;
    O.m_bOTHeader = ASettings.m_bOTHeader;
    O.m_bTOHeader = ASettings.m_bTOHeader;
    O.m_bPortSegment = ASettings.m_bLinkAddr;
    O.m_bLinkAddress = static_cast<uint8_t>(ASettings.m_iLinkAddr);
    O.m_iConfigInst = ASettings.m_iConfigInst;
    O.m_iOTInst = ASettings.m_iTxInst;
    O.m_iTOInst = ASettings.m_iRxInst;
    TProtoFrame F;
    // A connection size above 9 bits would carry into the fixed/variable flag and ask the
    // target for another connection than the one configured.
    if (EncodeForwardOpen(m_dwSession, static_cast<uint16_t>(m_dwTimeout), O, F) != 0) {
        m_View.ShowIOStatus(ConnectionSizeText);
        return false;
    }
    if (!Queue(F, rkForwardOpen)) {
        return false;
    }
    m_IO = ASettings;
    m_bIOPending = true;
    // An earlier connection's outcome no longer stands for this one.
    m_View.ShowIOStatus(PendingText);
    // A new connection: until its reply gives the ids, no input is answered, and never with the
    // ids of an earlier connection. Forward_Close names it by the serial number sent here, which
    // the reply echoes.
    m_dwOpenContext = m_dwContext;
    m_OpenRequest = F;
    SetSenderContext(m_OpenRequest, m_dwContext);
    m_bOpenOutstanding = true;
    m_dwProposedTOId = O.m_dwTOConnId;
    m_wConnSn = O.m_wConnSn;
    m_dwTxConnId = 0;
    m_dwRxConnId = 0;
    m_bHeldInput = false;
    return true;
}

void TCIPMasterCore::StopIO(int ARxInst, int ATxInst) {
    Queue(EncodeForwardClose(m_dwSession, static_cast<uint16_t>(m_dwTimeout), m_wConnSn, ATxInst,
                             ARxInst),
          rkForwardClose);
    m_bIOPending = false;
    m_dwOpenContext = 0;
    m_bOpenOutstanding = false;
    m_bHeldInput = false;
}

void TCIPMasterCore::TakeForwardOpenIds(const TProtoFrame& AMsg) {
    const TBytes Msg(AMsg.m_aData, AMsg.Size());
    TReply R;
    TForwardOpenReply O;
    // The device thread's predicate says whether it answers that Forward_Open.
    if (m_dwOpenContext == 0 || m_dwTxConnId != 0 || !Answers(m_OpenRequest, Msg) ||
        DecodeRRReply(Msg, R) != 0 || R.m_bGeneralStatus != 0 ||
        DecodeForwardOpenReply(R.Data(Msg), O) != 0) {
        return;
    }
    SetConnection(O);
}

void TCIPMasterCore::CloseLateConnection(const TProtoFrame& AMsg) {
    const TBytes Msg(AMsg.m_aData, AMsg.Size());
    const auto Late = std::find_if(m_LateOpens.begin(), m_LateOpens.end(),
                                   [&](const TLateOpen& L) { return Answers(L.m_Request, Msg); });
    if (Late == m_LateOpens.end()) {
        return;
    }
    const TLateOpen Open = *Late;
    m_LateOpens.erase(Late);
    TReply R;
    TForwardOpenReply O;
    if (DecodeRRReply(Msg, R) != 0 || R.m_bGeneralStatus != 0 ||
        DecodeForwardOpenReply(R.Data(Msg), O) != 0) {
        return; // refused, or without the connection's serial number: nothing was opened
    }
    // Until it is closed, the target keeps producing the connection, and its output assembly
    // stays owned: every later Forward_Open would be refused (CIP Vol. 1 clause 3-5.5.3).
    Queue(EncodeForwardClose(m_dwSession, static_cast<uint16_t>(m_dwTimeout), O.m_wConnSn,
                             Open.m_iTxInst, Open.m_iRxInst),
          rkForwardClose);
}

void TCIPMasterCore::SetConnection(const TForwardOpenReply& AReply) {
    m_dwTxConnId = AReply.m_dwOTConnId;
    m_dwRxConnId = AReply.m_dwTOConnId;
    m_wConnSn = AReply.m_wConnSn;
    m_wTxTsc = 1;
    // The target's actual packet interval, or the one asked for when it gives none.
    const uint64_t IntervalUs = AReply.m_dwTOApi != 0
                                    ? AReply.m_dwTOApi
                                    : static_cast<uint64_t>(std::max(m_IO.m_iRpiMs, 1)) * 1000u;
    m_dwIOTimeout =
        static_cast<uint32_t>(std::max<uint64_t>(IntervalUs * ConnTimeoutFactor / 1000u, 1u));
    m_dwLastInput = GetTickCount();
    if (m_bIOPending && m_bHeldInput) {
        m_bHeldInput = false;
        AnswerInput(m_HeldInput);
    }
}

void TCIPMasterCore::EndIO(const std::string& AText) {
    m_bIOPending = false;
    m_bHeldInput = false;
    m_View.IOStopped();
    m_View.ShowIOStatus(AText);
}

void TCIPMasterCore::CheckIO() {
    if (m_bIOPending && m_dwTxConnId != 0 && !m_bOpenOutstanding &&
        static_cast<uint32_t>(GetTickCount() - m_dwLastInput) > m_dwIOTimeout) {
        EndIO(IOTimedOutText);
    }
}

void TCIPMasterCore::ForwardOpenReply(const TReply& AReply, TBytes AData) {
    m_bOpenOutstanding = false;
    if (AReply.m_bGeneralStatus != 0) {
        EndIO(GeneralStatusText(AReply.m_bGeneralStatus));
        return;
    }
    TForwardOpenReply O;
    if (DecodeForwardOpenReply(AData, O) != 0) {
        // Without the ids no input can be answered: the connection is of no use.
        EndIO(ForwardOpenShortText);
        return;
    }
    m_View.ShowIOStatus(GeneralStatusText(0));
}

std::string TCIPMasterCore::ProcessIO(TBytes ADgram) {
    TIOHead H;
    if (!m_bIOPending || DecodeIOHead(ADgram, H) != 0) {
        return {};
    }
    if (H.m_dwConnId != CurrentTOId()) {
        // Another connection's data (one closed, or one this side never opened) is not this
        // one's input, and answering it with this connection's id would feed this one.
        return OtherConnectionText;
    }
    m_View.ShowInput(IOInputData(ADgram, H, m_IO.m_bTOHeader));
    if (m_dwTxConnId == 0) {
        // An input of the new connection before its ids: answered as soon as they come.
        m_HeldInput = H;
        m_bHeldInput = true;
        return {};
    }
    m_dwLastInput = GetTickCount();
    AnswerInput(H);
    return {};
}

void TCIPMasterCore::AnswerInput(const TIOHead& AHead) {
    std::vector<uint8_t> Out(static_cast<size_t>(std::max(m_IO.m_iTxSize, 0)));
    m_View.OutputData(Out);
    TProtoFrame F;
    if (EncodeIOOutput(AHead, m_dwTxConnId, m_wTxTsc, m_IO.m_bOTHeader, Out, F) != 0) {
        return;
    }
    m_Services.LogFrame(F, fkPeerOut);
    m_Services.SendDatagram(F);
}
