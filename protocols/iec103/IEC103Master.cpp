#include "protocols/iec103/IEC103Master.h"

using namespace iec103;

namespace {

// Texts of received characters are Latin-1, zero bytes included.
QString Latin1(const std::string& AText) {
    return QString::fromLatin1(AText.data(), static_cast<qsizetype>(AText.size()));
}

constexpr uint8_t FunGlobal = 255;

} // namespace

TIEC103Master::TIEC103Master(TMasterServices& AServices, uint8_t AAddress, TIEC103View& AView,
                             bool AStartThread, int ALineBaud)
    : m_Services(AServices), m_View(AView), m_wAddress(AAddress), m_iLineBaud(ALineBaud),
      m_Assembler(
          AServices, {ft12::MaxFrameLen, ft12::InterBytePause, fkSlaveResponse},
          [this](uint8_t B, int N) { return Framer(B, N); },
          [this](std::span<const uint8_t> F, TFrameEnd) {
              return ProcessMessage(F.data(), static_cast<int>(F.size()));
          }),
      m_Thread(m_Assembler, std::make_unique<TIEC103DeviceThread>(*this)) {
    // Only this relay's answer under way holds the link timeout, until its end on the line.
    m_Assembler.WatchReplies(ALineBaud, [this](std::span<const uint8_t> AHeld) {
        return ft12::ReplyLength(AHeld.data(), static_cast<int>(AHeld.size()), LinkAddrSize,
                                 m_wAddress.load());
    });
    // The thread copies the settings and starts with a link reset; requests queued before its
    // first pass wait for it.
    if (AStartThread) {
        m_Thread->Start();
    }
}

TIEC103Master::~TIEC103Master() {
    // The thread ends first (what the relay sent last reaches the traffic log on the way).
    m_Thread.Stop();
    // Stop (the user's, or a link the peer closed) ends what is still pending with a text, so
    // that no field says "Pending" for a request that will never end.
    EndAll(QStringLiteral("Stopped"));
}

TIEC103LinkSettings TIEC103Master::LinkSettings() const {
    TIEC103LinkSettings S;
    S.m_wAddress = m_wAddress.load();
    S.m_iLLTimeout = m_iLLTimeout;
    S.m_iLLRetries = m_iLLRetries;
    S.m_iTimeout = m_iALTimeout;
    S.m_iRetries = m_iALRetries;
    return S;
}

// ---------------------------------------------------------------------------------------------
// Requests (IEC 60870-5-103 clause 7.3.1: VSQ 0x81, the common address is the link address)

TIEC103ALPDU TIEC103Master::Request(uint8_t ATYP, uint8_t ACOT, uint8_t AFUN, uint8_t AINF) const {
    TIEC103ALPDU A;
    A.m_wTYP = ATYP;
    A.m_wVSQ = 0x81;
    A.m_wCOT = ACOT;
    A.m_wCAA = m_wAddress.load();
    A.m_wFUN = AFUN;
    A.m_wINF = AINF;
    return A;
}

void TIEC103Master::SendRequest(TIEC103ALPDU& ARequest) {
    if (ARequest.m_wTYP == tyTimeSync) {
        // The relay's clock is set to the time at which the frame goes to the link, not to the
        // time the user asked: a sync queued behind an interrogation would otherwise set it late
        // by the wait.
        int Idx = 0;
        EncodeIECTime(m_Services.SyncTimeNow(ARequest.m_SyncTime),
                      m_Services.SyncSummerNow(ARequest.m_SyncTime), ARequest.m_aData, Idx);
        ARequest.m_wLength = static_cast<uint8_t>(Idx);
    }
    EncodeIEC103ALRequest(ARequest);
}

void TIEC103Master::QueueRequest(const TIEC103ALPDU& APDU) {
    if (!m_Thread->APLFrameIn(APDU)) {
        // The thread's queue is full: the request is never sent, so its operation ends now.
        EndOperation(APDU, QStringLiteral("Queue full"));
    }
}

void TIEC103Master::GeneralInterrogation() {
    m_View.SetGIStatus(QStringLiteral("Pending"));
    TIEC103ALPDU A = Request(tyGI, cotGI, FunGlobal, 0);
    A.m_aData[0] = m_bGI++;
    A.m_wLength = 1;
    m_bGIPending = true;
    QueueRequest(A);
}

void TIEC103Master::ReadData(int AFun, int AInf) {
    m_View.SetReadStatus(QStringLiteral("Pending"));
    m_View.SetReadValue(QString());
    // Pending before its interrogation is queued, so that a refusal ends the read too.
    m_bReadFUN = static_cast<uint8_t>(AFun);
    m_bReadINF = static_cast<uint8_t>(AInf);
    m_bReadPending = true;
    m_bReadWaitAfterGI = false;
    GeneralInterrogation();
}

void TIEC103Master::WriteData(int AFun, int AInf, int AValue) {
    m_View.SetWriteStatus(QString());
    TIEC103ALPDU A = Request(tyGeneralCommand, cotCommandPositive, static_cast<uint8_t>(AFun),
                             static_cast<uint8_t>(AInf));
    A.m_aData[0] = static_cast<uint8_t>(AValue + 1); // DCO: 1 OFF, 2 ON
    A.m_aData[1] = m_bRII++;
    A.m_wLength = 2;
    m_bWriteFUN = A.m_wFUN;
    m_bWriteINF = A.m_wINF;
    m_bWritePending = true;
    QueueRequest(A);
}

void TIEC103Master::TimeSync(const TSyncTime& ATime) {
    TIEC103ALPDU A = Request(tyTimeSync, cotTimeSync, FunGlobal, 0);
    A.m_SyncTime = ATime;
    if (!ATime.m_bPCTime) {
        int Idx = 0;
        EncodeIECTime(ATime.m_Entered, false, A.m_aData, Idx);
        if (Idx == 0) {
            return; // no calendar time: nothing sensible to send
        }
    }
    QueueRequest(A);
}

void TIEC103Master::PollForEvents() {
    CheckReadTimeout();
    if (m_bPollPending) {
        return;
    }
    m_Thread->PollForData();
    m_bPollPending = true;
}

void TIEC103Master::ChangeSlaveId(int AAddress) {
    m_wAddress.store(static_cast<uint8_t>(AAddress));
    m_Thread->Reset(0);
    // The reset drops every queued and outstanding request without an answer: each ends here
    // with a text, so that the panel shows none as pending and its actions are free.
    EndAll(QStringLiteral("Address changed"));
}

// ---------------------------------------------------------------------------------------------
// Link frames in and out

void TIEC103Master::SendDLresponse(const TIEC103LLPDU& APDU) {
    // The frame carries this master's link address whatever the PDU holds.
    TIEC103LLPDU F = APDU;
    F.m_wAddress = m_wAddress.load();
    // On an unbalanced line the relay only speaks when asked: bytes still held when the next frame
    // goes out are what is left of an answer that broke off, and must not head the new answer.
    m_Assembler.CloseHeld(TFrameEnd::CutByByte);
    TFrameBuffer Buf{};
    int Len = 0;
    EncodeIEC103LLRequest(Buf, Len, F);
    if (Len > 0) {
        m_Services.SendFrame(TProtoFrame::FromBytes(Buf.data(), static_cast<size_t>(Len)));
    }
}

void TIEC103Master::ProcessBytes(const QByteArray& ABytes) {
    if (ABytes.isEmpty()) {
        return; // the TCP reader's turn with nothing read: no sign of a reply
    }
    m_Assembler.ProcessBytes(ABytes);
}

void TIEC103Master::Written(int ABytes) {
    m_Thread->FrameWritten(ft12::LineTimeMs(ABytes, m_iLineBaud));
}

int TIEC103Master::Framer(uint8_t AByte, int ACount) {
    // The FT1.2 framer's results are the assembler's.
    static_assert(int{ft12::drCut} == int{frCut} && int{ft12::drGoOn} == int{frGoOn} &&
                  int{ft12::drComplete} == int{frComplete} &&
                  int{ft12::drCutComplete} == int{frCutComplete});
    return ft12::EndOfFrame(AByte, ACount, m_Detector, LinkAddrSize);
}

std::string TIEC103Master::ProcessMessage(const uint8_t* AFrame, int ALen) {
    TIEC103LLPDU PDU;
    const int Decoded = DecodeIEC103LLResponse(AFrame, ALen, PDU);
    if (Decoded == llSingleChar || Decoded == llFrame) {
        m_Services.FrameTaken(std::span(AFrame, static_cast<size_t>(ALen)));
    }
    switch (Decoded) {
    case llSingleChar:
        // E5 carries no address: on an unbalanced line only the polled relay answers.
        PDU.m_wAddress = m_wAddress.load();
        m_Thread->DLLFrameIn(PDU);
        return {};
    case llFrame:
        if (PDU.m_wAddress == m_wAddress.load()) {
            m_Thread->DLLFrameIn(PDU);
        }
        return {}; // sound, but maybe of another station: logged as it is
    default: {
        ft12::TFrameInfo Info;
        const int Why = ft12::CheckFrame(AFrame, ALen, LinkAddrSize, Info);
        // A frame FT1.2 accepts is refused only for its control field's reserved bit 7.
        return Why != 0 ? std::string(ft12::FrameErrorText(Why))
                        : std::string("control field bit 7 set");
    }
    }
}

// ---------------------------------------------------------------------------------------------
// Outcomes

void TIEC103Master::UpdateOK(const TIEC103ALPDU& ARequest, const TIEC103LLPDU& AFrame) {
    TIEC103ALPDU A;
    if (!DecodeIEC103ALResponse(AFrame.m_aData.data(), AFrame.m_wLength, A)) {
        return;
    }
    AsduIn(A);
    if (ARequest.m_bReady) {
        // The answer that ends the request under way (the thread's Answers decided).
        switch (ARequest.m_wTYP) {
        case tyGI:
            m_bGIPending = false;
            m_View.SetGIStatus(QStringLiteral("Done"));
            if (m_bReadPending) {
                // The point may still come in cyclic or spontaneous data; the read waits one
                // application timeout for it.
                m_bReadWaitAfterGI = true;
                m_dwReadDeadline = GetTickCount() + static_cast<uint32_t>(m_iALTimeout);
            }
            break;
        case tyGeneralCommand:
            m_bWritePending = false;
            ParseForWriteResponse(A);
            break;
        default:
            break;
        }
    }
    CheckReadTimeout();
}

void TIEC103Master::AsduIn(const TIEC103ALPDU& APDU) {
    m_Services.SetConStatus(QStringLiteral("OK"));
    const uint8_t TYP = APDU.m_wTYP;

    const bool Valued = TYP == tyTimeTagged || TYP == tyMeasurandsI || TYP == tyMeasurandsII;
    if (m_bReadPending && Valued && APDU.m_wFUN == m_bReadFUN && APDU.m_wINF == m_bReadINF) {
        m_bReadPending = false;
        ParseForReadResponse(APDU);
    }

    const bool OwnStation = APDU.m_wCAA == m_wAddress.load();
    const bool Measurands = TYP == tyMeasurandsI || TYP == tyMeasurandsII;
    if (OwnStation && (TYP == tyTimeTagged || TYP == tyFaultValue || TYP == tyIdentification ||
                       TYP == tyTimeSync || (Measurands && m_View.LogMeasurements()))) {
        m_bPollPending = false;
        ParseForEvents(APDU);
    }
    if (OwnStation && Valued) {
        ParseForMeasurements(APDU);
    }
}

void TIEC103Master::CheckReadTimeout() {
    if (m_bReadPending && m_bReadWaitAfterGI &&
        static_cast<int32_t>(GetTickCount() - m_dwReadDeadline) >= 0) {
        m_bReadPending = false;
        m_View.SetReadValue(QStringLiteral("Point not found"));
        m_View.SetReadStatus(QStringLiteral("Done"));
    }
}

void TIEC103Master::EndInterrogation(const QString& AText) {
    if (m_bGIPending) {
        m_bGIPending = false;
        m_View.SetGIStatus(AText);
    }
    // A read runs through its interrogation: it fails with it.
    if (m_bReadPending) {
        m_bReadPending = false;
        m_View.SetReadStatus(AText);
    }
}

void TIEC103Master::EndCommand(const QString& AText) {
    if (m_bWritePending) {
        m_bWritePending = false;
        m_View.SetWriteStatus(AText);
    }
}

void TIEC103Master::EndOperation(const TIEC103ALPDU& ARequest, const QString& AText) {
    switch (ARequest.m_wTYP) {
    case tyGI:
        EndInterrogation(AText);
        break;
    case tyGeneralCommand:
        EndCommand(AText);
        break;
    default:
        break;
    }
}

void TIEC103Master::EndAll(const QString& AText) {
    m_bPollPending = false;
    EndInterrogation(AText);
    EndCommand(AText);
}

void TIEC103Master::UpdateNotOK(const TIEC103ALPDU& ARequest) {
    m_Services.SetConStatus(QStringLiteral("No response"));
    m_bPollPending = false;
    // Only the request that failed ends; one still queued, or waiting for the link to be reset,
    // has its own outcome to come.
    if (ARequest.m_bReady) {
        EndOperation(ARequest, QStringLiteral("No response"));
    }
}

void TIEC103Master::RequestDropped(const TIEC103ALPDU& APDU) {
    // Only an address change resets the thread; a request queued after it and dropped by the
    // reset ends the same way.
    EndOperation(APDU, QStringLiteral("Address changed"));
}

void TIEC103Master::PollUpdate() {
    m_bPollPending = false;
    m_Services.SetConStatus(QStringLiteral("OK"));
    CheckReadTimeout();
}

// ---------------------------------------------------------------------------------------------
// Texts

void TIEC103Master::ParseForEvents(const TIEC103ALPDU& APDU) {
    for (const std::string& Line : EventLines(APDU)) {
        m_View.AddEvent(Latin1(Line));
    }
}

void TIEC103Master::ParseForMeasurements(const TIEC103ALPDU& APDU) {
    for (const TGridRow& R : MeasurementRows(APDU)) {
        m_View.SetMeasurement(R.Row, Latin1(R.OV), Latin1(R.ER), Latin1(R.Value));
    }
}

void TIEC103Master::ParseForReadResponse(const TIEC103ALPDU& APDU) {
    if (const std::optional<std::string> Value = ReadValueText(APDU, m_View.ReadValueIndex())) {
        m_View.SetReadValue(Latin1(*Value));
    }
    m_View.SetReadStatus(QStringLiteral("Done"));
}

void TIEC103Master::ParseForWriteResponse(const TIEC103ALPDU& APDU) {
    // Only an answer of the command's own RII reaches here (the thread's Answers): cause 20 or 21.
    m_View.SetWriteStatus(APDU.m_wCOT == cotCommandPositive ? QStringLiteral("Positive ACK")
                                                            : QStringLiteral("Negative ACK"));
}
