#include "protocols/iec101/IEC101Session.h"

#include "protocols/common/PlainSession.h"

std::unique_ptr<TProtocolSession> MakeIEC101Session(TSessionServices&, TProtocolPanel&,
                                                    const TSessionLink&) {
    // Until the IEC 60870-5-101 master is built, a session that sends nothing.
    return std::make_unique<TPlainSession>();
}
