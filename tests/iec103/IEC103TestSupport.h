// Small helpers of the IEC 60870-5-103 tests: hex text to bytes and back, and received ASDUs built
// from their bytes.
#pragma once

#include "protocols/iec103/IEC103Unit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace iec103test {

using Bytes = std::vector<uint8_t>;

// "68 09 09" -> {0x68, 0x09, 0x09}; blanks are ignored.
inline Bytes Hex(const std::string& AText) {
    Bytes Out;
    std::string Digits;
    for (char C : AText) {
        if (C != ' ') {
            Digits += C;
        }
    }
    for (size_t i = 0; i + 1 < Digits.size(); i += 2) {
        Out.push_back(static_cast<uint8_t>(std::strtoul(Digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return Out;
}

inline std::string ToHex(const uint8_t* AData, size_t ALen) {
    std::string Out;
    char Buf[4];
    for (size_t i = 0; i < ALen; ++i) {
        std::snprintf(Buf, sizeof Buf, i == 0 ? "%02X" : " %02X", AData[i]);
        Out += Buf;
    }
    return Out;
}

inline std::string ToHex(const Bytes& AData) {
    return ToHex(AData.data(), AData.size());
}

// A received ASDU from its wire bytes, head included (at least six of them).
inline iec103::TIEC103ALPDU Asdu(const std::string& AHex) {
    const Bytes B = Hex(AHex);
    iec103::TIEC103ALPDU P;
    iec103::DecodeIEC103ALResponse(B.data(), static_cast<int>(B.size()), P);
    return P;
}

} // namespace iec103test
