#include "protocols/mbus/MBusSession.h"

#include "protocols/common/PlainSession.h"

std::unique_ptr<TProtocolSession> MakeMBusSession(TSessionServices&, TProtocolPanel&,
                                                  const TSessionLink&) {
    // Until the M-Bus master is built, a session that sends nothing.
    return std::make_unique<TPlainSession>();
}
