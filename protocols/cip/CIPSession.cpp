#include "protocols/cip/CIPSession.h"

#include "protocols/common/PlainSession.h"

std::unique_ptr<TProtocolSession> MakeCIPSession(TSessionServices&, TProtocolPanel&,
                                                 const TSessionLink&) {
    // Until the EtherNet/IP master is built, a session that sends nothing.
    return std::make_unique<TPlainSession>();
}
