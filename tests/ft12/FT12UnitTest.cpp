// FT1.2 framing: frame building, the frame check with its reasons. The receive framer is tested
// through the masters that run it (FT12ReceiveTest.cpp).
#include "protocols/ft12/FT12Unit.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace ft12;

namespace {

using korbextest::Hex;
using korbextest::ToHex;

// ---------------------------------------------------------------------------------------------
// Building frames

struct TBuildCase {
    const char* Name;
    uint8_t Control;
    uint16_t Address;
    int AddrSize;
    const char* UserData; // hex; empty for a fixed frame
    const char* Frame;
};

const TBuildCase BuildCases[] = {
    {"reset of remote link", PrimaryControl(0, false, false), 1, 1, "", "10 40 01 41 16"},
    {"request status of link", PrimaryControl(9, false, false), 1, 1, "", "10 49 01 4A 16"},
    {"class 1 request, FCB FCV", PrimaryControl(10, true, true), 1, 1, "", "10 7A 01 7B 16"},
    {"class 2 request, FCB FCV", PrimaryControl(11, true, true), 1, 1, "", "10 7B 01 7C 16"},
    {"reset, 2-byte address", PrimaryControl(0, false, false), 0x0201, 2, "", "10 40 01 02 43 16"},
    {"class 1, 2-byte address, sum wraps", PrimaryControl(10, true, true), 0xFFFE, 2, "",
     "10 7A FE FF 77 16"},
    {"general interrogation", PrimaryControl(3, true, true), 1, 1, "64 01 06 01 00 00 14",
     "68 09 09 68 73 01 64 01 06 01 00 00 14 F4 16"},
    {"general interrogation, 2-byte address", PrimaryControl(3, true, true), 0x0301, 2,
     "64 01 06 01 00 00 14", "68 0A 0A 68 73 01 03 64 01 06 01 00 00 14 F7 16"},
    {"user data, FCB clear", PrimaryControl(3, false, true), 5, 1, "06 81 08 05 FF 00",
     "68 08 08 68 53 05 06 81 08 05 FF 00 EB 16"},
};

TEST(FT12Build, MatchesVectorsAndChecksBack) {
    for (const TBuildCase& C : BuildCases) {
        const std::vector<uint8_t> User = Hex(C.UserData);
        TFrameBuffer Buf{};
        const int Len = User.empty()
                            ? BuildFixedFrame(Buf, C.Control, C.Address, C.AddrSize)
                            : BuildVariableFrame(Buf, C.Control, C.Address, C.AddrSize, User.data(),
                                                 static_cast<int>(User.size()));
        ASSERT_GT(Len, 0) << C.Name;
        EXPECT_EQ(ToHex(Buf.data(), Len), C.Frame) << C.Name;

        TFrameInfo Info;
        ASSERT_EQ(CheckFrame(Buf.data(), Len, C.AddrSize, Info), feNone) << C.Name;
        EXPECT_EQ(Info.Kind, User.empty() ? fkFixed : fkVariable) << C.Name;
        EXPECT_EQ(Info.Control, C.Control) << C.Name;
        EXPECT_EQ(Info.Address, C.Address) << C.Name;
        ASSERT_EQ(Info.UserLen, static_cast<int>(User.size())) << C.Name;
        EXPECT_EQ(ToHex(Buf.data() + Info.UserOffset, Info.UserLen), C.UserData) << C.Name;
    }
}

TEST(FT12Build, RefusesWhatNoFrameCanCarry) {
    TFrameBuffer Buf{};
    std::vector<uint8_t> User(253, 0xAA);
    // L = 1 + 1 + 253 = 255 is the longest frame; one byte more cannot be told in L.
    EXPECT_EQ(BuildVariableFrame(Buf, 0x73, 1, 1, User.data(), 253), MaxFrameLen);
    TFrameInfo Info;
    EXPECT_EQ(CheckFrame(Buf.data(), MaxFrameLen, 1, Info), feNone);
    EXPECT_EQ(Info.UserLen, 253);
    EXPECT_EQ(BuildVariableFrame(Buf, 0x73, 1, 2, User.data(), 253), -1);
    User.push_back(0);
    EXPECT_EQ(BuildVariableFrame(Buf, 0x73, 1, 1, User.data(), 254), -1);
    EXPECT_EQ(BuildVariableFrame(Buf, 0x73, 1, 1, User.data(), -1), -1);
    for (int Size : {0, 3, -1}) {
        EXPECT_EQ(BuildFixedFrame(Buf, 0x40, 1, Size), -1) << Size;
        EXPECT_EQ(BuildVariableFrame(Buf, 0x73, 1, Size, User.data(), 1), -1) << Size;
    }
}

// ---------------------------------------------------------------------------------------------
// Checking received frames

struct TCheckCase {
    const char* Name;
    const char* Frame;
    int AddrSize;
    int Error;
    TFrameKind Kind;
    uint8_t Function;
    uint16_t Address;
    int UserLen;
};

const TCheckCase CheckCases[] = {
    {"acknowledgement", "10 00 05 05 16", 1, feNone, fkFixed, 0, 5, 0},
    {"status of link, DFC and ACD", "10 3B 01 3C 16", 1, feNone, fkFixed, 11, 1, 0},
    {"acknowledgement, 2-byte address", "10 00 34 12 46 16", 2, feNone, fkFixed, 0, 0x1234, 0},
    {"single character", "E5", 1, feNone, fkSingleChar, 0, 0, 0},
    {"single character, 2-byte address", "E5", 2, feNone, fkSingleChar, 0, 0, 0},
    {"user data", "68 09 09 68 08 01 64 01 07 01 00 00 14 8A 16", 1, feNone, fkVariable, 8, 1, 7},
    {"user data, 2-byte address", "68 0A 0A 68 08 01 00 64 01 07 01 00 00 14 8A 16", 2, feNone,
     fkVariable, 8, 1, 7},
    {"no user data after the address", "68 02 02 68 08 01 09 16", 1, feNone, fkVariable, 8, 1, 0},
    // Refused, each for its own reason.
    {"nothing", "", 1, feTooShort, fkNone, 0, 0, 0},
    {"stray byte", "16", 1, feStartByte, fkNone, 0, 0, 0},
    {"E5 with more after it", "E5 E5", 1, feStartByte, fkNone, 0, 0, 0},
    {"fixed frame cut short", "10 00 05 05", 1, feTooShort, fkNone, 0, 0, 0},
    {"fixed frame of the other address size", "10 00 05 05 16", 2, feTooShort, fkNone, 0, 0, 0},
    {"fixed frame too long", "10 00 05 00 05 16", 1, feFrameLength, fkNone, 0, 0, 0},
    {"fixed frame checksum", "10 00 05 06 16", 1, feChecksum, fkNone, 0, 0, 0},
    {"fixed frame end byte", "10 00 05 05 17", 1, feStopByte, fkFixed, 0, 5, 0},
    {"length bytes differ", "68 09 08 68 08 01 64 01 07 01 00 00 14 8A 16", 1, feLengthBytes,
     fkNone, 0, 0, 0},
    {"second start byte", "68 09 09 69 08 01 64 01 07 01 00 00 14 8A 16", 1, feSecondStart, fkNone,
     0, 0, 0},
    {"variable frame cut short", "68 09 09 68 08 01 64 01 07 01 00 00 14 8A", 1, feTooShort, fkNone,
     0, 0, 0},
    {"variable frame longer than L", "68 09 09 68 08 01 64 01 07 01 00 00 14 8A 16 16", 1,
     feFrameLength, fkNone, 0, 0, 0},
    {"L too small for the address", "68 02 02 68 08 01 09 16", 2, feFrameLength, fkNone, 0, 0, 0},
    {"L of zero", "68 00 00 68 00 16", 1, feFrameLength, fkNone, 0, 0, 0},
    {"variable frame checksum", "68 09 09 68 08 01 64 01 07 01 00 00 14 8B 16", 1, feChecksum,
     fkNone, 0, 0, 0},
    {"variable frame end byte", "68 09 09 68 08 01 64 01 07 01 00 00 14 8A 00", 1, feStopByte,
     fkVariable, 8, 1, 7},
    {"address size of 3", "10 00 05 05 16", 3, feAddressSize, fkNone, 0, 0, 0},
};

TEST(FT12Check, AcceptsSoundFramesAndSaysWhyOthersAreRefused) {
    for (const TCheckCase& C : CheckCases) {
        std::vector<uint8_t> Frame = Hex(C.Frame);
        Frame.reserve(Frame.size() + 1);
        TFrameInfo Info;
        Info.Kind = fkFixed; // left over from an earlier frame: must not survive
        Info.UserLen = 99;
        EXPECT_EQ(CheckFrame(Frame.data(), static_cast<int>(Frame.size()), C.AddrSize, Info),
                  C.Error)
            << C.Name;
        EXPECT_EQ(Info.Kind, C.Kind) << C.Name;
        EXPECT_EQ(Info.Function(), C.Function) << C.Name;
        EXPECT_EQ(Info.Address, C.Address) << C.Name;
        EXPECT_EQ(Info.UserLen, C.UserLen) << C.Name;
    }
}

TEST(FT12Check, ControlBitsOfASecondaryFrame) {
    TFrameInfo Info;
    const std::vector<uint8_t> Frame = Hex("10 3B 01 3C 16");
    ASSERT_EQ(CheckFrame(Frame.data(), 5, 1, Info), feNone);
    EXPECT_FALSE(Info.PRM());
    EXPECT_TRUE(Info.ACD());
    EXPECT_TRUE(Info.DFC());
    EXPECT_EQ(Info.Function(), 11);
}

TEST(FT12Check, ReasonTextsAreDistinct) {
    EXPECT_STREQ(FrameErrorText(feChecksum), "checksum");
    EXPECT_STREQ(FrameErrorText(feStopByte), "end byte");
    EXPECT_STREQ(FrameErrorText(feStartByte), "start byte");
    EXPECT_STREQ(FrameErrorText(feLengthBytes), "length bytes differ");
    EXPECT_STREQ(FrameErrorText(feSecondStart), "second start byte");
}

} // namespace
