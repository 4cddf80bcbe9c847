// The EtherNet/IP codec against bytes written out by hand: every request the master sends, the
// reply readers against whole, cut, oversized and odd-length replies, the class 1 datagrams,
// and the texts.
#include "protocols/cip/CIPUnit.h"
#include "tests/cip/CIPUnitTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace cip;
using namespace ciptest;

namespace {

const std::string Sess7 = "07 00 00 00" + Zeros(16);
// Interface handle, timeout 1024 ms, item count 2, null address item.
const std::string CPF1024 = "00 00 00 00 00 04 02 00 00 00 00 00";

TForwardOpen SampleOpen() {
    TForwardOpen O;
    O.m_dwOTConnId = 0x11223345;
    O.m_dwTOConnId = 0x11223344;
    O.m_wConnSn = 0x0102;
    O.m_dwRpiUs = 100000;
    O.m_iOTSize = 8;
    O.m_bOTHeader = true;
    O.m_iTOSize = 4;
    O.m_bTOHeader = false;
    O.m_iConfigInst = 199;
    O.m_iOTInst = 150;
    O.m_iTOInst = 100;
    return O;
}

TProtoFrame Open(const TForwardOpen& O) {
    TProtoFrame F;
    EXPECT_EQ(EncodeForwardOpen(7, 1024, O, F), 0);
    return F;
}

// Forward_Open parameters of SampleOpen up to the connection path size.
const std::string OpenParams = "0A F0 45 33 22 11 44 33 22 11 02 01 58 4B 78 56 34 12 02 00 00 00 "
                               "A0 86 01 00 0E 48 A0 86 01 00 06 48 01";
const std::string AnyKey = "34 04 00 00 00 00 00 00 00 00";

struct TRequestCase {
    const char* Name;
    std::function<TProtoFrame()> Build;
    std::string Bytes;
};

// The case's name: a failing case is run again by it.
void PrintTo(const TRequestCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class Requests : public ::testing::TestWithParam<TRequestCase> {};

TEST_P(Requests, AreTheBytesWrittenOut) {
    const TProtoFrame F = GetParam().Build();
    EXPECT_EQ(FrameHex(F), ToHex(Hex(GetParam().Bytes)));
}

INSTANTIATE_TEST_SUITE_P(
    EveryMessage, Requests,
    ::testing::Values(
        TRequestCase{"RegisterSession", [] { return EncodeRegisterSession(); },
                     "65 00 04 00" + Zeros(20) + " 01 00 00 00"},
        TRequestCase{"UnRegisterSession", [] { return EncodeUnRegisterSession(7); },
                     "66 00 00 00 " + Sess7},
        TRequestCase{"GetAttributeSingle",
                     [] { return EncodeGetAttributeSingle(7, 1024, 100, 1, 0x93); },
                     "6F 00 18 00 " + Sess7 + CPF1024 + " B2 00 08 00 0E 03 20 64 24 01 30 93"},
        TRequestCase{"GetAttributeSingleOf16BitClass",
                     [] { return EncodeGetAttributeSingle(7, 1024, 898, 1, 0x93); },
                     "6F 00 1A 00 " + Sess7 + CPF1024 +
                         " B2 00 0A 00 0E 04 21 00 82 03 24 01 30 93"},
        // Class 255 is the last one the 8-bit segment carries.
        TRequestCase{
            "GetAttributeSingleOfClass255",
            [] { return EncodeGetAttributeSingle(0xA1B2C3D4, 0x1234, 255, 2, 3); },
            "6F 00 18 00 D4 C3 B2 A1" + Zeros(16) +
                " 00 00 00 00 34 12 02 00 00 00 00 00 B2 00 08 00 0E 03 20 FF 24 02 30 03"},
        // A timeout above 65535 ms keeps its low 16 bits; instance and attribute their low byte.
        TRequestCase{
            "GetAttributeSingleLowBytes",
            [] {
                return EncodeGetAttributeSingle(7, static_cast<uint16_t>(70000), 256, 0x1FF, 0x102);
            },
            "6F 00 1A 00 " + Sess7 +
                " 00 00 00 00 70 11 02 00 00 00 00 00 B2 00 0A 00 0E 04 21 00 00 01 24 FF 30 02"},
        TRequestCase{"SetAttributeSingleTwoBytes",
                     [] { return EncodeSetAttributeSingle(7, 1024, 100, 1, 0x20, 2, 0x1234); },
                     "6F 00 1A 00 " + Sess7 + CPF1024 +
                         " B2 00 0A 00 10 03 20 64 24 01 30 20 34 12"},
        TRequestCase{"SetAttributeSingleEventAck",
                     [] { return EncodeSetAttributeSingle(7, 1024, 100, 1, 0x98, 1, 1); },
                     "6F 00 19 00 " + Sess7 + CPF1024 + " B2 00 09 00 10 03 20 64 24 01 30 98 01"},
        TRequestCase{"SetAttributeSingleFourBytesOf16BitClass",
                     [] { return EncodeSetAttributeSingle(7, 1024, 898, 1, 5, 4, 0xDEADBEEF); },
                     "6F 00 1E 00 " + Sess7 + CPF1024 +
                         " B2 00 0E 00 10 04 21 00 82 03 24 01 30 05 EF BE AD DE"},
        TRequestCase{"ForwardOpen", [] { return Open(SampleOpen()); },
                     "6F 00 4C 00 " + Sess7 + CPF1024 + " B2 00 3C 00 54 02 20 06 24 01 " +
                         OpenParams + " 09 " + AnyKey + " 20 04 24 C7 2C 96 2C 64"},
        TRequestCase{"ForwardOpenWithPortSegment",
                     [] {
                         TForwardOpen O = SampleOpen();
                         O.m_bPortSegment = true;
                         O.m_bLinkAddress = 5;
                         return Open(O);
                     },
                     "6F 00 4E 00 " + Sess7 + CPF1024 + " B2 00 3E 00 54 02 20 06 24 01 " +
                         OpenParams + " 0A 01 05 " + AnyKey + " 20 04 24 C7 2C 96 2C 64"},
        // Connection points above 255 take the 16-bit segment with its pad byte: 300 is not 44.
        TRequestCase{"ForwardOpenWith16BitConnectionPoints",
                     [] {
                         TForwardOpen O = SampleOpen();
                         O.m_iOTInst = 300;
                         O.m_iTOInst = 1279;
                         return Open(O);
                     },
                     "6F 00 50 00 " + Sess7 + CPF1024 + " B2 00 40 00 54 02 20 06 24 01 " +
                         OpenParams + " 0B " + AnyKey + " 20 04 24 C7 2D 00 2C 01 2D 00 FF 04"},
        TRequestCase{"ForwardOpenWithConnectionPoints255And256",
                     [] {
                         TForwardOpen O = SampleOpen();
                         O.m_iOTInst = 255;
                         O.m_iTOInst = 256;
                         return Open(O);
                     },
                     "6F 00 4E 00 " + Sess7 + CPF1024 + " B2 00 3E 00 54 02 20 06 24 01 " +
                         OpenParams + " 0A " + AnyKey + " 20 04 24 C7 2C FF 2D 00 00 01"},
        TRequestCase{"ForwardCloseWith16BitConnectionPoint",
                     [] { return EncodeForwardClose(7, 1024, 0x0102, 300, 100); },
                     "6F 00 2C 00 " + Sess7 + CPF1024 +
                         " B2 00 1C 00 4E 02 20 06 24 01 0A F0 02 01 58 4B 78 56 34 12 05 00 "
                         "20 04 24 FF 2D 00 2C 01 2C 64"},
        TRequestCase{"ForwardClose", [] { return EncodeForwardClose(7, 1024, 0x0102, 150, 100); },
                     "6F 00 2A 00 " + Sess7 + CPF1024 +
                         " B2 00 1A 00 4E 02 20 06 24 01 0A F0 02 01 58 4B 78 56 34 12 04 00 "
                         "20 04 24 FF 2C 96 2C 64"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Requests, SetAttributeSingleSendsOneToFourBytes) {
    // Sizes outside 1..4 are clamped, never a longer copy of the 32-bit value.
    const struct {
        int Size;
        const char* Tail;
    } Cases[] = {{0, "10 03 20 64 24 01 30 01 44"},
                 {1, "10 03 20 64 24 01 30 01 44"},
                 {3, "10 03 20 64 24 01 30 01 44 33 22"},
                 {9, "10 03 20 64 24 01 30 01 44 33 22 11"}};
    for (const auto& C : Cases) {
        const TProtoFrame F = EncodeSetAttributeSingle(7, 1024, 100, 1, 1, C.Size, 0x11223344);
        const std::vector<uint8_t> Tail = Hex(C.Tail);
        ASSERT_EQ(F.m_iLen, 40 + static_cast<int>(Tail.size())) << C.Size;
        EXPECT_EQ(ToHex({F.m_aData + 40, Tail.size()}), ToHex(Tail)) << C.Size;
        EXPECT_EQ(F.m_aData[2] | F.m_aData[3] << 8, 16 + static_cast<int>(Tail.size()));
        EXPECT_EQ(F.m_aData[38], Tail.size());
    }
}

TEST(ForwardOpen, ConnectionSizeAboveNineBitsIsRefused) {
    // A size that would carry into bit 9 (fixed/variable) must not be sent at all.
    const struct {
        int Size;
        bool Header;
        int Result;
        uint16_t Params;
    } Cases[] = {{8, true, 0, 0x480E},    {4, false, 0, 0x4806},  {1, false, 0, 0x4803},
                 {509, false, 0, 0x49FF}, {505, true, 0, 0x49FF}, {510, false, -1, 0},
                 {506, true, -1, 0},      {512, false, -1, 0},    {-1, false, -1, 0}};
    for (const auto& C : Cases) {
        uint16_t P = 0;
        EXPECT_EQ(ConnectionParams(C.Size, C.Header, P), C.Result) << C.Size << C.Header;
        if (C.Result == 0) {
            EXPECT_EQ(P, C.Params) << C.Size;
        }
    }
    for (int Which = 0; Which < 2; ++Which) {
        TForwardOpen O = SampleOpen();
        (Which == 0 ? O.m_iOTSize : O.m_iTOSize) = 512;
        TProtoFrame F = EncodeGetAttributeSingle(1, 1, 1, 1, 1);
        EXPECT_EQ(EncodeForwardOpen(7, 1024, O, F), -1);
        EXPECT_EQ(F.m_iLen, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Replies

// A SendRRData reply head with the given encapsulation length, session 7, item count 2, the null
// address item and a data item head of the given length.
std::string ReplyHead(int EncapLen, int ItemLen) {
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "6F 00 %02X %02X ", EncapLen & 0xFF, EncapLen >> 8);
    std::string S = Buf;
    S += Sess7 + " 00 00 00 00 00 00 02 00 00 00 00 00 B2 00";
    std::snprintf(Buf, sizeof Buf, " %02X %02X ", ItemLen & 0xFF, ItemLen >> 8);
    return S + Buf;
}

struct TReplyCase {
    const char* Name;
    std::string Bytes;
    int Result;
    uint8_t Service = 0;
    uint8_t Status = 0;
    std::string Data = "";
};

// The case's name: a failing case is run again by it.
void PrintTo(const TReplyCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ReplyReader : public ::testing::TestWithParam<TReplyCase> {};

TEST_P(ReplyReader, FindsServiceStatusAndData) {
    const TReplyCase& C = GetParam();
    const std::vector<uint8_t> Msg = Hex(C.Bytes);
    TReply R;
    ASSERT_EQ(DecodeRRReply(Msg, R), C.Result);
    if (C.Result != 0) {
        return;
    }
    EXPECT_EQ(R.m_bService, C.Service);
    EXPECT_EQ(R.m_bGeneralStatus, C.Status);
    EXPECT_EQ(ToHex(R.Data(Msg)), ToHex(Hex(C.Data)));
    EXPECT_LE(static_cast<size_t>(R.m_iDataOffset + R.m_iDataLen), Msg.size());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReader,
    ::testing::Values(
        TReplyCase{"GetWithTwoBytes", ReplyHead(22, 6) + "8E 00 00 00 34 12", 0, 0x8E, 0, "34 12"},
        TReplyCase{"OddLength", ReplyHead(23, 7) + "8E 00 00 00 01 02 03", 0, 0x8E, 0, "01 02 03"},
        TReplyCase{"NoData", ReplyHead(20, 4) + "90 00 00 00", 0, 0x90, 0, ""},
        TReplyCase{"ErrorStatus", ReplyHead(20, 4) + "8E 00 14 00", 0, 0x8E, 0x14, ""},
        // The additional status words come before the reply data (CIP Vol. 1 clause 2-4.2).
        TReplyCase{"AdditionalStatusIsSkipped", ReplyHead(26, 10) + "D4 00 01 01 00 01 AA BB CC DD",
                   0, 0xD4, 0x01, "AA BB CC DD"},
        TReplyCase{"AdditionalStatusFillsTheItem", ReplyHead(24, 8) + "8E 00 1F 02 01 00 02 00", 0,
                   0x8E, 0x1F, ""},
        TReplyCase{"AdditionalStatusBeyondTheItem", ReplyHead(22, 6) + "8E 00 1F 02 01 00", -1},
        // Bytes after the encapsulation length belong to no reply.
        TReplyCase{"TrailingBytesAreNotData", ReplyHead(22, 6) + "8E 00 00 00 34 12 FF FF", 0, 0x8E,
                   0, "34 12"},
        TReplyCase{"DataItemBeyondTheMessage", ReplyHead(22, 0xFFFF) + "8E 00 00 00 34 12", -1},
        TReplyCase{"DataItemBeyondTheEncapsulationLength", ReplyHead(20, 6) + "8E 00 00 00 34 12",
                   -1},
        TReplyCase{"EncapsulationLengthBeyondWhatCame", ReplyHead(300, 6) + "8E 00 00 00 34 12",
                   -1},
        TReplyCase{"DataItemTooShortForItsHead", ReplyHead(19, 3) + "8E 00 00", -1},
        TReplyCase{"CutInsideTheItems", "6F 00 10 00 " + Sess7 + " 00 00 00 00 00 00 02 00 00 00",
                   -1},
        TReplyCase{"ShorterThanAHeader", "6F 00 00 00 07 00 00", -1},
        TReplyCase{"NoItems", "6F 00 08 00 " + Sess7 + " 00 00 00 00 00 00 00 00", -1},
        TReplyCase{"NoDataItem", "6F 00 0C 00 " + Sess7 + " 00 00 00 00 00 00 01 00 00 00 00 00",
                   -1},
        TReplyCase{"RegisterSessionReply", "65 00 04 00" + Zeros(20) + " 01 00 00 00", -1},
        // A sockaddr item first (as a target may add one): the items are walked by length.
        TReplyCase{"DataItemAfterAnotherItem",
                   "6F 00 1A 00 " + Sess7 +
                       " 00 00 00 00 00 00 02 00 00 80 04 00 01 02 03 04 B2 00 06 00 8E 00 00 00 "
                       "CD AB",
                   0, 0x8E, 0, "CD AB"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ReplyReader, ForwardOpenReplyNeedsItsWholeData) {
    const std::string Data = "01 00 00 80 44 33 22 11 02 01 58 4B 78 56 34 12 A0 86 01 00 "
                             "40 0D 03 00 00 00";
    const std::vector<uint8_t> Msg = Hex(ReplyHead(46, 30) + "D4 00 00 00 " + Data);
    TReply R;
    ASSERT_EQ(DecodeRRReply(Msg, R), 0);
    TForwardOpenReply O;
    ASSERT_EQ(DecodeForwardOpenReply(R.Data(Msg), O), 0);
    EXPECT_EQ(O.m_dwOTConnId, 0x80000001u);
    EXPECT_EQ(O.m_dwTOConnId, 0x11223344u);
    EXPECT_EQ(O.m_wConnSn, 0x0102);
    EXPECT_EQ(O.m_wVendorId, OriginatorVendorId);
    EXPECT_EQ(O.m_dwOrigSerial, OriginatorSerial);
    EXPECT_EQ(O.m_dwOTApi, 100000u);
    EXPECT_EQ(O.m_dwTOApi, 200000u);
    // A reply as long as a plain one, or cut by one byte, is not a Forward_Open reply.
    const std::vector<uint8_t> Short = Hex(Data);
    for (size_t N : {size_t{0}, size_t{2}, size_t{25}}) {
        EXPECT_EQ(DecodeForwardOpenReply(TBytes(Short).first(N), O), -1) << N;
    }
}

// ---------------------------------------------------------------------------------------------
// Class 1 datagrams

// Item count 2, sequenced address item of connection 0x11223344 with sequence number 9, and a
// connected data item of the given length.
std::string IOHead(int DataLen, uint32_t Seq = 9) {
    char Buf[96];
    std::snprintf(Buf, sizeof Buf,
                  "02 00 02 80 08 00 44 33 22 11 %02X %02X %02X %02X B1 00 %02X %02X ", Seq & 0xFF,
                  (Seq >> 8) & 0xFF, (Seq >> 16) & 0xFF, Seq >> 24, DataLen & 0xFF, DataLen >> 8);
    return Buf;
}

TEST(IODatagram, HeadAndInputData) {
    const struct {
        const char* Name;
        std::string Bytes;
        bool Header;
        int Result;
        std::string Data;
    } Cases[] = {
        {"FourBytes", IOHead(6) + "05 00 A1 A2 A3 A4", false, 0, "A1 A2 A3 A4"},
        {"WithRunIdle", IOHead(10) + "05 00 01 00 00 00 A1 A2 A3 A4", true, 0, "A1 A2 A3 A4"},
        {"ClaimBeyondTheDatagram", IOHead(0xFFFF) + "05 00 A1 A2", false, 0, "A1 A2"},
        {"DatagramBeyondTheClaim", IOHead(4) + "05 00 A1 A2 A3 A4", false, 0, "A1 A2"},
        {"OnlySequenceCount", IOHead(2) + "05 00", false, 0, ""},
        {"ClaimShorterThanTheHeader", IOHead(3) + "05 00 01 00 00 00 A1", true, 0, ""},
        {"JustTheHead", IOHead(6), false, 0, ""},
        {"HeaderCutShort", IOHead(10) + "05 00 01 00", true, 0, ""},
        {"ShorterThanTheHead", "02 00 02 80 08 00 44 33 22 11 09 00 00 00 B1 00 06", false, -1, ""},
        {"Empty", "", false, -1, ""},
    };
    for (const auto& C : Cases) {
        const std::vector<uint8_t> D = Hex(C.Bytes);
        TIOHead H;
        ASSERT_EQ(DecodeIOHead(D, H), C.Result) << C.Name;
        if (C.Result != 0) {
            continue;
        }
        EXPECT_EQ(H.m_wItemCount, 2) << C.Name;
        EXPECT_EQ(H.m_wAddrType, itemSequencedAddress) << C.Name;
        EXPECT_EQ(H.m_dwConnId, 0x11223344u) << C.Name;
        EXPECT_EQ(H.m_dwSeqNo, 9u) << C.Name;
        EXPECT_EQ(H.m_wDataType, itemConnectedData) << C.Name;
        EXPECT_EQ(ToHex(IOInputData(D, H, C.Header)), ToHex(Hex(C.Data))) << C.Name;
    }
}

TEST(IODatagram, OutputAnswersTheInput) {
    const std::vector<uint8_t> Data = Hex("C1 C2");
    const struct {
        uint32_t Seq;
        bool Header;
        std::string Bytes;
    } Cases[] = {
        {9, true, "02 00 02 80 08 00 01 00 00 80 0A 00 00 00 B1 00 08 00 04 00 01 00 00 00 C1 C2"},
        {9, false, "02 00 02 80 08 00 01 00 00 80 0A 00 00 00 B1 00 04 00 04 00 C1 C2"},
        // The sequence number wraps.
        {0xFFFFFFFF, false, "02 00 02 80 08 00 01 00 00 80 00 00 00 00 B1 00 04 00 04 00 C1 C2"},
    };
    for (const auto& C : Cases) {
        const std::vector<uint8_t> In = Hex(IOHead(6, C.Seq) + "05 00 A1 A2 A3 A4");
        TIOHead H;
        ASSERT_EQ(DecodeIOHead(In, H), 0);
        TProtoFrame F;
        ASSERT_EQ(EncodeIOOutput(H, 0x80000001, 4, C.Header, Data, F), 0);
        EXPECT_EQ(FrameHex(F), ToHex(Hex(C.Bytes))) << C.Seq << C.Header;
    }
    TIOHead H;
    const std::vector<uint8_t> Big(MaxFrameLen, 0);
    TProtoFrame F;
    EXPECT_EQ(EncodeIOOutput(H, 1, 1, true, Big, F), -1);
    EXPECT_EQ(F.m_iLen, 0);
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(Texts, GeneralStatus) {
    const struct {
        int Code;
        const char* Text;
    } Cases[] = {{0x00, "Success"},
                 {0x01, "Connection failure"},
                 {0x08, "Service not supported"},
                 {0x14, "Attribute not supported"},
                 {0x1A, "Routing failure, request packet too large"},
                 {0x2B, "Unknown Modbus Error"},
                 {0x2C, "Unknown general status 0x2C"},
                 {0xFF, "Unknown general status 0xFF"},
                 {-1, "Unknown general status 0xFF"}};
    for (const auto& C : Cases) {
        EXPECT_EQ(GeneralStatusText(C.Code), C.Text) << C.Code;
    }
}

TEST(Texts, EventRecord) {
    EXPECT_EQ(EventText({0x0141, 0x7D0A, 0x1E0C, 0x0F03, 0x07DE}), "2014-03-15 12:30:10.500 05E01");
    EXPECT_EQ(EventText({0, 0, 0, 0, 0}), "0000-00-00 00:00:00.000 00E00");
    // The widest words still fit: code 1023E63, millisecond 1023, second 63.
    EXPECT_EQ(EventText({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}),
              "65535-255-255 255:255:63.1023 1023E63");
}

TEST(Texts, ValueRead) {
    const struct {
        const char* Data;
        const char* Text;
    } Cases[] = {{"34 12", "4660"}, {"FF FF FF FF", "-1"}, {"01 02 03 04 05 06", "010203040506"},
                 {"FF", "255"},     {"FF FF", "65535"},    {"00 00 80", "8388608"},
                 {"", "0"}};
    for (const auto& C : Cases) {
        EXPECT_EQ(ReadValueText(Hex(C.Data)), C.Text) << C.Data;
    }
}

} // namespace
