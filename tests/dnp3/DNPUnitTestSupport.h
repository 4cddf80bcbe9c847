// Small helpers of the DNP3 codec tests: hex text to bytes and back, and buffers filled from them.
#pragma once

#include "protocols/dnp3/DNPUnit.h"
#include "support/HexText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dnp3test {

using korbextest::Hex;
using korbextest::ToHex;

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
