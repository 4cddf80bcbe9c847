#include "protocols/spa/SPASession.h"

#include "protocols/spa/SPAMaster.h"
#include "protocols/spa/SPAPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

namespace {

// From Go to Stop: the panel's values go to the SPA-bus master, which shows its results in the
// panel.
class TSPASession : public TProtocolSession {
public:
    TSPASession(TSessionServices& AServices, TSPAPanel& APanel, const TSessionLink& ALink)
        : m_Panel(APanel), m_Master(std::make_unique<TSPAMaster>(
                               AServices, APanel.SPASlaveSE->value(), APanel, true,
                               ALink.ConnType == connSerial ? ALink.BaudRate : 0)) {}

    void ProcessBytes(const QByteArray& AData, TRxPath) override { m_Master->ProcessBytes(AData); }

    bool ActionEnabled(TPanelAction AAction) const override {
        switch (AAction) {
        case TPanelAction::Read:
        case TPanelAction::Write:
            return !m_Master->m_bReadPending && !m_Master->m_bWritePending;
        case TPanelAction::Timesync:
            return !TimeSyncCycleSeconds().has_value();
        default:
            return false;
        }
    }

    void RunAction(TPanelAction AAction) override {
        switch (AAction) {
        case TPanelAction::Read:
            m_Master->ReadData(m_Panel.SPAReadChannelSE->value(),
                               m_Panel.SPAReadTypeCB->currentIndex(),
                               m_Panel.SPAReadIdxSE->value());
            break;
        case TPanelAction::Write:
            // In UTF-8, so that no character is changed on the way: the master refuses what the
            // line cannot carry.
            m_Master->WriteData(
                m_Panel.SPAWriteChannelSE->value(), m_Panel.SPAWriteTypeCB->currentIndex(),
                m_Panel.SPAWriteIdxSE->value(), m_Panel.SPAWriteDataE->text().toUtf8());
            break;
        case TPanelAction::Timesync:
            m_Master->TimeSync(m_Panel.TimeRow.Sync(), m_Panel.SPALongTCB->isChecked());
            break;
        default:
            break;
        }
    }

    void PollTick() override { m_Master->PollForEvents(); }

    std::optional<int> TimeSyncCycleSeconds() const override {
        return m_Panel.TimeRow.CycleSeconds();
    }

private:
    TSPAPanel& m_Panel;
    std::unique_ptr<TSPAMaster> m_Master;
};

} // namespace

std::unique_ptr<TProtocolSession>
MakeSPASession(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink) {
    return std::make_unique<TSPASession>(AServices, static_cast<TSPAPanel&>(APanel), ALink);
}
