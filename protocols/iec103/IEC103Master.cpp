#include "protocols/iec103/IEC103Master.h"

#include "core/Clock.h"
#include "protocols/common/MasterServices.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>

using namespace iec103;

namespace {

// The IEC 60870-5-103 panel of the main window, its controls found by their names.
class TIEC103PanelView : public TIEC103View {
public:
    void SetGIStatus(const QString& AText) override { SetText("IEC103GIStatusE", AText); }
    void SetReadStatus(const QString& AText) override { SetText("IEC103ReadStatusE", AText); }
    void SetReadValue(const QString& AText) override { SetText("IEC103ReadValueE", AText); }
    void SetWriteStatus(const QString& AText) override { SetText("IEC103WriteStatusE", AText); }
    void AddEvent(const QString& ALine) override {
        QListWidget* List = MainControl<QListWidget>("IEC103EvtsListBox");
        if (MainForm != nullptr && List != nullptr) {
            MainForm->AddEvent(List, ALine);
        }
    }
    void SetMeasurement(int ARow, const QString& AOV, const QString& AER,
                        const QString& AValue) override {
        QTableWidget* Grid = MainControl<QTableWidget>("IEC103MeasurementsSG");
        if (Grid == nullptr || ARow < 1 || ARow >= Grid->rowCount() || Grid->columnCount() < 4) {
            return;
        }
        const QString Texts[3] = {AOV, AER, AValue};
        for (int c = 1; c <= 3; ++c) {
            if (QTableWidgetItem* Cell = Grid->item(ARow, c)) {
                Cell->setText(Texts[c - 1]);
            } else {
                Grid->setItem(ARow, c, new QTableWidgetItem(Texts[c - 1]));
            }
        }
    }
    bool LogMeasurements() override {
        const QAbstractButton* B = MainControl<QAbstractButton>("IEC103LogMeasurementsCB");
        return B != nullptr && B->isChecked();
    }
    int ReadValueIndex() override {
        const QSpinBox* S = MainControl<QSpinBox>("IEC103ReadValIdxSE");
        return S != nullptr ? S->value() : 0;
    }

private:
    static void SetText(const char* AName, const QString& AText) {
        if (QLineEdit* E = MainControl<QLineEdit>(AName)) {
            E->setText(AText);
        }
    }
};

void SetStatus(const QString& AText) {
    if (MainForm != nullptr) {
        MainForm->SetConStatus(AText);
    }
}

// Texts of received characters are Latin-1, zero bytes included.
QString Latin1(const std::string& AText) {
    return QString::fromLatin1(AText.data(), static_cast<qsizetype>(AText.size()));
}

constexpr uint8_t FunGlobal = 255;
constexpr int ReadCountdown = 100;

} // namespace

TIEC103Master::TIEC103Master(uint8_t AAddress, TIEC103View* AView, bool AStartThread)
    : m_View(AView), m_wAddress(AAddress) {
    if (m_View == nullptr) {
        m_OwnView = std::make_unique<TIEC103PanelView>();
        m_View = m_OwnView.get();
    }
    m_PauseTimer.setSingleShot(true);
    QObject::connect(&m_PauseTimer, &QTimer::timeout, [this] { ClosePausedFrame(); });
    m_Thread = std::make_unique<TIEC103DeviceThread>(*this);
    if (AStartThread) {
        m_Thread->Start();
    }
    m_Thread->Reset();
}

TIEC103Master::~TIEC103Master() {
    // The thread may be waiting in a synchronous call into this master: WaitFor serves it, and
    // nothing it may touch is released before it has ended.
    m_Thread->Terminate();
    m_Thread->WaitFor();
    m_Thread.reset();
}

TIEC103ThreadParent::TLinkSettings TIEC103Master::LinkSettings() {
    TLinkSettings S;
    S.m_wAddress = m_wAddress;
    S.m_iLLTimeout = m_iLLTimeout;
    S.m_iLLRetries = m_iLLRetries;
    S.m_iALTimeout = m_iALTimeout;
    S.m_iALRetries = m_iALRetries;
    return S;
}

// ---------------------------------------------------------------------------------------------
// Requests (IEC 60870-5-103 clause 7.3.1: VSQ 0x81, the common address is the link address)

TIEC103ALPDU TIEC103Master::Request(uint8_t ATYP, uint8_t ACOT, uint8_t AFUN, uint8_t AINF) const {
    TIEC103ALPDU A;
    A.m_wTYP = ATYP;
    A.m_wVSQ = 0x81;
    A.m_wCOT = ACOT;
    A.m_wCAA = m_wAddress;
    A.m_wFUN = AFUN;
    A.m_wINF = AINF;
    return A;
}

void TIEC103Master::QueueRequest(const TIEC103ALPDU& APDU) {
    if (!m_Thread->APLFrameIn(APDU)) {
        // The thread's queue is full: the request can never be answered, so its pending flags
        // must not stay set.
        UpdateNotOK(APDU);
    }
}

void TIEC103Master::GeneralInterrogation() {
    m_View->SetGIStatus(QStringLiteral("Pending"));
    TIEC103ALPDU A = Request(tyGI, cotGI, FunGlobal, 0);
    A.m_aData[0] = m_bGI++;
    A.m_wLength = 1;
    m_bGIPending = true;
    QueueRequest(A);
}

void TIEC103Master::ReadData(int AFun, int AInf) {
    m_View->SetReadStatus(QStringLiteral("Pending"));
    m_View->SetReadValue(QString());
    GeneralInterrogation();
    m_bReadFUN = static_cast<uint8_t>(AFun);
    m_bReadINF = static_cast<uint8_t>(AInf);
    m_bReadPending = true;
    m_bReadCounter = ReadCountdown;
}

void TIEC103Master::WriteData(int AFun, int AInf, int AValue) {
    m_View->SetWriteStatus(QString());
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

void TIEC103Master::TimeSync(TDateTime ADT, bool ASummerTime) {
    TIEC103ALPDU A = Request(tyTimeSync, cotTimeSync, FunGlobal, 0);
    int Idx = 0;
    EncodeIECTime(ADT, ASummerTime, A.m_aData, Idx);
    if (Idx == 0) {
        return; // no calendar time: nothing sensible to send
    }
    A.m_wLength = static_cast<uint8_t>(Idx);
    QueueRequest(A);
}

void TIEC103Master::PollForEvents() {
    if (m_bPollPending) {
        return;
    }
    m_Thread->PollForData();
    m_bPollPending = true;
}

void TIEC103Master::ChangeSlaveId(int AAddress) {
    m_wAddress = static_cast<uint8_t>(AAddress);
    m_Thread->Reset();
    // The reset drops every queued and outstanding request without an outcome; their flags would
    // otherwise keep the GI, read and write actions disabled for as long as the relay answers.
    m_bReadPending = false;
    m_bReadCounter = 0;
    m_bWritePending = false;
    m_bGIPending = false;
    m_bPollPending = false;
}

// ---------------------------------------------------------------------------------------------
// Link frames in and out

void TIEC103Master::SendDLresponse(const TIEC103LLPDU& APDU) {
    // The frame carries this master's link address whatever the PDU holds.
    TIEC103LLPDU F = APDU;
    F.m_wAddress = m_wAddress;
    // On an unbalanced line the relay only speaks when asked: bytes still held when the next frame
    // goes out are what is left of an answer that broke off, and must not head the new answer.
    if (m_iMsgLen > 0) {
        const int Held = std::min(m_iMsgLen, ft12::MaxFrameLen);
        m_iMsgLen = 0;
        m_Detector.State = 0;
        m_PauseTimer.stop();
        CloseFrame(m_aMsg, Held);
    }
    TFrameBuffer Buf{};
    int Len = 0;
    EncodeIEC103LLRequest(Buf, Len, F);
    if (MainForm != nullptr && Len > 0) {
        MainForm->SendFrame(TProtoFrame::FromBytes(Buf.data(), static_cast<size_t>(Len)));
    }
}

void TIEC103Master::ProcessBytes(const QByteArray& ABytes) {
    for (const char C : ABytes) {
        ft12::FeedFramer(static_cast<uint8_t>(C), m_aMsg, m_iMsgLen, m_Detector, LinkAddrSize,
                         GetTickCount(),
                         [this](const TFrameBuffer& Msg, int Len) { CloseFrame(Msg, Len); });
    }
    if (m_iMsgLen > 0) {
        m_PauseTimer.start(static_cast<int>(ft12::InterBytePause) + 1);
    } else {
        m_PauseTimer.stop();
    }
}

void TIEC103Master::CloseFrame(const TFrameBuffer& AMsg, int ALen) {
    ProcessMessage(AMsg.data(), ALen);
    // Every closed buffer is logged as received, whether or not it decodes: also E5, a stray
    // byte, or a frame cut off by a pause.
    LogFrame(TProtoFrame::FromBytes(AMsg.data(), static_cast<size_t>(ALen)), fkSlaveResponse);
}

void TIEC103Master::ClosePausedFrame() {
    if (m_iMsgLen <= 0) {
        return;
    }
    const uint32_t Now = GetTickCount();
    if (!ft12::PauseElapsed(m_Detector, m_iMsgLen, Now)) {
        m_PauseTimer.start(static_cast<int>(ft12::InterBytePause - (Now - m_Detector.Stamp)) + 1);
        return;
    }
    const int Len = std::min(m_iMsgLen, ft12::MaxFrameLen);
    m_iMsgLen = 0;
    m_Detector.State = 0;
    CloseFrame(m_aMsg, Len);
}

void TIEC103Master::ProcessMessage(const uint8_t* AFrame, int ALen) {
    TIEC103LLPDU PDU;
    switch (DecodeIEC103LLResponse(AFrame, ALen, PDU)) {
    case llSingleChar:
        // E5 carries no address: on an unbalanced line only the polled relay answers.
        PDU.m_wAddress = m_wAddress;
        m_Thread->DLLFrameIn(PDU);
        break;
    case llFrame:
        if (PDU.m_wAddress == m_wAddress) {
            m_Thread->DLLFrameIn(PDU);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Outcomes

void TIEC103Master::UpdateOK(const TIEC103ALPDU& APDU) {
    SetStatus(QStringLiteral("OK"));
    const uint8_t TYP = APDU.m_wTYP;

    // The termination of the last interrogation sent (IEC 60870-5-103 clause 7.2.3: its scan
    // number is echoed). A termination without its element matches nothing.
    if (m_bGIPending && TYP == tyGITermination && APDU.m_wCOT == cotGITermination) {
        const std::optional<uint8_t> Scn = DecodeScanNumber(APDU);
        if (Scn && *Scn == static_cast<uint8_t>(m_bGI - 1)) {
            m_bGIPending = false;
            m_View->SetGIStatus(QStringLiteral("Done"));
        }
    }

    const bool Valued = TYP == tyTimeTagged || TYP == tyMeasurandsI || TYP == tyMeasurandsII;
    const bool SamePoint = APDU.m_wFUN == m_bReadFUN && APDU.m_wINF == m_bReadINF;
    if (m_bReadPending) {
        if (--m_bReadCounter <= 0) {
            m_View->SetReadValue(QStringLiteral("Point not found"));
            m_View->SetReadStatus(QStringLiteral("Done"));
            m_bReadPending = false;
            m_bReadCounter = 0;
        }
        if (Valued && SamePoint) {
            m_bReadPending = false;
            m_bReadCounter = 0;
            ParseForReadResponse(APDU);
        }
    } else if (m_bWritePending && TYP == tyTimeTagged && APDU.m_wFUN == m_bWriteFUN &&
               APDU.m_wINF == m_bWriteINF && DecodeCommandRII(APDU)) {
        // Only an answer with its whole element carries an RII to compare.
        m_bWritePending = false;
        ParseForWriteResponse(APDU);
    }

    const bool OwnStation = APDU.m_wCAA == m_wAddress;
    const bool Measurands = TYP == tyMeasurandsI || TYP == tyMeasurandsII;
    if (OwnStation && (TYP == tyTimeTagged || TYP == tyFaultValue || TYP == tyIdentification ||
                       TYP == tyTimeSync || (Measurands && m_View->LogMeasurements()))) {
        m_bPollPending = false;
        ParseForEvents(APDU);
    }
    if (OwnStation && Valued) {
        ParseForMeasurements(APDU);
    }
}

void TIEC103Master::UpdateNotOK(const TIEC103ALPDU&) {
    SetStatus(QStringLiteral("No response"));
    m_bPollPending = false;
    if (m_bReadPending) {
        m_bReadPending = false;
        m_bReadCounter = 0;
        m_View->SetReadStatus(QStringLiteral("No response"));
    }
    if (m_bGIPending) {
        m_bGIPending = false;
        m_View->SetGIStatus(QStringLiteral("No response"));
    }
    if (m_bWritePending) {
        m_View->SetWriteStatus(QStringLiteral("No response"));
        m_bWritePending = false;
    }
}

void TIEC103Master::PollUpdate() {
    m_bPollPending = false;
    SetStatus(QStringLiteral("OK"));
}

// ---------------------------------------------------------------------------------------------
// Texts

void TIEC103Master::ParseForEvents(const TIEC103ALPDU& APDU) {
    for (const std::string& Line : EventLines(APDU)) {
        m_View->AddEvent(Latin1(Line));
    }
}

void TIEC103Master::ParseForMeasurements(const TIEC103ALPDU& APDU) {
    for (const TGridRow& R : MeasurementRows(APDU)) {
        m_View->SetMeasurement(R.Row, Latin1(R.OV), Latin1(R.ER), Latin1(R.Value));
    }
}

void TIEC103Master::ParseForReadResponse(const TIEC103ALPDU& APDU) {
    if (const std::optional<std::string> Value = ReadValueText(APDU, m_View->ReadValueIndex())) {
        m_View->SetReadValue(Latin1(*Value));
    }
    m_View->SetReadStatus(QStringLiteral("Done"));
}

void TIEC103Master::ParseForWriteResponse(const TIEC103ALPDU& APDU) {
    const std::optional<uint8_t> Rii = DecodeCommandRII(APDU);
    if (!Rii || *Rii != static_cast<uint8_t>(m_bRII - 1)) {
        return;
    }
    switch (APDU.m_wCOT) {
    case cotCommandPositive:
        m_View->SetWriteStatus(QStringLiteral("Positive ACK"));
        break;
    case cotCommandNegative:
        m_View->SetWriteStatus(QStringLiteral("Negative ACK"));
        break;
    default:
        m_View->SetWriteStatus(QStringLiteral("Error"));
        break;
    }
}
