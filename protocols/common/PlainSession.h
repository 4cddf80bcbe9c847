// The session of a protocol whose master is not built yet: it sends nothing, drops what it
// receives and enables no action.
#pragma once

#include "protocols/common/ProtocolSession.h"

class TPlainSession : public TProtocolSession {
public:
    void ProcessBytes(const QByteArray&, TRxPath) override {}
    bool ActionEnabled(TPanelAction) const override { return false; }
    void RunAction(TPanelAction) override {}
};
