// A Modbus session from Go to Stop: the master created from the slave address, the link kind and
// the baud rate; the panel's values turned into its requests; the cyclic read.
#pragma once

#include "protocols/common/ProtocolSession.h"

#include <memory>

class TMBMaster;
class TMBPanel;
class TProtocolPanel;

class TMBSession : public TProtocolSession {
public:
    TMBSession(TSessionServices& AServices, TMBPanel& APanel, const TSessionLink& ALink);
    ~TMBSession() override;

    void ProcessBytes(const QByteArray& AData, TRxPath APath) override;
    void FrameWritten(int ABytes) override;
    bool ActionEnabled(TPanelAction AAction) const override;
    void RunAction(TPanelAction AAction) override;
    void PollTick() override;
    void ReadTick() override;
    bool ReadTimerOn() const override { return true; }
    std::optional<int> TimeSyncCycleSeconds() const override;

    TMBMaster* Master() const { return m_Master.get(); }

private:
    TMBPanel& m_Panel;
    std::unique_ptr<TMBMaster> m_Master;
};

std::unique_ptr<TProtocolSession> MakeMBSession(TSessionServices& AServices, TProtocolPanel& APanel,
                                                const TSessionLink& ALink);
