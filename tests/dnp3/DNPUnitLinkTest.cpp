// DNP3 data link layer: CRC, frame encoder and decoder, the receive framer's results.
#include "protocols/dnp3/DNPUnit.h"

#include "dnp3/DNPUnitTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dnp3;
using dnp3test::Buffer;
using dnp3test::BufHex;
using dnp3test::Hex;
using dnp3test::ToHex;

namespace {

// ---------------------------------------------------------------------------------------------
// CRC

struct TCrcCase {
    const char* Source;
    std::string Bytes; // ASCII when Ascii, else hex
    bool Ascii;
    uint16_t Crc;
};

// Vectors from the CRC-16/DNP catalogue entry, another DNP3 stack's tests, the DNP3 quick
// reference and frames checked with an independent bit-by-bit CRC.
const TCrcCase CrcCases[] = {
    {"no bytes", "", true, 0xFFFF},
    {"catalogue check value", "123456789", true, 0xEA82},
    {"single byte 01 (table entry 1 is 0x365E)", "01", false, 0x365E ^ 0xFFFF},
    {"reset link states header", "05 64 05 C0 01 00 00 04", false, 0x21E9},
    {"unconfirmed data header", "05 64 0B C4 01 00 FF 00", false, 0xF17C},
    {"unconfirmed data block", "C0 C0 01 3C 01 06", false, 0x50FF},
    {"request link status header", "05 64 05 C9 01 00 FF 00", false, 0xFA2E},
    {"quick reference header", "05 64 0E C4 01 00 00 04", false, 0xA47D},
    {"quick reference block", "C0 C4 02 50 01 00 07 07 00", false, 0x1164},
    {"full 16-byte block", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", false, 0x10EC},
};

TEST(Crc, MatchesVectors) {
    for (const TCrcCase& C : CrcCases) {
        const std::vector<uint8_t> Bytes =
            C.Ascii ? std::vector<uint8_t>(C.Bytes.begin(), C.Bytes.end()) : Hex(C.Bytes);
        EXPECT_EQ(CalculateCRC(Bytes.data(), static_cast<int>(Bytes.size())), C.Crc) << C.Source;
        // The same bytes at an offset inside a frame buffer.
        TFrameBuffer Buf{};
        for (size_t i = 0; i < Bytes.size(); ++i) {
            Buf[7 + i] = Bytes[i];
        }
        EXPECT_EQ(CalculateCRC(Buf, 7, static_cast<int>(Bytes.size())), C.Crc) << C.Source;
    }
}

// CRC-16/DNP in its textbook form, independent of the table: polynomial 0x3D65 shifted in most
// significant bit first, with input and output reflected, initial value 0, output inverted.
uint16_t Reflect(uint32_t V, int Bits) {
    uint32_t R = 0;
    for (int i = 0; i < Bits; ++i) {
        R |= ((V >> i) & 1u) << (Bits - 1 - i);
    }
    return static_cast<uint16_t>(R);
}

uint16_t BitwiseCrc(const std::vector<uint8_t>& Bytes) {
    uint32_t Crc = 0;
    for (uint8_t B : Bytes) {
        Crc ^= static_cast<uint32_t>(Reflect(B, 8)) << 8;
        for (int Bit = 0; Bit < 8; ++Bit) {
            Crc = (Crc & 0x8000) != 0 ? ((Crc << 1) ^ 0x3D65) : (Crc << 1);
            Crc &= 0xFFFF;
        }
    }
    return static_cast<uint16_t>(Reflect(Crc, 16) ^ 0xFFFF);
}

TEST(Crc, AgreesWithTheBitwiseForm) {
    const std::string Check = "123456789";
    ASSERT_EQ(BitwiseCrc(std::vector<uint8_t>(Check.begin(), Check.end())), 0xEA82);
    // Every table entry, alone and behind another byte.
    for (int B = 0; B < 256; ++B) {
        for (const std::vector<uint8_t>& Bytes :
             {std::vector<uint8_t>{uint8_t(B)}, std::vector<uint8_t>{0xA5, uint8_t(B)}}) {
            EXPECT_EQ(CalculateCRC(Bytes.data(), static_cast<int>(Bytes.size())), BitwiseCrc(Bytes))
                << B;
        }
    }
    // Pseudo-random blocks of every length a frame uses.
    uint32_t Seed = 12345;
    for (int N = 0; N <= MaxLinkFrameLen; ++N) {
        TFrameBuffer Buf{};
        std::vector<uint8_t> Bytes;
        for (int i = 0; i < N; ++i) {
            Seed = Seed * 1103515245u + 12345u;
            Bytes.push_back(static_cast<uint8_t>(Seed >> 16));
            Buf[static_cast<size_t>(i)] = Bytes.back();
        }
        EXPECT_EQ(CalculateCRC(Buf, 0, N), BitwiseCrc(Bytes)) << N;
    }
}

TEST(CrcRange, EmptyOrNegativeCountIsFFFF) {
    TFrameBuffer Buf{};
    Buf.fill(0x5A);
    EXPECT_EQ(CalculateCRC(Buf, 0, 0), 0xFFFF);
    EXPECT_EQ(CalculateCRC(Buf, 10, -3), 0xFFFF);
}

TEST(CrcRange, RangeIsClippedToTheBuffer) {
    TFrameBuffer Buf{};
    Buf.fill(0x5A);
    const uint16_t Tail = CalculateCRC(Buf.data() + 290, 2);
    EXPECT_EQ(CalculateCRC(Buf, 290, 1000000), Tail);
    EXPECT_EQ(CalculateCRC(Buf, 5000, 10), 0xFFFF);
    EXPECT_EQ(CalculateCRC(Buf, -8, 10), CalculateCRC(Buf.data(), 2));
    EXPECT_EQ(CalculateCRC(Buf, 2147483000, 2147483000), 0xFFFF);
}

// ---------------------------------------------------------------------------------------------
// Frame length

TEST(FrameLength, FromLengthByte) {
    const struct {
        uint8_t Length;
        int Wire;
    } Cases[] = {{0, 10}, {4, 10}, {5, 10}, {6, 13}, {21, 28}, {22, 31}, {37, 46}, {255, 292}};
    for (const auto& C : Cases) {
        EXPECT_EQ(DNPFrameLength(C.Length), C.Wire) << int(C.Length);
    }
}

// ---------------------------------------------------------------------------------------------
// Encoder

TDnpLLPDU Pdu(bool Dir, bool Prm, uint8_t Function, uint16_t Dest, uint16_t Src,
              const std::vector<uint8_t>& Data = {}) {
    TDnpLLPDU P;
    P.m_bDIR = Dir;
    P.m_bPRM = Prm;
    P.m_bFunction = Function;
    P.m_wDestination = Dest;
    P.m_wSource = Src;
    for (size_t i = 0; i < Data.size(); ++i) {
        P.m_aData[i] = Data[i];
    }
    P.m_wLength = static_cast<uint16_t>(Data.size());
    return P;
}

std::string Encode(const TDnpLLPDU& P) {
    TFrameBuffer Buf{};
    int Len = -1;
    EncodeDNPLLResponse(Buf, Len, P);
    return BufHex(Buf, Len);
}

struct TWireCase {
    const char* Name;
    TDnpLLPDU Pdu;
    const char* Wire;
};

std::vector<TWireCase> WireCases() {
    std::vector<TWireCase> V;
    V.push_back({"unconfirmed user data, master 255 to 1",
                 Pdu(true, true, lfUnconfirmedUserData, 1, 255, Hex("C0 C0 01 3C 01 06")),
                 "05 64 0B C4 01 00 FF 00 7C F1 C0 C0 01 3C 01 06 FF 50"});
    V.push_back({"request link status", Pdu(true, true, lfRequestLinkStatus, 1, 255),
                 "05 64 05 C9 01 00 FF 00 2E FA"});
    V.push_back({"reset link states (another stack's vector)",
                 Pdu(true, true, lfResetLinkStates, 1, 1024), "05 64 05 C0 01 00 00 04 E9 21"});
    V.push_back({"quick reference unconfirmed data",
                 Pdu(true, true, lfUnconfirmedUserData, 1, 1024, Hex("C0 C4 02 50 01 00 07 07 00")),
                 "05 64 0E C4 01 00 00 04 7D A4 C0 C4 02 50 01 00 07 07 00 64 11"});
    std::vector<uint8_t> Twenty;
    for (int i = 0; i < 20; ++i) {
        Twenty.push_back(static_cast<uint8_t>(i));
    }
    V.push_back({"two blocks, outstation 1024 to 1", Pdu(false, true, 4, 1, 1024, Twenty),
                 "05 64 19 44 01 00 00 04 F6 63 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "
                 "EC 10 10 11 12 13 DD BB"});
    TDnpLLPDU Fcb = Pdu(false, true, lfConfirmedUserData, 1024, 1,
                        Hex("C0 C1 01 3C 02 06 3C 03 06 3C 04 06 3C 01 06 11 22"));
    Fcb.m_bFCB = true;
    Fcb.m_bFCV = true;
    V.push_back({"confirmed user data with FCB and FCV, block of 16 and 1", Fcb,
                 "05 64 16 73 00 04 01 00 F7 AA C0 C1 01 3C 02 06 3C 03 06 3C 04 06 3C 01 06 11 "
                 "C0 32 22 EC BA"});
    return V;
}

TEST(LinkEncode, KnownFrames) {
    for (const TWireCase& C : WireCases()) {
        EXPECT_EQ(Encode(C.Pdu), C.Wire) << C.Name;
    }
}

TEST(LinkEncode, ControlByte) {
    const struct {
        bool Dir, Prm, Fcb, Fcv;
        uint8_t Function;
        uint8_t Control;
    } Cases[] = {
        {true, true, false, false, 4, 0xC4},
        {true, true, true, true, 3, 0xF3},
        {true, true, false, true, 3, 0xD3},
        // An FCB without FCV is not written.
        {true, true, true, false, 2, 0xC2},
        // Secondary: the shared field is DFC, bit 4 only; FCV is ignored.
        {true, false, true, false, lfAck, 0x90},
        {false, false, true, true, lfLinkStatus, 0x1B},
        {false, false, false, true, lfNack, 0x01},
        // The function is four bits.
        {false, true, false, false, 0xF9, 0x49},
    };
    for (const auto& C : Cases) {
        TDnpLLPDU P = Pdu(C.Dir, C.Prm, C.Function, 1, 2);
        P.m_bFCB = C.Fcb;
        P.m_bFCV = C.Fcv;
        TFrameBuffer Buf{};
        int Len = 0;
        EncodeDNPLLResponse(Buf, Len, P);
        EXPECT_EQ(Buf[3], C.Control) << "function " << int(C.Function);
    }
}

TEST(LinkEncode, LengthAndBlocks) {
    const struct {
        int UserData;
        int Wire;
    } Cases[] = {{0, 10},
                 {1, 13},
                 {16, 28},
                 {17, 31},
                 {32, 46},
                 {249, 291},
                 {250, 292},
                 // More than a frame can carry is cut at 250 bytes.
                 {292, 292},
                 {65535, 292}};
    for (const auto& C : Cases) {
        TDnpLLPDU P = Pdu(true, true, 4, 1, 2);
        for (size_t i = 0; i < P.m_aData.size(); ++i) {
            P.m_aData[i] = static_cast<uint8_t>(i * 7);
        }
        P.m_wLength = static_cast<uint16_t>(C.UserData);
        TFrameBuffer Buf{};
        int Len = 0;
        EncodeDNPLLResponse(Buf, Len, P);
        EXPECT_EQ(Len, C.Wire) << C.UserData;
        EXPECT_EQ(Len, DNPFrameLength(Buf[2])) << C.UserData;
        // Whatever was written decodes to the same user data.
        TDnpLLPDU Back;
        ASSERT_EQ(DecodeDNPLLRequest(Buf, Len, Back), 0) << C.UserData;
        ASSERT_EQ(Back.m_wLength, std::min(C.UserData, MaxLinkUserData));
        for (int i = 0; i < Back.m_wLength; ++i) {
            ASSERT_EQ(Back.m_aData[i], P.m_aData[i]) << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Decoder

int Decode(const std::vector<uint8_t>& Bytes, TDnpLLPDU& P) {
    return DecodeDNPLLRequest(Buffer<TFrameBuffer>(Bytes), static_cast<int>(Bytes.size()), P);
}

TEST(LinkDecode, KnownFramesGiveTheirFields) {
    for (const TWireCase& C : WireCases()) {
        TDnpLLPDU P;
        ASSERT_EQ(Decode(Hex(C.Wire), P), 0) << C.Name;
        EXPECT_EQ(P.m_bDIR, C.Pdu.m_bDIR) << C.Name;
        EXPECT_EQ(P.m_bPRM, C.Pdu.m_bPRM) << C.Name;
        EXPECT_EQ(P.m_bFCB, C.Pdu.m_bFCB) << C.Name;
        EXPECT_EQ(P.m_bFCV, C.Pdu.m_bFCV) << C.Name;
        EXPECT_EQ(P.m_bFunction, C.Pdu.m_bFunction) << C.Name;
        EXPECT_EQ(P.m_wDestination, C.Pdu.m_wDestination) << C.Name;
        EXPECT_EQ(P.m_wSource, C.Pdu.m_wSource) << C.Name;
        EXPECT_EQ(BufHex(P.m_aData, P.m_wLength), BufHex(C.Pdu.m_aData, C.Pdu.m_wLength)) << C.Name;
    }
}

TEST(LinkDecode, SecondaryFrameSetsDfcAndLeavesFcv) {
    // ACK from outstation 1024 to master 1 with DFC set.
    TDnpLLPDU Ack = Pdu(false, false, lfAck, 1, 1024);
    Ack.m_bDFC = true;
    const std::vector<uint8_t> Wire = Hex(Encode(Ack));
    EXPECT_EQ(Wire[3], 0x10);

    TDnpLLPDU P;
    ASSERT_EQ(Decode(Wire, P), 0);
    EXPECT_FALSE(P.m_bPRM);
    EXPECT_TRUE(P.m_bDFC);
    EXPECT_FALSE(P.m_bFCV);
    EXPECT_EQ(P.m_wLength, 0);

    TDnpLLPDU Preset;
    Preset.m_bFCV = true;
    ASSERT_EQ(Decode(Wire, Preset), 0);
    EXPECT_TRUE(Preset.m_bFCV);
}

// A data block followed by its CRC.
std::vector<uint8_t> Block(const std::string& HexBytes) {
    std::vector<uint8_t> B = Hex(HexBytes);
    const uint16_t Crc = CalculateCRC(B.data(), static_cast<int>(B.size()));
    B.push_back(static_cast<uint8_t>(Crc & 0xFF));
    B.push_back(static_cast<uint8_t>(Crc >> 8));
    return B;
}

// Rewrites the header CRC so that a test reaches the checks behind it.
std::vector<uint8_t> FixHeaderCrc(std::vector<uint8_t> F) {
    const uint16_t Crc = CalculateCRC(F.data(), 8);
    F[8] = static_cast<uint8_t>(Crc & 0xFF);
    F[9] = static_cast<uint8_t>(Crc >> 8);
    return F;
}

TEST(LinkDecode, RefusesMalformedFrames) {
    // 6 user data bytes: 05 64 0B C4 01 00 FF 00 7C F1 C0 C0 01 3C 01 06 FF 50
    const std::vector<uint8_t> Good = Hex("05 64 0B C4 01 00 FF 00 7C F1 C0 C0 01 3C 01 06 FF 50");
    const std::vector<uint8_t> Empty = Hex("05 64 05 C9 01 00 FF 00 2E FA");
    auto Cut = [](std::vector<uint8_t> F, size_t N) {
        F.resize(N);
        return F;
    };
    auto Set = [](std::vector<uint8_t> F, size_t At, uint8_t V) {
        F[At] = V;
        return F;
    };
    auto Append = [](std::vector<uint8_t> F, const std::vector<uint8_t>& More) {
        F.insert(F.end(), More.begin(), More.end());
        return F;
    };
    // Each refused, with the reason the traffic log shows.
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Why;
    } Cases[] = {
        {"nothing", {}, "bad length"},
        {"nine bytes", Cut(Empty, 9), "bad length"},
        {"header CRC wrong", Set(Empty, 9, 0xFB), "bad header CRC"},
        {"start bytes wrong", FixHeaderCrc(Set(Empty, 1, 0x65)), "bad start bytes"},
        {"length byte 4", FixHeaderCrc(Set(Empty, 2, 4)), "bad length"},
        {"length byte 0", FixHeaderCrc(Set(Empty, 2, 0)), "bad length"},
        // The length byte says 6 user data bytes, but only 5 arrived (block CRC still sound).
        {"frame shorter than its length byte", Append(Cut(Good, 10), Block("C0 C0 01 3C 01")),
         "bad length"},
        // The length byte says no user data, but a sound block follows.
        {"frame longer than its length byte", Append(Empty, Block("C0 C0 01 3C 01 06")),
         "bad length"},
        {"length byte larger than the frame", FixHeaderCrc(Set(Good, 2, 0x20)), "bad length"},
        {"block CRC missing its high byte", Cut(Good, 17), "bad length"},
        {"block CRC wrong", Set(Good, 17, 0x51), "bad data CRC"},
        {"data byte wrong", Set(Good, 12, 0x02), "bad data CRC"},
        {"lone start bytes", Hex("05 64"), "bad length"},
    };
    for (const auto& C : Cases) {
        TDnpLLPDU P;
        EXPECT_EQ(Decode(C.Bytes, P), -1) << C.Name;
        TDnpLinkRefusal Why = dlrNone;
        TDnpLLPDU Q;
        EXPECT_EQ(DecodeDNPLLRequest(Buffer<TFrameBuffer>(C.Bytes),
                                     static_cast<int>(C.Bytes.size()), Q, &Why),
                  -1)
            << C.Name;
        EXPECT_STREQ(LinkRefusalText(Why), C.Why) << C.Name;
    }
    {
        TDnpLinkRefusal Why = dlrStart;
        TDnpLLPDU Q;
        EXPECT_EQ(
            DecodeDNPLLRequest(Buffer<TFrameBuffer>(Good), static_cast<int>(Good.size()), Q, &Why),
            0);
        EXPECT_EQ(Why, dlrNone);
        EXPECT_STREQ(LinkRefusalText(Why), "");
    }

    TDnpLLPDU P;
    EXPECT_EQ(DecodeDNPLLRequest(Buffer<TFrameBuffer>(Good), -1, P), -1);
    EXPECT_EQ(DecodeDNPLLRequest(Buffer<TFrameBuffer>(Good), MaxLinkFrameLen + 1, P), -1);
    EXPECT_EQ(DecodeDNPLLRequest(Buffer<TFrameBuffer>(Good), 1 << 30, P), -1);
}

TEST(LinkDecode, EveryCorruptedByteIsRefused) {
    TDnpLLPDU Src = Pdu(false, true, 4, 1, 1024);
    for (int i = 0; i < 40; ++i) {
        Src.m_aData[i] = static_cast<uint8_t>(0x30 + i);
    }
    Src.m_wLength = 40; // blocks of 16, 16 and 8
    TFrameBuffer Buf{};
    int Len = 0;
    EncodeDNPLLResponse(Buf, Len, Src);
    ASSERT_EQ(Len, 10 + 40 + 6);
    for (int At = 0; At < Len; ++At) {
        for (uint8_t Flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            TFrameBuffer Bad = Buf;
            Bad[At] ^= Flip;
            TDnpLLPDU P;
            EXPECT_EQ(DecodeDNPLLRequest(Bad, Len, P), -1) << "byte " << At;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Receive framer (the master's receive path over it is tested with the master)

TEST(EndOfFrame, ResultsByteByByte) {
    const auto Bytes = Hex("05 64 0B C4 01 00 FF 00 7C F1 C0 C0 01 3C 01 06 FF 50");
    int State = 0, ExpLen = 0;
    auto F = [&](uint8_t B, int Count) { return EndOfFrame(B, Count, State, ExpLen); };
    // 1 while the frame is under way, 2 on its last byte.
    for (size_t i = 0; i < Bytes.size(); ++i) {
        EXPECT_EQ(F(Bytes[i], static_cast<int>(i)), i + 1 == Bytes.size() ? 2 : 1) << i;
    }
    EXPECT_EQ(ExpLen, 18);
    // A stray byte with nothing under way is closed on its own.
    EXPECT_EQ(F(0x00, 0), 2);
    // A second start byte cuts the lone first one and begins the next frame.
    EXPECT_EQ(F(0x05, 0), 1);
    EXPECT_EQ(F(0x05, 1), 0);
    EXPECT_EQ(F(0x64, 1), 1);
    // A full buffer is cut whatever the state; a byte that begins no frame is then held alone
    // and cut by the next byte.
    EXPECT_EQ(F(0x00, MaxLinkFrameLen), 0);
    EXPECT_EQ(F(0x05, 1), 0);
    EXPECT_EQ(F(0x64, 1), 1);
}

} // namespace
