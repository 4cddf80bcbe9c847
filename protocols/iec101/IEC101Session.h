// An IEC 60870-5-101 session from Go to Stop.
#pragma once

#include "protocols/common/ProtocolSession.h"

#include <memory>

class TProtocolPanel;

std::unique_ptr<TProtocolSession>
MakeIEC101Session(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink);
