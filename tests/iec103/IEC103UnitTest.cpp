// IEC 60870-5-103 codec: the request head, CP56Time2a and CP32Time2a, the measurand words, the
// element layouts read only as far as the bytes that arrived, and the panel's texts.
#include "protocols/iec103/IEC103Unit.h"

#include "iec103/IEC103TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace iec103;
using iec103test::Asdu;
using iec103test::Bytes;
using iec103test::Hex;
using iec103test::ToHex;

namespace {

std::string DataHex(const TIEC103ALPDU& P) {
    return ToHex(P.m_aData.data(), P.m_wLength);
}

// ---------------------------------------------------------------------------------------------
// Request head

TEST(RequestHead, PacksTheHeadInFrontOfTheElements) {
    struct TCase {
        const char* Name;
        uint8_t TYP, COT, FUN, INF;
        Bytes Elements;
        const char* Wire;
    };
    // The ASDUs of the interrogation and command frames worked out from IEC 60870-5-103 clauses
    // 7.3.1.5 and 7.3.1.6: 68 09 09 68 73 01 <07 81 09 01 FF 00 00> 05 16 and
    // 68 0A 0A 68 73 01 <14 81 14 01 80 10 02 00> B0 16.
    const TCase Cases[] = {
        {"general interrogation, scan number 0", 7, 9, 255, 0, {0x00}, "07 81 09 01 FF 00 00"},
        {"general command ON, RII 0", 20, 20, 128, 16, {0x02, 0x00}, "14 81 14 01 80 10 02 00"},
        {"no elements", 7, 9, 255, 0, {}, "07 81 09 01 FF 00"},
    };
    for (const TCase& C : Cases) {
        TIEC103ALPDU P;
        P.m_wTYP = C.TYP;
        P.m_wVSQ = 0x81;
        P.m_wCOT = C.COT;
        P.m_wCAA = 1;
        P.m_wFUN = C.FUN;
        P.m_wINF = C.INF;
        for (size_t i = 0; i < C.Elements.size(); ++i) {
            P.m_aData[i] = C.Elements[i];
        }
        P.m_wLength = static_cast<uint8_t>(C.Elements.size());
        EncodeIEC103ALRequest(P);
        EXPECT_EQ(DataHex(P), C.Wire) << C.Name;
    }
}

TEST(RequestHead, ElementsBeyondOneFrameAreCutOff) {
    // A frame carries at most 253 ASDU bytes; the length field must not wrap past 255.
    TIEC103ALPDU P;
    P.m_wLength = 255;
    P.m_aData.fill(0xAA);
    EncodeIEC103ALRequest(P);
    EXPECT_EQ(P.m_wLength, 253);
    EXPECT_EQ(P.m_aData[252], 0xAA);
}

TEST(ResponseHead, UnpacksHeadAndElementsAndRefusesAShortAsdu) {
    const TIEC103ALPDU P = Asdu("01 81 01 05 A0 10 02 10 27 05 0A 00");
    EXPECT_EQ(P.m_wTYP, 1);
    EXPECT_EQ(P.m_wVSQ, 0x81);
    EXPECT_EQ(P.m_wCOT, 1);
    EXPECT_EQ(P.m_wCAA, 5);
    EXPECT_EQ(P.m_wFUN, 160);
    EXPECT_EQ(P.m_wINF, 16);
    EXPECT_EQ(DataHex(P), "02 10 27 05 0A 00");

    TIEC103ALPDU Untouched;
    Untouched.m_wTYP = 99;
    const Bytes Short = Hex("01 81 01 05 A0");
    EXPECT_FALSE(DecodeIEC103ALResponse(Short.data(), 5, Untouched));
    EXPECT_EQ(Untouched.m_wTYP, 99);
    EXPECT_FALSE(DecodeIEC103ALResponse(nullptr, 10, Untouched));
}

// ---------------------------------------------------------------------------------------------
// Time

TEST(CP56Time2a, EncodesCalendarFields) {
    struct TCase {
        const char* Name;
        int Y, Mo, D, H, Mi, S, Ms;
        bool Summer;
        const char* Wire;
    };
    const TCase Cases[] = {
        {"Sunday 31 December 2023, last millisecond", 2023, 12, 31, 23, 59, 59, 999, false,
         "5F EA 3B 17 FF 0C 17"},
        {"the same in summer time", 2023, 12, 31, 23, 59, 59, 999, true, "5F EA 3B 97 FF 0C 17"},
        {"Monday 1 January 2024, midnight", 2024, 1, 1, 0, 0, 0, 0, false, "00 00 00 00 21 01 18"},
        // 4 May 2007 was a Friday (day 5): the pickers' stored default.
        {"Friday 4 May 2007 14:45:10", 2007, 5, 4, 14, 45, 10, 0, false, "10 27 2D 0E A4 05 07"},
        // 29 February 2000 was a Tuesday (day 2).
        {"29 February 2000 (year 00)", 2000, 2, 29, 12, 0, 0, 1, false, "01 00 00 0C 5D 02 00"},
    };
    for (const TCase& C : Cases) {
        TADataBuffer Buf{};
        int Idx = 3;
        EncodeIECTime(EncodeDateTime(C.Y, C.Mo, C.D, C.H, C.Mi, C.S, C.Ms), C.Summer, Buf, Idx);
        EXPECT_EQ(Idx, 10) << C.Name;
        EXPECT_EQ(ToHex(Buf.data() + 3, 7), C.Wire) << C.Name;
    }
}

TEST(CP56Time2a, WritesNothingPastTheBuffer) {
    TADataBuffer Buf{};
    int Idx = BufferSize - 6;
    EncodeIECTime(EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), false, Buf, Idx);
    EXPECT_EQ(Idx, BufferSize - 6);
    Idx = -1;
    EncodeIECTime(EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), false, Buf, Idx);
    EXPECT_EQ(Idx, -1);
    EXPECT_EQ(Buf, TADataBuffer{});
}

TEST(CP32Time2a, ToText) {
    struct TCase {
        const char* Bytes;
        int Index, Length;
        const char* Text;
    };
    const TCase Cases[] = {
        {"10 27 05 8A", 0, 4, "(Valid) (Summer time) 10:05:10.000"},
        {"10 27 05 0A", 0, 4, "(Valid) (Standard time) 10:05:10.000"},
        // Reserved bits are masked off and no range is tested.
        {"FF FF FF FF", 0, 4, "(Invalid) (Summer time) 31:63:65.535"},
        {"00 7F 10 27 05 8A", 2, 6, "(Valid) (Summer time) 10:05:10.000"},
        {"10 27 05", 0, 3, ""},    // only three bytes arrived
        {"10 27 05 0A", 1, 4, ""}, // the time would reach past the bytes
        {"10 27 05 0A", -1, 4, ""},
    };
    for (const TCase& C : Cases) {
        TADataBuffer Buf{};
        const Bytes B = Hex(C.Bytes);
        std::copy(B.begin(), B.end(), Buf.begin());
        EXPECT_EQ(TimeDecode(Buf, C.Index, C.Length), C.Text) << C.Bytes << " at " << C.Index;
    }
    TADataBuffer Buf{};
    EXPECT_EQ(TimeDecode(Buf, BufferSize - 3), "") << "end of the buffer";
    EXPECT_EQ(TimeDecode(Buf, BufferSize - 4), "(Valid) (Standard time) 00:00:00.000");
}

// ---------------------------------------------------------------------------------------------
// Measurands

TEST(Measurand, ThirteenBitTwosComplementWithOverflowAndErrorBits) {
    struct TCase {
        uint16_t Word;
        const char* Line; // the unnamed event line of COT 2, FUN 1, INF 2
    };
    const TCase Cases[] = {
        {0x7FF8, "COT: 02 FUN: 001 INF: 002 VALUE: 2.39941"},
        {0x1000, "COT: 02 FUN: 001 INF: 002 VALUE: 0.30000"},
        {0x8000, "COT: 02 FUN: 001 INF: 002 VALUE: -2.40000"},
        {0x0009, "COT: 02 FUN: 001 INF: 002 VALUE: 0.00059 [OV]"},
        {0x000A, "COT: 02 FUN: 001 INF: 002 VALUE: 0.00059 [ER]"},
        {0x000B, "COT: 02 FUN: 001 INF: 002 VALUE: 0.00059 [OV] [ER]"},
        // Negative words with OV or ER: the flags do not move the value toward zero.
        {0xFFF9, "COT: 02 FUN: 001 INF: 002 VALUE: -0.00059 [OV]"},
        {0xFFFA, "COT: 02 FUN: 001 INF: 002 VALUE: -0.00059 [ER]"},
        {0xFFFB, "COT: 02 FUN: 001 INF: 002 VALUE: -0.00059 [OV] [ER]"},
        {0xFFF8, "COT: 02 FUN: 001 INF: 002 VALUE: -0.00059"},
        {0xFFF7, "COT: 02 FUN: 001 INF: 002 VALUE: -0.00117 [OV] [ER]"},
        {0x800A, "COT: 02 FUN: 001 INF: 002 VALUE: -2.39941 [ER]"},
        {0x8009, "COT: 02 FUN: 001 INF: 002 VALUE: -2.39941 [OV]"},
        {0x7FFB, "COT: 02 FUN: 001 INF: 002 VALUE: 2.39941 [OV] [ER]"},
        // Bit 2 is reserved and does not show.
        {0x0004, "COT: 02 FUN: 001 INF: 002 VALUE: 0.00000"},
    };
    for (const TCase& C : Cases) {
        TIEC103ALPDU P = Asdu("03 01 02 01 01 02");
        P.m_aData[0] = static_cast<uint8_t>(C.Word & 0xFF);
        P.m_aData[1] = static_cast<uint8_t>(C.Word >> 8);
        P.m_wLength = 2;
        const std::vector<std::string> Lines = EventLines(P);
        ASSERT_EQ(Lines.size(), 1u) << std::hex << C.Word;
        EXPECT_EQ(Lines[0], C.Line) << std::hex << C.Word;
    }
    EXPECT_FLOAT_EQ(DecodeMeasurand(0x1000).Value, 0.3f);
    EXPECT_EQ(DecodeMeasurand(0xFFF9).Value, static_cast<float>(-2.4 / 4096));
    EXPECT_EQ(DecodeMeasurand(0x800A).Value, static_cast<float>(-4095 * 2.4 / 4096));
}

TEST(Measurand, CountIsBoundByVsqTheLayoutAndTheWordsThatArrived) {
    struct TCase {
        const char* Name;
        const char* Asdu;
        size_t Lines;
    };
    const TCase Cases[] = {
        {"VSQ 0x81 shows at most four of six",
         "03 81 02 01 01 02 00 10 00 10 00 10 00 10 00 10 00 10", 4},
        {"ASDU 9 shows at most nine of ten",
         "09 0A 02 01 01 02 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10", 9},
        {"VSQ 9 but two words arrived", "09 09 02 01 01 02 00 10 00 10", 2},
        {"VSQ 2 but a word and a half arrived", "03 02 02 01 01 02 00 10 00", 1},
        {"VSQ 0", "03 00 02 01 01 02 00 10", 0},
        {"no elements", "03 04 02 01 01 02", 0},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(EventLines(Asdu(C.Asdu)).size(), C.Lines) << C.Name;
    }
}

// ---------------------------------------------------------------------------------------------
// Event lines

TEST(EventLines, OneTableOfAsdus) {
    struct TCase {
        const char* Name;
        const char* Asdu;
        std::vector<std::string> Lines;
    };
    const TCase Cases[] = {
        {"ASDU 1",
         "01 81 01 05 A0 10 02 10 27 05 0A 00",
         {"COT: 01 FUN: 160 INF: 016 VALUE: 002 TIME: (Valid) (Standard time) 10:05:10.000"}},
        {"ASDU 3, INF 144 named",
         "03 01 02 05 A0 90 00 10",
         {"COT: 02 FUN: 160 INF: 144 Current L2 VALUE: 0.30000"}},
        {"ASDU 3, INF 146 VSQ 4 named",
         "03 04 02 05 A0 92 00 10 08 00 F8 7F 00 80",
         {"COT: 02 FUN: 160 INF: 146 Current L2 VALUE: 0.30000",
          "COT: 02 FUN: 160 INF: 146 Voltage V12 VALUE: 0.00059",
          "COT: 02 FUN: 160 INF: 146 Active Power P VALUE: 2.39941",
          "COT: 02 FUN: 160 INF: 146 Reactive Power Q VALUE: -2.40000"}},
        {"ASDU 3, INF 146 VSQ 3 unnamed",
         "03 03 02 05 A0 92 00 10 08 00 F8 7F",
         {"COT: 02 FUN: 160 INF: 146 VALUE: 0.30000", "COT: 02 FUN: 160 INF: 146 VALUE: 0.00059",
          "COT: 02 FUN: 160 INF: 146 VALUE: 2.39941"}},
        {"ASDU 3, INF 147 VSQ 2 named",
         "03 02 01 05 A0 93 00 10 01 10",
         {"COT: 01 FUN: 160 INF: 147 Current In VALUE: 0.30000",
          "COT: 01 FUN: 160 INF: 147 Voltage Ven VALUE: 0.30000 [OV]"}},
        {"ASDU 3, another FUN",
         "03 01 02 05 80 90 00 10",
         {"COT: 02 FUN: 128 INF: 144 VALUE: 0.30000"}},
        {"ASDU 9, INF 148 named whatever VSQ",
         "09 02 02 05 A0 94 00 10 00 20",
         {"COT: 02 FUN: 160 INF: 148 Current L1 VALUE: 0.30000",
          "COT: 02 FUN: 160 INF: 148 Current L2 VALUE: 0.60000"}},
        {"ASDU 9, another INF",
         "09 01 02 05 A0 95 00 10",
         {"COT: 02 FUN: 160 INF: 149 VALUE: 0.30000"}},
        {"ASDU 4",
         "04 81 01 05 80 55 00 00 C0 3F 64 00 07 00 10 27 05 0A",
         {"COT: 01 FUN: 128 INF: 085 FAULT VALUE: 1.500 REL TIME 100 FAULT NO: 7  TIME: (Valid) "
          "(Standard time) 10:05:10.000"}},
        {"ASDU 4, negative value, largest counters",
         "04 81 01 05 80 55 00 00 44 C1 FF FF FF FF 10 27 05 8A",
         {"COT: 01 FUN: 128 INF: 085 FAULT VALUE: -12.250 REL TIME 65535 FAULT NO: 65535  TIME: "
          "(Valid) (Summer time) 10:05:10.000"}},
        {"ASDU 5",
         "05 81 04 05 80 03 02 52 45 4C 41 59 2D 30 31 01 00 0A 00",
         {"COT: 04 FUN: 128 INF: 003 Compatibility level: 2 Type: 01 00 0A 00 Name: RELAY-01"}},
        {"ASDU 1 one byte short of its element", "01 81 01 05 A0 10 02 10 27 05 0A", {}},
        {"ASDU 1 with no elements", "01 81 01 05 A0 10", {}},
        {"ASDU 4 one byte short", "04 81 01 05 80 55 00 00 C0 3F 64 00 07 00 10 27 05", {}},
        {"ASDU 5 one byte short", "05 81 04 05 80 03 02 52 45 4C 41 59 2D 30 31 56 31 2E", {}},
        {"ASDU 6 adds no line", "06 81 08 05 FF 00 00 00 00 00 21 01 18", {}},
        {"ASDU 8 adds no line", "08 81 0A 05 FF 00 00", {}},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(EventLines(Asdu(C.Asdu)), C.Lines) << C.Name;
    }
}

// A name byte that is no printable ASCII character (zero, control, DEL, high) shows as \xHH; the
// software identification is octets, shown as hex, so a line feed among them does not split the
// event.
TEST(EventLines, IdentificationNameEscapedSoftwareAsHex) {
    struct TCase {
        const char* Name; // the 8 name bytes
        const char* Shown;
    };
    const TCase Cases[] = {
        {"4B 4F 52 42 58 52 45 4C", "KORBXREL"},
        {"52 E9 4C 41 59 00 01 7F", "R\\xE9LAY\\x00\\x01\\x7F"},
        {"20 5C 7E 0A 0D 09 80 FF", " \\~\\x0A\\x0D\\x09\\x80\\xFF"},
    };
    for (const TCase& C : Cases) {
        const std::vector<std::string> Lines =
            EventLines(Asdu(std::string("05 81 04 05 80 03 02 ") + C.Name + " 0A 0D FF 00"));
        ASSERT_EQ(Lines.size(), 1u) << C.Shown;
        EXPECT_EQ(Lines[0], std::string("COT: 04 FUN: 128 INF: 003 Compatibility level: 2 Type: "
                                        "0A 0D FF 00 Name: ") +
                                C.Shown);
    }
}

// ---------------------------------------------------------------------------------------------
// Measurement grid

TEST(MeasurementRows, RowsByInformationNumber) {
    struct TCase {
        const char* Name;
        const char* Asdu;
        std::vector<int> Rows;
    };
    const TCase Cases[] = {
        {"INF 146 VSQ 4", "03 04 02 05 A0 92 00 10 08 00 F8 7F 00 80", {2, 10, 7, 8}},
        {"INF 146 VSQ 3 still fills three rows", "03 03 02 05 A0 92 00 10 08 00 F8 7F", {2, 10, 7}},
        {"INF 144 takes at most one element", "03 03 02 05 A0 90 00 10 00 10 00 10", {2}},
        {"INF 145", "03 02 02 05 A0 91 00 10 00 10", {2, 10}},
        {"INF 147", "03 02 02 05 A0 93 00 10 00 10", {11, 12}},
        {"INF 146 but only two words arrived", "03 04 02 05 A0 92 00 10 08 00", {2, 10}},
        {"ASDU 9 INF 148 VSQ 9",
         "09 09 02 05 A0 94 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10",
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"ASDU 9 another FUN", "09 09 02 05 80 94 00 10", {}},
        {"ASDU 9 another INF", "09 01 02 05 A0 93 00 10", {}},
        {"ASDU 3 INF 148", "03 01 02 05 A0 94 00 10", {}},
        {"ASDU 3 INF 143", "03 01 02 05 A0 8F 00 10", {}},
        {"ASDU 1", "01 81 01 05 A0 90 02 10 27 05 0A 00", {}},
    };
    for (const TCase& C : Cases) {
        std::vector<int> Rows;
        for (const TGridRow& R : MeasurementRows(Asdu(C.Asdu))) {
            Rows.push_back(R.Row);
        }
        EXPECT_EQ(Rows, C.Rows) << C.Name;
    }
}

TEST(MeasurementRows, CellTexts) {
    const std::vector<TGridRow> Rows =
        MeasurementRows(Asdu("03 04 02 05 A0 92 00 10 F9 FF 0A 00 F8 7F"));
    ASSERT_EQ(Rows.size(), 4u);
    const TGridRow Want[] = {{2, "", "", "0.30000"},
                             {10, "OV", "", "-0.00059"},
                             {7, "", "ER", "0.00059"},
                             {8, "", "", "2.39941"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Rows[i].Row, Want[i].Row);
        EXPECT_EQ(Rows[i].OV, Want[i].OV) << "row " << Want[i].Row;
        EXPECT_EQ(Rows[i].ER, Want[i].ER) << "row " << Want[i].Row;
        EXPECT_EQ(Rows[i].Value, Want[i].Value) << "row " << Want[i].Row;
    }
}

// ---------------------------------------------------------------------------------------------
// Read answers and the elements the master matches on

TEST(ReadValue, TextByTypeAndIndex) {
    struct TCase {
        const char* Name;
        const char* Asdu;
        int Index;
        std::optional<std::string> Value;
    };
    const TCase Cases[] = {
        {"ASDU 1 shows the DPI", "01 81 01 05 A0 10 02 10 27 05 0A 00", 0, "2"},
        {"ASDU 1 too short shows nothing", "01 81 01 05 A0 10 02", 0, std::nullopt},
        {"ASDU 3, second element", "03 02 02 05 A0 91 00 10 00 20", 1, "0.60000 "},
        {"ASDU 3, index 5 of two", "03 02 02 05 A0 91 00 10 00 20", 5, "No data"},
        {"ASDU 3, index beyond VSQ", "03 01 02 05 A0 91 00 10 00 20", 1, "No data"},
        {"ASDU 9, index 8 of nine",
         "09 09 02 05 A0 94 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 80", 8, "-2.40000 "},
        {"ASDU 9, VSQ 9 but one word", "09 09 02 05 A0 94 00 10", 3, "No data"},
        {"ASDU 4 carries no value to show", "04 81 01 05 80 55 00 00 C0 3F 64 00 07 00 10 27 05 0A",
         0, std::nullopt},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(ReadValueText(Asdu(C.Asdu), C.Index), C.Value) << C.Name;
    }
}

TEST(MatchedElements, ScanNumberAndRiiOnlyFromElementsThatArrived) {
    EXPECT_EQ(DecodeScanNumber(Asdu("08 81 0A 05 FF 00 FF")), std::optional<uint8_t>(255));
    EXPECT_EQ(DecodeScanNumber(Asdu("08 81 0A 05 FF 00")), std::nullopt);

    // The RII is the supplementary byte of the ASDU 1 element; an answer without the whole
    // element (no elements at all included) matches no command.
    EXPECT_EQ(DecodeCommandRII(Asdu("01 81 14 05 80 10 02 10 27 05 0A FF")),
              std::optional<uint8_t>(255));
    EXPECT_EQ(DecodeCommandRII(Asdu("01 81 14 05 80 10")), std::nullopt);
    EXPECT_EQ(DecodeCommandRII(Asdu("01 81 14 05 80 10 02 10 27 05 0A")), std::nullopt);
}

} // namespace
