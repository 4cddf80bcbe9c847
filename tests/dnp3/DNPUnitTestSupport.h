// Small helpers of the DNP3 codec tests: hex text to bytes and back, and buffers filled from them.
#pragma once

#include "protocols/dnp3/DNPUnit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dnp3test {

// "05 64 0B" -> {0x05, 0x64, 0x0B}; spaces are ignored.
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

inline std::string ToHex(const uint8_t* Data, size_t Len) {
    std::string Out;
    char Buf[4];
    for (size_t i = 0; i < Len; ++i) {
        std::snprintf(Buf, sizeof Buf, i == 0 ? "%02X" : " %02X", Data[i]);
        Out += Buf;
    }
    return Out;
}

template <class TBuffer> std::string BufHex(const TBuffer& Buf, int Len) {
    return ToHex(Buf.data(), static_cast<size_t>(Len));
}

// A buffer of the given kind holding Bytes from its start (the rest zero); Bytes must fit.
template <class TBuffer> TBuffer Buffer(const std::vector<uint8_t>& Bytes) {
    TBuffer B{};
    for (size_t i = 0; i < Bytes.size() && i < B.size(); ++i) {
        B[i] = Bytes[i];
    }
    return B;
}

} // namespace dnp3test
