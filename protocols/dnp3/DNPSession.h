// A DNP3 session from Go to Stop: the master created from the panel's addresses, the panel's
// values turned into its requests.
#pragma once

#include "protocols/common/ProtocolSession.h"

#include <memory>

class TDNPMaster;
class TDNPPanel;
class TProtocolPanel;

class TDNPSession : public TProtocolSession {
public:
    // ALineBaud: the serial line's rate; 0 on a network link.
    TDNPSession(TSessionServices& AServices, TDNPPanel& APanel, int ALineBaud = 0);
    ~TDNPSession() override;

    void ProcessBytes(const QByteArray& AData, TRxPath APath) override;
    void FrameWritten(int ABytes) override;
    bool ActionEnabled(TPanelAction AAction) const override;
    void RunAction(TPanelAction AAction) override;
    void PollTick() override;
    std::optional<int> TimeSyncCycleSeconds() const override;
    bool BeforeStop(TConnTypeId AConnType) override;

    // A new address reaches the running master at once.
    void DNPSlaveSEChange();
    void DNPMasterSEChange();

    TDNPMaster* Master() const { return m_Master.get(); }

private:
    TDNPPanel& m_Panel;
    std::unique_ptr<TDNPMaster> m_Master;
    QMetaObject::Connection m_SlaveChange;
    QMetaObject::Connection m_MasterChange;
};

std::unique_ptr<TProtocolSession> MakeDNPSession(TSessionServices& AServices,
                                                 TProtocolPanel& APanel, const TSessionLink& ALink);
