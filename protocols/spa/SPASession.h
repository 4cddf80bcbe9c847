// A SPA-bus session from Go to Stop.
#pragma once

#include "protocols/common/ProtocolSession.h"

#include <memory>

class TProtocolPanel;

std::unique_ptr<TProtocolSession> MakeSPASession(TSessionServices& AServices,
                                                 TProtocolPanel& APanel, const TSessionLink& ALink);
