// An IEC 60870-5-103 session from Go to Stop: the panel's values go to the IEC 60870-5-103
// master, which shows its results in the panel. A new slave address typed while connected changes
// the master's link address.
#pragma once

#include "protocols/common/ProtocolSession.h"

#include <QMetaObject>

#include <memory>

class TIEC103Master;
class TIEC103Panel;
class TProtocolPanel;

class TIEC103Session : public TProtocolSession {
public:
    TIEC103Session(TSessionServices& AServices, TIEC103Panel& APanel, const TSessionLink& ALink);
    ~TIEC103Session() override;

    void ProcessBytes(const QByteArray& AData, TRxPath APath) override;
    void FrameWritten(int ABytes) override;
    bool ActionEnabled(TPanelAction AAction) const override;
    void RunAction(TPanelAction AAction) override;
    void PollTick() override;
    std::optional<int> TimeSyncCycleSeconds() const override;
    // What the relay sent and the master has not yet closed reaches the traffic log.
    bool BeforeStop(TConnTypeId AConnType) override;

    TIEC103Master* Master() const { return m_Master.get(); }

private:
    TIEC103Panel& m_Panel;
    std::unique_ptr<TIEC103Master> m_Master;
    QMetaObject::Connection m_AddressChange;
};

std::unique_ptr<TProtocolSession>
MakeIEC103Session(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink);
