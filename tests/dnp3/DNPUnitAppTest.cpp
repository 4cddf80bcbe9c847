// DNP3 application codec: fragment headers, object headers, values, events, times, texts and
// the walk over a response's objects.
#include "protocols/dnp3/DNPUnit.h"

#include "dnp3/DNPUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <string>
#include <vector>

using namespace dnp3;
using dnp3test::Buffer;
using dnp3test::BufHex;
using dnp3test::Hex;

namespace {

// "g2v3": a case's name. Formatted in one piece, since GCC 12 at -O3 warns falsely about
// concatenating literals with std::to_string.
std::string GroupVar(uint8_t Obj, uint8_t Var) {
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, "g%uv%u", unsigned{Obj}, unsigned{Var});
    return Buf;
}

TADataBuffer Data(const std::string& HexBytes) {
    return Buffer<TADataBuffer>(Hex(HexBytes));
}

// ---------------------------------------------------------------------------------------------
// Fragment headers and the requests built with them

TDnpALPDU Request(uint8_t Seq, uint8_t Function) {
    TDnpALPDU P;
    P.m_bControl = static_cast<uint8_t>(0xC0 | Seq);
    P.m_bFunction = Function;
    return P;
}

// Builds a request as the master does: objects written from index 0, then the header prepended.
template <class FObjects>
std::string RequestHex(uint8_t Seq, uint8_t Function, FObjects&& Objects) {
    TDnpALPDU P = Request(Seq, Function);
    int Idx = 0;
    Objects(P.m_aData, Idx);
    P.m_wLength = static_cast<uint16_t>(Idx);
    EncodeDNPALRequest(P);
    return BufHex(P.m_aData, P.m_wLength);
}

TEST(AppHeaders, RequestsOfTheMaster) {
    EXPECT_EQ(RequestHex(0, afRead,
                         [](TADataBuffer& B, int& Idx) {
                             EncodeOHdr(TDnpAObjHdr{1, 0, 0x00, 5, 5, 0}, B, Idx);
                         }),
              "C0 01 01 00 00 05 05");
    EXPECT_EQ(RequestHex(1, afRead,
                         [](TADataBuffer& B, int& Idx) {
                             EncodeOHdr(TDnpAObjHdr{60, 1, 0x06, 0, 0, 0}, B, Idx);
                         }),
              "C1 01 3C 01 06");
    // Classes 1, 2 and 3 in one request.
    EXPECT_EQ(RequestHex(2, afRead,
                         [](TADataBuffer& B, int& Idx) {
                             for (uint8_t Var : {2, 3, 4}) {
                                 EncodeOHdr(TDnpAObjHdr{60, Var, 0x06, 0, 0, 0}, B, Idx);
                             }
                         }),
              "C2 01 3C 02 06 3C 03 06 3C 04 06");
    // Time write at 1970-01-01 12:00.
    EXPECT_EQ(RequestHex(3, afWrite,
                         [](TADataBuffer& B, int& Idx) {
                             EncodeOHdr(TDnpAObjHdr{50, 1, 0x07, 0, 0, 1}, B, Idx);
                             EncodeDNPTime(25569.5, B, Idx);
                         }),
              "C3 02 32 01 07 01 00 2E 93 02 00 00");
    // Direct operate: close binary output 3.
    EXPECT_EQ(RequestHex(7, afDirectOperate,
                         [](TADataBuffer& B, int& Idx) {
                             EncodeOHdr(TDnpAObjHdr{12, 1, 0x00, 3, 3, 0}, B, Idx);
                             uint8_t BitPos = 0;
                             EXPECT_TRUE(EncodeValue(12, 1, B, Idx, BitPos, 1));
                         }),
              "C7 05 0C 01 00 03 03 41 01 0A 00 00 00 00 00 00 00 00");
}

TEST(AppHeaders, ResponsesAndConfirms) {
    TDnpALPDU Resp;
    Resp.m_bControl = 0xE3;
    Resp.m_bFunction = afResponse;
    Resp.m_wIIN = 0x0280; // device restart in the first octet, an error bit in the second
    Resp.m_aData[0] = 0x3C;
    Resp.m_aData[1] = 0x01;
    Resp.m_wLength = 2;
    EncodeDNPALResponse(Resp);
    EXPECT_EQ(BufHex(Resp.m_aData, Resp.m_wLength), "E3 81 80 02 3C 01");

    // A confirm carries neither IIN nor objects.
    TDnpALPDU Conf;
    Conf.m_bControl = 0xD2;
    Conf.m_bFunction = afConfirm;
    Conf.m_wIIN = 0xFFFF;
    EncodeDNPALResponse(Conf);
    EXPECT_EQ(BufHex(Conf.m_aData, Conf.m_wLength), "D2 00");
}

TEST(AppHeaders, OverlongFragmentIsCutAtTheBuffer) {
    for (uint16_t Length : {uint16_t(2047), uint16_t(2048), uint16_t(65535)}) {
        TDnpALPDU P = Request(0, afRead);
        for (size_t i = 0; i < P.m_aData.size(); ++i) {
            P.m_aData[i] = static_cast<uint8_t>(i);
        }
        P.m_wLength = Length;
        EncodeDNPALRequest(P);
        EXPECT_EQ(P.m_wLength, AppDataSize);
        EXPECT_EQ(P.m_aData[2], 0);
        EXPECT_EQ(P.m_aData[AppDataSize - 1], static_cast<uint8_t>(AppDataSize - 3));

        TDnpALPDU R = Request(0, afResponse);
        R.m_wLength = Length;
        EncodeDNPALResponse(R);
        EXPECT_EQ(R.m_wLength, AppDataSize);
    }
}

// ---------------------------------------------------------------------------------------------
// Object headers

struct THdrCase {
    TDnpAObjHdr Hdr;
    const char* Wire;
};

const THdrCase HdrCases[] = {
    {{60, 1, 0x06, 0, 0, 0}, "3C 01 06"},
    {{50, 1, 0x07, 0, 0, 1}, "32 01 07 01"},
    {{1, 0, 0x00, 5, 5, 0}, "01 00 00 05 05"},
    {{30, 1, 0x01, 0x0102, 0xFFFE, 0}, "1E 01 01 02 01 FE FF"},
    {{30, 5, 0x02, 0x01020304, 0xFFFFFFFF, 0}, "1E 05 02 04 03 02 01 FF FF FF FF"},
    {{2, 2, 0x08, 0, 0, 0x1234}, "02 02 08 34 12"},
    {{20, 1, 0x09, 0, 0, 0x89ABCDEF}, "14 01 09 EF CD AB 89"},
    {{2, 1, 0x17, 0, 0, 2}, "02 01 17 02"},
    {{32, 3, 0x18, 0, 0, 0x0100}, "20 03 18 00 01"},
    {{22, 1, 0x19, 0, 0, 3}, "16 01 19 03 00 00 00"},
    {{2, 1, 0x27, 0, 0, 9}, "02 01 27 09"},
    {{12, 1, 0x28, 0, 0, 1}, "0C 01 28 01 00"},
    {{12, 1, 0x29, 0, 0, 1}, "0C 01 29 01 00 00 00"},
    {{2, 2, 0x37, 0, 0, 255}, "02 02 37 FF"},
    {{2, 2, 0x38, 0, 0, 256}, "02 02 38 00 01"},
    {{2, 2, 0x39, 0, 0, 0xFFFFFFFF}, "02 02 39 FF FF FF FF"},
};

TEST(ObjectHeader, EncodesEveryQualifier) {
    for (const THdrCase& C : HdrCases) {
        TADataBuffer Buf{};
        int Idx = 3;
        EncodeOHdr(C.Hdr, Buf, Idx);
        EXPECT_EQ(BufHex(Buf, Idx).substr(9), C.Wire) << C.Wire;
        EXPECT_EQ(Idx - 3, OHdrLength(C.Hdr.m_bQual)) << C.Wire;
    }
}

TEST(ObjectHeader, DecodesEveryQualifier) {
    for (const THdrCase& C : HdrCases) {
        const std::vector<uint8_t> Bytes = Hex(C.Wire);
        const TADataBuffer Buf = Buffer<TADataBuffer>(Bytes);
        TDnpAObjHdr H;
        int Idx = 0;
        ASSERT_TRUE(DecodeOHdr(H, Buf, Idx, static_cast<int>(Bytes.size()))) << C.Wire;
        EXPECT_EQ(Idx, static_cast<int>(Bytes.size())) << C.Wire;
        EXPECT_EQ(H.m_bObj, C.Hdr.m_bObj) << C.Wire;
        EXPECT_EQ(H.m_bVar, C.Hdr.m_bVar) << C.Wire;
        EXPECT_EQ(H.m_bQual, C.Hdr.m_bQual) << C.Wire;
        EXPECT_EQ(H.m_dwStart, C.Hdr.m_dwStart) << C.Wire;
        EXPECT_EQ(H.m_dwStop, C.Hdr.m_dwStop) << C.Wire;
        EXPECT_EQ(H.m_dwQuant, C.Hdr.m_dwQuant) << C.Wire;

        // Every cut-off header is refused without moving Idx.
        for (size_t Cut = 0; Cut < Bytes.size(); ++Cut) {
            int At = 0;
            TDnpAObjHdr Part;
            EXPECT_FALSE(DecodeOHdr(Part, Buf, At, static_cast<int>(Cut))) << C.Wire << " " << Cut;
            EXPECT_EQ(At, 0);
        }
    }
}

TEST(ObjectHeader, UnknownQualifier) {
    for (uint8_t Qual : {0x03, 0x04, 0x05, 0x0A, 0x0B, 0x10, 0x1A, 0x47, 0x5B, 0xFF}) {
        TADataBuffer Buf = Data("01 02 00 05 05 05 05 05 05 05 05");
        Buf[2] = Qual;
        TDnpAObjHdr H;
        int Idx = 0;
        EXPECT_FALSE(DecodeOHdr(H, Buf, Idx)) << int(Qual);
        EXPECT_EQ(Idx, 0);
        EXPECT_EQ(H.m_bObj, 1);
        EXPECT_EQ(H.m_bVar, 2);
        EXPECT_EQ(H.m_bQual, Qual);

        TADataBuffer Out{};
        Idx = 0;
        EncodeOHdr(TDnpAObjHdr{1, 2, Qual, 5, 5, 5}, Out, Idx);
        EXPECT_EQ(Idx, 0);
        EXPECT_EQ(BufHex(Out, 4), "01 02 " + BufHex(std::array<uint8_t, 1>{Qual}, 1) + " 00");
    }
}

TEST(ObjectHeader, NoWriteOrReadOutsideTheBuffer) {
    TADataBuffer Buf{};
    int Idx = AppDataSize - 4; // a 5-byte header does not fit
    EncodeOHdr(TDnpAObjHdr{1, 0, 0x00, 5, 5, 0}, Buf, Idx);
    EXPECT_EQ(Idx, AppDataSize - 4);
    EXPECT_EQ(Buf[AppDataSize - 4], 0);
    for (int Bad : {-1, -100000, AppDataSize, 1 << 30}) {
        Idx = Bad;
        EncodeOHdr(TDnpAObjHdr{60, 1, 0x06, 0, 0, 0}, Buf, Idx);
        EXPECT_EQ(Idx, Bad);
        TDnpAObjHdr H;
        EXPECT_FALSE(DecodeOHdr(H, Buf, Idx));
        EXPECT_EQ(Idx, Bad);
    }
    Idx = 0;
    TDnpAObjHdr H;
    EXPECT_FALSE(DecodeOHdr(H, Data("3C 01 06"), Idx, -5));
}

// ---------------------------------------------------------------------------------------------
// Values

struct TEncodeCase {
    uint8_t Obj, Var;
    int32_t Value;
    const char* Wire; // nullptr: not supported
};

const TEncodeCase EncodeCases[] = {
    {1, 2, 1, "81"},
    {10, 2, 0, "01"},
    {12, 1, 1, "41 01 0A 00 00 00 00 00 00 00 00"},
    {12, 1, 0, "81 01 0A 00 00 00 00 00 00 00 00"},
    {20, 1, 0x12345678, "01 78 56 34 12"},
    {20, 3, -1, "01 FF FF FF FF"},
    {20, 2, 0x12345678, "01 78 56"},
    {20, 4, 7, "01 07 00"},
    {20, 5, 5, "05 00 00 00"},
    {20, 7, 5, "05 00 00 00"},
    {20, 6, 0x10005, "05 00"},
    {20, 8, 5, "05 00"},
    {21, 1, 9, "01 09 00 00 00"},
    {21, 2, 9, "01 09 00"},
    {21, 9, 9, "09 00 00 00"},
    {21, 10, 9, "09 00"},
    {21, 11, 9, "09 00 00 00"},
    {21, 12, 9, "09 00"},
    {21, 5, 9, nullptr}, // time of freeze
    {21, 13, 9, nullptr},
    {30, 1, -2, "01 FE FF FF FF"},
    {30, 2, 40000, "21 40 9C"},
    {30, 2, -40000, "21 C0 63"},
    {30, 2, -5, "01 FB FF"},
    {30, 2, 32767, "01 FF 7F"},
    {30, 3, 1, "01 00 00 00"},
    {30, 4, -1, "FF FF"},
    {30, 5, 3, "01 00 00 40 40"},
    {30, 6, -2, "01 00 00 00 00 00 00 00 C0"},
    {30, 7, 0, nullptr},
    {31, 1, 1, "01 01 00 00 00"},
    {31, 2, 70000, "21 70 11"},
    {31, 5, 2, "02 00 00 00"},
    {31, 6, 2, "02 00"},
    {31, 7, 3, "01 00 00 40 40"},
    {31, 8, 1, "01 00 00 00 00 00 00 F0 3F"},
    {31, 3, 1, nullptr}, // time of freeze
    {40, 1, 1, "01 01 00 00 00"},
    {40, 2, 40000, "01 40 9C"},
    {40, 3, 1, "01 00 00 80 3F"},
    {40, 4, 1, "01 00 00 00 00 00 00 F0 3F"},
    {41, 1, 1, "01 00 00 00 00"},
    {41, 2, -1, "FF FF 00"},
    {41, 3, 1, "00 00 80 3F 00"},
    {41, 4, 1, "00 00 00 00 00 00 F0 3F 00"},
    {1, 0, 1, nullptr},
    {2, 1, 1, nullptr},
    {3, 1, 1, nullptr},
    {3, 2, 1, nullptr},
    {60, 1, 1, nullptr},
};

TEST(Values, Encode) {
    for (const TEncodeCase& C : EncodeCases) {
        TADataBuffer Buf{};
        int Idx = 1;
        uint8_t BitPos = 0;
        const bool Ok = EncodeValue(C.Obj, C.Var, Buf, Idx, BitPos, C.Value);
        const std::string Name = GroupVar(C.Obj, C.Var) + " " + std::to_string(C.Value);
        if (C.Wire == nullptr) {
            EXPECT_FALSE(Ok) << Name;
            EXPECT_EQ(Idx, 1) << Name;
            EXPECT_EQ(BufHex(Buf, 16), BufHex(TADataBuffer{}, 16)) << Name;
            continue;
        }
        ASSERT_TRUE(Ok) << Name;
        EXPECT_EQ(BufHex(Buf, Idx).substr(3), C.Wire) << Name;
        EXPECT_EQ(BitPos, 0) << Name;
    }
}

TEST(Values, EncodePackedBits) {
    TADataBuffer Buf{};
    Buf[1] = 0x40; // a set bit stays set: the byte is not cleared first
    int Idx = 0;
    uint8_t BitPos = 0;
    const int Bits[] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
    for (int B : Bits) {
        ASSERT_TRUE(EncodeValue(B % 2 == 0 ? 10 : 80, 1, Buf, Idx, BitPos, B));
    }
    EXPECT_EQ(BufHex(Buf, 2), "A5 41");
    EXPECT_EQ(Idx, 1);
    EXPECT_EQ(BitPos, 2);

    // No room or a bad bit position: nothing written.
    Idx = AppDataSize;
    BitPos = 0;
    EXPECT_FALSE(EncodeValue(1, 1, Buf, Idx, BitPos, 1));
    Idx = 0;
    BitPos = 8;
    EXPECT_FALSE(EncodeValue(1, 1, Buf, Idx, BitPos, 1));
    Idx = AppDataSize - 10;
    BitPos = 0;
    EXPECT_FALSE(EncodeValue(12, 1, Buf, Idx, BitPos, 1));
    EXPECT_EQ(Idx, AppDataSize - 10);
    EXPECT_EQ(Buf[AppDataSize - 10], 0);
}

struct TDecodeCase {
    uint8_t Obj, Var;
    const char* Wire;
    int Result;
    int Status;
    TDnpRawType Type;
    const char* Text;
    int Consumed;
};

const TDecodeCase DecodeCases[] = {
    {1, 2, "81", 0, 0x01, dnptInt, "1", 1},
    {1, 2, "02", 0, 0x02, dnptInt, "0", 1},
    {10, 2, "C1", 0, 0x41, dnptInt, "1", 1},
    {3, 2, "81", 0, 0x01, dnptInt, "2", 1},
    {3, 2, "FF", 0, 0x3F, dnptInt, "3", 1},
    {12, 1, "41 01 0A 00 00 00 00 00 00 00 00", 0, 0, dnptInt, "1", 11},
    {12, 1, "03 01 0A 00 00 00 00 00 00 00 02", 0, 2, dnptInt, "1", 11},
    {12, 1, "81 01 0A 00 00 00 00 00 00 00 04", 0, 4, dnptInt, "0", 11},
    {12, 1, "04 01 0A 00 00 00 00 00 00 00 00", 0, 0, dnptInt, "0", 11},
    // Another control code: consumed whole, status set, still not a value.
    {12, 1, "55 01 0A 00 00 00 00 00 00 00 07", DecodeUnsupported, 7, dnptInt, "0", 11},
    {20, 1, "01 FF FF FF FF", 0, 1, dnptUint, "4294967295", 5},
    {20, 2, "01 FB FF", 0, 1, dnptUint, "65531", 3},
    {20, 4, "21 FB FF", 0, 0x21, dnptUint, "65531", 3},
    {20, 5, "01 02 03 04", 0, 0, dnptUint, "67305985", 4},
    {20, 6, "FF FF", 0, 0, dnptUint, "65535", 2},
    {21, 1, "01 0A 00 00 00", 0, 1, dnptUint, "10", 5},
    {21, 2, "01 0A 00", 0, 1, dnptUint, "10", 3},
    {21, 5, "01 0A 00 00 00 00 2E 93 02 00 00", 0, 1, dnptUint, "10", 11},
    {21, 6, "01 0A 00 00 2E 93 02 00 00", 0, 1, dnptUint, "10", 9},
    {21, 7, "01 0A 00 00 00 00 2E 93 02 00 00", 0, 1, dnptUint, "10", 11},
    {21, 8, "01 0A 00 00 2E 93 02 00 00", 0, 1, dnptUint, "10", 9},
    {21, 9, "0A 00 00 80", 0, 0, dnptUint, "2147483658", 4},
    {21, 10, "0A 80", 0, 0, dnptUint, "32778", 2},
    {21, 11, "0A 00 00 00", 0, 0, dnptUint, "10", 4},
    {21, 12, "0A 00", 0, 0, dnptUint, "10", 2},
    {30, 1, "01 FE FF FF FF", 0, 1, dnptInt, "-2", 5},
    {30, 2, "01 FB FF", 0, 1, dnptInt, "-5", 3},
    {30, 3, "00 00 00 80", 0, 0, dnptInt, "-2147483648", 4},
    {30, 4, "00 80", 0, 0, dnptInt, "-32768", 2},
    {30, 5, "01 00 00 C0 3F", 0, 1, dnptSingle, "1.5", 5},
    {30, 6, "01 9A 99 99 99 99 99 B9 3F", 0, 1, dnptDouble, "0.1", 9},
    {31, 1, "01 FE FF FF FF", 0, 1, dnptInt, "-2", 5},
    {31, 2, "03 FB FF", 0, 3, dnptInt, "-5", 3},
    {31, 3, "01 FE FF FF FF 00 2E 93 02 00 00", 0, 1, dnptInt, "-2", 11},
    {31, 4, "01 FB FF 00 2E 93 02 00 00", 0, 1, dnptInt, "-5", 9},
    {31, 5, "FE FF FF FF", 0, 0, dnptInt, "-2", 4},
    {31, 6, "FB FF", 0, 0, dnptInt, "-5", 2},
    {31, 7, "01 00 00 C0 3F", 0, 1, dnptSingle, "1.5", 5},
    {31, 8, "01 00 00 00 00 00 00 F8 3F", 0, 1, dnptDouble, "1.5", 9},
    {40, 1, "01 10 00 00 00", 0, 1, dnptInt, "16", 5},
    {40, 2, "01 F0 FF", 0, 1, dnptInt, "-16", 3},
    {40, 3, "01 00 00 80 BF", 0, 1, dnptSingle, "-1", 5},
    {40, 4, "01 00 00 00 00 00 00 E0 3F", 0, 1, dnptDouble, "0.5", 9},
    {41, 1, "10 00 00 00 04", 0, 4, dnptInt, "16", 5},
    {41, 2, "F0 FF 01", 0, 1, dnptInt, "-16", 3},
    {41, 3, "00 00 80 BF 00", 0, 0, dnptSingle, "-1", 5},
    {41, 4, "00 00 00 00 00 00 E0 3F 09", 0, 9, dnptDouble, "0.5", 9},
    // Time and date: 48-bit milliseconds since 1970 (g50v1 absolute, g50v3 last recorded);
    // the common time of occurrence (g51v1 synchronised, g51v2 not); time delay in seconds
    // (g52v1) and milliseconds (g52v2), unsigned 16-bit.
    {50, 1, "00 2E 93 02 00 00", 0, 0, dnptTime, "1970-01-01 12:00:00.000", 6},
    {50, 3, "E2 B3 83 C1 48 01", 0, 0, dnptTime, "2014-09-29 13:05:07.042", 6},
    {51, 1, "00 2E 93 02 00 00", 0, 0, dnptTime, "1970-01-01 12:00:00.000", 6},
    {51, 2, "01 2E 93 02 00 00", 0, 0, dnptTime, "1970-01-01 12:00:00.001", 6},
    {52, 1, "05 00", 0, 0, dnptUint, "5", 2},
    {52, 2, "FA 80", 0, 0, dnptUint, "33018", 2},
    // Unsupported groups and variations leave Idx where it was.
    {1, 0, "81", DecodeUnsupported, 0, dnptInt, "", 0},
    {1, 3, "81", DecodeUnsupported, 0, dnptInt, "", 0},
    {2, 1, "81", DecodeUnsupported, 0, dnptInt, "", 0},
    {12, 2, "41 01 0A 00 00 00 00 00 00 00 00", DecodeUnsupported, 0, dnptInt, "", 0},
    {20, 9, "01 02 03 04", DecodeUnsupported, 0, dnptInt, "", 0},
    {21, 13, "01 02 03 04", DecodeUnsupported, 0, dnptInt, "", 0},
    {30, 7, "01 02 03 04 05", DecodeUnsupported, 0, dnptInt, "", 0},
    {31, 9, "01 02 03 04 05", DecodeUnsupported, 0, dnptInt, "", 0},
    {40, 5, "01 02 03 04 05", DecodeUnsupported, 0, dnptInt, "", 0},
    {41, 0, "01 02 03 04 05", DecodeUnsupported, 0, dnptInt, "", 0},
    {50, 2, "00 2E 93 02 00 00 00 00 00 00", DecodeUnsupported, 0, dnptInt, "", 0},
    {51, 3, "00 2E 93 02 00 00", DecodeUnsupported, 0, dnptInt, "", 0},
    {52, 3, "05 00", DecodeUnsupported, 0, dnptInt, "", 0},
    {80, 2, "01", DecodeUnsupported, 0, dnptInt, "", 0},
    // Octet strings have no value: the walk shows their bytes.
    {110, 2, "48 69", DecodeUnsupported, 0, dnptInt, "", 0},
};

TEST(Values, Decode) {
    for (const TDecodeCase& C : DecodeCases) {
        const std::vector<uint8_t> Bytes = Hex(C.Wire);
        TADataBuffer Buf{};
        for (size_t i = 0; i < Bytes.size(); ++i) {
            Buf[2 + i] = Bytes[i];
        }
        const int Len = 2 + static_cast<int>(Bytes.size());
        const std::string Name = GroupVar(C.Obj, C.Var) + " " + C.Wire;
        int Idx = 2;
        int BitPos = 0;
        TDnpValue V;
        EXPECT_EQ(DecodeValue(C.Obj, C.Var, Buf, Idx, BitPos, V, Len), C.Result) << Name;
        EXPECT_EQ(Idx, 2 + C.Consumed) << Name;
        EXPECT_EQ(BitPos, 0) << Name;
        if (C.Consumed == 0) {
            continue;
        }
        EXPECT_EQ(V.m_iStatus, C.Status) << Name;
        EXPECT_EQ(V.m_Type, C.Type) << Name;
        EXPECT_EQ(ValueToString(V), C.Text) << Name;

        // One byte short: not decoded, nothing moves.
        Idx = 2;
        EXPECT_EQ(DecodeValue(C.Obj, C.Var, Buf, Idx, BitPos, V, Len - 1), DecodeTruncated) << Name;
        EXPECT_EQ(Idx, 2) << Name;
    }
}

TEST(Values, EncodedValuesDecodeBack) {
    for (const TEncodeCase& C : EncodeCases) {
        if (C.Wire == nullptr || C.Obj == 12 || C.Obj == 1 || C.Obj == 10) {
            continue;
        }
        TADataBuffer Buf{};
        int Idx = 0;
        uint8_t Bit = 0;
        ASSERT_TRUE(EncodeValue(C.Obj, C.Var, Buf, Idx, Bit, C.Value));
        const int Written = Idx;
        Idx = 0;
        int BitPos = 0;
        TDnpValue V;
        ASSERT_EQ(DecodeValue(C.Obj, C.Var, Buf, Idx, BitPos, V, Written), 0)
            << int(C.Obj) << "/" << int(C.Var);
        EXPECT_EQ(Idx, Written);
    }
}

TEST(Values, PackedBinaryInputs) {
    const TADataBuffer Buf = Data("A5 1B");
    int Idx = 0;
    int BitPos = 0;
    std::string Seen;
    for (int i = 0; i < 8; ++i) {
        TDnpValue V;
        ASSERT_EQ(DecodeValue(1, 1, Buf, Idx, BitPos, V, 2), 0);
        Seen += ValueToString(V);
    }
    EXPECT_EQ(Seen, "10100101");
    EXPECT_EQ(Idx, 1);
    EXPECT_EQ(BitPos, 0);

    // Double-bit inputs, two bits each from the low end: 1B = 11 10 01 11.
    Seen.clear();
    for (int i = 0; i < 4; ++i) {
        TDnpValue V;
        ASSERT_EQ(DecodeValue(3, 1, Buf, Idx, BitPos, V, 2), 0);
        Seen += ValueToString(V);
    }
    EXPECT_EQ(Seen, "3210");
    EXPECT_EQ(Idx, 2);

    // Internal indications (g80v1) are packed bits too.
    Idx = 0;
    Seen.clear();
    for (int i = 0; i < 8; ++i) {
        TDnpValue V;
        ASSERT_EQ(DecodeValue(80, 1, Buf, Idx, BitPos, V, 2), 0);
        Seen += ValueToString(V);
    }
    EXPECT_EQ(Seen, "10100101");
    Idx = 2;

    TDnpValue V;
    EXPECT_EQ(DecodeValue(10, 1, Buf, Idx, BitPos, V, 2), DecodeTruncated);
    Idx = 0;
    BitPos = 9;
    EXPECT_EQ(DecodeValue(1, 1, Buf, Idx, BitPos, V, 2), DecodeUnsupported);
}

// ---------------------------------------------------------------------------------------------
// Events

struct TEventCase {
    uint8_t Obj, Var;
    const char* Wire;
    const char* Text; // nullptr: not supported
};

// 00 2E 93 02 00 00 is 1970-01-01 12:00:00.000; E2 B3 83 C1 48 01 is 2014-09-29 13:05:07.042.
const TEventCase EventCases[] = {
    {2, 1, "81", "BI %d CHANGE Value: 1"},
    {2, 1, "01", "BI %d CHANGE Value: 0"},
    {2, 2, "81 00 2E 93 02 00 00", "BI %d CHANGE Value: 1 Time: 1970-01-01 12:00:00.000"},
    {2, 2, "01 E2 B3 83 C1 48 01", "BI %d CHANGE Value: 0 Time: 2014-09-29 13:05:07.042"},
    {4, 1, "81", "DBI %d CHANGE Value: 2"},
    {4, 2, "C1 00 2E 93 02 00 00", "DBI %d CHANGE Value: 3 Time: 1970-01-01 12:00:00.000"},
    {22, 1, "01 FF FF FF FF", "COUNTER %d CHANGE Value: 4294967295"},
    {22, 2, "01 FF FF", "COUNTER %d CHANGE Value: 65535"},
    {22, 3, "01 05 00 00 00", "COUNTER %d CHANGE Value: 5"},
    {22, 4, "01 05 00", "COUNTER %d CHANGE Value: 5"},
    {22, 5, "01 05 00 00 00 00 2E 93 02 00 00",
     "COUNTER %d CHANGE Value: 5 Time: 1970-01-01 12:00:00.000"},
    {22, 6, "01 05 00 00 2E 93 02 00 00",
     "COUNTER %d CHANGE Value: 5 Time: 1970-01-01 12:00:00.000"},
    {22, 7, "01 05 00 00 00 00 2E 93 02 00 00",
     "COUNTER %d CHANGE Value: 5 Time: 1970-01-01 12:00:00.000"},
    {22, 8, "01 05 00 00 2E 93 02 00 00",
     "COUNTER %d CHANGE Value: 5 Time: 1970-01-01 12:00:00.000"},
    {32, 1, "01 FE FF FF FF", "AI %d CHANGE Value: -2"},
    {32, 2, "01 FB FF", "AI %d CHANGE Value: -5"},
    {32, 3, "01 FE FF FF FF 00 2E 93 02 00 00",
     "AI %d CHANGE Value: -2 Time: 1970-01-01 12:00:00.000"},
    {32, 4, "01 FB FF 00 2E 93 02 00 00", "AI %d CHANGE Value: -5 Time: 1970-01-01 12:00:00.000"},
    {32, 5, "01 00 00 C0 3F", "AI %d CHANGE Value: 1.5"},
    {32, 6, "01 9A 99 99 99 99 99 B9 3F", "AI %d CHANGE Value: 0.1"},
    {32, 7, "01 00 00 C0 3F 00 2E 93 02 00 00",
     "AI %d CHANGE Value: 1.5 Time: 1970-01-01 12:00:00.000"},
    {32, 8, "01 9A 99 99 99 99 99 B9 3F 00 2E 93 02 00 00",
     "AI %d CHANGE Value: 0.1 Time: 1970-01-01 12:00:00.000"},
    // Relative time (flags, then 16-bit milliseconds since the common time of occurrence):
    // without a common time, the event is shown without a time.
    {2, 3, "81 E8 03", "BI %d CHANGE Value: 1"},
    {4, 3, "41 E8 03", "DBI %d CHANGE Value: 1"},
    // Binary output event (g11) and binary output command event (g13: commanded state in bit 7,
    // command status in bits 0-6), flags only or with a 48-bit time.
    {11, 1, "81", "BO %d CHANGE Value: 1"},
    {11, 2, "01 00 2E 93 02 00 00", "BO %d CHANGE Value: 0 Time: 1970-01-01 12:00:00.000"},
    {13, 1, "80", "BO %d CHANGE Value: 1"},
    {13, 2, "04 E2 B3 83 C1 48 01", "BO %d CHANGE Value: 0 Time: 2014-09-29 13:05:07.042"},
    // Frozen counter event (g23): the layouts of g22.
    {23, 1, "01 FF FF FF FF", "FROZEN_COUNTER %d CHANGE Value: 4294967295"},
    {23, 2, "01 FF FF", "FROZEN_COUNTER %d CHANGE Value: 65535"},
    {23, 5, "01 05 00 00 00 00 2E 93 02 00 00",
     "FROZEN_COUNTER %d CHANGE Value: 5 Time: 1970-01-01 12:00:00.000"},
    {23, 6, "01 05 00 00 2E 93 02 00 00",
     "FROZEN_COUNTER %d CHANGE Value: 5 Time: 1970-01-01 12:00:00.000"},
    // Frozen analog input event (g33) and analog output event (g42): the layouts of g32.
    {33, 1, "01 FE FF FF FF", "FROZEN AI %d CHANGE Value: -2"},
    {33, 4, "01 FB FF 00 2E 93 02 00 00",
     "FROZEN AI %d CHANGE Value: -5 Time: 1970-01-01 12:00:00.000"},
    {33, 7, "01 00 00 C0 3F 00 2E 93 02 00 00",
     "FROZEN AI %d CHANGE Value: 1.5 Time: 1970-01-01 12:00:00.000"},
    {42, 1, "01 10 00 00 00", "AO %d CHANGE Value: 16"},
    {42, 2, "01 F0 FF", "AO %d CHANGE Value: -16"},
    {42, 3, "01 10 00 00 00 00 2E 93 02 00 00",
     "AO %d CHANGE Value: 16 Time: 1970-01-01 12:00:00.000"},
    {42, 5, "01 00 00 80 BF", "AO %d CHANGE Value: -1"},
    {42, 8, "01 00 00 00 00 00 00 E0 3F 00 2E 93 02 00 00",
     "AO %d CHANGE Value: 0.5 Time: 1970-01-01 12:00:00.000"},
    // Analog output command event (g43): the command status octet, then the value.
    {43, 1, "00 10 00 00 00", "AO %d CHANGE Value: 16"},
    {43, 2, "04 F0 FF", "AO %d CHANGE Value: -16"},
    {43, 4, "00 F0 FF 00 2E 93 02 00 00", "AO %d CHANGE Value: -16 Time: 1970-01-01 12:00:00.000"},
    {43, 6, "00 00 00 00 00 00 00 E0 3F", "AO %d CHANGE Value: 0.5"},
    {43, 7, "00 00 00 80 BF 00 2E 93 02 00 00",
     "AO %d CHANGE Value: -1 Time: 1970-01-01 12:00:00.000"},
    // Octet string event (g111): the variation is its length.
    {111, 3, "48 69 21", "OCTET STRING %d CHANGE Value: 48 69 21"},
    {111, 1, "00", "OCTET STRING %d CHANGE Value: 00"},
    {2, 0, "81", nullptr},
    {2, 4, "81", nullptr},
    {4, 4, "81", nullptr},
    {11, 3, "81 00 00", nullptr},
    {13, 3, "81 00 00", nullptr},
    {22, 9, "01 05 00 00 00", nullptr},
    {23, 9, "01 05 00 00 00", nullptr},
    {32, 9, "01 05 00 00 00", nullptr},
    {43, 9, "00 05 00 00 00", nullptr},
    {111, 0, "00", nullptr},
    {110, 2, "48 69", nullptr},
    {1, 2, "81", nullptr},
};

TEST(Events, Decode) {
    for (const TEventCase& C : EventCases) {
        const std::vector<uint8_t> Bytes = Hex(C.Wire);
        const TADataBuffer Buf = Buffer<TADataBuffer>(Bytes);
        const int Len = static_cast<int>(Bytes.size());
        const std::string Name = GroupVar(C.Obj, C.Var);
        int Idx = 0;
        std::string Text = "untouched";
        const int R = DecodeEvent(C.Obj, C.Var, Buf, Idx, Text, Len);
        if (C.Text == nullptr) {
            EXPECT_EQ(R, DecodeUnsupported) << Name;
            EXPECT_EQ(Idx, 0) << Name;
            EXPECT_EQ(Text, "untouched") << Name;
            continue;
        }
        ASSERT_EQ(R, 0) << Name;
        EXPECT_EQ(Text, C.Text) << Name;
        EXPECT_EQ(Idx, Len) << Name;

        // One byte short: not decoded, Idx and Text unchanged.
        Idx = 0;
        Text = "untouched";
        EXPECT_EQ(DecodeEvent(C.Obj, C.Var, Buf, Idx, Text, Len - 1), DecodeTruncated) << Name;
        EXPECT_EQ(Idx, 0) << Name;
        EXPECT_EQ(Text, "untouched") << Name;
    }
}

// A relative time counts from the common time of occurrence (48-bit milliseconds) it is given.
TEST(Events, RelativeTimeIsStampedFromTheCommonTime) {
    const TADataBuffer Buf = Data("81 E8 03 C1 FF FF");
    const uint64_t Noon = 43200000;
    int Idx = 0;
    std::string Text;
    ASSERT_EQ(DecodeEvent(2, 3, Buf, Idx, Text, 6, &Noon), 0);
    EXPECT_EQ(Text, "BI %d CHANGE Value: 1 Time: 1970-01-01 12:00:01.000");
    ASSERT_EQ(DecodeEvent(4, 3, Buf, Idx, Text, 6, &Noon), 0);
    EXPECT_EQ(Text, "DBI %d CHANGE Value: 3 Time: 1970-01-01 12:01:05.535");
    EXPECT_EQ(Idx, 6);
    // A common time does not change events with a time of their own.
    Idx = 0;
    const TADataBuffer Abs = Data("81 00 2E 93 02 00 00");
    ASSERT_EQ(DecodeEvent(2, 2, Abs, Idx, Text, 7, &Noon), 0);
    EXPECT_EQ(Text, "BI %d CHANGE Value: 1 Time: 1970-01-01 12:00:00.000");
}

// ---------------------------------------------------------------------------------------------
// Time

TEST(Time, EncodeAndDecode) {
    const struct {
        TDateTime DT;
        const char* Wire;
        const char* Text; // decoded back
    } Cases[] = {
        {25569.0, "00 00 00 00 00 00", "1970-01-01 00:00:00.000"},
        {25569.5, "00 2E 93 02 00 00", "1970-01-01 12:00:00.000"},
        {EncodeDateTime(2014, 9, 29, 13, 5, 7, 42), "E2 B3 83 C1 48 01", "2014-09-29 13:05:07.042"},
        {EncodeDateTime(2038, 1, 19, 3, 14, 8, 999), "E7 03 00 00 F4 01",
         "2038-01-19 03:14:08.999"},
        // Before 1970 the 48-bit time has nothing to say: 0.
        {25568.999, "00 00 00 00 00 00", "1970-01-01 00:00:00.000"},
        {-700000.0, "00 00 00 00 00 00", "1970-01-01 00:00:00.000"},
        // Not a time at all.
        {NAN, "00 00 00 00 00 00", "1970-01-01 00:00:00.000"},
        {-INFINITY, "00 00 00 00 00 00", "1970-01-01 00:00:00.000"},
        {INFINITY, "00 00 00 00 00 00", "1970-01-01 00:00:00.000"},
        // Past the 48-bit range: its largest value, which formats past the year 9999.
        {1e12, "FF FF FF FF FF FF", "10889-08-02 05:31:50.655"},
    };
    for (const auto& C : Cases) {
        TADataBuffer Buf{};
        int Idx = 4;
        EncodeDNPTime(C.DT, Buf, Idx);
        EXPECT_EQ(Idx, 10);
        EXPECT_EQ(BufHex(Buf, 10).substr(12), C.Wire) << C.Text;

        TDateTime Back = -1;
        Idx = 4;
        ASSERT_TRUE(DecodeDNPTime(Back, Buf, Idx, 10));
        EXPECT_EQ(Idx, 10);
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Back), C.Text);
    }
}

TEST(Time, DecodeIsExactAndBounded) {
    TDateTime DT = 0;
    int Idx = 0;
    ASSERT_TRUE(DecodeDNPTime(DT, Data("00 2E 93 02 00 00"), Idx, 6));
    EXPECT_DOUBLE_EQ(DT, 25569.5);

    DT = 123;
    Idx = 0;
    EXPECT_FALSE(DecodeDNPTime(DT, Data("00 2E 93 02 00 00"), Idx, 5));
    EXPECT_EQ(Idx, 0);
    EXPECT_EQ(DT, 123);
    Idx = AppDataSize - 5;
    EXPECT_FALSE(DecodeDNPTime(DT, TADataBuffer{}, Idx));

    TADataBuffer Buf{};
    Idx = AppDataSize - 5;
    EncodeDNPTime(25569.5, Buf, Idx);
    EXPECT_EQ(Idx, AppDataSize - 5);
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(Texts, Values) {
    auto Make = [](TDnpRawType T) {
        TDnpValue V;
        V.m_Type = T;
        return V;
    };
    TDnpValue I = Make(dnptInt);
    I.m_iValue = -5;
    TDnpValue U = Make(dnptUint);
    U.m_uValue = 4294967295u;
    TDnpValue S = Make(dnptSingle);
    S.m_fSingle = 0.25f;
    TDnpValue S2 = Make(dnptSingle);
    S2.m_fSingle = 1.1f; // shown with the digits the single really holds
    TDnpValue D = Make(dnptDouble);
    D.m_fDouble = 123456.789;
    TDnpValue Big = Make(dnptDouble);
    Big.m_fDouble = 1e20;
    TDnpValue Third = Make(dnptDouble);
    Third.m_fDouble = 1.0 / 3.0;
    TDnpValue Bad = Make(static_cast<TDnpRawType>(9));
    EXPECT_EQ(ValueToString(I), "-5");
    EXPECT_EQ(ValueToString(U), "4294967295");
    EXPECT_EQ(ValueToString(S), "0.25");
    EXPECT_EQ(ValueToString(S2), "1.10000002384186");
    EXPECT_EQ(ValueToString(D), "123456.789");
    EXPECT_EQ(ValueToString(Big), "1e+20");
    EXPECT_EQ(ValueToString(Third), "0.333333333333333");
    EXPECT_EQ(ValueToString(Bad), "");
}

TEST(Texts, ObjectsAndStatus) {
    const std::pair<uint8_t, const char*> Labels[] = {
        {1, "BI %d "},
        {3, "BI %d "},
        {10, "BO %d "},
        {20, "COUNTER %d "},
        {21, "FROZEN_COUNTER %d "},
        {30, "AI %d "},
        {31, "FROZEN AI %d "},
        {40, "AO %d "},
        {2, "??? %d "},
        {12, "??? %d "},
        {255, "??? %d "},
    };
    for (const auto& [Obj, Text] : Labels) {
        EXPECT_EQ(ObjectToString(Obj), Text) << int(Obj);
    }
    const std::pair<int, const char*> Statuses[] = {
        {0, "Accepted"},      {1, "Timeouted"},      {2, "Not armed"}, {3, "Format error"},
        {4, "Not supported"}, {5, "Already active"}, {6, "HW error"},  {7, "Local"},
        {8, "Too many ops"},  {9, "Not authorized"}, {10, "Unknown"},  {-1, "Unknown"},
        {126, "Unknown"},
    };
    for (const auto& [Status, Text] : Statuses) {
        TDnpValue V;
        V.m_iStatus = Status;
        EXPECT_EQ(StatusToString(V), Text) << Status;
    }
}

TEST(Texts, FillIndexIsUnsigned) {
    EXPECT_EQ(FillIndex("BI %d ", 5), "BI 5 ");
    EXPECT_EQ(FillIndex("AI %d CHANGE Value: -5", 4294967295u), "AI 4294967295 CHANGE Value: -5");
    EXPECT_EQ(FillIndex("no placeholder", 7), "no placeholder");
}

// ---------------------------------------------------------------------------------------------
// Walk over a response's objects

struct TWalk {
    TDnpWalkResult Result;
    std::vector<std::string> Lines;
    std::vector<TDnpPoint> Points;
};

TWalk Walk(const std::string& HexBytes, int Len = -1, size_t StopAfter = SIZE_MAX) {
    const std::vector<uint8_t> Bytes = Hex(HexBytes);
    TWalk W;
    W.Result =
        WalkDNPObjects(Buffer<TADataBuffer>(Bytes), Len < 0 ? static_cast<int>(Bytes.size()) : Len,
                       [&](const TDnpPoint& P) {
                           W.Lines.push_back(P.Text);
                           W.Points.push_back(P);
                           return W.Points.size() < StopAfter;
                       });
    return W;
}

using Lines = std::vector<std::string>;

TEST(WalkObjects, ReadResponses) {
    // Binary input 5 with flags 0x81.
    TWalk W = Walk("01 02 00 05 05 81");
    EXPECT_EQ(W.Result, dwEnd);
    EXPECT_EQ(W.Lines, Lines{"BI 5 Value: 1"});
    EXPECT_EQ(W.Points[0].Hdr.m_bObj, 1);
    EXPECT_EQ(W.Points[0].Index, 5u);
    EXPECT_FALSE(W.Points[0].IsEvent);

    // Points 0 to 3.
    W = Walk("01 02 00 00 03 01 81 01 81");
    EXPECT_EQ(W.Result, dwEnd);
    EXPECT_EQ(W.Lines, (Lines{"BI 0 Value: 0", "BI 1 Value: 1", "BI 2 Value: 0", "BI 3 Value: 1"}));

    W = Walk("1E 02 00 00 00 01 FB FF");
    EXPECT_EQ(W.Lines, Lines{"AI 0 Value: -5"});
    EXPECT_EQ(W.Points[0].Value.m_iValue, -5);
}

TEST(WalkObjects, CommandEchoes) {
    const std::string Echo = "0C 01 00 03 03 41 01 0A 00 00 00 00 00 00 00 ";
    TWalk W = Walk(Echo + "00");
    ASSERT_EQ(W.Points.size(), 1u);
    EXPECT_EQ(W.Points[0].Index, 3u);
    EXPECT_EQ(StatusToString(W.Points[0].Value), "Accepted");
    W = Walk(Echo + "02");
    EXPECT_EQ(StatusToString(W.Points[0].Value), "Not armed");
    W = Walk("0C 01 00 03 03 55 01 0A 00 00 00 00 00 00 00 00");
    EXPECT_EQ(W.Result, dwUnsupported);
    EXPECT_TRUE(W.Points.empty());
}

TEST(WalkObjects, Class0WithPackedBitsStepsToTheNextByte) {
    TWalk W = Walk("01 01 00 00 09 05 01 1E 02 00 00 01 01 FB FF 01 0A 00");
    EXPECT_EQ(W.Result, dwEnd);
    EXPECT_EQ(W.Lines,
              (Lines{"BI 0 Value: 1", "BI 1 Value: 0", "BI 2 Value: 1", "BI 3 Value: 0",
                     "BI 4 Value: 0", "BI 5 Value: 0", "BI 6 Value: 0", "BI 7 Value: 0",
                     "BI 8 Value: 1", "BI 9 Value: 0", "AI 0 Value: -5", "AI 1 Value: 10"}));
}

TEST(WalkObjects, FrozenGroupsKeepTheWalkInStep) {
    // Frozen counters 0-1 as bare 32-bit counts (g21v9), frozen analog 4 as flag and float
    // (g31v7), frozen counter 7 with its time of freeze (g21v5), then analog input 2 (g30v1).
    TWalk W = Walk("15 09 00 00 01 0A 00 00 00 0B 00 00 00 "
                   "1F 07 00 04 04 01 00 00 C0 3F "
                   "15 05 00 07 07 01 0C 00 00 00 00 2E 93 02 00 00 "
                   "1E 01 00 02 02 01 2A 00 00 00");
    EXPECT_EQ(W.Result, dwEnd);
    EXPECT_EQ(W.Lines,
              (Lines{"FROZEN_COUNTER 0 Value: 10", "FROZEN_COUNTER 1 Value: 11",
                     "FROZEN AI 4 Value: 1.5", "FROZEN_COUNTER 7 Value: 12", "AI 2 Value: 42"}));
}

TEST(WalkObjects, EventPoll) {
    TWalk W = Walk("02 01 17 02 03 81 07 00");
    EXPECT_EQ(W.Result, dwEnd);
    EXPECT_EQ(W.Lines, (Lines{"BI 3 CHANGE Value: 1", "BI 7 CHANGE Value: 0"}));
    EXPECT_TRUE(W.Points[0].IsEvent);

    // Analog event with time, 2-byte index prefix, index 0x1234.
    W = Walk("20 04 28 01 00 34 12 01 FB FF 00 2E 93 02 00 00");
    EXPECT_EQ(W.Lines, Lines{"AI 4660 CHANGE Value: -5 Time: 1970-01-01 12:00:00.000"});

    // Counter event with a 4-byte index prefix, count qualifier 0x39.
    W = Walk("16 01 39 01 00 00 00 FF FF FF FF 01 05 00 00 00");
    EXPECT_EQ(W.Lines, Lines{"COUNTER 4294967295 CHANGE Value: 5"});
}

// Every kind an outstation may report in a class 1, 2 or 3 poll, in one response, as IEEE 1815
// lays them out; the common time of occurrence (g51) is no line of its own but stamps the
// relative-time events behind it, up to the next one.
TEST(WalkObjects, EventsOfEveryKindWithCommonTime) {
    TWalk W = Walk("33 01 07 01 00 2E 93 02 00 00 "             // g51v1: 12:00:00.000
                   "02 03 17 02 03 81 E8 03 07 01 F4 01 "       // g2v3: BI 3 at +1000, BI 7 at +500
                   "33 02 07 01 E2 B3 83 C1 48 01 "             // g51v2: 2014-09-29 13:05:07.042
                   "04 03 17 01 02 81 0A 00 "                   // g4v3: DBI 2 at +10
                   "0B 01 17 01 01 81 "                         // g11v1
                   "0D 02 17 01 01 80 00 2E 93 02 00 00 "       // g13v2
                   "16 01 17 01 00 01 07 00 00 00 "             // g22v1
                   "17 06 17 01 02 01 09 00 00 2E 93 02 00 00 " // g23v6
                   "20 02 17 01 04 01 FB FF "                   // g32v2
                   "21 05 17 01 01 01 00 00 C0 3F "             // g33v5
                   "2A 02 17 01 00 01 F0 FF "                   // g42v2
                   "2B 01 17 01 00 00 10 00 00 00 "             // g43v1
                   "6F 02 17 01 05 4F 4B");                     // g111v2
    EXPECT_EQ(W.Result, dwEnd);
    EXPECT_EQ(
        W.Lines,
        (Lines{"BI 3 CHANGE Value: 1 Time: 1970-01-01 12:00:01.000",
               "BI 7 CHANGE Value: 0 Time: 1970-01-01 12:00:00.500",
               "DBI 2 CHANGE Value: 2 Time: 2014-09-29 13:05:07.052", "BO 1 CHANGE Value: 1",
               "BO 1 CHANGE Value: 1 Time: 1970-01-01 12:00:00.000", "COUNTER 0 CHANGE Value: 7",
               "FROZEN_COUNTER 2 CHANGE Value: 9 Time: 1970-01-01 12:00:00.000",
               "AI 4 CHANGE Value: -5", "FROZEN AI 1 CHANGE Value: 1.5", "AO 0 CHANGE Value: -16",
               "AO 0 CHANGE Value: 16", "OCTET STRING 5 CHANGE Value: 4F 4B"}));
    // The common time belongs to its fragment: a relative event without one has no time.
    W = Walk("02 03 17 01 03 81 E8 03");
    EXPECT_EQ(W.Lines, Lines{"BI 3 CHANGE Value: 1"});
}

// Static kinds a class 0 response or a read answer may hold besides the panel's.
TEST(WalkObjects, StaticKindsOfAClass0Response) {
    TWalk W = Walk("0A 02 00 00 01 81 01 "             // g10v2: BO 0-1
                   "28 01 00 03 03 01 10 00 00 00 "    // g40v1: AO 3
                   "6E 03 00 01 02 41 42 43 44 45 46 " // g110v3: octet strings 1-2
                   "50 01 00 00 0F 80 00 "             // g80v1: IIN bits 0-15, IIN1.7 set
                   "32 01 07 01 00 2E 93 02 00 00 "    // g50v1
                   "34 02 07 01 F4 01");               // g52v2
    EXPECT_EQ(W.Result, dwEnd);
    ASSERT_EQ(W.Lines.size(), 2u + 1u + 2u + 16u + 1u + 1u);
    EXPECT_EQ(W.Lines[0], "BO 0 Value: 1");
    EXPECT_EQ(W.Lines[2], "AO 3 Value: 16");
    EXPECT_EQ(W.Lines[3], "OCTET STRING 1 Value: 41 42 43");
    EXPECT_EQ(W.Lines[4], "OCTET STRING 2 Value: 44 45 46");
    EXPECT_EQ(W.Lines[5 + 7], "IIN 7 Value: 1");
    EXPECT_EQ(W.Lines[5 + 8], "IIN 8 Value: 0");
    EXPECT_EQ(W.Lines[21], "TIME 0 Value: 1970-01-01 12:00:00.000");
    EXPECT_EQ(W.Lines[22], "TIME DELAY 0 Value: 500");
}

// Virtual terminal data (groups 112 and 113): the variation is the octet count (IEEE 1815 annex
// A). Each header's objects are sized, index prefixes and all, and stepped over with one line, so
// the walk goes on behind them.
TEST(WalkObjects, VirtualTerminalObjectsAreSteppedOverWithOneLinePerHeader) {
    const struct {
        const char* Name;
        const char* Wire;
        TDnpWalkResult Result;
        Lines Expected;
        uint32_t FirstIndex; // of the header stepped over
    } Cases[] = {
        {"event between analog events",
         "20 02 17 01 00 01 59 1B 71 04 17 01 00 6F 6B 0D 0A 20 02 17 01 01 01 5A 1B", dwEnd,
         Lines{"AI 0 CHANGE Value: 7001",
               "Not shown: group 113 variation 4 (virtual terminal event data), 1 object",
               "AI 1 CHANGE Value: 7002"},
         0},
        {"two events with 2-octet indexes",
         "71 01 28 02 00 05 00 41 06 00 42 1E 02 00 00 00 01 FB FF", dwEnd,
         Lines{"Not shown: group 113 variation 1 (virtual terminal event data), 2 objects",
               "AI 0 Value: -5"},
         5},
        {"output blocks by range", "70 02 00 03 04 41 42 43 44", dwEnd,
         Lines{"Not shown: group 112 variation 2 (virtual terminal output block), 2 objects"}, 3},
        {"255 octets", "71 FF 07 01", dwTruncated, Lines{}, 0},
        {"no objects", "71 04 07 00 1E 02 00 00 00 01 FB FF", dwEnd, Lines{"AI 0 Value: -5"}, 0},
        {"variation 0 names no length", "71 00 17 01 00 41", dwUnsupported, Lines{}, 0},
        {"cut off in the last object", "71 04 17 02 00 6F 6B 0D 0A 01 6F 6B 0D", dwTruncated,
         Lines{}, 0},
        {"cut off in an index", "71 01 28 02 00 05 00 41 06", dwTruncated, Lines{}, 0},
        {"count of 2^32-1 ends with the data", "71 01 09 FF FF FF FF 41 42 43", dwTruncated,
         Lines{}, 0},
    };
    for (const auto& C : Cases) {
        const TWalk W = Walk(C.Wire);
        EXPECT_EQ(W.Result, C.Result) << C.Name;
        EXPECT_EQ(W.Lines, C.Expected) << C.Name;
        for (const TDnpPoint& P : W.Points) {
            if (P.Skipped) {
                EXPECT_EQ(P.Index, C.FirstIndex) << C.Name;
                EXPECT_EQ(P.IsEvent, P.Hdr.m_bObj == 113) << C.Name;
            }
        }
    }
    // The stop is named like any other object.
    TDnpAObjHdr Stop;
    const TDnpWalkResult R = WalkDNPObjects(
        Data("71 04 17 01 00 6F 6B 0D"), 8, [](const TDnpPoint&) { return true; }, &Stop);
    EXPECT_EQ(UndecodableText(Stop, R), "Cannot decode group 113 variation 4: cut off");
}

TEST(WalkObjects, EndsWhereItCannotGoOnAndNamesTheObject) {
    // An unsupported variation ends the walk; the lines before it stay, and the header of the
    // object that could not be sized is given.
    TDnpAObjHdr Stop;
    const TADataBuffer Buf = Data("02 01 17 01 03 81 02 09 17 01 04 81 00 00");
    int Seen = 0;
    TDnpWalkResult R = WalkDNPObjects(
        Buf, 14,
        [&](const TDnpPoint&) {
            ++Seen;
            return true;
        },
        &Stop);
    EXPECT_EQ(R, dwUnsupported);
    EXPECT_EQ(Seen, 1);
    EXPECT_EQ(UndecodableText(Stop, R), "Cannot decode group 2 variation 9");
    R = WalkDNPObjects(
        Data("01 02 5B 01 81"), 5, [](const TDnpPoint&) { return true; }, &Stop);
    EXPECT_EQ(UndecodableText(Stop, R), "Cannot decode group 1 variation 2 qualifier 0x5B");
    R = WalkDNPObjects(
        Data("1E 01 00 00 00 01"), 6, [](const TDnpPoint&) { return true; }, &Stop);
    EXPECT_EQ(UndecodableText(Stop, R), "Cannot decode group 30 variation 1: cut off");
    R = WalkDNPObjects(
        Data("33 03 07 01 00 00 00 00 00 00"), 10, [](const TDnpPoint&) { return true; }, &Stop);
    EXPECT_EQ(UndecodableText(Stop, R), "Cannot decode group 51 variation 3");
    R = WalkDNPObjects(
        Data("6E 00 00 00 00"), 5, [](const TDnpPoint&) { return true; }, &Stop);
    EXPECT_EQ(UndecodableText(Stop, R), "Cannot decode group 110 variation 0");

    TWalk W;

    // "All objects" names no points.
    W = Walk("3C 01 06 01 02 00 05 05 81");
    EXPECT_EQ(W.Result, dwBadQualifier);
    EXPECT_TRUE(W.Lines.empty());

    W = Walk("01 02 5B 01 81");
    EXPECT_EQ(W.Result, dwBadQualifier);

    // The callback stops it.
    W = Walk("01 02 00 00 03 01 81 01 81", -1, 2);
    EXPECT_EQ(W.Result, dwStopped);
    EXPECT_EQ(W.Points.size(), 2u);

    // A range with stop below start has no points; the next header is still found.
    W = Walk("01 02 00 05 04 1E 02 00 00 00 01 FB FF");
    EXPECT_EQ(W.Result, dwEnd);
    EXPECT_EQ(W.Lines, Lines{"AI 0 Value: -5"});

    // Counts of zero likewise.
    W = Walk("02 01 07 00 1E 02 17 00 1E 02 00 00 00 01 FB FF");
    EXPECT_EQ(W.Result, dwEnd);
    EXPECT_EQ(W.Lines, Lines{"AI 0 Value: -5"});

    EXPECT_EQ(Walk("").Result, dwEnd);
}

TEST(WalkObjects, MalformedInput) {
    const struct {
        const char* Name;
        const char* Wire;
        int Len; // -1: all of Wire
        TDnpWalkResult Result;
        size_t Points;
    } Cases[] = {
        {"header cut in its fixed part", "1E 02", -1, dwTruncated, 0},
        {"header cut in its range", "1E 02 00 00", -1, dwTruncated, 0},
        {"4-byte range cut", "1E 02 02 00 00 00 00 05 00", -1, dwTruncated, 0},
        {"count cut", "02 01 39 01 00 00", -1, dwTruncated, 0},
        {"object past the end", "1E 02 00 00 01 01 FB FF 01 0A", -1, dwTruncated, 1},
        {"index prefix past the end", "02 01 28 02 00 03 00 81 07", -1, dwTruncated, 1},
        {"event past the end", "02 02 17 01 03 81 00 2E 93", -1, dwTruncated, 0},
        {"common time past the end", "33 01 07 01 00 2E 93 02 00", -1, dwTruncated, 0},
        {"octet string past the end", "6F 04 17 01 00 41 42 43", -1, dwTruncated, 0},
        {"relative event past the end", "02 03 17 02 00 81 00 00 01 81 00", -1, dwTruncated, 1},
        // Valid bytes lie past Len; they must not be read.
        {"object beyond Len", "1E 02 00 00 00 01 FB FF", 7, dwTruncated, 0},
        {"bits beyond Len", "01 01 00 00 07 FF", 5, dwTruncated, 0},
        // A range of 2^32 points is counted as such (not as 0) and ends with the data.
        {"range of every index, packed", "01 01 02 00 00 00 00 FF FF FF FF A5 5A", -1, dwTruncated,
         16},
        {"range of every index, flags", "01 02 02 00 00 00 00 FF FF FF FF 81 01 81", -1,
         dwTruncated, 3},
        {"count of 2^32-1 events", "02 01 09 FF FF FF FF 81 01", -1, dwTruncated, 2},
        {"count of 2^32-1 values", "1E 04 09 FF FF FF FF 01 00 02 00 03", -1, dwTruncated, 2},
    };
    for (const auto& C : Cases) {
        TWalk W = Walk(C.Wire, C.Len);
        EXPECT_EQ(W.Result, C.Result) << C.Name;
        EXPECT_EQ(W.Points.size(), C.Points) << C.Name;
    }
}

TEST(WalkObjects, HighIndexesPrintUnsigned) {
    TWalk W = Walk("1E 02 02 FE FF FF FF FF FF FF FF 01 01 00 01 02 00");
    EXPECT_EQ(W.Result, dwEnd);
    EXPECT_EQ(W.Lines, (Lines{"AI 4294967294 Value: 1", "AI 4294967295 Value: 2"}));
}

TEST(WalkObjects, LengthOutsideTheBuffer) {
    TADataBuffer Buf{};
    int Seen = 0;
    auto Count = [&](const TDnpPoint&) {
        ++Seen;
        return true;
    };
    EXPECT_EQ(WalkDNPObjects(Buf, -7, Count), dwEnd);
    // A buffer of zeros: group 0 variation 0, range 0..0, an unsupported object.
    EXPECT_EQ(WalkDNPObjects(Buf, 1 << 30, Count), dwUnsupported);
    EXPECT_EQ(Seen, 0);
}

} // namespace
