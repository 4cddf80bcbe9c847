#include "protocols/mbus/MBusMaster.h"

#include "protocols/common/MasterServices.h"
#include "protocols/calllog/MasterCallLog.h"

#include <QLineEdit>
#include <QListWidget>

using MasterCallLog::Record;

namespace {

int BaudFromTimeout(uint32_t ATimeout) {
    return ATimeout > 0 ? static_cast<int>(330000 / ATimeout) : 300;
}

void SetResult(const char* AName, const std::string& AText) {
    if (auto* E = MainControl<QLineEdit>(AName)) {
        E->setText(QString::fromStdString(AText));
    }
}

} // namespace

TMBusMaster::TMBusMaster(uint8_t AAddress, uint32_t ASecAddress, uint32_t ATimeout, int ABaudRate,
                         bool AStartThread)
    : TMBusMasterCore(static_cast<TMBusMasterSink&>(*this), AAddress, ASecAddress),
      m_Thread(std::make_unique<TMBusDeviceThread>(
          *this, ATimeout, ABaudRate > 0 ? ABaudRate : BaudFromTimeout(ATimeout))) {
    Record("TMBusMaster.Create", int{AAddress}, ASecAddress, ATimeout);
    if (AStartThread) {
        m_Thread->Start();
    }
}

TMBusMaster::~TMBusMaster() {
    Record("TMBusMaster.Destroy");
    m_Thread->Terminate();
    if (m_Thread->Started()) {
        m_Thread->WaitFor();
    }
}

void TMBusMaster::SlaveInit(bool ASetAddress) {
    Record("TMBusMaster.SlaveInit", ASetAddress);
    TMBusMasterCore::SlaveInit(ASetAddress);
}

void TMBusMaster::ReadData(int AFunc, int AStorage, int ATariff, int AUnit, int AVIF, int AVIFE) {
    Record("TMBusMaster.ReadData", AFunc, AStorage, ATariff, AUnit, AVIF, AVIFE);
    TMBusMasterCore::ReadData(AFunc, AStorage, ATariff, AUnit, AVIF, AVIFE);
}

void TMBusMaster::WriteData() {
    Record("TMBusMaster.WriteData");
    TMBusMasterCore::WriteData();
}

void TMBusMaster::PollForEvents(bool ATimer) {
    Record("TMBusMaster.PollForEvents", ATimer);
    TMBusMasterCore::PollForEvents(ATimer);
}

void TMBusMaster::ReadState() {
    Record("TMBusMaster.ReadState");
    TMBusMasterCore::ReadState();
}

void TMBusMaster::Send_REQ_UD1(bool APoll) {
    Record("TMBusMaster.Send_REQ_UD1", APoll);
    TMBusMasterCore::Send_REQ_UD1(APoll);
}

void TMBusMaster::ProcessBytes(const QByteArray& ABytes) {
    if (ABytes.isEmpty()) {
        return;
    }
    // Bytes of a reply still arriving keep it from timing out.
    m_Thread->Rx();
    const auto* P = reinterpret_cast<const uint8_t*>(ABytes.constData());
    m_Framer.Feed(
        std::span(P, static_cast<size_t>(ABytes.size())),
        [this](const TProtoFrame& APiece, bool AComplete) { Gathered(APiece, AComplete); });
}

void TMBusMaster::Gathered(const TProtoFrame& APiece, bool AComplete) {
    if (AComplete) {
        m_Thread->RxFrameIn(APiece);
    }
    // Cut pieces are logged as received too, without being decoded.
    LogFrame(APiece, fkSlaveResponse);
}

void TMBusMaster::SendQuery(const TProtoFrame& AFrame) {
    m_Framer.Flush(
        [this](const TProtoFrame& APiece, bool AComplete) { Gathered(APiece, AComplete); });
    if (MainForm != nullptr) {
        MainForm->SendFrame(AFrame);
    }
}

void TMBusMaster::UpdateOK(const TProtoFrame& AFrame, bool AAnswer) {
    TMBusMasterCore::UpdateOK(AFrame, AAnswer);
}

void TMBusMaster::UpdateNotOK(const TProtoFrame&) {
    TMBusMasterCore::UpdateNotOK();
}

void TMBusMaster::QueueFrame(const TProtoFrame& AFrame) {
    m_Thread->TxFrameIn(AFrame);
}

void TMBusMaster::ConStatus(const std::string& AText) {
    if (MainForm != nullptr) {
        MainForm->SetConStatus(QString::fromStdString(AText));
    }
}

void TMBusMaster::ReadResult(const std::string& AText) {
    SetResult("MBusReadValEdit", AText);
}

void TMBusMaster::WriteResult(const std::string& AText) {
    SetResult("MBusWriteStatusEdit", AText);
}

void TMBusMaster::EventLine(const std::string& AText, bool AWithTime) {
    if (MainForm == nullptr) {
        return;
    }
    const std::string Line = AWithTime ? FormatDateTime("hh:nn:ss", Now()) + ": " + AText : AText;
    MainForm->AddEvent(MainControl<QListWidget>("MBusEvtsListBox"), QString::fromStdString(Line));
}
