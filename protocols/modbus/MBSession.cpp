#include "protocols/modbus/MBSession.h"

#include "protocols/modbus/MBMaster.h"
#include "protocols/modbus/MBPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

TMBSession::TMBSession(TSessionServices& AServices, TMBPanel& APanel, const TSessionLink& ALink)
    : m_Panel(APanel),
      m_Master(std::make_unique<TMBMaster>(AServices, APanel,
                                           static_cast<uint8_t>(APanel.MBSlaveSE->value()),
                                           ALink.ConnType != connSerial, ALink.BaudRate)) {}

TMBSession::~TMBSession() = default;

void TMBSession::ProcessBytes(const QByteArray& AData, TRxPath) {
    m_Master->ProcessBytes(AData);
}

void TMBSession::FrameWritten(int ABytes) {
    m_Master->Written(ABytes);
}

bool TMBSession::ActionEnabled(TPanelAction AAction) const {
    const bool Idle = !m_Master->m_bReadPending && !m_Master->m_bWritePending;
    switch (AAction) {
    case TPanelAction::Read:
        // The read timer reads while "Cyclic read" is ticked.
        return Idle && !m_Panel.MBCyclicRDCB->isChecked();
    case TPanelAction::Write:
        return Idle;
    case TPanelAction::Timesync:
        return !TimeSyncCycleSeconds().has_value();
    default:
        return false;
    }
}

void TMBSession::RunAction(TPanelAction AAction) {
    switch (AAction) {
    case TPanelAction::Read:
        m_Master->ReadData(m_Panel.MBReadTypeCB->currentIndex(), m_Panel.MBReadIdxSE->value(),
                           m_Panel.MBReadCountSE->value());
        break;
    case TPanelAction::Write:
        m_Master->WriteData(m_Panel.MBWriteTypeCB->currentIndex(), m_Panel.MBWriteIdxSE->value(),
                            m_Panel.MBWriteDataSE->value());
        break;
    case TPanelAction::Timesync:
        m_Master->TimeSync(m_Panel.TimeRow.Sync());
        break;
    default:
        break;
    }
}

void TMBSession::PollTick() {
    m_Master->PollForEvents();
}

void TMBSession::ReadTick() {
    // A read still unanswered is not repeated: against a silent device the queue would
    // otherwise grow by one read per tick.
    if (m_Panel.MBCyclicRDCB->isChecked() && !m_Master->m_bReadPending) {
        RunAction(TPanelAction::Read);
    }
}

std::optional<int> TMBSession::TimeSyncCycleSeconds() const {
    return m_Panel.TimeRow.CycleSeconds();
}

std::unique_ptr<TProtocolSession> MakeMBSession(TSessionServices& AServices, TProtocolPanel& APanel,
                                                const TSessionLink& ALink) {
    return std::make_unique<TMBSession>(AServices, static_cast<TMBPanel&>(APanel), ALink);
}
