// The M-Bus link layer: packing of every frame type, the frame count bit, parsing with its
// length rules, which reply answers which request, and a frame's time on the line.
#include "MBusTestSupport.h"

#include <gtest/gtest.h>

using namespace MBusUnit;
using namespace MBusTest;

namespace {

// ---------------------------------------------------------------------------------------------
// Packing

struct PackCase {
    const char* Name;
    uint32_t Type;
    uint8_t C, A, CI;
    const char* UserData;
    const char* Want; // wire bytes, or "" for a refused frame
    int Result;
};

void PrintTo(const PackCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class PackTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackTest, WritesTheWireBytesWithLengthsAndChecksum) {
    const PackCase& P = GetParam();
    Tmbus_frame F;
    mbus_frame_new(P.Type, F);
    F.control = P.C;
    F.address = P.A;
    F.control_information = P.CI;
    const Bytes U = Hex(P.UserData);
    std::copy(U.begin(), U.end(), F.data.begin());
    F.data_size = static_cast<uint32_t>(U.size());
    TProtoFrame Out;
    const int R = mbus_frame_pack(F, Out);
    ASSERT_EQ(R, P.Result);
    if (R > 0) {
        Out.m_iLen = R;
        EXPECT_EQ(ToBytes(Out), Hex(P.Want));
    }
}

// EN 13757-2 clause 5: short frame 10 C A CS 16, control frame 68 03 03 68 C A CI CS 16, long
// frame 68 L L 68 C A CI data CS 16; CS is the sum from C to the last user data byte.
INSTANTIATE_TEST_SUITE_P(
    Frames, PackTest,
    ::testing::Values(
        PackCase{"Ack", MBUS_FRAME_TYPE_ACK, 0, 0, 0, "", "E5", 1},
        PackCase{"ReqUd2WithFcb", MBUS_FRAME_TYPE_SHORT, 0x7B, 1, 0, "", "10 7B 01 7C 16", 5},
        PackCase{"SndNkeBroadcast", MBUS_FRAME_TYPE_SHORT, 0x40, 0xFE, 0, "", "10 40 FE 3E 16", 5},
        PackCase{"ChecksumWraps", MBUS_FRAME_TYPE_SHORT, 0x7A, 0xFD, 0, "", "10 7A FD 77 16", 5},
        PackCase{"ApplicationReset", MBUS_FRAME_TYPE_CONTROL, 0x53, 5, 0x50, "",
                 "68 03 03 68 53 05 50 A8 16", 9},
        PackCase{"SetPrimaryAddress", MBUS_FRAME_TYPE_LONG, 0x73, 0xFE, 0x51, "01 7A 07",
                 "68 06 06 68 73 FE 51 01 7A 07 44 16", 12},
        PackCase{"SelectionAllWildcards", MBUS_FRAME_TYPE_LONG, 0x73, 0xFD, 0x52,
                 "00 00 00 00 FF FF FF FF", "68 0B 0B 68 73 FD 52 00 00 00 00 FF FF FF FF BE 16",
                 17},
        PackCase{"UnknownType", 7, 0x40, 1, 0, "", "", -3},
        PackCase{"NoType", MBUS_FRAME_TYPE_NONE, 0x40, 1, 0, "", "", -3}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(PackLimitsTest, LongestLongFramePacksAndOneMoreUserByteIsRefused) {
    Tmbus_frame F;
    mbus_frame_new(MBUS_FRAME_TYPE_LONG, F);
    F.control = 0x08;
    F.address = 1;
    F.control_information = 0x72;
    F.data_size = MBUS_MAX_USER_DATA;
    TProtoFrame Out;
    ASSERT_EQ(mbus_frame_pack(F, Out), MBUS_MAX_FRAME_LEN);
    EXPECT_EQ(Out.m_aData[1], 0xFF);
    EXPECT_EQ(Out.m_aData[2], 0xFF);
    // L is one byte: 253 user data bytes cannot be framed, and lie past the data array.
    F.data_size = MBUS_MAX_USER_DATA + 1;
    TProtoFrame Untouched;
    EXPECT_EQ(mbus_frame_pack(F, Untouched), -4);
    EXPECT_EQ(Untouched.m_aData[0], 0);
    F.data_size = 100000;
    EXPECT_EQ(mbus_frame_pack(F, Untouched), -4);
}

TEST(FrameCountBitTest, TogglesAfterEachUseAndStartsClear) {
    Tmbus_slave_data S;
    EXPECT_EQ(FCB(S), 0x00);
    EXPECT_EQ(FCB(S), 0x20);
    EXPECT_EQ(FCB(S), 0x00);
    // After a link reset the master sets the bit, so the next frame carries it.
    S.state_fcb = 1;
    EXPECT_EQ(FCB(S), 0x20);
    EXPECT_EQ(S.state_fcb, 0u);
}

// ---------------------------------------------------------------------------------------------
// Parsing

struct ParseCase {
    const char* Name;
    const char* Wire;
    int Result;
    uint32_t Type;
};

void PrintTo(const ParseCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ResultAndFrameType) {
    const ParseCase& P = GetParam();
    Tmbus_frame F;
    F.frame_type = 99; // a parse must clear what was there
    EXPECT_EQ(mbus_parse(F, Frame(Hex(P.Wire))), P.Result);
    EXPECT_EQ(F.frame_type, P.Type);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ParseTest,
    ::testing::Values(ParseCase{"Empty", "", -1, 0}, ParseCase{"Ack", "E5", 0, 1},
                      ParseCase{"AckWithTrailingBytes", "E5 10 40", 0, 1},
                      ParseCase{"ShortWhole", "10 7B 01 7C 16", 0, 2},
                      ParseCase{"ShortTwoMissing", "10 7B 01", 2, 0},
                      ParseCase{"ShortTooLong", "10 7B 01 7C 16 00", -2, 0},
                      ParseCase{"LongOneLengthByte", "68 0B", 1, 0},
                      ParseCase{"LongHeaderOnly", "68 0B 0B 68", 13, 0},
                      ParseCase{"LengthsDiffer", "68 04 05", -2, 0},
                      ParseCase{"LengthBelowThree", "68 02 02 68 00 16", -2, 0},
                      ParseCase{"LengthZero", "68 00 00 68 00 16", -2, 0},
                      ParseCase{"Control", "68 03 03 68 53 05 50 A8 16", 0, 3},
                      ParseCase{"Long", "68 06 06 68 73 FE 51 01 7A 07 44 16", 0, 4},
                      ParseCase{"UnknownStart", "A5", -4, 0}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(ParseFieldsTest, LongFrameFieldsAndUserData) {
    Tmbus_frame F;
    ASSERT_EQ(mbus_parse(F, Frame(Hex("68 06 06 68 73 FE 51 01 7A 07 44 16"))), 0);
    EXPECT_EQ(F.control, 0x73);
    EXPECT_EQ(F.address, 0xFE);
    EXPECT_EQ(F.control_information, 0x51);
    ASSERT_EQ(F.data_size, 3u);
    EXPECT_EQ(F.data[0], 0x01);
    EXPECT_EQ(F.data[2], 0x07);
    EXPECT_EQ(F.checksum, 0x44);
    EXPECT_EQ(F.stop, 0x16);
}

TEST(ParseFieldsTest, LongestFrameCarries252UserDataBytes) {
    Bytes U(MBUS_MAX_USER_DATA, 0xAB);
    const Bytes Wire = LongFrame(0x72, U);
    ASSERT_EQ(Wire.size(), 261u);
    Tmbus_frame F;
    ASSERT_EQ(mbus_parse(F, Frame(Wire)), 0);
    EXPECT_EQ(F.frame_type, MBUS_FRAME_TYPE_LONG);
    EXPECT_EQ(F.data_size, 252u);
    EXPECT_EQ(F.data[251], 0xAB);
}

TEST(ParseFieldsTest, PackedFramesParseBackToTheSameFields) {
    for (const char* U : {"", "01 7A 07", "0C 79 78 56 34 12"}) {
        Tmbus_frame F;
        mbus_frame_new(*U ? MBUS_FRAME_TYPE_LONG : MBUS_FRAME_TYPE_CONTROL, F);
        F.control = 0x53;
        F.address = 0xFE;
        F.control_information = 0x51;
        const Bytes UB = Hex(U);
        std::copy(UB.begin(), UB.end(), F.data.begin());
        F.data_size = static_cast<uint32_t>(UB.size());
        TProtoFrame Out;
        Out.m_iLen = mbus_frame_pack(F, Out);
        Tmbus_frame Back;
        ASSERT_EQ(mbus_parse(Back, Out), 0) << U;
        EXPECT_EQ(Back.frame_type, F.frame_type) << U;
        EXPECT_EQ(Back.checksum, F.checksum) << U;
        EXPECT_EQ(Back.data_size, F.data_size) << U;
        EXPECT_TRUE(std::equal(UB.begin(), UB.end(), Back.data.begin())) << U;
    }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Which reply answers which request

TEST(AnswersTest, RepliesAreBoundByKindAndAddress) {
    struct Case {
        const char* Request;
        const char* Reply;
        bool Answers;
    };
    const char* Rsp1 = "68 03 03 68 08 01 72 7B 16";   // RSP_UD from address 1, no data
    const char* Rsp2 = "68 03 03 68 08 02 72 7C 16";   // from address 2
    const char* RspAcd = "68 03 03 68 38 01 72 AB 16"; // ACD and DFC set
    for (const Case& C : {
             Case{"10 40 01 41 16", "E5", true},             // SND_NKE: ACK
             Case{"10 40 01 41 16", Rsp1, false},            // a late RSP_UD ends no link reset
             Case{"68 03 03 68 73 01 50 C4 16", "E5", true}, // SND_UD: ACK
             Case{"68 03 03 68 73 01 50 C4 16", Rsp1, true}, // data: the wrong kind, an answer
             Case{"10 7B 01 7C 16", Rsp1, true},             // REQ_UD2: RSP_UD
             Case{"10 7B 01 7C 16", RspAcd, true},
             Case{"10 7B 01 7C 16", "E5", true},  // the wrong kind, still the slave's answer
             Case{"10 7B 01 7C 16", Rsp2, false}, // another slave's data
             Case{"10 7B FD 78 16", Rsp2, true},  // the selected slave has its own address
             Case{"10 7B FE 79 16", Rsp2, true},
             Case{"10 7A 01 7B 16", "E5", true}, // REQ_UD1: ACK means no class 1 data
             Case{"10 5A 01 5B 16", Rsp1, true},
             Case{"10 7B 01 7C 16", "10 7B 01 7C 16", false}, // the master's own frame echoed
             Case{"10 7B 01 7C 16", "10 08 01 09 16", false}, // a short frame is no RSP_UD
             Case{"10 7B 01 7C 16", "68 03 03 68 53 01 72 C6 16", false}, // C is no RSP_UD
             Case{"10 7B 01 7C 16", "68 00 00 68 00 16", false},          // does not parse
         }) {
        EXPECT_EQ(mbus_answers(Frame(Hex(C.Request)), Frame(Hex(C.Reply))), C.Answers)
            << C.Request << " <- " << C.Reply;
    }
}

TEST(LineTimeTest, ElevenBitsACharacterRoundedUp) {
    EXPECT_EQ(mbus_line_time_ms(17, 300), 624u); // 187 bits at 300 baud: 623.3 ms
    EXPECT_EQ(mbus_line_time_ms(5, 2400), 23u);
    EXPECT_EQ(mbus_line_time_ms(261, 38400), 75u);
    EXPECT_EQ(mbus_line_time_ms(0, 9600), 0u);
    EXPECT_EQ(mbus_line_time_ms(1, 0), 37u); // an unknown rate counts as 300 baud
}

} // namespace
