// The EtherNet/IP session from Go to Stop: creates the master from the panel's timeout and
// registers the session, maps the panel's Read, Write and IO actions and the poll and read
// timers to master calls, hands it TCP pieces and UDP datagrams, and unregisters at Stop.
#pragma once

#include "protocols/common/ProtocolSession.h"

#include <memory>

class TProtocolPanel;

std::unique_ptr<TProtocolSession> MakeCIPSession(TSessionServices& AServices,
                                                 TProtocolPanel& APanel, const TSessionLink& ALink);
