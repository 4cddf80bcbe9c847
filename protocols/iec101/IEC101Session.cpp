#include "protocols/iec101/IEC101Session.h"

#include "protocols/iec101/IEC101Master.h"
#include "protocols/iec101/IEC101Panel.h"

#include <QComboBox>
#include <QSpinBox>

namespace {

// From Go to Stop: the panel's values go to the IEC 60870-5-101 master, which shows its results
// in the panel. The five address and size fields are read here; the panel locks them until Stop,
// so the master works on one set of addresses for its whole life.
class TIEC101Session : public TProtocolSession {
public:
    TIEC101Session(TSessionServices& AServices, TIEC101Panel& APanel, const TSessionLink& ALink)
        : m_Panel(APanel),
          m_Master(std::make_unique<TIEC101Master>(
              AServices, APanel, APanel.IEC101LLSlaveAddressSE->value(),
              APanel.IEC101ALSlaveAddressSE->value(), APanel.IEC101LLsizeSE->value(),
              APanel.IEC101ALsizeSE->value(), APanel.IEC101IOAsizeSE->value(), true,
              // A frame's time on the line counts on the serial line only.
              ALink.ConnType == connSerial ? ALink.BaudRate : 0)) {}
    TIEC101Session(const TIEC101Session&) = delete;
    TIEC101Session& operator=(const TIEC101Session&) = delete;

    void ProcessBytes(const QByteArray& AData, TRxPath) override { m_Master->ProcessBytes(AData); }

    void FrameWritten(int ABytes) override { m_Master->Written(ABytes); }

    bool ActionEnabled(TPanelAction AAction) const override {
        switch (AAction) {
        case TPanelAction::Read:
        case TPanelAction::Write:
        case TPanelAction::GI:
        case TPanelAction::CI:
            // One operation of the panel at a time: an interrogation's data and a read's or a
            // command's reply would otherwise arrive interleaved.
            return !m_Master->m_bReadPending && !m_Master->m_bWritePending &&
                   !m_Master->m_bGIPending && !m_Master->m_bCIPending;
        case TPanelAction::Timesync:
            return !TimeSyncCycleSeconds().has_value();
        default:
            return false;
        }
    }

    void RunAction(TPanelAction AAction) override {
        switch (AAction) {
        case TPanelAction::Read:
            m_Master->ReadData(m_Panel.IEC101IndexToReadSE->value());
            break;
        case TPanelAction::Write:
            m_Master->WriteData(
                m_Panel.IEC101IndexToWriteSE->value(), m_Panel.IEC101CmdSBODCB->currentIndex(),
                m_Panel.IEC101CmdSDCB->currentIndex(), m_Panel.IEC101CmdValCB->currentIndex());
            break;
        case TPanelAction::GI:
            m_Master->GeneralInterrogation();
            break;
        case TPanelAction::CI:
            m_Master->CounterInterrogation();
            break;
        case TPanelAction::Timesync:
            // The PC's time (with the summer-time flag while daylight saving time is in force)
            // is read when the frame goes to the link; a time from the pickers goes without it.
            m_Master->TimeSync(m_Panel.TimeRow.Sync());
            break;
        default:
            break;
        }
    }

    void PollTick() override { m_Master->PollForEvents(); }

    std::optional<int> TimeSyncCycleSeconds() const override {
        return m_Panel.TimeRow.CycleSeconds();
    }

    bool BeforeStop(TConnTypeId) override {
        // Bytes the station sent last, not yet a whole frame, reach the traffic log while the
        // window is still connected.
        m_Master->Assembler().Flush();
        return false;
    }

private:
    TIEC101Panel& m_Panel;
    std::unique_ptr<TIEC101Master> m_Master;
};

} // namespace

std::unique_ptr<TProtocolSession>
MakeIEC101Session(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink) {
    return std::make_unique<TIEC101Session>(AServices, static_cast<TIEC101Panel&>(APanel), ALink);
}
