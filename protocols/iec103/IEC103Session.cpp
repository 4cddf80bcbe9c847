#include "protocols/iec103/IEC103Session.h"

#include "protocols/common/PlainSession.h"

std::unique_ptr<TProtocolSession> MakeIEC103Session(TSessionServices&, TProtocolPanel&,
                                                    const TSessionLink&) {
    // Until the IEC 60870-5-103 master is built, a session that sends nothing.
    return std::make_unique<TPlainSession>();
}
