// For the FT1.2 codec-level fuzz targets: the input read as a row of buffers, each a two-byte
// length (taken modulo one more than the longest frame) and then that many bytes, the last one
// cut short by the end of the input. Each buffer goes to a decoder as one received frame, so the
// fuzzer can reach every length a decoder checks. How a stream is cut into frames is fuzzed
// where the program does it: the masters' own receive path has its targets beside these.
#pragma once

#include "protocols/ft12/FT12Unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ft12fuzz {

// Hands each buffer to OnPiece(const std::vector<uint8_t>&): a heap copy of exactly its bytes,
// so that a read past them is caught.
template <class FOnPiece> void ForEachPiece(const uint8_t* Data, size_t Size, FOnPiece&& OnPiece) {
    size_t At = 0;
    while (At + 2 <= Size) {
        const size_t Want = ((static_cast<size_t>(Data[At]) << 8) | Data[At + 1]) %
                            (static_cast<size_t>(ft12::MaxFrameLen) + 1);
        At += 2;
        const size_t N = std::min(Want, Size - At);
        const std::vector<uint8_t> Piece(Data + At, Data + At + N);
        OnPiece(Piece);
        At += N;
    }
}

} // namespace ft12fuzz
