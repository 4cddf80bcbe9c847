// Small helpers of the EtherNet/IP codec tests: hex text to bytes and back.
#pragma once

#include "core/Common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace ciptest {

// "6F 00 18" -> {0x6F, 0x00, 0x18}; spaces are ignored.
inline std::vector<uint8_t> Hex(const std::string& Text) {
    std::vector<uint8_t> Out;
    std::string Digits;
    for (char C : Text) {
        if (C != ' ') {
            Digits += C;
        }
    }
    for (size_t i = 0; i + 1 < Digits.size(); i += 2) {
        Out.push_back(static_cast<uint8_t>(std::strtoul(Digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return Out;
}

inline std::string ToHex(std::span<const uint8_t> Data) {
    std::string Out;
    char Buf[4];
    for (size_t i = 0; i < Data.size(); ++i) {
        std::snprintf(Buf, sizeof Buf, i == 0 ? "%02X" : " %02X", Data[i]);
        Out += Buf;
    }
    return Out;
}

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
