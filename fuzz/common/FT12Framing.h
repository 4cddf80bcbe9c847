// FT1.2 frames with a link address of one octet as IEC 60870-5-1 clause 6.2.4.2 and
// IEC 60870-5-2 clause 5.1 frame them, for the master fuzz targets of IEC 60870-5-101 and 103:
// the single character E5h; the fixed frame 10h C A CS 16h; the variable frame 68h L L 68h C A,
// the link user data, CS and 16h, where L (one octet) counts C, A and the user data and CS is
// the sum of the same octets modulo 256. The master of an unbalanced line receives only the
// secondary station's frames: bit 6 of C (PRM) is 0, and bit 7 is reserved (0).
#pragma once

#include "fuzz/common/MasterFuzz.h"

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>

namespace ft12fuzz {

inline bool Whole(std::span<const uint8_t> F) {
    if (F.size() == 1) {
        return F[0] == 0xE5;
    }
    const auto Sum = [](std::span<const uint8_t> ABytes) {
        return static_cast<uint8_t>(std::accumulate(ABytes.begin(), ABytes.end(), 0u));
    };
    if (F.size() == 5 && F[0] == 0x10) {
        return (F[1] & 0xC0) == 0 && F[3] == Sum(F.subspan(1, 2)) && F[4] == 0x16;
    }
    if (F.size() < 8 || F[0] != 0x68 || F[1] != F[2] || F[3] != 0x68 || F[1] < 2 ||
        F.size() != F[1] + size_t{6}) {
        return false;
    }
    return (F[4] & 0xC0) == 0 && F[F.size() - 2] == Sum(F.subspan(4, F[1])) &&
           F[F.size() - 1] == 0x16;
}

// The bytes can begin a frame: a start character, and in a variable frame the length again and
// the second start character where they come, and no more bytes than the length gives. The
// checksum and the stop character are judged when the frame is whole.
inline bool Prefix(std::span<const uint8_t> F) {
    if (F.empty()) {
        return false;
    }
    switch (F[0]) {
    case 0xE5:
        return F.size() == 1;
    case 0x10:
        return F.size() <= 5;
    case 0x68:
        return (F.size() < 3 || F[2] == F[1]) && (F.size() < 4 || F[3] == 0x68) &&
               (F.size() < 2 || F.size() <= F[1] + size_t{6});
    default:
        return false;
    }
}

// Noise never holds a start character.
inline uint8_t Quiet(uint8_t B) {
    return B == 0x68 || B == 0x10 || B == 0xE5 ? static_cast<uint8_t>(B ^ 1) : B;
}

inline TFuzzFraming Framing() {
    TFuzzFraming F;
    F.Whole = Whole;
    F.Quiet = Quiet;
    F.Prefix = Prefix;
    return F;
}

} // namespace ft12fuzz
