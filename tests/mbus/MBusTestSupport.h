// Helpers of the M-Bus codec tests: hex strings to bytes and frames, and a long frame built
// around given user data with its lengths and checksum.
#pragma once

#include "protocols/mbus/MBusUnit.h"
#include "support/HexText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MBusTest {

using korbextest::Hex;
using korbextest::ToHex;

using Bytes = std::vector<uint8_t>;

inline TProtoFrame Frame(const Bytes& B) {
    return TProtoFrame::FromBytes(B.data(), B.size());
}

inline Bytes ToBytes(const TProtoFrame& F) {
    return Bytes(F.m_aData, F.m_aData + F.Size());
}

// A whole RSP_UD long frame (C 0x08, address 1) around the user data, lengths and checksum
// computed, so that a test reaches the decoder with exactly the data it means.
inline Bytes LongFrame(uint8_t CI, const Bytes& UserData, uint8_t C = 0x08, uint8_t A = 1) {
    const uint8_t L = static_cast<uint8_t>(UserData.size() + 3);
    Bytes B;
    B.reserve(UserData.size() + 9);
    for (uint8_t H : {uint8_t{0x68}, L, L, uint8_t{0x68}, C, A, CI}) {
        B.push_back(H);
    }
    uint8_t Sum = static_cast<uint8_t>(C + A + CI);
    for (uint8_t U : UserData) {
        B.push_back(U);
        Sum = static_cast<uint8_t>(Sum + U);
    }
    B.push_back(Sum);
    B.push_back(0x16);
    return B;
}

// Parses a received long frame and its user data, as the master does with every reply.
inline MBusUnit::Tmbus_frame_data Decode(const Bytes& Wire, MBusUnit::Tmbus_frame* Out = nullptr) {
    MBusUnit::Tmbus_frame F;
    MBusUnit::mbus_parse(F, Frame(Wire));
    MBusUnit::Tmbus_frame_data D;
    MBusUnit::mbus_frame_data_parse(F, D);
    if (Out != nullptr) {
        *Out = F;
    }
    return D;
}

} // namespace MBusTest
