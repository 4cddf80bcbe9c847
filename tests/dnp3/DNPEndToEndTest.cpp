// The DNP3 master end to end: every operation of the DNP3 panel over TCP, UDP and a serial
// pseudo-terminal pair, against the outstation simulator in tests/sim, through a stand-in main
// window with a real link. Also: a silent outstation, a lost segment, responses split into many
// frames in one write, stray bytes, the outstation's own link services, and the frames on the
// wire decoded by tshark.
#include "protocols/dnp3/DNPMaster.h"

#include "DNPSimProcess.h"
#include "DNPTestWindow.h"
#include "support/MasterHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

enum class TLink { Tcp, Udp, Serial };

class DNPEndToEndTest : public ::testing::TestWithParam<TLink> {
protected:
    void SetUp() override { Connect(GetParam()); }

    void Connect(TLink ALink) {
        if (ALink == TLink::Serial) {
            Pty = std::make_unique<TPtyPair>();
            if (!Pty->Ok()) {
                GTEST_SKIP() << "socat cannot make a pseudo-terminal pair here";
            }
            Sim = std::make_unique<TDNPSim>(QStringList{"--serial", Pty->A()});
        } else {
            Sim = std::make_unique<TDNPSim>(
                QStringList{ALink == TLink::Tcp ? "--tcp" : "--udp", "0"});
        }
        ASSERT_TRUE(Sim->Ok());
        bool Open = false;
        switch (ALink) {
        case TLink::Tcp:
            Open = H.OpenTcp(Sim->Port());
            break;
        case TLink::Udp:
            Open = H.OpenUdp(Sim->Port());
            break;
        case TLink::Serial:
            Open = H.OpenSerial(Pty->B());
            break;
        }
        ASSERT_TRUE(Open);
        M = std::make_unique<TDNPMaster>(255, 1);
        H.OnBytes = [this](const QByteArray& B) {
            if (M) {
                M->ProcessBytes(B);
            }
        };
    }

    void TearDown() override {
        M.reset();
        H.Close();
        Sim.reset();
    }

    // A read first, so that a UDP outstation knows where to send what it starts itself.
    void WarmUp() {
        M->ReadData(4, 0);
        ASSERT_TRUE(ReadDone());
        ASSERT_EQ(Panel.ReadData->text(), "-5");
    }

    bool ReadDone() {
        return WaitUntil([&] { return !M->m_bReadPending; }, 8000);
    }
    bool WriteDone() {
        return WaitUntil([&] { return !M->m_bWritePending; }, 8000);
    }
    bool PollDone() {
        return WaitUntil([&] { return !M->m_bPollPending; }, 8000);
    }

    TDNPPanel Panel;
    TMasterHarness H{&Panel.Root};
    TFrameLogRecorder Log;
    std::unique_ptr<TPtyPair> Pty;
    std::unique_ptr<TDNPSim> Sim;
    std::unique_ptr<TDNPMaster> M;
};

std::string LinkName(const ::testing::TestParamInfo<TLink>& I) {
    switch (I.param) {
    case TLink::Tcp:
        return "Tcp";
    case TLink::Udp:
        return "Udp";
    case TLink::Serial:
        return "Serial";
    }
    return "";
}

TEST_P(DNPEndToEndTest, ReadsOnePointOfEveryObjectType) {
    struct TCase {
        int Obj, Point;
        const char* Text;
    };
    // the simulator's points: BI i is 1 for every third i, DBI i is i mod 4, BO i is i mod 2,
    // counter i is 1000 + i, AI i is 100 i - 5
    const TCase Cases[] = {{0, 3, "1"},    {0, 4, "0"},   {1, 2, "2"},       {2, 1, "1"},
                           {3, 2, "1002"}, {4, 2, "195"}, {0, 50, "No data"}};
    for (const TCase& C : Cases) {
        M->ReadData(C.Obj, C.Point);
        ASSERT_TRUE(ReadDone()) << C.Obj << " " << C.Point;
        EXPECT_EQ(Panel.ReadData->text(), C.Text) << C.Obj << " " << C.Point;
    }
    EXPECT_EQ(H.LastStatus(), "OK");
}

TEST_P(DNPEndToEndTest, Class0ReadListsEveryStaticPoint) {
    M->GeneralInterrogation();
    ASSERT_TRUE(ReadDone());
    const QStringList L = Panel.EventLines();
    ASSERT_EQ(L.size(), 26);
    EXPECT_EQ(L.first(), "AI 3 Value: 295");
    EXPECT_EQ(L.last(), "BI 0 Value: 1");
    EXPECT_TRUE(L.contains("COUNTER 1 Value: 1001"));
    EXPECT_TRUE(Panel.ReadData->text().isEmpty());
}

TEST_P(DNPEndToEndTest, EventPollShowsEventsAndConfirmsThem) {
    ASSERT_TRUE(Sim->Cmd("event bi 3 1 t=43200000"));
    ASSERT_TRUE(Sim->Cmd("event ai 1 -7 class=2 t=0"));
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Panel.EventLines(),
              (QStringList{"AI 1 CHANGE Value: -7 Time: 1970-01-01 00:00:00.000",
                           "BI 3 CHANGE Value: 1 Time: 1970-01-01 12:00:00.000"}));
    EXPECT_EQ(Sim->WaitLine("CONFIRM"), "CONFIRM seq=0 uns=0");

    // confirmed events are gone from the outstation
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Panel.EventLines().size(), 2);
}

TEST_P(DNPEndToEndTest, TimeSyncWritesTheClock) {
    const TDateTime DT = EncodeDateTime(2024, 5, 6, 7, 8, 9, 123);
    M->TimeSync(DT);
    EXPECT_EQ(Sim->WaitLine("TIME"), QString("TIME ms=%1").arg(DateTimeToUnixMs(DT)));
    EXPECT_TRUE(WaitUntil([&] { return H.LastStatus() == "OK"; }));
    EXPECT_TRUE(Panel.EventLines().isEmpty());
}

TEST_P(DNPEndToEndTest, SelectBeforeOperateAndDirectOperate) {
    M->WriteData(0, 1, 0, 1);
    ASSERT_TRUE(WriteDone());
    EXPECT_EQ(Panel.WriteStatus->text(), "Accepted");
    EXPECT_EQ(Sim->WaitLine("SELECT"), "SELECT idx=1 code=41 count=1 status=0");
    EXPECT_EQ(Sim->WaitLine("OPERATE"), "OPERATE idx=1 code=41 count=1 status=0");

    ASSERT_TRUE(Sim->Cmd("cmdstatus 4"));
    M->WriteData(0, 2, 1, 0);
    ASSERT_TRUE(WriteDone());
    EXPECT_EQ(Panel.WriteStatus->text(), "Not supported");
    EXPECT_EQ(Sim->WaitLine("DIRECT"), "DIRECT idx=2 code=81 count=1 status=4");

    // a point the outstation does not have
    ASSERT_TRUE(Sim->Cmd("cmdstatus 0"));
    M->WriteData(0, 60, 1, 1);
    ASSERT_TRUE(WriteDone());
    EXPECT_EQ(Panel.WriteStatus->text(), "Not supported");
}

TEST_P(DNPEndToEndTest, UnsolicitedResponseIsShownAndConfirmed) {
    WarmUp();
    ASSERT_TRUE(Sim->Cmd("event counter 2 77 class=3 t=0"));
    ASSERT_TRUE(Sim->Cmd("unsol"));
    EXPECT_EQ(Sim->WaitLine("CONFIRM"), "CONFIRM seq=0 uns=1");
    EXPECT_EQ(Panel.EventLines(), QStringList{"COUNTER 2 CHANGE Value: 77"});
    EXPECT_EQ(H.LastStatus(), "OK");
}

TEST_P(DNPEndToEndTest, ResponseSplitIntoManyFramesInOneWriteIsReassembled) {
    ASSERT_TRUE(Sim->Cmd("seg 16"));
    // after the response, a segment without FIR that must not be appended to it
    ASSERT_TRUE(Sim->Cmd("tail 01 02 00 00 00 81"));
    M->GeneralInterrogation();
    ASSERT_TRUE(ReadDone());
    const QString Tx = Sim->WaitLine("TX");
    EXPECT_GE(Tx.section("frames=", 1).section(' ', 0, 0).toInt(), 6) << Tx.toStdString();
    EXPECT_EQ(Panel.EventLines().size(), 26);
    M->ReadData(4, 3);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "295");
    EXPECT_EQ(Panel.EventLines().size(), 26);
}

TEST_P(DNPEndToEndTest, StrayBytesAroundFramesDoNotSpoilThem) {
    WarmUp();
    const size_t LogFrom = Log.Entries.size();
    ASSERT_TRUE(Sim->Cmd("raw 00 FF 05"));
    ASSERT_TRUE(Sim->Cmd("prefix 05 00"));
    M->ReadData(0, 0);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "1");
    // every buffer the framer closed is in the traffic log as received
    int Received = 0;
    for (size_t I = LogFrom; I < Log.Entries.size(); ++I) {
        Received += Log.Entries[I].Kind == fkSlaveResponse ? 1 : 0;
    }
    EXPECT_EQ(Received, 5); // 00, FF, 05, 05 00 and the response
}

TEST_P(DNPEndToEndTest, OutstationLinkServicesAreAnsweredAndConfirmedDataIsAccepted) {
    WarmUp();
    ASSERT_TRUE(Sim->Cmd("link status"));
    EXPECT_TRUE(Sim->WaitLine("RXLINK prm=0").contains("func=11"));
    ASSERT_TRUE(Sim->Cmd("link reset"));
    EXPECT_TRUE(Sim->WaitLine("RXLINK prm=0").contains("func=0"));
    ASSERT_TRUE(Sim->Cmd("link test"));
    EXPECT_TRUE(Sim->WaitLine("RXLINK prm=0").contains("func=0"));
    // the expected FCB was toggled by the test frame; responses now come as confirmed data
    ASSERT_TRUE(Sim->Cmd("confirmed on"));
    M->ReadData(4, 1);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "95");
    EXPECT_TRUE(Sim->WaitLine("RXLINK prm=0").contains("func=0"));
}

INSTANTIATE_TEST_SUITE_P(Links, DNPEndToEndTest,
                         ::testing::Values(TLink::Tcp, TLink::Udp, TLink::Serial), LinkName);

// ---------------------------------------------------------------------------------------------
// Failures: the same on every link, so run over TCP only.

class DNPEndToEndTcpTest : public DNPEndToEndTest {
protected:
    void SetUp() override { Connect(TLink::Tcp); }
};

TEST_F(DNPEndToEndTcpTest, SilentOutstationGivesNoResponseThenTheNextReadWorks) {
    ASSERT_TRUE(Sim->Cmd("silent on"));
    M->ReadData(0, 0);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "No response");
    EXPECT_EQ(H.LastStatus(), "No response");
    ASSERT_TRUE(Sim->Cmd("silent off"));
    M->ReadData(0, 1);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "0");
    EXPECT_EQ(H.LastStatus(), "OK");
}

TEST_F(DNPEndToEndTcpTest, LostSegmentLeavesTheFragmentIncompleteAndTheRequestTimesOut) {
    ASSERT_TRUE(Sim->Cmd("seg 16"));
    ASSERT_TRUE(Sim->Cmd("drop 2"));
    M->GeneralInterrogation();
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(H.LastStatus(), "No response");
    EXPECT_TRUE(Panel.EventLines().isEmpty());
    M->GeneralInterrogation();
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.EventLines().size(), 26);
}

TEST_F(DNPEndToEndTcpTest, SolicitedResponseWithUnsBitEndsTheRead) {
    ASSERT_TRUE(Sim->Cmd("unsbit on"));
    M->ReadData(4, 0);
    ASSERT_TRUE(WaitUntil([&] { return !M->m_bReadPending; }, 2000));
    EXPECT_EQ(Panel.ReadData->text(), "-5");
}

TEST_F(DNPEndToEndTcpTest, AddressChangeReachesAnotherOutstation) {
    ASSERT_TRUE(Sim->Cmd("addr 7"));
    M->ReadData(4, 1);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "No response");
    M->ChangeSlaveId(7);
    M->ReadData(4, 1);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "95");
}

// ---------------------------------------------------------------------------------------------
// tshark decodes the frames of a session without a malformed, error or warning mark. The frames are
// put into a capture file of their own (TCP port 20000 on the outstation's side), so no capture
// rights are needed.

class TPcapWriter {
public:
    explicit TPcapWriter(const QString& APath) : m_File(APath) {
        m_bOk = m_File.open(QIODevice::WriteOnly);
        Put32(0xA1B2C3D4);
        Put16(2);
        Put16(4);
        Put32(0);
        Put32(0);
        Put32(65535);
        Put32(1); // Ethernet
    }
    bool Ok() const { return m_bOk; }

    // One TCP segment carrying APayload, from the master (port 40000) or the outstation (20000).
    void Segment(const QByteArray& APayload, bool AFromMaster) {
        QByteArray P;
        // Ethernet
        P += QByteArray::fromHex(AFromMaster ? "020000000002020000000001"
                                             : "020000000001020000000002");
        P += QByteArray::fromHex("0800");
        // IPv4
        const int TotalLen = 20 + 20 + int(APayload.size());
        QByteArray Ip = QByteArray::fromHex("4500");
        Ip += Be16(uint16_t(TotalLen));
        Ip += Be16(uint16_t(++m_wIpId));
        Ip += QByteArray::fromHex("40004006") + QByteArray(2, '\0'); // DF, TTL 64, TCP
        const QByteArray A = QByteArray::fromHex("7f000001"), B = QByteArray::fromHex("7f000002");
        Ip += AFromMaster ? A + B : B + A;
        const uint16_t IpSum = Checksum(Ip);
        Ip[10] = char(IpSum >> 8);
        Ip[11] = char(IpSum & 0xFF);
        P += Ip;
        // TCP
        uint32_t& Seq = AFromMaster ? m_uSeqMaster : m_uSeqSlave;
        const uint32_t Ack = AFromMaster ? m_uSeqSlave : m_uSeqMaster;
        QByteArray Tcp = Be16(AFromMaster ? 40000 : 20000) + Be16(AFromMaster ? 20000 : 40000);
        Tcp += Be32(Seq) + Be32(Ack);
        Tcp +=
            QByteArray::fromHex("5018") + Be16(65535) + QByteArray(2, '\0') + QByteArray(2, '\0');
        QByteArray Pseudo =
            Ip.mid(12, 8) + QByteArray::fromHex("0006") + Be16(uint16_t(20 + APayload.size()));
        const uint16_t TcpSum = Checksum(Pseudo + Tcp + APayload);
        Tcp[16] = char(TcpSum >> 8);
        Tcp[17] = char(TcpSum & 0xFF);
        P += Tcp + APayload;
        Seq += uint32_t(APayload.size());
        // record
        ++m_uSecs;
        Put32(m_uSecs);
        Put32(0);
        Put32(uint32_t(P.size()));
        Put32(uint32_t(P.size()));
        m_File.write(P);
    }

private:
    static QByteArray Be16(uint16_t V) {
        QByteArray B(2, '\0');
        B[0] = char(V >> 8);
        B[1] = char(V & 0xFF);
        return B;
    }
    static QByteArray Be32(uint32_t V) { return Be16(uint16_t(V >> 16)) + Be16(uint16_t(V)); }
    static uint16_t Checksum(const QByteArray& D) {
        uint32_t S = 0;
        for (int I = 0; I + 1 < D.size(); I += 2) {
            S += (uint8_t(D[I]) << 8) | uint8_t(D[I + 1]);
        }
        if (D.size() % 2) {
            S += uint8_t(D[D.size() - 1]) << 8;
        }
        while (S >> 16) {
            S = (S & 0xFFFF) + (S >> 16);
        }
        return uint16_t(~S);
    }
    void Put16(uint16_t V) { m_File.write(reinterpret_cast<const char*>(&V), 2); }
    void Put32(uint32_t V) { m_File.write(reinterpret_cast<const char*>(&V), 4); }

    QFile m_File;
    bool m_bOk = false;
    uint16_t m_wIpId = 0;
    uint32_t m_uSeqMaster = 1000, m_uSeqSlave = 5000, m_uSecs = 1700000000;
};

QString RunTshark(const QStringList& AArgs) {
    QProcess P;
    P.start(QStandardPaths::findExecutable("tshark"), AArgs);
    if (!P.waitForFinished(60000)) {
        P.kill();
        P.waitForFinished();
        return QStringLiteral("tshark did not finish");
    }
    return QString::fromLocal8Bit(P.readAllStandardOutput()).trimmed();
}

TEST_F(DNPEndToEndTcpTest, TsharkDecodesEveryFrameOfASessionWithoutErrors) {
    if (QStandardPaths::findExecutable("tshark").isEmpty()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_TRUE(Sim->Cmd("event bi 3 1"));
    ASSERT_TRUE(Sim->Cmd("seg 40"));
    M->GeneralInterrogation();
    ASSERT_TRUE(ReadDone());
    M->ReadData(4, 2);
    ASSERT_TRUE(ReadDone());
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    M->WriteData(0, 1, 0, 1);
    ASSERT_TRUE(WriteDone());
    M->WriteData(0, 1, 1, 0);
    ASSERT_TRUE(WriteDone());
    M->TimeSync(Now());
    ASSERT_FALSE(Sim->WaitLine("TIME").isEmpty());
    ASSERT_TRUE(Sim->Cmd("link status"));
    ASSERT_FALSE(Sim->WaitLine("RXLINK prm=0").isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return H.Sent.size() >= 9; }));
    RunEvents(200);

    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Path = Dir.filePath("session.pcap");
    int Frames = 0;
    {
        TPcapWriter W(Path);
        ASSERT_TRUE(W.Ok());
        for (const auto& E : Log.Entries) {
            W.Segment(E.Bytes, E.Kind == fkMasterRequest);
            ++Frames;
        }
    }
    ASSERT_GE(Frames, 15);
    const QStringList Base{"-r", Path, "-d", "tcp.port==20000,dnp3"};
    // a wrong CRC is only a warning to the DNP3 dissector
    EXPECT_EQ(
        RunTshark(Base + QStringList{"-Y", "_ws.malformed || _ws.expert.severity >= warning"}),
        QString());
    const QStringList Decoded =
        RunTshark(Base + QStringList{"-Y", "dnp3", "-T", "fields", "-e", "frame.number"})
            .split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(Decoded.size(), Frames);
}

} // namespace
