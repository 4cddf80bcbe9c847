// The SPA-bus codec: request lines for every category form, the line checksum, reply decoding,
// the byte framer's grammar and pause rules, data fields, reply binding and the master's texts.
// Every checksum a test expects is computed here, apart from the codec.
#include "protocols/spa/SPAUnit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

using namespace SPAUnit;

namespace {

using Bytes = std::vector<uint8_t>;

// The XOR of the text's bytes as two upper-case hex digits, computed apart from the codec.
std::string Sum(const std::string& S) {
    const unsigned X = std::accumulate(S.begin(), S.end(), 0u, [](unsigned A, char C) {
        return A ^ static_cast<unsigned char>(C);
    });
    char Buf[3];
    std::snprintf(Buf, sizeof Buf, "%02X", X);
    return Buf;
}

// A request line: the text up to its last ":", then its checksum and CR.
std::string Request(const std::string& Body) {
    return Body + Sum(Body) + "\r";
}

// A reply line: LF, the text from "<" to its last ":", the checksum, CR LF.
std::string Reply(const std::string& Body) {
    return "\n" + Body + Sum(Body) + "\r\n";
}

Bytes B(const std::string& S) {
    return Bytes(S.begin(), S.end());
}

TSPAQuery Query(int Slave, char Function, char Type, int Channel, int Idx, std::string Value = "") {
    TSPAQuery Q;
    Q.m_iSlaveId = Slave;
    Q.m_cFunction = Function;
    Q.m_cType = Type;
    Q.m_iChannel = Channel;
    Q.m_iIdx = Idx;
    Q.m_sValue = std::move(Value);
    return Q;
}

std::string Encode(const TSPAQuery& Q) {
    uint8_t Buf[MaxQueryLen + 16];
    int Len = -1;
    EncodeSPAQuery(Buf, Len, Q);
    return std::string(reinterpret_cast<const char*>(Buf), static_cast<size_t>(std::max(Len, 0)));
}

// ---------------------------------------------------------------------------------------------
// Checksum

TEST(MakeChecksumTest, XorOfEveryByteInUpperCaseHex) {
    struct Case {
        std::string Text, Want;
    };
    const Case Cases[] = {
        {"", "00"},
        {">1RL:", "2B"},
        {">1RI21:", "2D"},
        {">1RB:", "25"},
        {">1W71V1:1:", "08"},
        {"<1D:1:", "78"},
        {"<1A:", "76"},
        {"<1N:6:", "75"},
        {std::string("\xC0\x0A", 2), "CA"}, // 8-bit bytes count as unsigned
        {">", "3E"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(MakeChecksum(C.Text), C.Want) << C.Text;
        EXPECT_EQ(MakeChecksum(C.Text), Sum(C.Text)) << C.Text;
    }
}

// ---------------------------------------------------------------------------------------------
// Request lines

TEST(EncodeSPAQueryTest, WorkedExamplesAsTheyGoOnTheLine) {
    EXPECT_EQ(Encode(Query(1, 'R', 'I', 0, 21)), ">1RI21:2D\r");
    EXPECT_EQ(Encode(Query(1, 'R', 'L', 0, 0)), ">1RL:2B\r");
    EXPECT_EQ(Encode(Query(1, 'R', 'B', 0, 0)), ">1RB:25\r");
    EXPECT_EQ(Encode(Query(1, 'W', 'V', 71, 1, "1")), ">1W71V1:1:08\r");
    EXPECT_EQ(Encode(Query(1, 'W', 'D', 0, 0, "14-12-25 14.30;45.678")),
              ">1WD:14-12-25 14.30;45.678:38\r");
    EXPECT_EQ(Encode(Query(1, 'W', 'T', 0, 0, "45.678")), ">1WT:45.678:1A\r");
}

struct EncodeCase {
    const char* Name;
    TSPAQuery Q;
    const char* Body; // the line up to its last ":"
};

void PrintTo(const EncodeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class EncodeFormsTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeFormsTest, DataPartByCategoryAndChannel) {
    EXPECT_EQ(Encode(GetParam().Q), Request(GetParam().Body));
}

INSTANTIATE_TEST_SUITE_P(
    Categories, EncodeFormsTest,
    ::testing::Values(
        // Channel and data number: the channel is left out when it is 0.
        EncodeCase{"InputChannel0", Query(1, 'R', 'I', 0, 21), ">1RI21:"},
        EncodeCase{"InputChannel5", Query(1, 'R', 'I', 5, 21), ">1R5I21:"},
        EncodeCase{"Output", Query(12, 'R', 'O', 999, 999999), ">12R999O999999:"},
        EncodeCase{"Variable", Query(1, 'R', 'V', 0, 150), ">1RV150:"},
        EncodeCase{"Setting", Query(999, 'R', 'S', 2, 3), ">999R2S3:"},
        EncodeCase{"Memory", Query(1, 'R', 'M', 10, 1), ">1R10M1:"},
        // Alarms: the channel only.
        EncodeCase{"AlarmsChannel0", Query(1, 'R', 'A', 0, 7), ">1RA:"},
        EncodeCase{"AlarmsChannel3", Query(1, 'R', 'A', 3, 7), ">1R3A:"},
        // The letter alone, whatever channel and number.
        EncodeCase{"Identification", Query(1, 'R', 'F', 4, 9), ">1RF:"},
        EncodeCase{"Time", Query(1, 'R', 'T', 4, 9), ">1RT:"},
        EncodeCase{"Date", Query(1, 'R', 'D', 0, 0), ">1RD:"},
        EncodeCase{"Conditions", Query(1, 'R', 'C', 1, 1), ">1RC:"},
        EncodeCase{"EventBuffer", Query(7, 'R', 'L', 0, 0), ">7RL:"},
        EncodeCase{"BackupBuffer", Query(7, 'R', 'B', 0, 0), ">7RB:"},
        // A letter outside the table goes out alone; no letter gives no data part.
        EncodeCase{"UnknownLetter", Query(1, 'R', 'E', 3, 4), ">1RE:"},
        EncodeCase{"NoLetter", Query(1, 'R', 0, 3, 4), ">1R:"},
        // Writes carry ":" and the value; an empty value still gets its ":".
        EncodeCase{"WriteVariable", Query(1, 'W', 'V', 71, 1, "1"), ">1W71V1:1:"},
        EncodeCase{"WriteSetting", Query(5, 'W', 'S', 1, 12, "0.25"), ">5W1S12:0.25:"},
        EncodeCase{"WriteOutputEmpty", Query(1, 'W', 'O', 0, 2, ""), ">1WO2::"},
        EncodeCase{"WriteConditions", Query(1, 'W', 'C', 0, 0, "1"), ">1WC:1:"},
        EncodeCase{"WriteEightBit", Query(1, 'W', 'I', 0, 1, "\xE4\xB5"), ">1WI1:\xE4\xB5:"},
        // A read ignores any value it carries.
        EncodeCase{"ReadIgnoresValue", Query(1, 'R', 'V', 0, 1, "junk"), ">1RV1:"}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(EncodeSPAQueryTest, AValueThatFillsTheFrameEncodesAndOneByteMoreIsRefused) {
    TSPAQuery Q = Query(999, 'W', 'V', 999, 999999);
    const int Max = MaxWriteValueLen(Q);
    // ">999W999V999999:" + value + ":" + two digits + CR
    EXPECT_EQ(Max, MaxQueryLen - 16 - 4);

    Q.m_sValue.assign(static_cast<size_t>(Max), '7');
    std::vector<uint8_t> Buf(MaxQueryLen + 10, 0xA5);
    int Len = -1;
    EncodeSPAQuery(Buf, Len, Q);
    ASSERT_EQ(Len, MaxQueryLen);
    EXPECT_EQ(std::string(Buf.begin(), Buf.begin() + Len),
              Request(">999W999V999999:" + Q.m_sValue + ":"));
    EXPECT_EQ(Buf[MaxQueryLen], 0xA5);

    Q.m_sValue += '7';
    std::fill(Buf.begin(), Buf.end(), 0xA5);
    Len = -1;
    EncodeSPAQuery(Buf, Len, Q);
    EXPECT_EQ(Len, 0);
    EXPECT_EQ(Buf[0], 0xA5); // nothing written
}

TEST(EncodeSPAQueryTest, ABufferTooSmallForTheLineGetsNothing) {
    uint8_t Buf[9];
    std::fill(std::begin(Buf), std::end(Buf), 0x5A);
    int Len = -1;
    EncodeSPAQuery(Buf, Len, Query(1, 'R', 'I', 0, 21)); // 10 bytes
    EXPECT_EQ(Len, 0);
    EXPECT_EQ(Buf[0], 0x5A);
}

// ---------------------------------------------------------------------------------------------
// Reply decoding

struct DecodeCase {
    const char* Name;
    std::string Line;
    int Result;
    int Slave = 0;
    char Function = 0;
    std::string Value = {};
    TSPARefusal Why = srNone;
};

void PrintTo(const DecodeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DecodeSPAResponseTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeSPAResponseTest, ResultAndFields) {
    const DecodeCase& C = GetParam();
    const Bytes L = B(C.Line);
    TSPAResponse R;
    R.m_bReady = true;
    TSPARefusal Why = srFunction;
    ASSERT_EQ(DecodeSPAResponse(L, static_cast<int>(L.size()), R, &Why), C.Result);
    EXPECT_EQ(Why, C.Why);
    EXPECT_TRUE(R.m_bReady); // the decoder leaves the slot flag alone
    if (C.Result == 0) {
        EXPECT_EQ(R.m_iSlaveId, C.Slave);
        EXPECT_EQ(R.m_cFunction, C.Function);
        EXPECT_EQ(R.m_sValue, C.Value);
    }
}

// A reply whose checksum digits (which must hold a letter) are written in lower case.
std::string LowerCaseSum(const std::string& Body) {
    std::string S = Sum(Body);
    EXPECT_NE(S.find_first_of("ABCDEF"), std::string::npos);
    for (char& C : S) {
        C = static_cast<char>(std::tolower(C));
    }
    return "\n" + Body + S + "\r\n";
}

// 256 bytes, the framer's limit: LF "<1D:" value ":" checksum CR LF.
const std::string LongValue(256 - 10, 'x');

INSTANTIATE_TEST_SUITE_P(
    Lines, DecodeSPAResponseTest,
    ::testing::Values(
        DecodeCase{"Data", "\n<1D:1:78\r\n", 0, 1, 'D', "1"},
        DecodeCase{"Acknowledge", "\n<1A:76\r\n", 0, 1, 'A', ""},
        DecodeCase{"NegativeAcknowledge", "\n<1N:6:75\r\n", 0, 1, 'N', "6"},
        DecodeCase{"DataOfThreeDigitSlave", Reply("<999D:12.5/0/1:"), 0, 999, 'D', "12.5/0/1"},
        DecodeCase{"EmptyData", Reply("<1D::"), 0, 1, 'D', ""},
        DecodeCase{"NegativeAcknowledgeWithoutCode", Reply("<1N::"), 0, 1, 'N', ""},
        // An acknowledge carries nothing, even when the slave put text in it.
        DecodeCase{"AcknowledgeWithText", Reply("<1A:zz:"), 0, 1, 'A', ""},
        DecodeCase{"Continuation", Reply("<1D:12/34&\r\n56:"), 0, 1, 'D', "12/34&\r\n56"},
        DecodeCase{"ValueHoldsColons", Reply("<1D:a:b:"), 0, 1, 'D', "a:b"},
        DecodeCase{"NonNumericSlave", Reply("<xD:1:"), 0, 0, 'D', "1"},
        DecodeCase{"NoSlaveDigits", Reply("<D:1:"), 0, 0, 'D', "1"},
        DecodeCase{"LineAtTheFramersLimit", Reply("<1D:" + LongValue + ":"), 0, 1, 'D', LongValue},
        // A ":" only after the checksum: the function stands before it, nothing is read past
        // the line.
        DecodeCase{"ColonOnlyAfterTheChecksum", "\n<1D12" + Sum("<1D12") + "D:", 0, 0, 'D', ""},
        DecodeCase{"EightBytes", "\n<1A:76\r", -1, 0, 0, {}, srLength},
        DecodeCase{"Empty", "", -1, 0, 0, {}, srLength},
        DecodeCase{"BadChecksum", "\n<1D:1:79\r\n", -1, 0, 0, {}, srChecksum},
        DecodeCase{"LowerCaseChecksum", LowerCaseSum("<1D:2:"), -1, 0, 0, {}, srChecksum},
        DecodeCase{"UnknownFunction", Reply("<1X:1:"), -1, 0, 0, {}, srFunction},
        DecodeCase{"NoColon", Reply("<1D12"), -1, 0, 0, {}, srNoColon},
        DecodeCase{"ColonFirst", ":<1D1" + Sum("<1D1") + "\r\n", -1, 0, 0, {}, srNoColon}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(DecodeSPAResponseBoundsTest, ACountOutsideTheBufferIsMalformed) {
    const Bytes L = B("\n<1D:1:78\r\n");
    TSPAResponse R;
    EXPECT_EQ(DecodeSPAResponse(L, 12, R), -1);
    EXPECT_EQ(DecodeSPAResponse(L, -1, R), -1);
    EXPECT_EQ(DecodeSPAResponse(std::span(L).first(10), 11, R), -1);
    EXPECT_EQ(DecodeSPAResponse(L, 11, R), 0);
}

// ---------------------------------------------------------------------------------------------
// Data fields, binding, texts

TEST(NextSPADataFieldTest, SplitsAtEachSlash) {
    struct Case {
        std::string In;
        std::vector<std::string> Fields; // taken until the text is empty
    };
    const Case Cases[] = {
        {"12/34", {"12", "34"}}, {"12", {"12"}}, {"12//34", {"12", "", "34"}},
        {"/x", {"", "x"}},       {"a/", {"a"}},  {"", {}},
    };
    for (const Case& C : Cases) {
        std::string T = C.In;
        std::vector<std::string> Got;
        while (!T.empty()) {
            Got.push_back(NextSPADataField(T));
        }
        EXPECT_EQ(Got, C.Fields) << C.In;
    }
    std::string Empty;
    EXPECT_EQ(NextSPADataField(Empty), "");
    EXPECT_EQ(Empty, "");
}

TEST(ReplyAnswersTest, BoundBySlaveAndByWhatTheRequestAsked) {
    struct Case {
        char Function;
        int ReplySlave;
        char ReplyFunction;
        bool Want;
    };
    const Case Cases[] = {
        {'R', 1, 'D', true},  {'R', 1, 'N', true},  {'R', 1, 'A', true},
        {'W', 1, 'A', true},  {'W', 1, 'N', true},  {'W', 1, 'D', false},
        {'R', 2, 'D', false}, {'W', 0, 'A', false}, {'R', 1, 'X', false},
    };
    for (const Case& C : Cases) {
        TSPAQuery Q = Query(1, C.Function, 'V', 0, 1);
        TSPAResponse R;
        R.m_iSlaveId = C.ReplySlave;
        R.m_cFunction = C.ReplyFunction;
        EXPECT_EQ(ReplyAnswers(Q, R), C.Want)
            << C.Function << " answered by " << C.ReplySlave << C.ReplyFunction;
    }
}

TEST(ConvertExceptionTest, EveryCodeAndWhatIsNotACode) {
    const std::pair<const char*, const char*> Cases[] = {
        {"0", "Checksum error"}, {"1", "Slave busy"},    {"2", "Overflow"},
        {"3", "Too complex"},    {"4", "Reserved"},      {"5", "Syntax error"},
        {"6", "No such data"},   {"7", "Not permitted"}, {"8", "Data not valid"},
        {"06", "No such data"},  {"9", "Undefined"},     {"", "Undefined"},
        {"x", "Undefined"},      {"-1", "Undefined"},    {"99999999999999", "Undefined"},
        {"6/7", "Undefined"},
    };
    for (const auto& [Code, Text] : Cases) {
        EXPECT_EQ(ConvertException(Code), Text) << Code;
    }
}

TEST(CategoryTest, ListItemsMapToLettersAndIndexesOutsideTheListToNothing) {
    EXPECT_EQ(std::string(SPAReadCategoryNames[0]), "Input (I)");
    EXPECT_EQ(std::string(SPAReadCategoryNames[9]), "Alarms (A)");
    EXPECT_EQ(std::string(SPAWriteCategoryNames[5]), "Time (T)");
    std::string Read, Write;
    for (int i = 0; i < ReadCategoryCount; ++i) {
        Read += ReadCategory(i);
        // The letter is the one the list item names.
        EXPECT_TRUE(std::string(SPAReadCategoryNames[static_cast<size_t>(i)])
                        .ends_with(std::string("(") + ReadCategory(i) + ")"))
            << i;
    }
    for (int i = 0; i < WriteCategoryCount; ++i) {
        Write += WriteCategory(i);
    }
    EXPECT_EQ(Read, "IOVSMFTDCA");
    EXPECT_EQ(Write, "IOVSMTDC");
    for (int Bad : {-1, -1000, ReadCategoryCount, 1 << 30}) {
        EXPECT_EQ(ReadCategory(Bad), 0) << Bad;
    }
    for (int Bad : {-1, WriteCategoryCount}) {
        EXPECT_EQ(WriteCategory(Bad), 0) << Bad;
    }
}

TEST(TimeSyncValueTest, LongAndShortFormatsPadEveryField) {
    const TDateTime T = EncodeDateTime(2014, 12, 25, 14, 30, 45, 678);
    EXPECT_EQ(TimeSyncValue(T, true), "14-12-25 14.30;45.678");
    EXPECT_EQ(TimeSyncValue(T, false), "45.678");
    const TDateTime U = EncodeDateTime(2007, 5, 4, 4, 5, 6, 7);
    EXPECT_EQ(TimeSyncValue(U, true), "07-05-04 04.05;06.007");
    EXPECT_EQ(TimeSyncValue(U, false), "06.007");
}

} // namespace
