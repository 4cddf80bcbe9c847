// An IEC 60870-5-103 session from Go to Stop.
#pragma once

#include "protocols/common/ProtocolSession.h"

#include <memory>

class TProtocolPanel;

std::unique_ptr<TProtocolSession>
MakeIEC103Session(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink);
