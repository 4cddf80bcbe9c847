// The codec's messages judged by an independent decoder: every request the master sends, the
// target's replies to them, and a class 1 exchange go into capture files (explicit messages
// over TCP, I/O datagrams over UDP port 2222), and tshark must decode every one of them without
// a malformed-packet mark or an expert warning and read back the same fields.
#include "protocols/cip/CIPUnit.h"
#include "support/Pcap.h"
#include "tests/cip/CIPUnitTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cip;
using namespace ciptest;

namespace {

constexpr uint16_t ExplicitPort = 44818;

void Add(TPcapFile& Cap, const TProtoFrame& F, bool FromMaster) {
    Cap.Add(F.m_aData, F.Size(), FromMaster);
}

void AddHex(TPcapFile& Cap, const std::string& Hexes, bool FromMaster) {
    const std::vector<uint8_t> B = Hex(Hexes);
    Cap.Add(B.data(), B.size(), FromMaster);
}

// A SendRRData reply from the target with session 7 and the message router reply AReply.
std::string Reply(const std::string& ARouterReply) {
    const size_t N = Hex(ARouterReply).size();
    char Buf[96];
    std::snprintf(Buf, sizeof Buf, "6F 00 %02zX 00 07 00 00 00", 16 + N);
    std::string S = Buf;
    S += Zeros(16);
    std::snprintf(Buf, sizeof Buf, " 00 00 00 00 00 00 02 00 00 00 00 00 B2 00 %02zX 00 ", N);
    return S + Buf + ARouterReply;
}

struct TTshark {
    std::string Expert, Verbose;
};

TTshark Decode(const TPcapFile& Cap, const std::string& AName,
               const std::vector<std::string>& AOptions) {
    TTempFolder Dir;
    EXPECT_TRUE(Dir.Ok());
    const std::string File = Dir.Path(AName);
    EXPECT_TRUE(Cap.Write(File));
    std::vector<std::string> Base{"-o", "tcp.desegment_tcp_streams:FALSE"};
    Base.insert(Base.end(), AOptions.begin(), AOptions.end());
    Base.insert(Base.end(), {"-r", File});
    auto Run = [&](std::vector<std::string> AMore) {
        AMore.insert(AMore.begin(), Base.begin(), Base.end());
        return RunTshark(AMore);
    };
    return {Run({"-q", "-z", "expert"}), Run({"-V"})};
}

void ExpectClean(const TTshark& T) {
    ASSERT_FALSE(T.Verbose.empty());
    EXPECT_EQ(T.Expert.find("Warn"), std::string::npos) << T.Expert;
    EXPECT_EQ(T.Expert.find("Error"), std::string::npos) << T.Expert;
    EXPECT_EQ(T.Verbose.find("Malformed"), std::string::npos) << T.Verbose;
}

TEST(TsharkDecodesTheCodec, ExplicitMessagesAndReplies) {
    if (!HaveProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed";
    }
    TPcapFile Cap(TPcapFile::Tcp, ExplicitPort);
    Add(Cap, EncodeRegisterSession(), true);
    AddHex(Cap, "65 00 04 00 07 00 00 00" + Zeros(16) + " 01 00 00 00", false);
    Add(Cap, EncodeGetAttributeSingle(7, 1024, 100, 1, 0x93), true);
    AddHex(Cap, Reply("8E 00 00 00 41 01"), false);
    Add(Cap, EncodeGetAttributeSingle(7, 1024, 898, 1, 0x94), true);
    AddHex(Cap, Reply("8E 00 14 00"), false);
    Add(Cap, EncodeSetAttributeSingle(7, 1024, 100, 1, 0x98, 1, 1), true);
    AddHex(Cap, Reply("90 00 00 00"), false);
    Add(Cap, EncodeSetAttributeSingle(7, 1024, 1000, 2, 3, 4, 0xDEADBEEF), true);
    AddHex(Cap, Reply("90 00 0E 00"), false);

    TForwardOpen O;
    O.m_dwOTConnId = 0x11223345;
    O.m_dwTOConnId = 0x11223344;
    O.m_wConnSn = 0x0102;
    O.m_dwRpiUs = 100000;
    O.m_iOTSize = 8;
    O.m_bOTHeader = true;
    O.m_iTOSize = 4;
    O.m_iConfigInst = 199;
    O.m_iOTInst = 150;
    O.m_iTOInst = 100;
    TProtoFrame F;
    ASSERT_EQ(EncodeForwardOpen(7, 1024, O, F), 0);
    Add(Cap, F, true);
    AddHex(Cap,
           Reply("D4 00 00 00 01 00 00 80 44 33 22 11 02 01 58 4B 78 56 34 12 A0 86 01 00 "
                 "A0 86 01 00 00 00"),
           false);
    O.m_bPortSegment = true;
    O.m_bLinkAddress = 3;
    O.m_wConnSn = 0x0103;
    ASSERT_EQ(EncodeForwardOpen(7, 1024, O, F), 0);
    Add(Cap, F, true);
    // Refused: connection failure, extended status 0x0109 (invalid connection size).
    AddHex(Cap, Reply("D4 00 01 01 09 01 03 01 58 4B 78 56 34 12 00 00"), false);
    Add(Cap, EncodeForwardClose(7, 1024, 0x0102, 150, 100), true);
    AddHex(Cap, Reply("CE 00 00 00 02 01 58 4B 78 56 34 12 00 00"), false);
    // Connection points above 255 in their 16-bit segments.
    O.m_bPortSegment = false;
    O.m_wConnSn = 0x0104;
    O.m_iOTInst = 300;
    O.m_iTOInst = 1279;
    ASSERT_EQ(EncodeForwardOpen(7, 1024, O, F), 0);
    Add(Cap, F, true);
    AddHex(Cap,
           Reply("D4 00 00 00 02 00 00 80 44 33 22 11 04 01 58 4B 78 56 34 12 A0 86 01 00 "
                 "A0 86 01 00 00 00"),
           false);
    Add(Cap, EncodeForwardClose(7, 1024, 0x0104, 300, 1279), true);
    AddHex(Cap, Reply("CE 00 00 00 04 01 58 4B 78 56 34 12 00 00"), false);
    Add(Cap, EncodeUnRegisterSession(7), true);

    const TTshark T = Decode(Cap, "explicit.pcap", {"-d", "tcp.port==44818,enip"});
    ExpectClean(T);
    for (const char* Seen : {
             "Command: Register Session (0x0065)",
             "Command: Unregister Session (0x0066)",
             "Command: Send RR Data (0x006f)",
             "Session Handle: 0x00000007",
             "Service: Get Attribute Single (0x0e)",
             "Service: Set Attribute Single (0x10)",
             "Class: Unknown (0x64)",
             "Class: Unknown (0x0382)",
             "Instance: 0x01",
             "Attribute: 147",
             "Attribute: 152",
             "Service: Forward Open (0x54)",
             "Service: Forward Close (0x4e)",
             "O->T Network Connection ID: 0x11223345",
             "T->O Network Connection ID: 0x11223344",
             "Connection Serial Number: 0x0102",
             "Originator Vendor ID: Unknown (0x4b58)",
             "Originator Serial Number: 0x12345678",
             "O->T RPI: 100.000ms",
             "T->O RPI: 100.000ms",
             "Connection Size: 14",
             "Connection Size: 6",
             "Transport Type/Trigger: 0x01",
             "Connection Path Size: 9 words",
             "Connection Path Size: 10 words",
             "Port: Backplane (1)",
             "Link Address: 3",
             "Electronic Key Segment",
             "Class: Assembly (0x04)",
             "Instance: 0xc7",
             "Connection Point: 0x96",
             "Connection Point: 0x64",
             // Forward_Close names the connection by its serial number; its path by instance 255.
             "Route/Connection Path: Assembly, Instance: 0xFF, Connection Point: 0x96",
             // Connection points 300 and 1279, whole.
             "Connection Path Size: 11 words",
             "Connection Path: [Key], Assembly, Instance: 0xC7, Connection Point: 0x012C, "
             "Connection Point: 0x04FF",
             "Route/Connection Path: Assembly, Instance: 0xFF, Connection Point: 0x012C, "
             "Connection Point: 0x04FF",
             "General Status: Success (0x00)",
             "General Status: Attribute not supported (0x14)",
             "General Status: Connection failure (0x01)",
             "Extended Status: Invalid connection size (0x0109)",
         }) {
        EXPECT_NE(T.Verbose.find(Seen), std::string::npos) << Seen;
    }
}

TEST(TsharkDecodesTheCodec, IODatagrams) {
    if (!HaveProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed";
    }
    TPcapFile Cap(TPcapFile::Udp, DefaultIOPort, DefaultIOPort);
    const std::vector<uint8_t> In =
        Hex("02 00 02 80 08 00 44 33 22 11 09 00 00 00 B1 00 06 00 05 00 A1 A2 A3 A4");
    TIOHead H;
    ASSERT_EQ(DecodeIOHead(In, H), 0);
    Cap.Add(In.data(), In.size(), false);
    TProtoFrame Out;
    const std::vector<uint8_t> Data = Hex("C1 C2 C3 C4 C5 C6 C7 C8");
    ASSERT_EQ(EncodeIOOutput(H, 0x80000001, 1, true, Data, Out), 0);
    Add(Cap, Out, true);

    const TTshark T = Decode(Cap, "io.pcap", {"-d", "udp.port==2222,cipio"});
    ExpectClean(T);
    for (const char* Seen : {
             "Type ID: Sequenced Address Item (0x8002)",
             "Connection ID: 0x11223344",
             "Connection ID: 0x80000001",
             "Encapsulation Sequence Number: 9",
             "Encapsulation Sequence Number: 10",
             "Type ID: Connected Data Item (0x00b1)",
             // Sequence count 5 and the input; sequence count 1, run, and the output.
             "Data: 0500a1a2a3a4",
             "Data: 010001000000c1c2c3c4c5c6c7c8",
         }) {
        EXPECT_NE(T.Verbose.find(Seen), std::string::npos) << Seen;
    }
}

} // namespace
