#include "protocols/iec101/IEC101Master.h"

#include "protocols/common/MasterServices.h"

#include <QLocale>

#include <algorithm>

using namespace iec101;

namespace {

// The text of a refusal of a request (IEC 60870-5-101 clause 7.2.3): a negative confirmation,
// or a mirrored request whose type, cause, common address or object address the station does
// not know. Empty for a reply that refuses nothing.
QString RefusalText(uint8_t ACOT) {
    switch (CotCause(ACOT)) {
    case cotUnknownType:
        return QStringLiteral("Unknown type");
    case cotUnknownCause:
        return QStringLiteral("Unknown cause");
    case cotUnknownCAA:
        return QStringLiteral("Unknown address");
    case cotUnknownIOA:
        return QStringLiteral("Unknown IOA");
    default:
        return (ACOT & CotPN) != 0 ? QStringLiteral("Negative ACK") : QString();
    }
}

// Why a received frame was refused, for its line in the traffic log.
std::string DecodeErrorText(int AError) {
    return AError == ErrNotSecondary ? std::string("not a secondary frame")
                                     : std::string(ft12::FrameErrorText(AError));
}

} // namespace

TIEC101Master::TIEC101Master(TMasterServices& AServices, TIEC101View& AView, int ALinkAddr,
                             int ACommonAddr, int ALinkAddrSize, int ACommonAddrSize, int AIOASize,
                             bool AStartThread, int ALineBaud)
    : m_Services(AServices), m_iLLSlaveAddress(ALinkAddr), m_iALSlaveAddress(ACommonAddr),
      m_iLLAddressSize(ALinkAddrSize == 1 ? 1 : 2), m_iALAddressSize(ACommonAddrSize == 1 ? 1 : 2),
      m_iIOASize(AIOASize == 3 ? 3 : 2), m_iLineBaud(ALineBaud), m_View(AView),
      m_Assembler(
          AServices, {ft12::MaxFrameLen, ft12::InterBytePause, fkSlaveResponse},
          [this](uint8_t B, int N) { return Framer(B, N); },
          [this](std::span<const uint8_t> F, TFrameEnd) {
              return ProcessMessage(F.data(), static_cast<int>(F.size()));
          }),
      m_Thread(m_Assembler, std::make_unique<TIEC101DeviceThread>(*this)) {
    // Only this station's answer under way holds the link timeout, until its end on the line.
    m_Assembler.WatchReplies(ALineBaud, [this](std::span<const uint8_t> AHeld) {
        return ft12::ReplyLength(AHeld.data(), static_cast<int>(AHeld.size()), m_iLLAddressSize,
                                 static_cast<uint16_t>(m_iLLSlaveAddress));
    });
    // The thread copies the settings when it starts; requests queued before its first pass wait
    // for it.
    if (AStartThread) {
        m_Thread->Start();
    }
}

TIEC101Master::~TIEC101Master() {
    // The thread ends first (what the station sent last reaches the traffic log on the way).
    m_Thread.Stop();
    // No answer can come any more: no field of the panel may stay "Pending" into the next Go.
    m_bPollPending = false;
    EndAll(QStringLiteral("Stopped"));
}

TIEC101LinkSettings TIEC101Master::LinkSettings() const {
    TIEC101LinkSettings S;
    S.m_wLLSlaveAddress = static_cast<uint16_t>(m_iLLSlaveAddress);
    S.m_iLLAddressSize = m_iLLAddressSize;
    S.m_iALAddressSize = m_iALAddressSize;
    S.m_iLLTimeout = LLTimeout;
    S.m_iLLRetries = LLRetries;
    S.m_iTimeout = ALTimeout;
    S.m_iRetries = ALRetries;
    return S;
}

// ---------------------------------------------------------------------------------------------
// Requests

TIEC101ALPDU TIEC101Master::Request(uint8_t ATYP, uint8_t ACOT, uint32_t AIOA,
                                    const uint8_t* AElement, int AElemLen) const {
    return MakeRequest(ATYP, ACOT, static_cast<uint16_t>(m_iALSlaveAddress), m_iALAddressSize, AIOA,
                       m_iIOASize, AElement, AElemLen);
}

void TIEC101Master::Queue(const TIEC101ALPDU& ARequest) {
    m_Thread->APLFrameIn(ARequest);
}

void TIEC101Master::GeneralInterrogation() {
    m_View.ShowGICIStatus(QStringLiteral("GI Pending"));
    const uint8_t QOI = 20; // station interrogation
    Queue(Request(C_IC_NA_1, cotActivation, 0, &QOI, 1));
    m_bGIPending = true;
}

void TIEC101Master::CounterInterrogation() {
    m_View.ShowGICIStatus(QStringLiteral("CI Pending"));
    const uint8_t QCC = 0x45; // general request of counters, freeze without reset
    Queue(Request(C_CI_NA_1, cotActivation, 0, &QCC, 1));
    m_bCIPending = true;
}

void TIEC101Master::ReadData(int AIOA) {
    m_View.ShowReadValue(QStringLiteral("Pending"));
    m_wReadIOA = static_cast<uint32_t>(AIOA) & 0xFFFF;
    Queue(Request(C_RD_NA_1, cotRequest, m_wReadIOA, nullptr, 0));
    m_bReadPending = true;
}

void TIEC101Master::WriteData(int AIOA, int AMode, int AKind, int AValue) {
    m_View.ShowWriteStatus(QStringLiteral("Pending"));
    m_wWriteIOA = static_cast<uint32_t>(AIOA) & 0xFFFF;
    // SCO: SCS in bit 0; DCO: 1 OFF, 2 ON (IEC 60870-5-101 clauses 7.2.6.15 and 7.2.6.16).
    m_byWriteTYP = AKind == 0 ? C_SC_NA_1 : C_DC_NA_1;
    const uint8_t Octet = AKind == 0 ? static_cast<uint8_t>(AValue != 0 ? 1 : 0)
                                     : static_cast<uint8_t>(AValue != 0 ? 2 : 1);
    if (AMode == 0) {
        const uint8_t Select = Octet | CmdSelect;
        Queue(Request(m_byWriteTYP, cotActivation, m_wWriteIOA, &Select, 1));
        m_PendingExecute = Request(m_byWriteTYP, cotActivation, m_wWriteIOA, &Octet, 1);
        m_bExecuteWaiting = true;
    } else {
        Queue(Request(m_byWriteTYP, cotActivation, m_wWriteIOA, &Octet, 1));
        m_bExecuteWaiting = false;
    }
    m_bWriteConfirmed = false;
    m_bWritePending = true;
}

void TIEC101Master::TimeSync(const TSyncTime& ATime) {
    // The CP56Time2a is written when the frame goes to the link (StampRequest); zeros until then.
    const TADataBuffer Time{};
    TIEC101ALPDU R = Request(C_CS_NA_1, cotActivation, 0, Time.data(), 7);
    R.m_bClockSync = true;
    R.m_Clock = ATime;
    Queue(R);
}

void TIEC101Master::StampRequest(TIEC101ALPDU& ARequest) {
    // The packed ASDU: header, object address, CP56Time2a.
    int Index = ARequest.m_byASDULength + m_iIOASize;
    if (!ARequest.m_bClockSync || Index + 7 > ARequest.m_byLength) {
        return;
    }
    EncodeIECTime(m_Services.SyncTimeNow(ARequest.m_Clock),
                  m_Services.SyncSummerNow(ARequest.m_Clock), ARequest.m_aData, Index);
}

void TIEC101Master::PollForEvents() {
    if (m_bPollPending) {
        return;
    }
    m_Thread->PollForData();
    m_bPollPending = true;
}

void TIEC101Master::PollUpdate() {
    m_bPollPending = false;
    m_Services.SetConStatus(QStringLiteral("OK"));
}

// ---------------------------------------------------------------------------------------------
// Link frames in and out

void TIEC101Master::ProcessBytes(const QByteArray& ABytes) {
    if (ABytes.isEmpty()) {
        return; // the TCP reader's turn with nothing read: no sign of a reply
    }
    m_Assembler.ProcessBytes(ABytes);
}

void TIEC101Master::Written(int ABytes) {
    m_Thread->FrameWritten(ft12::LineTimeMs(ABytes, m_iLineBaud));
}

int TIEC101Master::Framer(uint8_t AByte, int ACount) {
    // The FT1.2 framer's results are the assembler's.
    static_assert(int{ft12::drCut} == int{frCut} && int{ft12::drGoOn} == int{frGoOn} &&
                  int{ft12::drComplete} == int{frComplete} &&
                  int{ft12::drCutComplete} == int{frCutComplete});
    return ft12::EndOfFrame(AByte, ACount, m_Detector, m_iLLAddressSize);
}

std::string TIEC101Master::ProcessMessage(const uint8_t* Msg, int Len) {
    TIEC101LLPDU PDU;
    const int Error = DecodeIEC101LLResponse(Msg, Len, PDU, m_iLLAddressSize);
    if (Error != 0) {
        return DecodeErrorText(Error);
    }
    m_Services.FrameTaken(std::span(Msg, static_cast<size_t>(Len)));
    // E5h carries no address; on a line with one station it can only be this station's.
    if (!PDU.m_bSingleChar && PDU.m_wAddress != static_cast<uint16_t>(m_iLLSlaveAddress)) {
        return {}; // sound, but from another station: logged as it is and ignored
    }
    m_Thread->DLLFrameIn(PDU);
    return {};
}

void TIEC101Master::SendDLresponse(const TIEC101LLPDU& PDU) {
    // In unbalanced transmission the station only speaks when asked (IEC 60870-5-2 clause 6):
    // bytes still held when the next frame goes out are what is left of a reply that broke off,
    // and must not head the next reply, which would then be lost as well.
    m_Assembler.CloseHeld(TFrameEnd::CutByByte);
    ft12::TFrameBuffer Buf{};
    const int Len =
        EncodeIEC101LLRequest(Buf, PDU, static_cast<uint16_t>(m_iLLSlaveAddress), m_iLLAddressSize);
    if (Len > 0) {
        m_Services.SendFrame(TProtoFrame::FromBytes(Buf.data(), static_cast<size_t>(Len)));
    }
}

// ---------------------------------------------------------------------------------------------
// Outcomes

// Whether a reply mirrors the request of type ATYP to object AIOA: the station mirrors the type,
// the common address and the object address of an activation or request
// (IEC 60870-5-101 clause 7.2). A reply of another station or for another object cannot end it.
bool TIEC101Master::EchoesRequest(const TIEC101ALPDU& PDU, uint8_t ATYP, uint32_t AIOA) const {
    uint32_t IOA = 0;
    const uint16_t Mask = m_iALAddressSize == 1 ? 0xFF : 0xFFFF;
    return PDU.m_byTYP == ATYP && PDU.m_wCAA == (static_cast<uint16_t>(m_iALSlaveAddress) & Mask) &&
           FirstIOA(PDU, m_iIOASize, IOA) && IOA == AIOA;
}

TIEC101Answer TIEC101Master::ASDUIn(const TIEC101ALPDU& PDU, const TIEC101ALPDU* ARequest) {
    m_Services.SetConStatus(QStringLiteral("OK"));
    const TIEC101Answer Result = ARequest != nullptr ? Answer(PDU, *ARequest) : TIEC101Answer::None;
    if (IsEventType(PDU.m_byTYP) &&
        PDU.m_wCAA ==
            static_cast<uint16_t>(m_iALSlaveAddress & (m_iALAddressSize == 1 ? 0xFF : 0xFFFF))) {
        m_bPollPending = false;
        AddLines(EventTexts(PDU, m_iIOASize, DecimalSeparator()));
    }
    return Result;
}

// What the ASDU does to the request under way, ARequest, whose type says which of the panel's
// operations it belongs to. Nothing else can end an operation: an ASDU that arrives while
// another request is under way (or none) answers that one or nothing.
TIEC101Answer TIEC101Master::Answer(const TIEC101ALPDU& PDU, const TIEC101ALPDU& ARequest) {
    switch (ARequest.m_byTYP) {
    case C_IC_NA_1:
        if (!m_bGIPending) {
            break;
        }
        if (EchoesRequest(PDU, C_IC_NA_1, 0)) {
            return InterrogationReply(PDU, m_bGIPending, "GI", nullptr, C_IC_NA_1);
        }
        if (CotCause(PDU.m_byCOT) == cotInterrogated && (PDU.m_byCOT & CotPN) == 0) {
            AddLines(StaticDataTexts(PDU, m_iIOASize, DecimalSeparator()));
            return TIEC101Answer::Progress;
        }
        break;
    case C_CI_NA_1:
        if (m_bCIPending && EchoesRequest(PDU, C_CI_NA_1, 0)) {
            return InterrogationReply(PDU, m_bCIPending, "CI", "CI is accepted", C_CI_NA_1);
        }
        break;
    case C_RD_NA_1:
        if (m_bReadPending) {
            return ReadReply(PDU);
        }
        break;
    case C_SC_NA_1:
    case C_DC_NA_1:
        if (m_bWritePending) {
            return CommandReply(PDU);
        }
        break;
    case C_CS_NA_1:
        // The clock's confirmation, positive or not, ends it; it shows no text.
        if (EchoesRequest(PDU, C_CS_NA_1, 0)) {
            return TIEC101Answer::Final;
        }
        break;
    default:
        break;
    }
    return TIEC101Answer::None;
}

// A reply to a general (ATYP 100) or counter (101) interrogation. The general interrogation
// ends at its termination, the counter interrogation at its confirmation. A refusal ends
// either with its text, since the station sends nothing more for it.
TIEC101Answer TIEC101Master::InterrogationReply(const TIEC101ALPDU& PDU, bool& APending,
                                                const char* APrefix, const char* AAccepted,
                                                uint8_t ATYP) {
    const uint8_t Cause = CotCause(PDU.m_byCOT);
    const QString Refusal = RefusalText(PDU.m_byCOT);
    if (!Refusal.isEmpty()) {
        APending = false;
        m_View.ShowGICIStatus(QString::fromLatin1(APrefix) + QStringLiteral(" - ") + Refusal);
        return TIEC101Answer::Final;
    }
    if (ATYP == C_IC_NA_1 && Cause == cotActTermination) {
        APending = false;
        m_View.ShowGICIStatus(QStringLiteral("GI is done"));
        return TIEC101Answer::Final;
    }
    if (AAccepted != nullptr && Cause == cotActConfirm) {
        APending = false;
        m_View.ShowGICIStatus(QString::fromLatin1(AAccepted));
        return TIEC101Answer::Final;
    }
    return TIEC101Answer::Progress;
}

TIEC101Answer TIEC101Master::ReadReply(const TIEC101ALPDU& PDU) {
    if (PDU.m_byTYP == C_RD_NA_1) {
        // The read mirrored: refused, mostly because the station has no such object. Only
        // one read is under way, so the refusal is its end whatever object address it carries.
        const QString Refusal = RefusalText(PDU.m_byCOT);
        if (Refusal.isEmpty()) {
            return TIEC101Answer::None;
        }
        m_bReadPending = false;
        m_View.ShowReadValue(Refusal);
        return TIEC101Answer::Final;
    }
    // The answer to a read carries the cause "requested" (IEC 60870-5-101 clause 7.2.3); the
    // same object reported spontaneously or periodically does not answer it.
    uint32_t IOA = 0;
    if (CotCause(PDU.m_byCOT) != cotRequest || !FirstIOA(PDU, m_iIOASize, IOA) ||
        IOA != m_wReadIOA) {
        return TIEC101Answer::None;
    }
    switch (PDU.m_byTYP) {
    case M_SP_NA_1:
    case M_DP_NA_1:
    case M_ME_NA_1:
    case M_ME_NB_1:
    case M_IT_NA_1: {
        std::string Text;
        if (!ReadResponseText(PDU, m_iIOASize, Text, DecimalSeparator())) {
            return TIEC101Answer::None; // the value did not arrive whole
        }
        m_bReadPending = false;
        m_View.ShowReadValue(QString::fromStdString(Text));
        return TIEC101Answer::Final;
    }
    default:
        m_bReadPending = false;
        m_View.ShowReadValue(QStringLiteral("Unknown type"));
        return TIEC101Answer::Final;
    }
}

TIEC101Answer TIEC101Master::CommandReply(const TIEC101ALPDU& PDU) {
    uint8_t Octet = 0;
    if (!EchoesRequest(PDU, m_byWriteTYP, m_wWriteIOA) || !CommandOctet(PDU, m_iIOASize, Octet)) {
        return TIEC101Answer::None;
    }
    if ((Octet & CmdSelect) == 0) {
        return m_bExecuteWaiting ? TIEC101Answer::None : ParseForWriteResponse(PDU);
    }
    // A reply to the select. Only a positive confirmation lets the execute go; any other reply
    // ends the command with its text, and the execute is never sent.
    if (!m_bExecuteWaiting) {
        return TIEC101Answer::None;
    }
    m_bExecuteWaiting = false;
    if (CotCause(PDU.m_byCOT) == cotActConfirm && (PDU.m_byCOT & CotPN) == 0) {
        m_Thread->APLFrameIn(m_PendingExecute);
        return TIEC101Answer::Final; // the select's part; the execute is a request of its own
    }
    const QString Refusal = RefusalText(PDU.m_byCOT);
    m_View.ShowWriteStatus(Refusal.isEmpty() ? QStringLiteral("Error") : Refusal);
    m_bWritePending = false;
    return TIEC101Answer::Final;
}

TIEC101Answer TIEC101Master::ParseForWriteResponse(const TIEC101ALPDU& PDU) {
    const uint8_t Cause = CotCause(PDU.m_byCOT);
    const QString Refusal = RefusalText(PDU.m_byCOT);
    if (!Refusal.isEmpty()) {
        m_View.ShowWriteStatus(Refusal);
        m_bWritePending = false;
        return TIEC101Answer::Final;
    }
    if (Cause == cotActTermination) {
        m_View.ShowWriteStatus(QStringLiteral("Done"));
        m_bWritePending = false;
        return TIEC101Answer::Final;
    }
    if (Cause == cotActConfirm) {
        m_View.ShowWriteStatus(QStringLiteral("Positive ACK"));
        m_bWriteConfirmed = true;
        return TIEC101Answer::Progress; // the termination follows, if the station sends one
    }
    m_View.ShowWriteStatus(QStringLiteral("Error"));
    return TIEC101Answer::None;
}

void TIEC101Master::UpdateNotOK(const TIEC101ALPDU& PDU) {
    // The request under way got no answer within its own timeout: it alone ends. A command the
    // station confirmed was answered; only its termination did not come (not every station
    // sends one), so it ends with the confirmation's text.
    const bool Confirmed = m_bWritePending && m_bWriteConfirmed &&
                           (PDU.m_byTYP == C_SC_NA_1 || PDU.m_byTYP == C_DC_NA_1);
    if (!Confirmed) {
        m_Services.SetConStatus(QStringLiteral("No response"));
    }
    EndOperation(PDU.m_byTYP, QStringLiteral("No response"));
}

void TIEC101Master::LinkNotOK() {
    m_Services.SetConStatus(QStringLiteral("No response"));
    m_bPollPending = false;
    EndAll(QStringLiteral("No response"));
}

void TIEC101Master::EndAll(const QString& AText) {
    for (const uint8_t TYP : {C_RD_NA_1, C_IC_NA_1, C_CI_NA_1, C_SC_NA_1}) {
        EndOperation(TYP, AText);
    }
}

void TIEC101Master::EndOperation(uint8_t ATYP, const QString& AText) {
    switch (ATYP) {
    case C_RD_NA_1:
        if (m_bReadPending) {
            m_bReadPending = false;
            m_View.ShowReadValue(AText);
        }
        break;
    case C_IC_NA_1:
        if (m_bGIPending) {
            m_bGIPending = false;
            m_View.ShowGICIStatus(QStringLiteral("GI - ") + AText);
        }
        break;
    case C_CI_NA_1:
        if (m_bCIPending) {
            m_bCIPending = false;
            m_View.ShowGICIStatus(QStringLiteral("CI - ") + AText);
        }
        break;
    case C_SC_NA_1:
    case C_DC_NA_1:
        if (m_bWritePending) {
            m_bWritePending = false;
            m_bExecuteWaiting = false;
            if (!m_bWriteConfirmed) {
                m_View.ShowWriteStatus(AText); // else "Positive ACK" stays: it was confirmed
            }
        }
        break;
    default:
        break; // a clock synchronisation shows no text of its own
    }
}

void TIEC101Master::AddLines(const std::vector<std::string>& ALines) {
    for (const std::string& L : ALines) {
        m_View.AddEventLine(QString::fromStdString(L));
    }
}

char TIEC101Master::DecimalSeparator() const {
    const QString Sep = QLocale().decimalPoint();
    return Sep.size() == 1 && Sep[0].unicode() < 0x80 ? static_cast<char>(Sep[0].unicode()) : '.';
}
