// Bytes written as hexadecimal text in tests, and back: "05 64 0B" <-> {0x05, 0x64, 0x0B}.
// C++ standard library only, so that every test (the Qt-free ones cross-compiled for Windows
// too) can use it.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korbextest {

// Two hexadecimal digits a byte; blanks and line breaks between them are ignored, so a frame can
// be written in the groups that make it readable. A digit left over at the end is dropped.
inline std::vector<uint8_t> Hex(std::string_view AText) {
    std::vector<uint8_t> Out;
    int High = -1;
    for (const char C : AText) {
        if (std::isspace(static_cast<unsigned char>(C)) != 0) {
            continue;
        }
        const int Digit = std::isdigit(static_cast<unsigned char>(C)) != 0
                              ? C - '0'
                              : std::tolower(static_cast<unsigned char>(C)) - 'a' + 10;
        if (High < 0) {
            High = Digit;
        } else {
            Out.push_back(static_cast<uint8_t>(High << 4 | Digit));
            High = -1;
        }
    }
    return Out;
}

// "05 64 0B": upper-case digits, one blank between bytes.
inline std::string ToHex(std::span<const uint8_t> AData) {
    std::string Out;
    char Buf[4];
    for (size_t i = 0; i < AData.size(); ++i) {
        std::snprintf(Buf, sizeof Buf, i == 0 ? "%02X" : " %02X", AData[i]);
        Out += Buf;
    }
    return Out;
}

inline std::string ToHex(const uint8_t* AData, size_t ALen) {
    return ToHex(std::span<const uint8_t>(AData, ALen));
}

} // namespace korbextest
