// An M-Bus session from Go to Stop: the master created from the panel's addresses and the line's
// rate, the initialisation of the chosen addressing mode (Go is refused, TSessionRefused, when a
// secondary mode has no valid secondary address), the panel's read and reset turned into
// its requests, the poll timer's REQ_UD2 and the read timer's REQ_UD1 while "Poll for data" is
// ticked, and the response timeout started when the window has written each frame.
#pragma once

#include "protocols/common/ProtocolSession.h"

#include <memory>

class TMBusMaster;
class TMBusPanel;
class TProtocolPanel;

class TMBusSession : public TProtocolSession {
public:
    TMBusSession(TSessionServices& AServices, TMBusPanel& APanel, const TSessionLink& ALink);
    ~TMBusSession() override;

    void ProcessBytes(const QByteArray& AData, TRxPath APath) override;
    bool ActionEnabled(TPanelAction AAction) const override;
    void RunAction(TPanelAction AAction) override;
    void FrameWritten(int ABytes) override;
    void PollTick() override;
    void ReadTick() override;
    bool ReadTimerOn() const override;

    TMBusMaster* Master() const { return m_Master.get(); }

private:
    TMBusPanel& m_Panel;
    std::unique_ptr<TMBusMaster> m_Master;
};

std::unique_ptr<TProtocolSession>
MakeMBusSession(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink);
