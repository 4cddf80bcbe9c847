// For the FT1.2 codec-level fuzz targets: a byte stream cut into buffers by the FT1.2 framer,
// each framer result handled as the masters' frame assembler handles it (close before the byte,
// keep it, close after it). The masters' own receive path, assembler included, has its fuzz
// targets beside the protocols'.
#pragma once

#include "protocols/ft12/FT12Unit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ft12fuzz {

// Hands every buffer closed to OnClose(const std::vector<uint8_t>&), the bytes still held at the
// end included. PauseBefore(i): the line was silent long enough before byte i to close what is
// held (the assembler's pause cut).
template <class FPauseBefore, class FOnClose>
void Gather(const uint8_t* Data, size_t Size, int AddrSize, FPauseBefore&& PauseBefore,
            FOnClose&& OnClose) {
    std::vector<uint8_t> Msg;
    ft12::TDetector D;
    auto Close = [&] {
        if (!Msg.empty()) {
            // A heap copy of exactly the closed bytes, so that a read past them is caught.
            const std::vector<uint8_t> Copy(Msg.begin(), Msg.end());
            OnClose(Copy);
            Msg.clear();
        }
    };
    for (size_t i = 0; i < Size; ++i) {
        if (PauseBefore(i)) {
            Close();
        }
        const uint8_t B = Data[i];
        switch (ft12::EndOfFrame(B, static_cast<int>(Msg.size()), D, AddrSize)) {
        case ft12::drGoOn:
            Msg.push_back(B);
            break;
        case ft12::drComplete:
            Msg.push_back(B);
            Close();
            break;
        case ft12::drCutComplete:
            Close();
            Msg.push_back(B);
            Close();
            break;
        default: // drCut
            Close();
            Msg.push_back(B);
            break;
        }
    }
    Close();
}

} // namespace ft12fuzz
