#include "protocols/dnp3/DNPSession.h"

#include "protocols/dnp3/DNPMaster.h"
#include "protocols/dnp3/DNPPanel.h"

#include <QComboBox>
#include <QSpinBox>

TDNPSession::TDNPSession(TSessionServices& AServices, TDNPPanel& APanel, int ALineBaud)
    : m_Panel(APanel), m_Master(std::make_unique<TDNPMaster>(
                           AServices, APanel, static_cast<uint16_t>(APanel.DNPMasterSE->value()),
                           static_cast<uint16_t>(APanel.DNPSlaveSE->value()), true, ALineBaud)) {
    m_SlaveChange = QObject::connect(APanel.DNPSlaveSE, &QSpinBox::valueChanged,
                                     [this] { DNPSlaveSEChange(); });
    m_MasterChange = QObject::connect(APanel.DNPMasterSE, &QSpinBox::valueChanged,
                                      [this] { DNPMasterSEChange(); });
}

TDNPSession::~TDNPSession() {
    QObject::disconnect(m_SlaveChange);
    QObject::disconnect(m_MasterChange);
}

void TDNPSession::ProcessBytes(const QByteArray& AData, TRxPath) {
    m_Master->ProcessBytes(AData);
}

void TDNPSession::FrameWritten(int ABytes) {
    m_Master->Written(ABytes);
}

bool TDNPSession::ActionEnabled(TPanelAction AAction) const {
    const bool Idle = !m_Master->m_bReadPending && !m_Master->m_bWritePending;
    switch (AAction) {
    case TPanelAction::Read:
    case TPanelAction::Write:
    case TPanelAction::GI:
        return Idle;
    case TPanelAction::Timesync:
        return !TimeSyncCycleSeconds().has_value();
    default:
        return false;
    }
}

void TDNPSession::RunAction(TPanelAction AAction) {
    switch (AAction) {
    case TPanelAction::Read:
        m_Master->ReadData(m_Panel.DNPReadObjCB->currentIndex(), m_Panel.DNPReadIdxSE->value());
        break;
    case TPanelAction::Write:
        m_Master->WriteData(m_Panel.DNPWriteObjCB->currentIndex(), m_Panel.DNPWriteIdxSE->value(),
                            m_Panel.DNPWriteCmdCB->currentIndex(), m_Panel.DNPWriteDataSE->value());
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

bool TDNPSession::BeforeStop(TConnTypeId) {
    // Stop ends what is pending (also when the peer closed the link): no field keeps an earlier
    // outcome as if it were this request's.
    m_Master->EndPending(QStringLiteral("Stopped"));
    return false;
}

void TDNPSession::PollTick() {
    m_Master->PollForEvents();
}

std::optional<int> TDNPSession::TimeSyncCycleSeconds() const {
    return m_Panel.TimeRow.CycleSeconds();
}

void TDNPSession::DNPSlaveSEChange() {
    m_Master->ChangeSlaveId(m_Panel.DNPSlaveSE->value());
}

void TDNPSession::DNPMasterSEChange() {
    m_Master->ChangeMasterId(m_Panel.DNPMasterSE->value());
}

std::unique_ptr<TProtocolSession>
MakeDNPSession(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink) {
    return std::make_unique<TDNPSession>(AServices, static_cast<TDNPPanel&>(APanel),
                                         ALink.ConnType == connSerial ? ALink.BaudRate : 0);
}
