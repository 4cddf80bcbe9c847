// IEC 60870-5-101 codec: link PDUs, the ASDU header and objects (SQ = 0 and 1), CP56Time2a, and
// the texts of time tags and objects.
#include "protocols/iec101/IEC101Unit.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace iec101;

namespace {

using korbextest::Hex;
using korbextest::ToHex;

// An ASDU as the device thread hands it on: header fields and the object bytes.
TIEC101ALPDU Asdu(uint8_t TYP, uint8_t VSQ, uint8_t COT, const std::string& Objects) {
    // The object bytes start at index 0 of m_aData, because the header travels only in the fields.
    // Offsets in the tests below therefore count from the first IOA byte, and m_byLength covers
    // objects alone.
    TIEC101ALPDU P;
    P.m_byTYP = TYP;
    P.m_byVSQ = VSQ;
    P.m_byCOT = COT;
    P.m_wCAA = 1;
    const std::vector<uint8_t> B = Hex(Objects);
    std::copy(B.begin(), B.end(), P.m_aData.begin());
    P.m_byLength = static_cast<uint8_t>(B.size());
    return P;
}

const char* const Cp56 = "2A 76 2D 8D 3D 09 0E"; // Monday 2014-09-29 13:45:30.250, summer
const char* const Cp56Text = "(Valid) (RES1 off) 13:45:30.250 Monday 2014-09-29";
// The three-byte tag holds just milliseconds and minute, so the first three bytes of Cp56 give
// this text without hour or date.
const char* const Cp24Text = "(Valid) (RES1 off) 45:30.250";

// ---------------------------------------------------------------------------------------------
// Link PDUs

struct TLLEncodeCase {
    const char* Name;
    uint8_t Function;
    bool FCB, FCV;
    uint16_t Address;
    // Number of link address bytes on the wire, low byte first: 0x0102 with size 2 is sent as 02
    // 01.
    int LLSize;
    // Empty selects the fixed frame that starts with 10; otherwise the bytes are carried in the
    // variable frame that starts with 68.
    const char* Asdu;
    const char* Frame;
};

// The control byte is 0x40 for a primary frame, plus 0x20 for FCB, 0x10 for FCV and the function
// code: a class 1 request with both flags is 0x7A. The checksum is the low byte of the sum from
// control byte to last data byte, 7A + 01 = 7B. The length byte of a 68 frame counts control,
// address and ASDU, so 1 + 1 + 7 gives 09.
const TLLEncodeCase LLEncodeCases[] = {
    {"reset of remote link", lfResetRemoteLink, false, false, 1, 1, "", "10 40 01 41 16"},
    {"request status of link", lfRequestLinkStatus, false, false, 1, 1, "", "10 49 01 4A 16"},
    {"class 1 request", lfRequestClass1, true, true, 1, 1, "", "10 7A 01 7B 16"},
    {"class 1 request, 2-byte address", lfRequestClass1, true, true, 0x0102, 2, "",
     "10 7A 02 01 7D 16"},
    {"general interrogation", lfUserDataConfirm, true, true, 1, 1, "64 01 06 01 00 00 14",
     "68 09 09 68 73 01 64 01 06 01 00 00 14 F4 16"},
    {"general interrogation, FCB clear, 2-byte address", lfUserDataConfirm, false, true, 0x0100, 2,
     "64 01 06 01 00 00 14", "68 0A 0A 68 53 00 01 64 01 06 01 00 00 14 D4 16"},
};

TEST(IEC101Link, EncodesPrimaryFrames) {
    for (const TLLEncodeCase& C : LLEncodeCases) {
        TIEC101LLPDU P;
        P.m_byFunction = C.Function;
        P.m_bFCB = C.FCB;
        P.m_bFCV = C.FCV;
        const std::vector<uint8_t> A = Hex(C.Asdu);
        std::copy(A.begin(), A.end(), P.m_aData.begin());
        P.m_byLength = static_cast<uint8_t>(A.size());
        TFrameBuffer Buf{};
        const int Len = EncodeIEC101LLRequest(Buf, P, C.Address, C.LLSize);
        // Len is the byte count for ToHex on the next line, so a failed encode has to end the test
        // here rather than be used as a size.
        ASSERT_GT(Len, 0) << C.Name;
        EXPECT_EQ(ToHex(Buf.data(), Len), C.Frame) << C.Name;
    }
}

struct TLLDecodeCase {
    const char* Name;
    const char* Frame;
    int LLSize;
    // Zero means the frame was accepted. The fields after this one are compared only then; in
    // refused rows they are fillers.
    int Result;
    uint8_t Function;
    uint16_t Address;
    bool ACD, DFC, SingleChar;
    const char* Asdu;
};

// In a secondary control byte 0x20 is ACD and 0x10 is DFC, so 1B is function 0x0B with DFC set.
// The rows refused with ErrNotSecondary carry correct checksums (40 + 01 = 41, 80 + 01 = 81), so
// the control byte alone causes the refusal. A five-byte frame read with a 2-byte address is one
// byte short, which is why that row expects feTooShort. E5 carries no address, so 0 is expected.
const TLLDecodeCase LLDecodeCases[] = {
    {"ACK", "10 00 01 01 16", 1, 0, lfAck, 1, false, false, false, ""},
    {"ACK with ACD", "10 20 01 21 16", 1, 0, lfAck, 1, true, false, false, ""},
    {"status of link with DFC", "10 1B 01 1C 16", 1, 0, lfLinkStatus, 1, false, true, false, ""},
    {"no data, 2-byte address", "10 09 34 12 4F 16", 2, 0, lfNoData, 0x1234, false, false, false,
     ""},
    {"E5", "E5", 1, 0, lfAck, 0, false, false, true, ""},
    {"user data", "68 09 09 68 28 01 64 01 07 01 00 00 14 AA 16", 1, 0, lfUserData, 1, true, false,
     false, "64 01 07 01 00 00 14"},
    {"user data, 2-byte address", "68 0A 0A 68 08 01 00 64 01 07 01 00 00 14 8A 16", 2, 0,
     lfUserData, 1, false, false, false, "64 01 07 01 00 00 14"},
    {"primary frame", "10 40 01 41 16", 1, ErrNotSecondary, 0, 0, false, false, false, ""},
    {"reserved bit set", "10 80 01 81 16", 1, ErrNotSecondary, 0, 0, false, false, false, ""},
    {"checksum", "10 00 01 02 16", 1, ft12::feChecksum, 0, 0, false, false, false, ""},
    {"end byte", "10 00 01 01 15", 1, ft12::feStopByte, 0, 0, false, false, false, ""},
    {"too short", "10 00 01", 1, ft12::feTooShort, 0, 0, false, false, false, ""},
    {"address size differs", "10 00 01 01 16", 2, ft12::feTooShort, 0, 0, false, false, false, ""},
};

TEST(IEC101Link, DecodesSecondaryFramesAndRefusesOthers) {
    for (const TLLDecodeCase& C : LLDecodeCases) {
        const std::vector<uint8_t> F = Hex(C.Frame);
        TIEC101LLPDU P;
        P.m_aData.fill(0xEE); // left from an earlier frame
        EXPECT_EQ(DecodeIEC101LLResponse(F.data(), static_cast<int>(F.size()), P, C.LLSize),
                  C.Result)
            << C.Name;
        if (C.Result != 0) {
            continue;
        }
        EXPECT_EQ(P.m_byFunction, C.Function) << C.Name;
        EXPECT_EQ(P.m_wAddress, C.Address) << C.Name;
        EXPECT_EQ(P.ACD(), C.ACD) << C.Name;
        EXPECT_EQ(P.DFC(), C.DFC) << C.Name;
        EXPECT_EQ(P.m_bSingleChar, C.SingleChar) << C.Name;
        EXPECT_FALSE(P.m_bPRM) << C.Name;
        // m_byLength counts the ASDU without control byte, address or framing, and is 0 for fixed
        // frames and E5, where ToHex has to give an empty text.
        EXPECT_EQ(ToHex(P.m_aData.data(), P.m_byLength), C.Asdu) << C.Name;
        // Nothing of the earlier frame is left behind the received bytes.
        EXPECT_EQ(P.m_aData[P.m_byLength], 0) << C.Name;
    }
}

// ---------------------------------------------------------------------------------------------
// ASDU header and objects

struct TRequestCase {
    const char* Name;
    uint8_t TYP, COT;
    uint16_t CAA;
    int CAASize;
    uint32_t IOA;
    int IOASize;
    // Bytes that follow the IOA, such as a command octet or a time tag; empty for a read, which
    // ends after its IOA.
    const char* Element;
    const char* Asdu;
};

// Common address and IOA go out low byte first in the configured size: 34817 is 0x8801, sent as 01
// 88 or, in three bytes, 01 88 00. The VSQ is 01 throughout, one object with SQ = 0. Command octet
// 81 is the select bit 0x80 plus the on state.
const TRequestCase RequestCases[] = {
    {"general interrogation", C_IC_NA_1, cotActivation, 1, 1, 0, 2, "14", "64 01 06 01 00 00 14"},
    {"counter interrogation, 2-byte common address", C_CI_NA_1, cotActivation, 0x0201, 2, 0, 2,
     "45", "65 01 06 01 02 00 00 45"},
    {"read, 3-byte IOA", C_RD_NA_1, cotRequest, 7, 1, 0x1234, 3, "", "66 01 05 07 34 12 00"},
    {"single command select", C_SC_NA_1, cotActivation, 1, 1, 34817, 2, "81",
     "2D 01 06 01 01 88 81"},
    {"double command execute, both sizes larger", C_DC_NA_1, cotActivation, 0xFFFE, 2, 34817, 3,
     "02", "2E 01 06 FE FF 01 88 00 02"},
    {"clock synchronisation", C_CS_NA_1, cotActivation, 1, 1, 0, 2, Cp56,
     "67 01 06 01 00 00 2A 76 2D 8D 3D 09 0E"},
};

TEST(IEC101Asdu, PacksRequests) {
    for (const TRequestCase& C : RequestCases) {
        const std::vector<uint8_t> E = Hex(C.Element);
        // A null pointer with length 0 stands for a request without element bytes, as in the read
        // row.
        TIEC101ALPDU P = MakeRequest(C.TYP, C.COT, C.CAA, C.CAASize, C.IOA, C.IOASize,
                                     E.empty() ? nullptr : E.data(), static_cast<int>(E.size()));
        // Packing rewrites m_aData in place. Afterwards it starts with the header, and m_byLength
        // covers the header as well as the objects, unlike in a PDU filled by UnpackASDU.
        EncodeIEC101ALRequest(P);
        EXPECT_EQ(ToHex(P.m_aData.data(), P.m_byLength), C.Asdu) << C.Name;
        // This field holds the header size: TYP, VSQ and COT take three bytes and the common
        // address adds CAASize, so a 2-byte address gives 5.
        EXPECT_EQ(P.m_byASDULength, C.CAASize + 3) << C.Name;

        // What a station sends back unpacks into the same fields and objects.
        TIEC101ALPDU Back;
        ASSERT_EQ(UnpackASDU(P.m_aData.data(), P.m_byLength, C.CAASize, Back), 0) << C.Name;
        EXPECT_EQ(Back.m_byTYP, C.TYP) << C.Name;
        EXPECT_EQ(Back.m_byCOT, C.COT) << C.Name;
        EXPECT_EQ(Back.m_wCAA, C.CAA) << C.Name;
        uint32_t IOA = 0;
        ASSERT_TRUE(FirstIOA(Back, C.IOASize, IOA)) << C.Name;
        EXPECT_EQ(IOA, C.IOA) << C.Name;
    }
}

TEST(IEC101Asdu, ShortAsduLeavesNothingOfAnEarlierOne) {
    TIEC101ALPDU P = Asdu(M_SP_NA_1, 1, 3, "05 00 01 06 00 00");
    const std::vector<uint8_t> Header = Hex("2D 01");
    // With a 1-byte common address the header takes four bytes, so two are refused. The PDU is
    // still cleared, although it held a complete single point before the call.
    EXPECT_EQ(UnpackASDU(Header.data(), 2, 1, P), -1);
    EXPECT_EQ(P.m_byLength, 0);
    EXPECT_EQ(P.m_byTYP, 0);
    EXPECT_EQ(P.m_aData[0], 0);

    // A command reply cut after the IOA: no command octet, whatever the buffer held before.
    const std::vector<uint8_t> Cut = Hex("2D 01 07 01 01 88");
    // 0x81 would pass for a real select command, so a stale byte behind the received IOA would
    // show up in CommandOctet.
    P.m_aData.fill(0x81);
    // Only the header must be complete for success. Whether an object arrived whole is decided
    // later by FirstIOA and CommandOctet, which check against m_byLength.
    ASSERT_EQ(UnpackASDU(Cut.data(), static_cast<int>(Cut.size()), 1, P), 0);
    uint32_t IOA = 0;
    uint8_t Octet = 0;
    EXPECT_TRUE(FirstIOA(P, 2, IOA));
    EXPECT_EQ(IOA, 34817u);
    EXPECT_FALSE(CommandOctet(P, 2, Octet));
    EXPECT_FALSE(FirstIOA(P, 3, IOA)); // a 3-byte IOA did not arrive
    EXPECT_EQ(P.m_aData[2], 0);
}

struct TObjectsCase {
    const char* Name;
    // The top bit is SQ and the low seven bits are the object count: 0x83 is one IOA followed by
    // three elements.
    uint8_t VSQ;
    int IOASize;
    // Size of one element without its IOA. With SQ = 0 the step from object to object is IOASize +
    // ElemSize, with SQ = 1 just ElemSize.
    int ElemSize;
    const char* Objects;
    std::vector<std::pair<uint32_t, int>> Expected; // IOA, element offset
};

// With SQ = 0 and sizes 2 and 1 the step is 3, so elements lie at offsets 2 and 5. With SQ = 1 the
// IOA counts up by one per element and carries past 16 bits, from 0xFFFF to 0x10000. The received
// length limits the walk before the VSQ does: in eight bytes with a step of 5, a second object
// would end at 10 and is dropped.
const TObjectsCase ObjectsCases[] = {
    {"SQ=0, two objects", 2, 2, 1, "01 00 01 02 00 81", {{1, 2}, {2, 5}}},
    {"SQ=1, one IOA then three elements",
     0x83,
     2,
     1,
     "0A 00 01 00 81",
     {{10, 2}, {11, 3}, {12, 4}}},
    {"SQ=1, 3-byte IOA", 0x82, 3, 3, "FF FF 00 01 02 03 04 05 06", {{0xFFFF, 3}, {0x10000, 6}}},
    {"SQ=0, VSQ promises more than arrived", 3, 2, 3, "01 00 AA BB CC 02 00 AA", {{1, 2}}},
    {"SQ=1, VSQ promises more than arrived", 0x85, 2, 3, "01 00 AA BB CC 02 00", {{1, 2}}},
    {"SQ=1, not even the IOA", 0x85, 3, 1, "01 00", {}},
    {"no objects", 0, 2, 1, "01 00 01", {}},
};

TEST(IEC101Asdu, WalksObjectsOfBothStructures) {
    for (const TObjectsCase& C : ObjectsCases) {
        // P is a named local so that it outlives the loop below; a temporary inside the range
        // expression could be gone before the first pass.
        const TIEC101ALPDU P = Asdu(M_SP_NA_1, C.VSQ, 20, C.Objects);
        std::vector<std::pair<uint32_t, int>> Got;
        for (const TObjectRef& O : Objects(P, C.IOASize, C.ElemSize)) {
            Got.emplace_back(O.IOA, O.Offset);
        }
        EXPECT_EQ(Got, C.Expected) << C.Name;
    }
}

// ---------------------------------------------------------------------------------------------
// Time tags

TEST(IEC101Time, EncodesCp56) {
    struct TCase {
        TDateTime Time;
        bool Summer;
        const char* Bytes;
    } Cases[] = {
        {EncodeDateTime(2014, 9, 29, 13, 45, 30, 250), true, Cp56},
        {EncodeDateTime(2023, 12, 31, 23, 59, 59, 999), false, "5F EA 3B 17 FF 0C 17"},
        {EncodeDateTime(1999, 1, 1, 0, 0, 0, 0), false, "00 00 00 00 A1 01 63"},
    };
    // The bytes in the table follow from the date: 2023-12-31 is a Sunday, weekday 7, so the day
    // byte is 7 * 32 + 31 = 0xFF, and 59.999 s is 0xEA5F. The year is sent as two digits, 1999 as
    // 0x63.
    for (const TCase& C : Cases) {
        TADataBuffer Buf{};
        // A start other than 0 shows that the tag is written at Index and that Index then moves on
        // by its seven bytes.
        int Index = 3;
        EncodeIECTime(C.Time, C.Summer, Buf, Index);
        EXPECT_EQ(Index, 10);
        EXPECT_EQ(ToHex(&Buf[3], 7), C.Bytes);
    }
    TADataBuffer Buf{};
    int Index = static_cast<int>(Buf.size()) - 6; // no room for 7 bytes
    // When the tag does not fit, Index stays where it was, which is how a caller can tell that
    // nothing was appended.
    EncodeIECTime(0, false, Buf, Index);
    EXPECT_EQ(Index, static_cast<int>(Buf.size()) - 6);
}

// The rows fix the century edge: year 95 reads as 2095 and 96 as 1996. The weekday name comes from
// the tag's own bits and is not computed from the date, so 1999-01-01 with weekday 7 prints
// Sunday; weekday 0 prints no name and leaves two spaces. Milliseconds are not limited to a
// minute, so FF FF shows 65.535. In the minute byte 0x80 means invalid and 0x40 is RES1: 0x45 is
// minute 5 with RES1 on.
TEST(IEC101Time, DecodesCp24AndCp56) {
    struct TCase {
        const char* Bytes;
        bool Short;
        const char* Text;
    } Cases[] = {
        {Cp56, false, Cp56Text},
        {"2A 76 2D", true, Cp24Text},
        {"00 00 00 00 01 01 5F", false, "(Valid) (RES1 off) 00:00:00.000  2095-01-01"},
        {"00 00 00 00 21 01 60", false, "(Valid) (RES1 off) 00:00:00.000 Monday 1996-01-01"},
        {"00 00 00 00 E1 01 E3", false, "(Valid) (RES1 off) 00:00:00.000 Sunday 1999-01-01"},
        {"FF FF C0", true, "(Invalid) (RES1 on) 00:65.535"},
        {"10 27 45", true, "(Valid) (RES1 on) 05:10.000"},
    };
    for (const TCase& C : Cases) {
        const std::vector<uint8_t> B = Hex(C.Bytes);
        EXPECT_EQ(TimeDecode(B.data(), static_cast<int>(B.size()), 0, C.Short), C.Text) << C.Bytes;
    }
    // A time tag that did not arrive whole gives no text.
    const std::vector<uint8_t> B = Hex(Cp56);
    // Three ways to miss the data: six bytes where seven are needed, a 3-byte tag at offset 5 that
    // would end at 8 of 7, and a negative offset.
    EXPECT_EQ(TimeDecode(B.data(), 6, 0, false), "");
    EXPECT_EQ(TimeDecode(B.data(), 7, 5, true), "");
    EXPECT_EQ(TimeDecode(B.data(), 7, -1, true), "");
}

// ---------------------------------------------------------------------------------------------
// Object texts

struct TTextCase {
    const char* Name;
    uint8_t TYP, VSQ, COT;
    int IOASize;
    std::string Objects;
    // Expected lines in object order, one per whole object; empty when the type has no text in the
    // function under test.
    std::vector<std::string> Lines;
};

// The IOA is padded to five digits but may grow, as in 100000, and COT is printed as the whole
// byte, so 0x83 gives 131. Quality bits are IV 0x80, NT 0x40, SB 0x20 and BL 0x10; for measured
// values bit 0 is OV, so 0x81 sets IV and OV. Spacing is part of the expected text: point lines
// have a space after each colon, measured values do not.
const TTextCase StaticCases[] = {
    {"single points",
     M_SP_NA_1,
     2,
     20,
     2,
     "01 00 01 02 00 81",
     {"IOA: 00001 COT: 20 SPI: 1 IV: 0 NT: 0 SB: 0 BL: 0",
      "IOA: 00002 COT: 20 SPI: 1 IV: 1 NT: 0 SB: 0 BL: 0"}},
    {"single points in sequence",
     M_SP_NA_1,
     0x82,
     20,
     2,
     "01 00 01 70",
     {"IOA: 00001 COT: 20 SPI: 1 IV: 0 NT: 0 SB: 0 BL: 0",
      "IOA: 00002 COT: 20 SPI: 0 IV: 0 NT: 1 SB: 1 BL: 1"}},
    {"double points, 3-byte IOA",
     M_DP_NA_1,
     1,
     20,
     3,
     "A0 86 01 82",
     {"IOA: 100000 COT: 20 DPI: 2 IV: 1 NT: 0 SB: 0 BL: 0"}},
    {"normalized values",
     M_ME_NA_1,
     3,
     20,
     2,
     "01 00 FF 7F 00 02 00 00 40 81 03 00 00 80 70",
     {"IOA:00001 COT:20 AI: Value:1.00000 IV:0 NT:0 SB:0 BL:0 OV:0",
      "IOA:00002 COT:20 AI: Value:0.50002 IV:1 NT:0 SB:0 BL:0 OV:1",
      "IOA:00003 COT:20 AI: Value:-1.00000 IV:0 NT:1 SB:1 BL:1 OV:0"}},
    {"scaled values in sequence",
     M_ME_NB_1,
     0x82,
     20,
     2,
     "0B 00 FF FF 00 39 30 00",
     {"IOA:00011 COT:20 AI: Value:-1 IV:0 NT:0 SB:0 BL:0 OV:0",
      "IOA:00012 COT:20 AI: Value:12345 IV:0 NT:0 SB:0 BL:0 OV:0"}},
    {"a COT with the test bit",
     M_SP_NA_1,
     1,
     0x83,
     2,
     "01 00 00",
     {"IOA: 00001 COT: 131 SPI: 0 IV: 0 NT: 0 SB: 0 BL: 0"}},
    {"only whole objects",
     M_ME_NB_1,
     3,
     20,
     2,
     "01 00 01 00 00 02 00 02",
     {"IOA:00001 COT:20 AI: Value:1 IV:0 NT:0 SB:0 BL:0 OV:0"}},
    {"short floats add no line", M_ME_NC_1, 1, 20, 2, "01 00 00 00 80 3F 00", {}},
    {"counters add no line", M_IT_NA_1, 1, 37, 2, "01 00 01 00 00 00 00", {}},
};

TEST(IEC101Texts, StaticData) {
    for (const TTextCase& C : StaticCases) {
        EXPECT_EQ(StaticDataTexts(Asdu(C.TYP, C.VSQ, C.COT, C.Objects), C.IOASize), C.Lines)
            << C.Name;
    }
}

// Positive and negative values scale differently, so that both ends reach exactly 1: 0x4000 is
// 16384 / 32767 = 0.50002, while 0xC000 is -16384 / 32768 = -0.50000.
TEST(IEC101Texts, NormalizedValues) {
    struct TCase {
        const char* Raw;
        const char* Shown;
    } Cases[] = {{"FF 7F", "1.00000"}, {"00 40", "0.50002"},  {"01 00", "0.00003"},
                 {"00 00", "0.00000"}, {"FF FF", "-0.00003"}, {"00 C0", "-0.50000"},
                 {"00 80", "-1.00000"}};
    for (const TCase& C : Cases) {
        std::string Text;
        ASSERT_TRUE(
            ReadResponseText(Asdu(M_ME_NA_1, 1, 5, std::string("02 00 ") + C.Raw + " 00"), 2, Text))
            << C.Raw;
        EXPECT_EQ(Text, C.Shown) << C.Raw;
    }
    std::string Text;
    // The last argument replaces the decimal point; StaticDataTexts takes it too and leaves the
    // rest of the line as it is.
    ASSERT_TRUE(ReadResponseText(Asdu(M_ME_NA_1, 1, 5, "02 00 00 40 00"), 2, Text, ','));
    EXPECT_EQ(Text, "0,50002");
    EXPECT_EQ(StaticDataTexts(Asdu(M_ME_NA_1, 1, 20, "02 00 00 C0 00"), 2, ',')[0],
              "IOA:00002 COT:20 AI: Value:-0,50000 IV:0 NT:0 SB:0 BL:0 OV:0");
}

// The time tag follows value and quality, so a CP56 double point takes 1 + 7 bytes and the second
// one in the sequence starts at offset 10. Counters are signed 32-bit values, low byte first,
// padded to ten digits with the sign in front. Their last octet holds IV 0x80, CA 0x40 and CY
// 0x20; the low five bits are not shown, so 1F prints three zeros. The cut event has six of the
// ten bytes it needs and gives no line.
const TTextCase EventCases[] = {
    {"single point, CP56",
     M_SP_TB_1,
     1,
     3,
     2,
     std::string("05 00 01 ") + Cp56,
     {std::string("IOA: 00005 COT: 03 TIME: ") + Cp56Text + " SPI: 1 IV: 0 NT: 0 SB: 0 BL: 0"}},
    {"single point, CP24",
     M_SP_TA_1,
     1,
     3,
     2,
     "05 00 80 2A 76 2D",
     {std::string("IOA: 00005 COT: 03 TIME: ") + Cp24Text + " SPI: 0 IV: 1 NT: 0 SB: 0 BL: 0"}},
    {"double points, CP56, in sequence",
     M_DP_TB_1,
     0x82,
     3,
     2,
     std::string("10 00 01 ") + Cp56 + " 02 " + Cp56,
     {std::string("IOA: 00016 COT: 03 TIME: ") + Cp56Text + " DPI: 1 IV: 0 NT: 0 SB: 0 BL: 0",
      std::string("IOA: 00017 COT: 03 TIME: ") + Cp56Text + " DPI: 2 IV: 0 NT: 0 SB: 0 BL: 0"}},
    {"double point, CP24",
     M_DP_TA_1,
     1,
     3,
     2,
     "10 00 03 2A 76 2D",
     {std::string("IOA: 00016 COT: 03 TIME: ") + Cp24Text + " DPI: 3 IV: 0 NT: 0 SB: 0 BL: 0"}},
    {"normalized, CP56",
     M_ME_TD_1,
     1,
     3,
     2,
     std::string("09 00 00 40 81 ") + Cp56,
     {std::string("IOA:00009 COT:03 TIME:") + Cp56Text +
      " MV: Value:0.50002 IV:1 NT:0 SB:0 BL:0 OV:1"}},
    {"normalized, CP24",
     M_ME_TA_1,
     1,
     3,
     2,
     "09 00 FF FF 00 2A 76 2D",
     {std::string("IOA:00009 COT:03 TIME:") + Cp24Text +
      " MV: Value:-0.00003 IV:0 NT:0 SB:0 BL:0 OV:0"}},
    {"scaled, CP56",
     M_ME_TE_1,
     1,
     3,
     2,
     std::string("09 00 FF FF 00 ") + Cp56,
     {std::string("IOA:00009 COT:03 TIME:") + Cp56Text + " MV: Value:-1 IV:0 NT:0 SB:0 BL:0 OV:0"}},
    {"scaled, CP24",
     M_ME_TB_1,
     1,
     3,
     2,
     "09 00 10 00 10 2A 76 2D",
     {std::string("IOA:00009 COT:03 TIME:") + Cp24Text + " MV: Value:16 IV:0 NT:0 SB:0 BL:1 OV:0"}},
    {"counter, CP56",
     M_IT_TB_1,
     1,
     37,
     2,
     std::string("07 00 D2 04 00 00 E0 ") + Cp56,
     {std::string("IOA:00007 COT:37 Time:") + Cp56Text + " IT: Value:0000001234 IV:1 CA:1 CY:1"}},
    {"counter, CP24, negative",
     M_IT_TA_1,
     1,
     3,
     2,
     "07 00 FF FF FF FF 1F 2A 76 2D",
     {std::string("IOA:00007 COT:03 Time:") + Cp24Text + " IT: Value:-0000000001 IV:0 CA:0 CY:0"}},
    {"an event cut in its time tag", M_SP_TB_1, 1, 3, 2, "05 00 01 2A 76 2D", {}},
    {"monitor types without time", M_SP_NA_1, 1, 3, 2, "05 00 01", {}},
};

TEST(IEC101Texts, Events) {
    for (const TTextCase& C : EventCases) {
        EXPECT_EQ(EventTexts(Asdu(C.TYP, C.VSQ, C.COT, C.Objects), C.IOASize), C.Lines) << C.Name;
    }
}

// A read result is the bare value, without the padding used in event lines. Quality bits are
// dropped, so 81 reads as 1 and F2 as 2, but a single point is not reduced to bit 0: 0E reads as
// 14. Types without a text and objects missing a byte return false.
TEST(IEC101Texts, ReadResults) {
    struct TCase {
        uint8_t TYP;
        const char* Objects;
        bool Shown;
        const char* Text;
    } Cases[] = {
        {M_SP_NA_1, "02 00 81", true, "1"},
        {M_SP_NA_1, "02 00 0E", true, "14"},
        {M_DP_NA_1, "02 00 F2", true, "2"},
        {M_ME_NB_1, "02 00 FF FF 00", true, "-1"},
        {M_IT_NA_1, "02 00 FF FF FF 7F 00", true, "2147483647"},
        {M_IT_NA_1, "02 00 00 00 00 80 00", true, "-2147483648"},
        {M_ME_NC_1, "02 00 00 00 80 3F 00", false, ""},
        {M_SP_NA_1, "02 00", false, ""},
        {M_ME_NB_1, "02 00 FF FF", false, ""},
    };
    for (const TCase& C : Cases) {
        // The preset text shows that a refused read leaves the caller's string untouched.
        std::string Text = "before";
        EXPECT_EQ(ReadResponseText(Asdu(C.TYP, 1, 5, C.Objects), 2, Text), C.Shown) << C.Objects;
        if (C.Shown) {
            EXPECT_EQ(Text, C.Text) << C.Objects;
        } else {
            EXPECT_EQ(Text, "before") << C.Objects;
        }
    }
}

TEST(IEC101Texts, EventTypes) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int T = 0; T < 256; ++T) {
        // The first five numbers are the types with a CP24 tag, the last five those with CP56,
        // matching the ten time-tagged types in EventCases. A new event type has to be added here
        // as well as there.
        const bool Expected = T == 2 || T == 4 || T == 10 || T == 12 || T == 16 || T == 30 ||
                              T == 31 || T == 34 || T == 35 || T == 37;
        EXPECT_EQ(IsEventType(static_cast<uint8_t>(T)), Expected) << T;
    }
}

} // namespace
