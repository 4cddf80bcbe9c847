#include "protocols/spa/SPASession.h"

#include "protocols/common/PlainSession.h"

std::unique_ptr<TProtocolSession> MakeSPASession(TSessionServices&, TProtocolPanel&,
                                                 const TSessionLink&) {
    // Until the SPA-bus master is built, a session that sends nothing.
    return std::make_unique<TPlainSession>();
}
