// IEC 60870-5-103 link frames with the one-octet address: the primary frames the master sends,
// the decoding of what a relay answers (E5 included). The receive framer is tested through the
// master (tests/ft12/FT12ReceiveTest.cpp).
#include "protocols/iec103/IEC103Unit.h"

#include "iec103/IEC103TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace iec103;
using iec103test::Bytes;
using iec103test::Hex;
using iec103test::ToHex;

namespace {

TIEC103LLPDU Primary(uint8_t AFunction, bool AFCB, const std::string& AAsdu = "") {
    TIEC103LLPDU P;
    P.m_bFunction = AFunction;
    P.m_bFCB = AFCB;
    P.m_wAddress = 1;
    const Bytes A = Hex(AAsdu);
    std::copy(A.begin(), A.end(), P.m_aData.begin());
    P.m_wLength = static_cast<uint8_t>(A.size());
    return P;
}

TEST(LinkEncode, PrimaryFrames) {
    struct TCase {
        const char* Name;
        TIEC103LLPDU PDU;
        const char* Wire;
    };
    const TCase Cases[] = {
        {"reset of remote link", Primary(pfResetRemoteLink, false), "10 40 01 41 16"},
        // FCB and FCV only on the functions that count frames (IEC 60870-5-2 clause 5.1.2).
        {"reset ignores the FCB asked for", Primary(pfResetRemoteLink, true), "10 40 01 41 16"},
        {"status ignores the FCB asked for", Primary(pfRequestLinkStatus, true), "10 49 01 4A 16"},
        {"class 1, FCB 1", Primary(pfRequestClass1, true), "10 7A 01 7B 16"},
        {"class 2, FCB 1", Primary(pfRequestClass2, true), "10 7B 01 7C 16"},
        {"class 2, FCB 0", Primary(pfRequestClass2, false), "10 5B 01 5C 16"},
        {"interrogation, scan number 0, FCB 1",
         Primary(pfUserDataConfirm, true, "07 81 09 01 FF 00 00"),
         "68 09 09 68 73 01 07 81 09 01 FF 00 00 05 16"},
        {"general command ON to FUN 128 INF 16, RII 0",
         Primary(pfUserDataConfirm, true, "14 81 14 01 80 10 02 00"),
         "68 0A 0A 68 73 01 14 81 14 01 80 10 02 00 B0 16"},
    };
    for (const TCase& C : Cases) {
        TFrameBuffer Buf{};
        int Len = 0;
        EncodeIEC103LLRequest(Buf, Len, C.PDU);
        EXPECT_EQ(ToHex(Buf.data(), static_cast<size_t>(Len)), C.Wire) << C.Name;
    }
}

TEST(LinkEncode, LongestAsduFitsOneFrame) {
    TIEC103LLPDU P = Primary(pfUserDataConfirm, false);
    P.m_wLength = 255; // more than a frame carries
    TFrameBuffer Buf{};
    int Len = 0;
    EncodeIEC103LLRequest(Buf, Len, P);
    EXPECT_EQ(Len, 261);
    EXPECT_EQ(Buf[1], 255);
}

TEST(LinkDecode, AnswersOfARelay) {
    struct TCase {
        const char* Name;
        const char* Wire;
        int Result;
        uint8_t Function, Address;
        bool ACD, DFC, PRM;
        const char* Asdu;
    };
    const TCase Cases[] = {
        {"acknowledgement", "10 00 05 05 16", llFrame, 0, 5, false, false, false, ""},
        {"status of link", "10 0B 01 0C 16", llFrame, 11, 1, false, false, false, ""},
        {"ACK with ACD", "10 20 01 21 16", llFrame, 0, 1, true, false, false, ""},
        {"ACK with DFC", "10 10 01 11 16", llFrame, 0, 1, false, true, false, ""},
        {"primary frame", "10 40 01 41 16", llFrame, 0, 1, false, false, true, ""},
        {"user data", "68 0A 0A 68 28 01 08 81 0A 01 FF 00 07 00 C3 16", llFrame, 8, 1, true, false,
         false, "08 81 0A 01 FF 00 07 00"},
        // Lengths and checksum bind the frame; only its end byte is wrong.
        {"wrong end byte", "68 0A 0A 68 08 01 08 81 0A 01 FF 00 07 00 A3 17", llRejected, 0, 0,
         false, false, false, ""},
        // E5 stands for a positive acknowledgement or "no data" (IEC 60870-5-2 clause 5.1).
        {"single character", "E5", llSingleChar, 0, 0, false, false, false, ""},
        {"bad checksum", "10 0B 01 0D 16", llRejected, 0, 0, false, false, false, ""},
        {"variable frame, bad checksum", "68 04 04 68 08 01 08 81 93 16", llRejected, 0, 0, false,
         false, false, ""},
        {"control bit 7 set", "10 80 01 81 16", llRejected, 0, 0, false, false, false, ""},
        {"four bytes", "10 0B 01 0C", llRejected, 0, 0, false, false, false, ""},
        {"two E5", "E5 E5", llRejected, 0, 0, false, false, false, ""},
        {"stray byte", "AA", llRejected, 0, 0, false, false, false, ""},
        {"second length differs", "68 04 05 68 08 01 08 81 92 16", llRejected, 0, 0, false, false,
         false, ""},
    };
    for (const TCase& C : Cases) {
        const Bytes B = Hex(C.Wire);
        TIEC103LLPDU P;
        ASSERT_EQ(DecodeIEC103LLResponse(B.data(), static_cast<int>(B.size()), P), C.Result)
            << C.Name;
        if (C.Result == llRejected) {
            continue;
        }
        EXPECT_EQ(P.m_bFunction, C.Function) << C.Name;
        EXPECT_EQ(P.m_bACD, C.ACD) << C.Name;
        EXPECT_EQ(P.m_bDFC, C.DFC) << C.Name;
        EXPECT_EQ(P.m_bPRM, C.PRM) << C.Name;
        EXPECT_EQ(ToHex(P.m_aData.data(), P.m_wLength), C.Asdu) << C.Name;
        if (C.Result == llFrame) {
            EXPECT_EQ(P.m_wAddress, C.Address) << C.Name;
        }
    }
}

} // namespace
