#include "protocols/iec103/IEC103Session.h"

#include "protocols/iec103/IEC103Master.h"
#include "protocols/iec103/IEC103Panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

TIEC103Session::TIEC103Session(TSessionServices& AServices, TIEC103Panel& APanel,
                               const TSessionLink& ALink)
    : m_Panel(APanel),
      m_Master(std::make_unique<TIEC103Master>(
          AServices, static_cast<uint8_t>(APanel.IEC103LLSlaveAddressSE->value() & 0xFF), APanel,
          true,
          // A frame's time on the line counts on the serial line only.
          ALink.ConnType == connSerial ? ALink.BaudRate : 0)) {
    m_AddressChange = QObject::connect(APanel.IEC103LLSlaveAddressSE, &QSpinBox::valueChanged,
                                       [this](int AValue) { m_Master->ChangeSlaveId(AValue); });
}

TIEC103Session::~TIEC103Session() {
    QObject::disconnect(m_AddressChange);
}

void TIEC103Session::ProcessBytes(const QByteArray& AData, TRxPath) {
    m_Master->ProcessBytes(AData);
}

void TIEC103Session::FrameWritten(int ABytes) {
    m_Master->Written(ABytes);
}

bool TIEC103Session::ActionEnabled(TPanelAction AAction) const {
    switch (AAction) {
    case TPanelAction::Read:
    case TPanelAction::Write:
    case TPanelAction::GI:
        // One operation at a time: a read runs through an interrogation, and a command's answer
        // would be taken among the interrogation's ASDUs.
        return !m_Master->m_bReadPending && !m_Master->m_bWritePending && !m_Master->m_bGIPending;
    case TPanelAction::Timesync:
        return !TimeSyncCycleSeconds().has_value();
    default:
        return false;
    }
}

void TIEC103Session::RunAction(TPanelAction AAction) {
    switch (AAction) {
    case TPanelAction::Read:
        m_Master->ReadData(m_Panel.IEC103ReadFunSE->value(), m_Panel.IEC103ReadIndexSE->value());
        break;
    case TPanelAction::Write:
        m_Master->WriteData(m_Panel.IEC103WriteFunSE->value(), m_Panel.IEC103WriteIndexSE->value(),
                            m_Panel.IEC103WriteDataCB->currentIndex());
        break;
    case TPanelAction::GI:
        m_Master->GeneralInterrogation();
        break;
    case TPanelAction::Timesync:
        m_Master->TimeSync(m_Panel.TimeRow.Sync());
        break;
    default:
        break;
    }
}

void TIEC103Session::PollTick() {
    m_Master->PollForEvents();
}

std::optional<int> TIEC103Session::TimeSyncCycleSeconds() const {
    return m_Panel.TimeRow.CycleSeconds();
}

bool TIEC103Session::BeforeStop(TConnTypeId) {
    m_Master->Flush();
    return false;
}

std::unique_ptr<TProtocolSession>
MakeIEC103Session(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink) {
    return std::make_unique<TIEC103Session>(AServices, static_cast<TIEC103Panel&>(APanel), ALink);
}
