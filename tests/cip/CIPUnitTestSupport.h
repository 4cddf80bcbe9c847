// Small helpers of the EtherNet/IP codec tests: hex text to bytes and back.
#pragma once

#include "core/Common.h"
#include "support/HexText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace ciptest {

using korbextest::Hex;
using korbextest::ToHex;

inline std::string FrameHex(const TProtoFrame& F) {
    return ToHex(std::span<const uint8_t>(F.m_aData, F.Size()));
}

// N zero bytes as hex text.
inline std::string Zeros(int N) {
    std::string S;
    for (int i = 0; i < N; ++i) {
        S += " 00";
    }
    return S;
}

} // namespace ciptest
