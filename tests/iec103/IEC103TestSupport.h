// Small helpers of the IEC 60870-5-103 tests: hex text to bytes and back, and received ASDUs built
// from their bytes.
#pragma once

#include "protocols/iec103/IEC103Unit.h"
#include "support/HexText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace iec103test {

using korbextest::Hex;
using korbextest::ToHex;

using Bytes = std::vector<uint8_t>;

// A received ASDU from its wire bytes, head included (at least six of them).
inline iec103::TIEC103ALPDU Asdu(const std::string& AHex) {
    const Bytes B = Hex(AHex);
    iec103::TIEC103ALPDU P;
    iec103::DecodeIEC103ALResponse(B.data(), static_cast<int>(B.size()), P);
    return P;
}

} // namespace iec103test
