// The Modbus codec: CRC, request encoding, response decoding, RTU and MBAP wrapping, and the
// byte framer's pause and header rules.
#include "protocols/modbus/MBUnit.h"

#include "support/HexText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MBUnit;

namespace {

using korbextest::Hex;
using korbextest::ToHex;

using Bytes = std::vector<uint8_t>;

// Appends the RTU CRC, so that a test reaches the checks behind it.
Bytes WithCRC(Bytes B) {
    const uint16_t C = CalculateCRC(B, static_cast<int>(B.size()));
    B.push_back(static_cast<uint8_t>(C >> 8));
    B.push_back(static_cast<uint8_t>(C & 0xFF));
    return B;
}

// ---------------------------------------------------------------------------------------------
// CRC

struct CRCCase {
    const char* Name;
    const char* Hex;
    uint16_t Want;
};

void PrintTo(const CRCCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class CRCTest : public ::testing::TestWithParam<CRCCase> {};

// Vectors from the Modbus serial line guide's examples, the CRC catalogue's check value and
// pymodbus' computeCRC, which returns the same byte order.
TEST_P(CRCTest, MatchesIndependentVectors) {
    const Bytes B = Hex(GetParam().Hex);
    EXPECT_EQ(CalculateCRC(B, static_cast<int>(B.size())), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, CRCTest,
    ::testing::Values(CRCCase{"Empty", "", 0xFFFF},
                      CRCCase{"CheckValue123456789", "313233343536373839", 0x374B},
                      CRCCase{"ReadOneHR", "01 03 00 00 00 01", 0x840A},
                      CRCCase{"ReadTenHR", "01 03 00 00 00 0A", 0xC5CD},
                      CRCCase{"GuideExampleSlave17", "11 03 00 6B 00 03", 0x7687},
                      CRCCase{"GuideCoilsSlave17", "11 01 00 13 00 25", 0x0E84},
                      CRCCase{"ClockWrite", "01 10 09 C7 00 04 08 00 2D 1E 0E 19 0C 07 DE",
                              0x8F73}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(CRCBoundsTest, CountIsClampedToTheBufferAndNonPositiveCountsGiveTheInitialValue) {
    const Bytes B = Hex("01 03 00 00 00 01");
    EXPECT_EQ(CalculateCRC(B, 0), 0xFFFF);
    EXPECT_EQ(CalculateCRC(B, -5), 0xFFFF);
    EXPECT_EQ(CalculateCRC(B, 1000), 0x840A);
}

// ---------------------------------------------------------------------------------------------
// Request encoding

TMBQuery Query(uint8_t Slave, uint8_t Function, uint16_t W1, uint16_t W2) {
    TMBQuery Q;
    Q.m_bSlaveId = Slave;
    Q.m_bFunction = Function;
    Q.m_wStartAddr = W1;
    Q.m_wQuantity = W2;
    return Q;
}

TEST(EncodeMBQueryTest, WordFunctionsGiveSixBytesBigEndian) {
    for (uint8_t F : {1, 2, 3, 4, 5, 6, 8}) {
        uint8_t Buf[300] = {};
        int Len = -1;
        EncodeMBQuery(Buf, Len, Query(0x11, F, 0x07D6, 0xABCD));
        ASSERT_EQ(Len, 6) << int(F);
        EXPECT_EQ(Bytes(Buf, Buf + 6), (Bytes{0x11, F, 0x07, 0xD6, 0xAB, 0xCD})) << int(F);
    }
}

TEST(EncodeMBQueryTest, WriteMultipleAppendsByteCountAndData) {
    TMBQuery Q = Query(1, 16, 2503, 4);
    Q.m_bByteCount = 8;
    const Bytes Data = Hex("00 2D 1E 0E 19 0C 07 DE");
    std::copy(Data.begin(), Data.end(), Q.m_aData.begin());
    uint8_t Buf[300] = {};
    int Len = 0;
    EncodeMBQuery(Buf, Len, Q);
    ASSERT_EQ(Len, 15);
    EXPECT_EQ(Bytes(Buf, Buf + Len), Hex("01 10 09 C7 00 04 08 00 2D 1E 0E 19 0C 07 DE"));
}

TEST(EncodeMBQueryTest, ByteCountAboveTheDataBufferIsClampedToIt) {
    TMBQuery Q = Query(1, 15, 0, 2000);
    Q.m_bByteCount = 255;
    Q.m_aData.fill(0xA5);
    uint8_t Buf[400];
    std::fill(std::begin(Buf), std::end(Buf), 0x5A);
    int Len = 0;
    EncodeMBQuery(Buf, Len, Q);
    EXPECT_EQ(Len, 7 + DataBufferSize);
    EXPECT_EQ(Buf[6], DataBufferSize);
    EXPECT_EQ(Buf[7 + DataBufferSize - 1], 0xA5);
    EXPECT_EQ(Buf[7 + DataBufferSize], 0x5A); // nothing written past the data
}

TEST(EncodeMBQueryTest, UnknownFunctionGivesADefinedLengthOfTwo) {
    uint8_t Buf[16] = {};
    int Len = 12345;
    EncodeMBQuery(Buf, Len, Query(1, 7, 0x1234, 0x5678));
    EXPECT_EQ(Len, 2);
    EXPECT_EQ(Bytes(Buf, Buf + 3), (Bytes{1, 7, 0}));
}

TEST(EncodeMBQueryTest, BufferTooSmallGetsNothing) {
    uint8_t Buf[5] = {9, 9, 9, 9, 9};
    int Len = 77;
    EncodeMBQuery(Buf, Len, Query(1, 3, 1, 1));
    EXPECT_EQ(Len, 0);
    EXPECT_EQ(Buf[0], 9);
}

// ---------------------------------------------------------------------------------------------
// Response decoding

struct DecodeCase {
    const char* Name;
    const char* Hex;
    int Result;
};

void PrintTo(const DecodeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DecodeMBResponseTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeMBResponseTest, Result) {
    const Bytes B = Hex(GetParam().Hex);
    TMBResponse R;
    EXPECT_EQ(DecodeMBResponse(B, static_cast<int>(B.size()), R), GetParam().Result);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeMBResponseTest,
    ::testing::Values(DecodeCase{"TwoBytes", "01 03", -1},
                      DecodeCase{"ByteCountZero", "01 03 00", -1},
                      DecodeCase{"ByteCount254", "01 01 FE 00", -1},
                      DecodeCase{"OddCountForRegisters", "01 03 03 00 01 02", -1},
                      DecodeCase{"OddCountForInputRegisters", "01 04 03 00 01 02", -1},
                      DecodeCase{"OddCountForCoilsIsFine", "01 01 03 00 01 02", 0},
                      DecodeCase{"CountLargerThanBytesPresent", "01 03 04 00 01 02", -1},
                      DecodeCase{"RegistersExact", "01 03 04 00 01 FF FF", 0},
                      DecodeCase{"ExtraBytesAfterData", "01 02 01 05 AA", 0},
                      DecodeCase{"EchoTooShort", "01 05 09 CB FF", -1},
                      DecodeCase{"EchoOfWriteCoil", "01 05 09 CB FF 00", 0},
                      DecodeCase{"EchoOfWriteMultiple", "01 10 09 C7 00 04", 0},
                      DecodeCase{"Exception", "01 83 02", 0},
                      DecodeCase{"UnknownFunction7", "01 07 12", 0},
                      DecodeCase{"FunctionZero", "01 00 00", 0}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(DecodeMBResponseFieldsTest, ReadDataEchoWordsAndExceptionCode) {
    TMBResponse R;
    Bytes B = Hex("05 03 04 00 01 FF FF");
    ASSERT_EQ(DecodeMBResponse(B, 7, R), 0);
    EXPECT_EQ(R.m_bSlaveId, 5);
    EXPECT_EQ(R.m_bFunction, 3);
    EXPECT_EQ(R.m_bByteCount, 4);
    EXPECT_EQ(Bytes(R.m_aData.begin(), R.m_aData.begin() + 4), Hex("00 01 FF FF"));

    B = Hex("01 06 09 CB 12 34");
    ASSERT_EQ(DecodeMBResponse(B, 6, R), 0);
    EXPECT_EQ(R.m_wAddress, 0x09CB);
    EXPECT_EQ(R.m_wValue, 0x1234);
    EXPECT_EQ(R.m_wWriteStartAddress, 0x09CB);
    EXPECT_EQ(R.m_wWriteQuantity, 0x1234);

    B = Hex("01 83 02");
    ASSERT_EQ(DecodeMBResponse(B, 3, R), 0);
    EXPECT_EQ(R.m_bFunction, 0x83);
    EXPECT_TRUE(R.IsException());
    EXPECT_EQ(R.ExceptionCode(), 2);
}

TEST(DecodeMBResponseFieldsTest, LengthBeyondTheBufferIsMalformed) {
    const Bytes B = Hex("01 03 02 00 07");
    TMBResponse R;
    EXPECT_EQ(DecodeMBResponse(std::span(B).first(4), 5, R), -1);
    EXPECT_EQ(DecodeMBResponse(B, -1, R), -1);
}

TEST(DecodeMBResponseFieldsTest, LargestByteCountFitsTheDataBuffer) {
    Bytes B = {1, 1, 253};
    B.resize(3 + 253, 0x77);
    TMBResponse R;
    ASSERT_EQ(DecodeMBResponse(B, static_cast<int>(B.size()), R), 0);
    EXPECT_EQ(R.m_aData[252], 0x77);
}

// ---------------------------------------------------------------------------------------------
// RTU and MBAP wrapping

TEST(RTUWrapTest, AppendsCRCHighByteOfTheResultFirstAndUnwrapsInPlace) {
    uint8_t Buf[32] = {1, 3, 0, 0, 0, 1};
    int Len = 0;
    EncodeRTUMBMessage(std::span(Buf), 6, Buf, Len);
    ASSERT_EQ(Len, 8);
    EXPECT_EQ(Bytes(Buf, Buf + 8), Hex("01 03 00 00 00 01 84 0A"));

    int PduLen = 0;
    EXPECT_EQ(DecodeRTUMBMessage(std::span(Buf), 8, Buf, PduLen), 0);
    EXPECT_EQ(PduLen, 6);
    Buf[7] ^= 1;
    EXPECT_EQ(DecodeRTUMBMessage(std::span(Buf), 8, Buf, PduLen), -1);
}

TEST(RTUWrapTest, ShortFramesAndBuffersTooSmallAreRejected) {
    const Bytes Frame = WithCRC(Hex("01 83 02"));
    uint8_t Pdu[8];
    int Len = 0;
    EXPECT_EQ(DecodeRTUMBMessage(Frame, 2, Pdu, Len), -1);
    EXPECT_EQ(DecodeRTUMBMessage(Frame, 5, Pdu, Len), 0);
    EXPECT_EQ(DecodeRTUMBMessage(Frame, 5, std::span(Pdu).first(2), Len), -1);
    EXPECT_EQ(DecodeRTUMBMessage(Frame, 6, Pdu, Len), -1); // count beyond the frame buffer
    uint8_t Small[4];
    int FLen = 99;
    EncodeRTUMBMessage(Frame, 3, Small, FLen);
    EXPECT_EQ(FLen, 0);
}

TEST(MBAPWrapTest, HeaderInFrontInPlace) {
    uint8_t Buf[32] = {1, 3, 0x07, 0xD6, 0, 1};
    int Len = 0;
    EncodeTCPMBMessage(std::span(Buf), 6, Buf, Len, 0x0102);
    ASSERT_EQ(Len, 12);
    EXPECT_EQ(Bytes(Buf, Buf + 12), Hex("01 02 00 00 00 06 01 03 07 D6 00 01"));

    int PduLen = 0;
    uint16_t Tid = 0;
    ASSERT_EQ(DecodeTCPMBMessage(std::span(Buf), 12, Buf, PduLen, Tid), 0);
    EXPECT_EQ(Tid, 0x0102);
    EXPECT_EQ(Bytes(Buf, Buf + PduLen), Hex("01 03 07 D6 00 01"));
}

struct MBAPCase {
    const char* Name;
    const char* Hex;
    int Result;
};

void PrintTo(const MBAPCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MBAPDecodeTest : public ::testing::TestWithParam<MBAPCase> {};

TEST_P(MBAPDecodeTest, ResultAndTransactionIdWhateverTheRest) {
    const Bytes B = Hex(GetParam().Hex);
    uint8_t Pdu[300];
    int Len = 0;
    uint16_t Tid = 0;
    EXPECT_EQ(DecodeTCPMBMessage(B, static_cast<int>(B.size()), Pdu, Len, Tid), GetParam().Result);
    if (B.size() >= 6) {
        EXPECT_EQ(Tid, 0xBEEF);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MBAPDecodeTest,
    ::testing::Values(MBAPCase{"Good", "BE EF 00 00 00 03 01 83 02", 0},
                      MBAPCase{"ProtocolIdOne", "BE EF 00 01 00 03 01 83 02", -1},
                      MBAPCase{"ProtocolIdHigh", "BE EF 01 00 00 03 01 83 02", -1},
                      MBAPCase{"LengthTooLong", "BE EF 00 00 00 04 01 83 02", -1},
                      MBAPCase{"LengthTooShort", "BE EF 00 00 00 02 01 83 02", -1},
                      MBAPCase{"FiveBytes", "BE EF 00 00 00", -1}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(InterByteTimeoutTest, FromBaudRateWithAFallbackForZero) {
    EXPECT_EQ(RTUInterByteTimeout(1200), 291u);
    EXPECT_EQ(RTUInterByteTimeout(2400), 145u);
    EXPECT_EQ(RTUInterByteTimeout(4800), 72u);
    EXPECT_EQ(RTUInterByteTimeout(9600), 36u);
    EXPECT_EQ(RTUInterByteTimeout(19200), 18u);
    EXPECT_EQ(RTUInterByteTimeout(0), 36u);
    EXPECT_EQ(RTUInterByteTimeout(-300), 36u);
}

} // namespace
