// The codec's frames judged by an independent decoder: requests and responses built with the
// codec go into a capture file as DNP3 over TCP, and tshark must decode every one of them
// without a checksum or malformed-packet warning and read back the same objects.
#include "protocols/dnp3/DNPUnit.h"
#include "support/Pcap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dnp3;

namespace {

// One fragment in one link frame, as the device thread sends it: transport header FIR|FIN.
void AddFragment(TPcapFile& Cap, TDnpALPDU Frag, bool FromOutstation, uint8_t TransportSeq) {
    if (FromOutstation) {
        EncodeDNPALResponse(Frag);
    } else {
        EncodeDNPALRequest(Frag);
    }
    ASSERT_LE(Frag.m_wLength, MaxSegmentData);
    TDnpLLPDU L;
    L.m_bDIR = !FromOutstation;
    L.m_bPRM = true;
    L.m_bFunction = lfUnconfirmedUserData;
    L.m_wDestination = FromOutstation ? 1 : 1024;
    L.m_wSource = FromOutstation ? 1024 : 1;
    L.m_aData[0] = static_cast<uint8_t>(TpFIR | TpFIN | (TransportSeq & TpSeqMask));
    std::copy(Frag.m_aData.begin(), Frag.m_aData.begin() + Frag.m_wLength, L.m_aData.begin() + 1);
    L.m_wLength = static_cast<uint16_t>(Frag.m_wLength + 1);
    TFrameBuffer Buf{};
    int Len = 0;
    EncodeDNPLLResponse(Buf, Len, L);
    Cap.Add(Buf.data(), static_cast<size_t>(Len), !FromOutstation);
}

TDnpALPDU Fragment(uint8_t Control, uint8_t Function) {
    TDnpALPDU P;
    P.m_bControl = Control;
    P.m_bFunction = Function;
    return P;
}

void Hdr(TDnpALPDU& P, uint8_t Obj, uint8_t Var, uint8_t Qual, uint32_t StartOrCount,
         uint32_t Stop = 0) {
    int Idx = P.m_wLength;
    EncodeOHdr(TDnpAObjHdr{Obj, Var, Qual, StartOrCount, Stop, StartOrCount}, P.m_aData, Idx);
    P.m_wLength = static_cast<uint16_t>(Idx);
}

void Values(TDnpALPDU& P, uint8_t Obj, uint8_t Var, std::initializer_list<int32_t> Vs) {
    int Idx = P.m_wLength;
    uint8_t BitPos = 0;
    for (int32_t V : Vs) {
        ASSERT_TRUE(EncodeValue(Obj, Var, P.m_aData, Idx, BitPos, V));
    }
    P.m_wLength = static_cast<uint16_t>(Idx + (BitPos != 0 ? 1 : 0));
}

void Bytes(TDnpALPDU& P, std::initializer_list<uint8_t> Bs) {
    for (uint8_t B : Bs) {
        P.m_aData[P.m_wLength++] = B;
    }
}

void Time(TDnpALPDU& P, TDateTime DT) {
    int Idx = P.m_wLength;
    EncodeDNPTime(DT, P.m_aData, Idx);
    P.m_wLength = static_cast<uint16_t>(Idx);
}

TEST(TsharkDecodesTheCodec, RequestsAndResponses) {
    if (!HaveProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed";
    }
    TPcapFile Cap(TPcapFile::Tcp, 20000);
    uint8_t TSeq = 0;

    // The master's requests.
    TDnpALPDU Read = Fragment(0xC0, afRead);
    Hdr(Read, 1, 0, 0x00, 5, 5);
    AddFragment(Cap, Read, false, TSeq++);

    TDnpALPDU Poll = Fragment(0xC1, afRead);
    for (uint8_t Var : {1, 2, 3, 4}) {
        Hdr(Poll, 60, Var, 0x06, 0);
    }
    AddFragment(Cap, Poll, false, TSeq++);

    TDnpALPDU Sync = Fragment(0xC2, afWrite);
    Hdr(Sync, 50, 1, 0x07, 1);
    Time(Sync, EncodeDateTime(2014, 9, 29, 13, 5, 7, 42));
    AddFragment(Cap, Sync, false, TSeq++);

    TDnpALPDU Operate = Fragment(0xC3, afDirectOperate);
    Hdr(Operate, 12, 1, 0x00, 3, 3);
    Values(Operate, 12, 1, {1});
    AddFragment(Cap, Operate, false, TSeq++);

    // A class 0 response long enough for many data blocks, with the static groups the codec
    // writes, frozen ones among them (tshark knows no frozen analog input but variations 7, 8).
    TDnpALPDU Class0 = Fragment(0xC1, afResponse);
    Hdr(Class0, 1, 2, 0x00, 0, 3);
    Values(Class0, 1, 2, {1, 0, 1, 1});
    Hdr(Class0, 10, 2, 0x00, 0, 1);
    Values(Class0, 10, 2, {0, 1});
    Hdr(Class0, 20, 1, 0x00, 0, 1);
    Values(Class0, 20, 1, {123456, 7});
    Hdr(Class0, 20, 6, 0x00, 2, 2);
    Values(Class0, 20, 6, {65535});
    Hdr(Class0, 21, 9, 0x00, 0, 1);
    Values(Class0, 21, 9, {424242, 10});
    Hdr(Class0, 21, 10, 0x00, 2, 2);
    Values(Class0, 21, 10, {9});
    Hdr(Class0, 30, 1, 0x01, 0, 1);
    Values(Class0, 30, 1, {-100000, 100000});
    Hdr(Class0, 30, 2, 0x00, 2, 3);
    Values(Class0, 30, 2, {-5, 40000});
    Hdr(Class0, 30, 5, 0x00, 4, 4);
    Values(Class0, 30, 5, {3});
    Hdr(Class0, 30, 6, 0x00, 5, 5);
    Values(Class0, 30, 6, {-2});
    Hdr(Class0, 31, 7, 0x00, 0, 0);
    Values(Class0, 31, 7, {12});
    Hdr(Class0, 40, 1, 0x00, 0, 0);
    Values(Class0, 40, 1, {99});
    Hdr(Class0, 40, 4, 0x00, 1, 1);
    Values(Class0, 40, 4, {1});
    AddFragment(Cap, Class0, true, 0);

    // An event response with times.
    TDnpALPDU Events = Fragment(0xE2, afResponse);
    Hdr(Events, 2, 2, 0x17, 1);
    Bytes(Events, {7, 0x81});
    Time(Events, 25569.5);
    Hdr(Events, 32, 3, 0x28, 1);
    Bytes(Events, {0x34, 0x12, 0x01, 0xFB, 0xFF, 0xFF, 0xFF});
    Time(Events, EncodeDateTime(2014, 9, 29, 13, 5, 7, 42));
    AddFragment(Cap, Events, true, 1);

    // The echo of the command, and a link status answer without user data.
    TDnpALPDU Echo = Fragment(0xC3, afResponse);
    Hdr(Echo, 12, 1, 0x00, 3, 3);
    Values(Echo, 12, 1, {1});
    AddFragment(Cap, Echo, true, 2);
    TDnpLLPDU Status;
    Status.m_bFunction = lfLinkStatus;
    Status.m_wDestination = 1;
    Status.m_wSource = 1024;
    TFrameBuffer Buf{};
    int Len = 0;
    EncodeDNPLLResponse(Buf, Len, Status);
    Cap.Add(Buf.data(), static_cast<size_t>(Len), false);

    TTempFolder Dir;
    ASSERT_TRUE(Dir.Ok());
    const std::string File = Dir.Path("codec.pcap");
    ASSERT_TRUE(Cap.Write(File));

    const std::vector<std::string> Base{
        "-o", "tcp.desegment_tcp_streams:FALSE", "-d", "tcp.port==20000,dnp3", "-r", File};
    auto Tshark = [&](std::vector<std::string> AMore) {
        AMore.insert(AMore.begin(), Base.begin(), Base.end());
        return RunTshark(AMore);
    };
    const std::string Expert = Tshark({"-q", "-z", "expert"});
    const std::string Verbose = Tshark({"-V"});
    const std::string Summary = Tshark({});

    ASSERT_FALSE(Summary.empty());
    EXPECT_EQ(Expert.find("Warn"), std::string::npos) << Expert;
    EXPECT_EQ(Expert.find("Error"), std::string::npos) << Expert;
    EXPECT_EQ(Verbose.find("Malformed"), std::string::npos);
    EXPECT_EQ(Verbose.find("incorrect"), std::string::npos);

    for (const char* Seen : {
             "Binary Input Default Variation (Obj:01, Var:Default) (0x0100), 1 point",
             "Class 0 Data (Obj:60, Var:01)",
             "Class 3 Data (Obj:60, Var:04)",
             "Time and Date (Obj:50, Var:01)",
             "Timestamp: Sep 29, 2014 13:05:07.042000000",
             "Point Number 3 [Pulse On] [Close]",
             "Binary Input With Status (Obj:01, Var:02) (0x0102), 4 points",
             "Point Number 3 (Quality: Online), Value: 1",
             "Point Number 1 (Quality: Online), Count: 7",
             "Point Number 2, Count: 65535",
             "32-Bit Frozen Binary Counter Without Flag (Obj:21, Var:09) (0x1509), 2 points",
             "Point Number 0, Count: 424242",
             "16-Bit Frozen Binary Counter Without Flag (Obj:21, Var:10)",
             "Point Number 2, Count: 9",
             "Point Number 1 (Quality: Online), Value: 100000",
             "Point Number 2 (Quality: Online), Value: -5",
             // 40000 does not fit 16 bits: over-range, and the low 16 bits.
             "Point Number 3 (Quality: Online, Over-Range), Value: -25536",
             "Point Number 4 (Quality: Online), Value: 3",
             "Point Number 5 (Quality: Online), Value: -2",
             "32-Bit Frozen Floating Point Input (Obj:31, Var:07)",
             "Point Number 0 (Quality: Online), Value: 12",
             "Point Number 0 (Quality: Online), Value: 99",
             "Point Number 7 (Quality: Online), Value: 1, Timestamp: Jan  1, 1970 12:00:00.000",
             "Point Number 4660 (Quality: Online), Value: -5, Timestamp: Sep 29, 2014 13:05:07.042",
             "Status of Link (11)",
         }) {
        EXPECT_NE(Verbose.find(Seen), std::string::npos) << Seen;
    }
}

} // namespace
