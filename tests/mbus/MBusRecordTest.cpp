// The M-Bus application layer: whole telegrams of real meters checked against the decodes that
// an independent decoder (the libmbus project's test frames and their XML decodes) and the
// examples of the M-Bus documentation give for them; the record parse's bounds, LVAR lengths,
// special functions, value, unit and medium texts, the event record and the number routines.
#include "MBusTestSupport.h"

#include <gtest/gtest.h>

using namespace MBusUnit;
using namespace MBusTest;

namespace {

std::string Manufacturer(const Tmbus_data_variable_header& H) {
    char M[4];
    mbus_decode_manufacturer(H.manufacturer[0], H.manufacturer[1], M);
    return M;
}

// ---------------------------------------------------------------------------------------------
// Whole telegrams

struct RecordWant {
    int Index;
    const char* Value;
    const char* Unit;
};

struct TelegramCase {
    const char* Name;
    const char* Wire;
    int32_t Id;
    const char* Manufacturer;
    int Version;
    const char* Medium;
    uint32_t Records;
    std::vector<RecordWant> Want;
};

void PrintTo(const TelegramCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class TelegramTest : public ::testing::TestWithParam<TelegramCase> {};

TEST_P(TelegramTest, HeaderAndRecordsAgreeWithTheIndependentDecode) {
    const TelegramCase& P = GetParam();
    Tmbus_frame F;
    const Tmbus_frame_data D = Decode(Hex(P.Wire), &F);
    ASSERT_EQ(F.frame_type, MBUS_FRAME_TYPE_LONG);
    ASSERT_EQ(D.data_type, MBUS_DATA_TYPE_VARIABLE);
    const Tmbus_data_variable& V = D.data_var;
    EXPECT_EQ(mbus_data_bcd_decode(V.header.id_bcd, 4), P.Id);
    EXPECT_EQ(Manufacturer(V.header), P.Manufacturer);
    EXPECT_EQ(V.header.version, P.Version);
    EXPECT_EQ(mbus_data_variable_medium_lookup(V.header.medium), P.Medium);
    EXPECT_EQ(V.nrecords, P.Records);
    for (const RecordWant& W : P.Want) {
        ASSERT_LT(static_cast<uint32_t>(W.Index), V.nrecords);
        const Tmbus_data_record& R = V.records[static_cast<size_t>(W.Index)];
        EXPECT_EQ(mbus_data_record_value(R), W.Value) << "record " << W.Index;
        EXPECT_EQ(mbus_data_record_unit(R), W.Unit) << "record " << W.Index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Meters, TelegramTest,
    ::testing::Values(
        // The variable data example of the M-Bus documentation (EN 1434-3 / EN 13757-3 style):
        // a PAD water meter, 12.565 m^3, a maximum flow of storage 5, an energy value.
        TelegramCase{"DocumentationExample",
                     "68 1F 1F 68 08 02 72 78 56 34 12 24 40 01 07 55 00 00 00 03 13 15 31 00 DA "
                     "02 3B 13 01 8B 60 04 37 18 02 18 16",
                     12345678,
                     "PAD",
                     1,
                     "Water",
                     3,
                     {{0, "12565", "Volume (1e-3 m^3)"},
                      {1, "113", "Volume Flow (1e-3 m^3/h)"},
                      {2, "21837", "Energy (10 Wh)"}}},
        // libmbus test-frames/electricity-meter-1: Saia-Burgess electricity meter. Its 16-bit
        // integers are signed (EN 13757-3 annex A type B): the decode gives -18 W for record 7.
        TelegramCase{
            "SaiaBurgessElectricity",
            "68 92 92 68 08 01 72 3E 02 00 05 43 4C 12 02 13 00 00 00 8C 10 04 52 12 00 00 8C 11 "
            "04 52 12 00 00 8C 20 04 33 44 77 01 8C 21 04 33 44 77 01 02 FD C9 FF 01 ED 00 02 FD "
            "DB FF 01 20 00 02 AC FF 01 4F 00 82 40 AC FF 01 EE FF 02 FD C9 FF 02 E7 00 02 FD DB "
            "FF 02 23 00 02 AC FF 02 51 00 82 40 AC FF 02 F1 FF 02 FD C9 FF 03 E4 00 02 FD DB FF "
            "03 45 00 02 AC FF 03 A0 00 82 40 AC FF 03 E0 FF 02 FF 68 00 00 02 AC FF 00 40 01 82 "
            "40 AC FF 00 BF FF 01 FF 13 04 D9 16",
            5000244,
            "SBC",
            18,
            "Electricity",
            20,
            {{0, "1252", "Energy (10 Wh)"},
             {2, "1774433", "Energy (10 Wh)"},
             {4, "237", "Volts"},
             {5, "32", "0.1 A"},
             {6, "79", "Power (10 W)Manufacturer Specific"},
             {7, "-18", "Power (10 W)Manufacturer Specific"},
             {11, "-15", "Power (10 W)Manufacturer Specific"},
             {15, "-32", "Power (10 W)Manufacturer Specific"},
             {16, "0", "Manufacturer Specific(104)"},
             {17, "320", "Power (10 W)Manufacturer Specific"},
             {18, "-65", "Power (10 W)Manufacturer Specific"},
             {19, "4", "Manufacturer Specific(19)"}}},
        // libmbus test-frames/kamstrup_multical_601: 27 records, every one shown (the 28th of
        // the libmbus decode is the manufacturer data after DIF 0x0F, which is not decoded).
        // Record 26 is a date (type G), shown as its 16-bit number.
        TelegramCase{
            "KamstrupMultical601",
            "68 F7 F7 68 08 11 72 17 58 85 06 2D 2C 08 04 04 00 00 00 0C 78 17 58 85 06 04 06 E7 "
            "91 00 00 04 14 2C DB 00 00 04 22 D9 03 00 00 04 59 B9 27 00 00 04 5D 08 12 00 00 04 "
            "61 B1 15 00 00 04 2D 5B 01 00 00 14 2D C0 01 00 00 04 3B 1F 02 00 00 14 3B 74 02 00 "
            "00 84 10 06 00 00 00 00 84 20 06 00 00 00 00 84 40 14 00 00 00 00 84 80 40 14 00 00 "
            "00 00 84 C0 40 06 00 00 00 00 04 6D 1A 2F 65 11 44 06 51 82 00 00 44 14 B2 C3 00 00 "
            "54 2D 26 02 00 00 54 3B 03 04 00 00 C4 10 06 00 00 00 00 C4 20 06 00 00 00 00 C4 40 "
            "14 00 00 00 00 C4 80 40 14 00 00 00 00 C4 C0 40 06 00 00 00 00 42 6C 5F 1C 0F 00 00 "
            "00 00 E7 E4 00 00 63 66 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5B C9 A5 02 34 53 "
            "00 00 E0 B2 03 00 89 9C 68 00 00 00 00 00 01 00 01 07 07 09 01 03 00 00 00 00 00 98 "
            "16",
            6855817,
            "KAM",
            8,
            "Heat (outlet)",
            27,
            {{0, "6855817", "Fabrication No"},
             {1, "37351", "Energy (kWh)"},
             {2, "56108", "Volume (0.01 m^3)"},
             {3, "985", "On Time (hours)"},
             {4, "10169", "Flow Temperature (0.01 deg C)"},
             {5, "4616", "Return Temperature (0.01 deg C)"},
             {6, "5553", "Temperature Difference (0.01 K)"},
             {7, "347", "Power (100 W)"},
             {8, "448", "Power (100 W)"},
             {9, "543", "Volume Flow (1e-3 m^3/h)"},
             {10, "628", "Volume Flow (1e-3 m^3/h)"},
             {11, "0", "Energy (kWh)"},
             {17, "33361", "Energy (kWh)"},
             {18, "50098", "Volume (0.01 m^3)"},
             {19, "550", "Power (100 W)"},
             {20, "1027", "Volume Flow (1e-3 m^3/h)"},
             {21, "0", "Energy (kWh)"},
             {23, "0", "Volume (0.01 m^3)"},
             {26, "7263", "Time Point (date)"}}},
        // libmbus test-frames/elv_temp_humid: an Elvaco CMa11 temperature and humidity sensor.
        // Its humidity records have the plain-text unit "%RH" (VIF FC, length 3, characters last
        // first) followed by VIFE 74, a factor of 0.01; every record after them must start at
        // the right byte.
        TelegramCase{
            "ElvacoTemperatureHumidityPlainTextUnit",
            "68 53 53 68 08 05 72 34 08 00 54 96 15 32 00 F2 00 00 00 01 FD 1B 00 02 FC 03 48 52 "
            "25 74 D4 11 22 FC 03 48 52 25 74 C8 11 12 FC 03 48 52 25 74 B4 16 02 65 D0 08 22 65 "
            "70 08 12 65 23 09 01 72 18 42 65 E4 08 82 01 65 DD 08 0C 78 34 08 00 54 03 FD 0F 00 "
            "00 04 1F 5D 16",
            54000834,
            "ELV",
            50,
            "Other",
            12,
            {{0, "0", "Digital Input (binary)"},
             {1, "4564", "%RH Multiplicative correction factor: 0.01"},
             {2, "4552", "%RH Multiplicative correction factor: 0.01"},
             {3, "5812", "%RH Multiplicative correction factor: 0.01"},
             {4, "2256", "External Temperature (0.01 deg C)"},
             {5, "2160", "External Temperature (0.01 deg C)"},
             {6, "2339", "External Temperature (0.01 deg C)"},
             {7, "24", "Averaging Duration (hours)"},
             {8, "2276", "External Temperature (0.01 deg C)"},
             {9, "2269", "External Temperature (0.01 deg C)"},
             {10, "54000834", "Fabrication No"},
             {11, "262144", "Software version #"}}},
        // libmbus test-frames/filler: idle fillers 0x2F before and after the one record.
        TelegramCase{"KamstrupWithFillers",
                     "68 1F 1F 68 08 00 72 31 77 67 17 2D 2C 01 02 00 00 00 00 2F 2F 04 83 3B 88 "
                     "13 00 00 2F 2F 2F 2F 2F 2F 2F 00 16",
                     17677731,
                     "KAM",
                     1,
                     "Electricity",
                     1,
                     {{0, "5000", "Energy (Wh)Accumulation only if positive contributions"}}},
        // libmbus test-frames/example_bcd_lvar: a variable-length record with LVAR 0xC8 (8 BCD
        // bytes), a 64-bit error flags record, a one-byte manufacturer record, then DIF 0x1F.
        TelegramCase{"LvarBcdAndMoreRecordsFollow",
                     "68 37 37 68 08 33 72 05 76 42 00 32 05 06 02 B0 00 00 00 0E 04 13 12 78 65 "
                     "01 00 0D FD 0E C8 31 30 31 21 35 32 33 44 07 FD 17 40 00 00 00 00 00 00 00 "
                     "01 FF 18 2F 1F 00 00 00 00 A0 16",
                     427605,
                     "AIR",
                     6,
                     "Electricity",
                     4,
                     {{0, "Unknown", "Energy (10 Wh)"},
                      {1, "Unknown", "Firmware version #"},
                      {2, "Unknown", "Error flags (binary)"},
                      {3, "47", "Manufacturer Specific(24)"}}}),
    [](const auto& I) { return std::string(I.param.Name); });

// The status byte of the header as EN 13757-3 gives it: bits 0-1 the application's state, bit 2
// power low, bit 3 a permanent and bit 4 a temporary error, bits 5-7 the manufacturer's.
TEST(TelegramPrintTest, StatusByteTexts) {
    struct Case {
        uint8_t Status;
        const char* Text;
    };
    for (const Case& C : {
             Case{0x00, "OK"},
             Case{0x01, "Application busy"},
             Case{0x02, "Application error"},
             Case{0x03, "Abnormal situation"},
             Case{0x04, "Power low"},
             Case{0x08, "Permanent error"},
             Case{0x10, "Temporary error"},
             Case{0x20, "Manufacturer specific 0x20"},
             Case{0xE0, "Manufacturer specific 0xE0"},
             Case{0x16, "Application error, Power low, Temporary error"},
         }) {
        Bytes U = Hex("78 56 34 12 24 40 01 07 55 00 00 00 01 13 05");
        U[9] = C.Status;
        const auto Lines = mbus_header_lines(Decode(LongFrame(0x72, U)));
        EXPECT_EQ(Lines[2], "Device Type: Water       Status: " + std::string(C.Text))
            << int{C.Status};
    }
}

TEST(TelegramPrintTest, DocumentationExamplePrintsOneLine) {
    const Tmbus_frame_data D =
        Decode(Hex("68 1F 1F 68 08 02 72 78 56 34 12 24 40 01 07 55 00 00 00 "
                   "03 13 15 31 00 DA 02 3B 13 01 8B 60 04 37 18 02 18 16"));
    EXPECT_EQ(mbus_frame_data_print(D),
              "12565 Volume (1e-3 m^3)  |  113 Volume Flow (1e-3 m^3/h)  |  "
              "21837 Energy (10 Wh)");
    const auto Lines = mbus_header_lines(D);
    EXPECT_EQ(Lines[0], "Version: 1");
    EXPECT_EQ(Lines[1], "Manufacturer: PAD       ID Number: 12345678");
    EXPECT_EQ(Lines[2], "Device Type: Water       Status: OK");
}

// The fixed data structure example of the M-Bus documentation: identification 12345678, BCD
// counters 1 l and 135 l (historic).
TEST(FixedStructureTest, DocumentationExample) {
    const Tmbus_frame_data D =
        Decode(Hex("68 13 13 68 08 05 73 78 56 34 12 0A 00 E9 7E 01 00 00 00 35 01 00 00 3C 16"));
    ASSERT_EQ(D.data_type, MBUS_DATA_TYPE_FIXED);
    EXPECT_EQ(mbus_data_bcd_decode(D.data_fix.id_bcd, 4), 12345678);
    EXPECT_EQ(D.data_fix.tx_cnt, 0x0A);
    EXPECT_EQ(mbus_frame_data_print(D), "1 l  |  135 same but historic");
    // A fixed structure has no header lines.
    EXPECT_EQ(mbus_header_lines(D)[0], "");
}

TEST(FixedStructureTest, BcdAndBinaryCountersAndAShortStructure) {
    struct Case {
        const char* UserData;
        const char* Want;
    };
    for (const Case& C : {
             Case{"00 00 00 00 00 00 05 00 45 23 01 00 01 00 00 00", "12345 kWh  |  1 h,m,s"},
             Case{"00 00 00 00 00 80 05 00 0A 00 00 00 01 00 00 00", " 10 kWh  |   1 h,m,s"},
             // The counters are missing: what is not there reads as 0.
             Case{"78 56 34 12 01 00 29", "0 l  |  0 h,m,s"},
         }) {
        const Tmbus_frame_data D = Decode(LongFrame(0x73, Hex(C.UserData)));
        EXPECT_EQ(mbus_frame_data_print(D), C.Want) << C.UserData;
    }
}

TEST(FrameDataTest, OtherCiOrNoUserDataPrintsNothing) {
    EXPECT_EQ(Decode(LongFrame(0x78, Hex("04 13 7B 00 00 00"))).data_type, MBUS_DATA_TYPE_NONE);
    EXPECT_EQ(mbus_frame_data_print(Decode(LongFrame(0x78, Hex("04 13 7B 00 00 00")))), "");
    EXPECT_EQ(Decode(Hex("68 03 03 68 08 01 72 7B 16")).data_type, MBUS_DATA_TYPE_NONE);
}

// An application error (CI 70h) carries one byte of error code, or none for an unspecified
// error; the texts are those of EN 13757-3 for the codes 0 to 9, the others are reserved. No
// public telegram collection holds one, so the frames are written out from the standard.
TEST(FrameDataTest, ApplicationErrorShowsItsCodeAndText) {
    struct Case {
        const char* Wire;
        const char* Want;
    };
    for (const Case& C : {
             Case{"68 04 04 68 08 01 70 08 81 16",
                  "Application error 8: Application too busy for handling readout request"},
             Case{"68 04 04 68 08 01 70 01 7A 16", "Application error 1: Unimplemented CI-Field"},
             Case{"68 04 04 68 08 01 70 0A 83 16", "Application error 10: Reserved"},
             Case{"68 03 03 68 08 01 70 79 16", "Application error: Unspecified error"},
         }) {
        const Tmbus_frame_data D = Decode(Hex(C.Wire));
        EXPECT_EQ(D.data_type, MBUS_DATA_TYPE_ERROR) << C.Wire;
        EXPECT_EQ(mbus_frame_data_print(D), C.Want) << C.Wire;
    }
}

// ---------------------------------------------------------------------------------------------
// Record parse: lengths, bounds, special functions

const Bytes Header = Hex("78 56 34 12 24 40 01 07 55 00 00 00");

Tmbus_frame_data Records(const std::string& RecordsHex) {
    Bytes U = Header;
    const Bytes R = Hex(RecordsHex);
    U.insert(U.end(), R.begin(), R.end());
    return Decode(LongFrame(0x72, U));
}

struct PrintCase {
    const char* Name;
    const char* Records;
    const char* Want;
};

void PrintTo(const PrintCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class VariablePrintTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(VariablePrintTest, PrintsTheRecords) {
    EXPECT_EQ(mbus_frame_data_print(Records(GetParam().Records)), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(
    Records, VariablePrintTest,
    ::testing::Values(
        PrintCase{"Int32", "04 13 7B 00 00 00", "123 Volume (1e-3 m^3)"},
        PrintCase{"Bcd8", "0C 13 45 23 01 00", "12345 Volume (1e-3 m^3)"},
        PrintCase{"Int32TopBitSet", "04 13 00 00 00 80", "-2147483648 Volume (1e-3 m^3)"},
        PrintCase{"Int8Signed", "01 13 FF", "-1 Volume (1e-3 m^3)"},
        PrintCase{"Int24Signed", "03 13 FE FF FF", "-2 Volume (1e-3 m^3)"},
        // EN 13757-3 annex A type A: a high nibble F in the top byte is a minus sign.
        PrintCase{"BcdNegative", "0A 5A 12 F0", "-12 Flow Temperature (0.1 deg C)"},
        PrintCase{"RealTakesFourBytes", "05 2B 00 00 80 3F 01 13 07",
                  "Unknown Power (W)  |  7 Volume (1e-3 m^3)"},
        PrintCase{"NoData", "00 6D", "- Time Point (time & date)"},
        PrintCase{"SelectionForReadoutTakesNothing", "08 13 01 13 02",
                  "Unknown Volume (1e-3 m^3)  |  2 Volume (1e-3 m^3)"},
        PrintCase{"Int48AndInt64AreUnknown",
                  "06 13 01 02 03 04 05 06 07 13 01 02 03 04 05 06 07 08",
                  "Unknown Volume (1e-3 m^3)  |  Unknown Volume (1e-3 m^3)"},
        PrintCase{"Bcd12TakesSixBytes", "0E 13 01 02 03 04 05 06 01 13 09",
                  "Unknown Volume (1e-3 m^3)  |  9 Volume (1e-3 m^3)"},
        PrintCase{"PrimaryVifWithVifeText", "04 93 22 01 00 00 00", "1 Volume (1e-3 m^3)per hour"},
        // VIF 7B and 7D name their unit only in the extension byte that bit 7 announces: a real
        // heat meter's record without it has no unit to show (libmbus decodes it as unknown).
        PrintCase{"Vif7BWithoutExtension", "0C 7B 02 03 00 00", "302 Unknown (VIF=0x7B)"},
        PrintCase{"Vif7DWithoutExtension", "01 7D 05 01 13 06",
                  "5 Unknown (VIF=0x7D)  |  6 Volume (1e-3 m^3)"},
        PrintCase{"VifFBWithExtension", "0C FB 01 02 03 00 00", "302 Energy (MWh)"},
        PrintCase{"DifesAreSkipped", "84 80 40 14 05 00 00 00", "5 Volume (0.01 m^3)"},
        PrintCase{"ManufacturerDataRightAfterHeader", "0F 01 02 03", ""},
        PrintCase{"ManufacturerDataAfterARecord", "01 13 05 0F 04 13 7B 00 00 00",
                  "5 Volume (1e-3 m^3)"},
        PrintCase{"FillersAreSkipped", "2F 01 13 05 2F 2F 2F", "5 Volume (1e-3 m^3)"},
        PrintCase{"OnlyFillers", "2F 2F", ""},
        // LVAR lengths by EN 13757-3: text (LVAR bytes), BCD (LVAR - C0h / D0h bytes), binary
        // (LVAR - E0h bytes; F0h..F4h: 4 * (LVAR - ECh); F5h 48; F6h 64).
        PrintCase{"LvarText", "0D 78 03 41 42 43 01 13 05",
                  "Unknown Fabrication No  |  5 Volume (1e-3 m^3)"},
        PrintCase{"LvarEmptyText", "0D 78 00 01 13 05",
                  "Unknown Fabrication No  |  5 Volume (1e-3 m^3)"},
        PrintCase{"LvarPositiveBcd", "0D 13 C2 34 12 01 13 05",
                  "Unknown Volume (1e-3 m^3)  |  5 Volume (1e-3 m^3)"},
        PrintCase{"LvarNegativeBcd", "0D 13 D1 34 01 13 05",
                  "Unknown Volume (1e-3 m^3)  |  5 Volume (1e-3 m^3)"},
        PrintCase{"LvarBinary", "0D 13 E3 01 02 03 01 13 05",
                  "Unknown Volume (1e-3 m^3)  |  5 Volume (1e-3 m^3)"},
        PrintCase{"LvarBinary16",
                  "0D 13 F0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 13 05",
                  "Unknown Volume (1e-3 m^3)  |  5 Volume (1e-3 m^3)"}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(LvarLengthTest, EveryCodingOfTheStandard) {
    struct Case {
        int LVar;
        int Len;
    };
    for (const Case& C :
         {Case{0x00, 0}, Case{0xBF, 191}, Case{0xC0, 0}, Case{0xC9, 9}, Case{0xCA, -1},
          Case{0xCF, -1}, Case{0xD0, 0}, Case{0xD9, 9}, Case{0xDA, -1}, Case{0xDF, -1},
          Case{0xE0, 0}, Case{0xEF, 15}, Case{0xF0, 16}, Case{0xF4, 32}, Case{0xF5, 48},
          Case{0xF6, 64}, Case{0xF7, -1}, Case{0xFF, -1}}) {
        EXPECT_EQ(mbus_lvar_datalength(static_cast<uint8_t>(C.LVar)), C.Len) << C.LVar;
    }
}

// A record cut off by the end of the user data ends the parse with a text; the records before
// it stay. Every cut position of the documentation example is tried.
TEST(CutRecordTest, EveryCutOfATelegramEndsWithATextAndKeepsTheWholeRecords) {
    const Bytes Full = Hex("78 56 34 12 24 40 01 07 55 00 00 00 03 13 15 31 00 DA 02 3B 13 01 8B "
                           "60 04 37 18 02");
    // Record ends (user data offsets just past each record).
    const size_t Ends[] = {17, 22, 28};
    for (size_t Cut = 12; Cut < Full.size(); ++Cut) {
        const Tmbus_frame_data D =
            Decode(LongFrame(0x72, Bytes(Full.begin(), Full.begin() + static_cast<long>(Cut))));
        const uint32_t Whole = static_cast<uint32_t>(
            std::count_if(std::begin(Ends), std::end(Ends), [&](size_t E) { return E <= Cut; }));
        EXPECT_EQ(D.data_var.nrecords, Whole) << Cut;
        const bool AtBoundary =
            Cut == 12 || std::find(std::begin(Ends), std::end(Ends), Cut) != std::end(Ends);
        EXPECT_EQ(D.data_var.end_reason, AtBoundary ? mpeNone : mpeRecordShort) << Cut;
        if (!AtBoundary) {
            EXPECT_NE(mbus_frame_data_print(D).find("Record " + std::to_string(Whole) +
                                                    " cut short by the end of the data"),
                      std::string::npos)
                << Cut;
        }
    }
}

TEST(CutRecordTest, LibmbusPrematureEndOfDifFrame) {
    // libmbus test-frames/premature_end_of_dif1: the documentation example ending on a DIF
    // whose extension bit promises a DIFE.
    const Tmbus_frame_data D = Decode(Hex("68 1A 1A 68 08 02 72 78 56 34 12 24 40 01 07 55 00 00 "
                                          "00 03 13 15 31 00 DA 02 3B 13 01 8B 63 16"));
    EXPECT_EQ(D.data_var.nrecords, 2u);
    EXPECT_EQ(mbus_frame_data_print(D),
              "12565 Volume (1e-3 m^3)  |  113 Volume Flow (1e-3 m^3/h)  |  "
              "Record 2 cut short by the end of the data");
}

TEST(CutRecordTest, LvarLongerThanTheDataAndReservedCodesEndTheParse) {
    struct Case {
        const char* Records;
        int Reason;
        const char* Text;
    };
    for (const Case& C : {
             Case{"01 13 05 0D 78 05 41 42", mpeRecordShort, "Record 1 cut short"},
             Case{"01 13 05 0D 78", mpeRecordShort, "Record 1 cut short"},
             Case{"01 13 05 0D 13 CA 00 00", mpeReservedLVAR, "Record 1 has a reserved LVAR 0xCA"},
             Case{"0D 13 F7", mpeReservedLVAR, "Record 0 has a reserved LVAR 0xF7"},
             Case{"01 13 05 3F 13 00", mpeReservedSpecial, "Record 1 has a reserved DIF 0x3F"},
             Case{"7F", mpeReservedSpecial, "Record 0 has a reserved DIF 0x7F"},
             Case{"84 80 80 80", mpeRecordShort, "Record 0 cut short"},
             Case{"04 93 A2", mpeRecordShort, "Record 0 cut short"},
         }) {
        const Tmbus_frame_data D = Records(C.Records);
        EXPECT_EQ(D.data_var.end_reason, C.Reason) << C.Records;
        EXPECT_NE(mbus_frame_data_print(D).find(C.Text), std::string::npos)
            << C.Records << " -> " << mbus_frame_data_print(D);
    }
}

TEST(CutRecordTest, HeaderCutShort) {
    const Tmbus_frame_data D = Decode(LongFrame(0x72, Hex("78 56 34 12 24 40")));
    EXPECT_EQ(D.data_var.end_reason, mpeHeaderShort);
    EXPECT_EQ(D.data_var.nrecords, 0u);
    EXPECT_EQ(mbus_data_bcd_decode(D.data_var.header.id_bcd, 4), 12345678);
    EXPECT_EQ(mbus_frame_data_print(D), "Data header cut short");
}

// EN 13757-3 allows 10 DIFEs and 10 VIFEs a record: the tenth ends the chain. One more makes the
// record malformed (the parse ends with a text), instead of a value read from the wrong bytes.
TEST(RecordLimitsTest, TenExtensionsAreTheMostARecordHas) {
    struct Case {
        const char* Records;
        int Reason;
        const char* Want;
    };
    for (const Case& C : {
             Case{"81 80 80 80 80 80 80 80 80 80 00 13 05 01 13 06", mpeNone,
                  "5 Volume (1e-3 m^3)  |  6 Volume (1e-3 m^3)"},
             Case{"01 13 05 81 80 80 80 80 80 80 80 80 80 80 13 05", mpeTooManyDIFE,
                  "5 Volume (1e-3 m^3)  |  Record 1 has more than 10 DIFEs"},
             Case{"01 93 80 80 80 80 80 80 80 80 80 00 05", mpeNone, "5 Volume (1e-3 m^3)None"},
             // A heat meter's temperature difference with an eleventh VIFE: no value is made up.
             Case{"02 E2 80 80 80 80 80 80 80 80 80 80 98 2C 01", mpeTooManyVIFE,
                  "Record 0 has more than 10 VIFEs"},
         }) {
        const Tmbus_frame_data D = Records(C.Records);
        EXPECT_EQ(D.data_var.end_reason, C.Reason) << C.Records;
        EXPECT_EQ(mbus_frame_data_print(D), C.Want) << C.Records;
    }
}

TEST(RecordLimitsTest, EveryRecordIsKept) {
    Tmbus_frame_data D;
    // The most records a telegram holds: 120 of a DIF and a VIF each, all of them shown.
    std::string Most;
    for (int i = 0; i < 120; ++i) {
        Most += "00 13 ";
    }
    D = Records(Most);
    EXPECT_EQ(D.data_var.nrecords, 120u);
    EXPECT_EQ(D.data_var.end_reason, mpeNone);
    std::string Want = "- Volume (1e-3 m^3)";
    for (int i = 1; i < 120; ++i) {
        Want += "  |  - Volume (1e-3 m^3)";
    }
    EXPECT_EQ(mbus_frame_data_print(D), Want);
}

// The plain-text unit of VIF 7C/FC: its length byte and characters are skipped exactly, so the
// next record starts at the right byte, whatever the text holds.
TEST(PlainTextUnitTest, TextIsTheUnitAndTheNextRecordFollowsIt) {
    struct Case {
        const char* Records;
        const char* Want;
    };
    for (const Case& C : {
             // "Hz" stored last character first, no VIFE; then a volume record.
             Case{"02 7C 02 7A 48 32 00 01 13 05", "50 Hz  |  5 Volume (1e-3 m^3)"},
             // An empty text.
             Case{"01 7C 00 07 01 13 05", "7   |  5 Volume (1e-3 m^3)"},
             // Characters that cannot be shown on a line are written out.
             Case{"01 7C 02 0A 41 07", "7 A\\x0A"},
             // VIF FC: the text, then the VIFE chain.
             Case{"01 FC 01 56 F4 01 05 01 13 05",
                  "5 V Multiplicative correction factor: 0.01  |  5 Volume (1e-3 m^3)"},
             // The text runs past the end of the data.
             Case{"01 13 05 01 7C 09 41 42", "5 Volume (1e-3 m^3)  |  Record 1 cut short by the "
                                             "end of the data"},
         }) {
        EXPECT_EQ(mbus_frame_data_print(Records(C.Records)), C.Want) << C.Records;
    }
}

// ---------------------------------------------------------------------------------------------
// Event record

TEST(EventRecordTest, CodeAndTimeStampParts) {
    // Event code 69 (1E05), then seconds to years: 5, 7, 13, 29, 9, 14.
    const Tmbus_frame_data D =
        Records("32 FD 67 45 00 01 FD 24 05 01 FD 25 07 01 FD 26 0D 01 FD 27 "
                "1D 01 FD 28 09 01 FD 29 0E");
    EXPECT_TRUE(mbus_is_event_record(D.data_var));
    EXPECT_EQ(mbus_frame_data_print(D), "Event: 01E05 | Time stamp: 14:9:29   13:7:5");
}

TEST(EventRecordTest, EdgeCases) {
    struct Case {
        const char* Records;
        const char* Want;
    };
    for (const Case& C : {
             Case{"32 FD 67 00 00", "Event: 00E00 | Time stamp: "},
             // The code is unsigned: bit 15 set still splits into the two numbers.
             Case{"32 FD 67 C5 FF", "Event: 1023E05 | Time stamp: "},
             // Other records show their value text among the events.
             Case{"32 FD 67 45 00 01 13 07", "Event: 01E05 | 7 | Time stamp: "},
         }) {
        EXPECT_EQ(mbus_frame_data_print(Records(C.Records)), C.Want) << C.Records;
    }
    // Without the event record in first place the records print as data; only time stamp
    // records after a non-event first record give the event layout's leading " | ".
    const Tmbus_frame_data OnlyTime = Records("01 FD 24 05 01 FD 25 07");
    EXPECT_EQ(mbus_event_decode(OnlyTime.data_var), " | Time stamp: 7:5");
}

TEST(EventRecordTest, CodeWithoutNumberKeepsItsValueText) {
    Tmbus_data_variable V;
    V.nrecords = 1;
    V.records[0].drh.dib.dif = 0x35; // a 32-bit real: no integer to split
    V.records[0].drh.vib.vif = 0xFD;
    V.records[0].drh.vib.vife[0] = 0x67;
    V.records[0].drh.vib.nvife = 1;
    EXPECT_EQ(mbus_event_decode(V), "Unknown | Time stamp: ");
}

// ---------------------------------------------------------------------------------------------
// Unit, medium and prefix tables

TEST(UnitTableTest, VifAndExtensionTexts) {
    struct Case {
        uint8_t Vif, Vife;
        const char* Want;
    };
    for (const Case& C : {
             Case{0x00, 0, "Energy (mWh)"},
             Case{0x07, 0, "Energy (10 kWh)"},
             Case{0x0E, 0, "Energy (MJ)"},
             Case{0x10, 0, "Volume (1e-6 m^3)"},
             Case{0x13, 0, "Volume (1e-3 m^3)"}, // a litre
             Case{0x15, 0, "Volume (0.1 m^3)"},
             Case{0x3B, 0, "Volume Flow (1e-3 m^3/h)"},
             Case{0x44, 0, "Volume Flow ext. (1e-3 m^3/min)"},
             Case{0x4B, 0, "Volume Flow ext. (1e-6 m^3/s)"},
             Case{0x1F, 0, "Mass (10 kkg)"},
             Case{0x22, 0, "On Time (hours)"},
             Case{0x27, 0, "Operating Time (days)"},
             Case{0x2B, 0, "Power (W)"},
             Case{0x40, 0, "Volume Flow ext. (10^-7 m^3/min)"},
             Case{0x4F, 0, "Volume Flow ext. (0.01 m^3/s)"},
             Case{0x6B, 0, "Pressure (bar)"},
             Case{0x6C, 0, "Time Point (date)"},
             Case{0x70, 0, "Averaging Duration (seconds)"},
             Case{0x7A, 0, "Bus Address"},
             Case{0x7C, 0, "Unknown (VIF=0x7C)"},
             Case{0xFC, 0x22, "Unknown (VIF=0xFC)"},
             Case{0xFD, 0x17, "Error flags (binary)"},
             Case{0xFD, 0x97, "Error flags (binary)"},
             Case{0xFB, 0x01, "Energy (MWh)"},
             Case{0xFB, 0x1A, "Reserved"},
             Case{0xFF, 0x05, "Manufacturer Specific(5)"},
             Case{0x7F, 0x05, "Manufacturer Specific"},
             Case{0x7E, 0, "Any VIF"},
             Case{0x93, 0x22, "Volume (1e-3 m^3)per hour"},
             Case{0x93, 0x42,
                  "Volume (1e-3 m^3)Begin date(/time) of first time lower limit exceed"},
             Case{0x93, 0x4F, "Volume (1e-3 m^3)End date(/time) of last time upper limit exceed"},
             Case{0x93, 0x44, "Volume (1e-3 m^3)Unknown (VIFE=0x44)"},
             Case{0x93, 0x29, "Volume (1e-3 m^3)increment per input pulse on input channel 1"},
             Case{0x93, 0x53, "Volume (1e-3 m^3)Duration (3) of first time lower limit exceed"},
             Case{0x93, 0x75, "Volume (1e-3 m^3)Multiplicative correction factor: 0.1 "},
             Case{0x93, 0x78,
                  "Volume (1e-3 m^3)Additive correction constant: m * unit of VIF "
                  "(offset)"},
             Case{0x93, 0x6C, "Volume (1e-3 m^3)Reserved"},
         }) {
        EXPECT_EQ(mbus_vif_unit_lookup(C.Vif, C.Vife), C.Want)
            << std::hex << int{C.Vif} << " " << int{C.Vife};
    }
}

TEST(UnitTableTest, ExtensionTables) {
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x00), "Credit (m currency)");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x07), "Debit ( currency)");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x22), "Size of storage block");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x26), "Storage interval (hours)");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x3A), "dimensionless / no VIF");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x40), "10^-9 Volts");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x5F), "kA");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x50), "10^-12 A");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x67), "Special supplier information");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x6B), "Duration since last cumulation(years)");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x6D), "Operating time battery(days)");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x70), "Date and time of battery change");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x71), "Reserved");
    EXPECT_EQ(mbus_fd_vife_unit_lookup(0x19), "Reserved");
    EXPECT_EQ(mbus_fb_vife_unit_lookup(0x09), "Energy (GJ)");
    EXPECT_EQ(mbus_fb_vife_unit_lookup(0x11), "Volume (1e3 m^3)");
    EXPECT_EQ(mbus_fb_vife_unit_lookup(0x22), "Volume (0.1 american gallon)");
    EXPECT_EQ(mbus_fb_vife_unit_lookup(0x7F), "Cumul. count max power (10 kW)");
    EXPECT_EQ(mbus_fb_vife_unit_lookup(0x27), "Reserved");
}

// A letter prefix before a cubed unit reads as a prefix of the metre ("mm^3" is 10^-9 m^3, not
// a litre): no text of the primary VIF table or the FB extension table puts one there.
TEST(UnitTableTest, NoLetterPrefixOnACubedUnit) {
    std::vector<std::string> Texts;
    for (int V = 0; V < 0x80; ++V) {
        Texts.push_back(mbus_vif_unit_lookup(static_cast<uint8_t>(V), 0));
        Texts.push_back(mbus_fb_vife_unit_lookup(static_cast<uint8_t>(V)));
    }
    int Cubed = 0;
    for (const std::string& T : Texts) {
        const size_t At = T.find("m^3");
        if (At == std::string::npos) {
            continue;
        }
        ++Cubed;
        ASSERT_GT(At, 0u) << T;
        EXPECT_TRUE(T[At - 1] == '(' || T[At - 1] == ' ') << T;
    }
    EXPECT_EQ(Cubed, 34); // 8 volumes, 24 volume flows, 2 FB volumes
}

TEST(UnitTableTest, PrefixesTimeUnitsFixedUnitsAndMedia) {
    EXPECT_EQ(mbus_unit_prefix(-12), "10^-12 ");
    EXPECT_EQ(mbus_unit_prefix(7), "10^7 ");
    EXPECT_EQ(mbus_unit_prefix(5), "100 k");
    EXPECT_EQ(mbus_date_unit(6), "(months)");
    EXPECT_EQ(mbus_data_fixed_unit(0x00), "h,m,s");
    EXPECT_EQ(mbus_data_fixed_unit(0x1D), "kJ/h");
    EXPECT_EQ(mbus_data_fixed_unit(0x2F), "ml/h");
    EXPECT_EQ(mbus_data_fixed_unit(0x38), "deg C * 10-3");
    EXPECT_EQ(mbus_data_fixed_unit(0x3A), "reserved");
    EXPECT_EQ(mbus_data_fixed_unit(0x7F), "without units");
    EXPECT_EQ(mbus_data_variable_medium_lookup(0x0F), "Unknown Medium");
    EXPECT_EQ(mbus_data_variable_medium_lookup(0x15), "Reserved");
    EXPECT_EQ(mbus_data_variable_medium_lookup(0x16), "Cold Water");
    EXPECT_EQ(mbus_data_variable_medium_lookup(0x19), "A/D Converter");
    EXPECT_EQ(mbus_data_variable_medium_lookup(0x1F), "Unknown");
    EXPECT_EQ(mbus_data_variable_medium_lookup(0xFF), "Reserved");
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(NumberTest, BcdIntegerAndManufacturer) {
    const Bytes Id = Hex("78 56 34 12");
    EXPECT_EQ(mbus_data_bcd_decode(Id, 4), 12345678);
    EXPECT_EQ(mbus_data_bcd_decode(Id, 0), 0);
    EXPECT_EQ(mbus_data_bcd_decode(Hex("3E"), 1), 44); // nibbles above 9 count as binary
    EXPECT_EQ(mbus_data_int_decode(Hex("FF FF"), 2), 65535);
    EXPECT_EQ(mbus_data_int_decode(Hex("00 00 00 80"), 4), INT32_MIN);
    EXPECT_EQ(mbus_data_int_decode(Hex("01"), 0), 0);
    char M[4];
    mbus_decode_manufacturer(0x21, 0x04, M);
    EXPECT_STREQ(M, "AAA");
    mbus_decode_manufacturer(0x2D, 0x2C, M);
    EXPECT_STREQ(M, "KAM");
}

} // namespace
