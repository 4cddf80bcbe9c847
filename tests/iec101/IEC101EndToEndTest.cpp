// The IEC 60870-5-101 master end to end: every operation of the panel over TCP, UDP and a serial
// pseudo-terminal pair, against the controlled-station simulator in tests/sim, through a
// stand-in main window with a real link. Also: a refused select, E5 answers, a silent station,
// data flow control, broken replies, and the frames on the wire decoded by tshark.
#include "protocols/iec101/IEC101Master.h"

#include "support/MasterHarness.h"
#include "support/Pcap.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <string_view>

namespace {

// The panel as the master sees it: texts recorded.
class TView : public TIEC101View {
public:
    void ShowGICIStatus(const QString& AText) override { GICI = AText; }
    void ShowReadValue(const QString& AText) override { Read = AText; }
    void ShowWriteStatus(const QString& AText) override {
        Write = AText;
        WriteTexts << AText;
    }
    void AddEventLine(const QString& AText) override { Events.prepend(AText); }

    QString GICI, Read, Write;
    QStringList WriteTexts, Events; // events newest first, as the list shows them
};

class IEC101EndToEndTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { Connect(GetParam()); }

    void Connect(int ALink) {
        Sim = std::make_unique<TSimOnLink>(
            QStringLiteral("iec101_station.py"), ALink,
            QStringList{"--ll-size", "2", "--ca-size", "2", "--ioa-size", "2"});
        if (!Sim->PtyOk()) {
            GTEST_SKIP() << "socat cannot make a pseudo-terminal pair here";
        }
        ASSERT_TRUE(Sim->Ok());
        ASSERT_TRUE(Sim->Open(H, 9600, QSerialPort::EvenParity));
        M = std::make_unique<TIEC101Master>(H, View, 1, 1, 2, 2, 2);
        H.FeedTo(M);
        // The poll timer of the main window, faster.
        QObject::connect(&PollTimer, &QTimer::timeout, [this] {
            if (M) {
                M->PollForEvents();
            }
        });
        PollTimer.start(100);
        ASSERT_TRUE(WaitUntil([&] { return H.LastStatus() == "OK"; }, 5000));
    }

    void TearDown() override {
        PollTimer.stop();
        M.reset();
        H.Close();
        Sim.reset();
    }

    bool Done(bool TIEC101Master::*AFlag, int AMs = 8000) {
        return WaitUntil([&] { return !(M.get()->*AFlag); }, AMs);
    }

    TMasterHarness H;
    TView View;
    TFrameLogRecorder Log;
    QTimer PollTimer;
    std::unique_ptr<TSimOnLink> Sim;
    std::unique_ptr<TIEC101Master> M;
};

TEST_P(IEC101EndToEndTest, GeneralInterrogationInBothStructures) {
    for (const char* Sq : {"sq off", "sq on"}) {
        ASSERT_TRUE(Sim->Command(Sq));
        View.Events.clear();
        M->GeneralInterrogation();
        EXPECT_EQ(View.GICI, "GI Pending");
        ASSERT_TRUE(Done(&TIEC101Master::m_bGIPending)) << Sq;
        EXPECT_EQ(View.GICI, "GI is done") << Sq;
        // The simulator's static data: single points 1..4, double points 10 and 11, a
        // normalized value at 20 and a scaled one at 30; the first object at the bottom.
        EXPECT_EQ(View.Events.size(), 8) << Sq;
        EXPECT_EQ(View.Events.last(), "IOA: 00001 COT: 20 SPI: 1 IV: 0 NT: 0 SB: 0 BL: 0") << Sq;
        EXPECT_TRUE(View.Events.contains("IOA: 00004 COT: 20 SPI: 0 IV: 0 NT: 0 SB: 0 BL: 0"))
            << Sq;
        EXPECT_TRUE(View.Events.contains("IOA: 00011 COT: 20 DPI: 2 IV: 0 NT: 0 SB: 0 BL: 0"))
            << Sq;
        EXPECT_EQ(View.Events.first(), "IOA:00030 COT:20 AI: Value:-1 IV:0 NT:0 SB:0 BL:0 OV:0")
            << Sq;
    }
}

// A station that queues its interrogation data and termination as class 2 data (as a widely
// used 101 library does by default) and its confirmation and events as class 1, with ACD. Its ten
// class 2 ASDUs are fetched at the pace of the line, not one per poll tick: with the poll timer
// at 1 s, the interrogation ends within a few ticks.
TEST_P(IEC101EndToEndTest, GeneralInterrogationWithItsDataAsClass2) {
    ASSERT_TRUE(Sim->Command("giclass 2"));
    ASSERT_TRUE(Sim->Command("gisize 200"));
    ASSERT_TRUE(Sim->Command("event sp 3 0"));
    PollTimer.setInterval(1000);
    int Ticks = 0;
    QObject Counting;
    QObject::connect(&PollTimer, &QTimer::timeout, &Counting, [&] { ++Ticks; });
    M->GeneralInterrogation();
    ASSERT_TRUE(Done(&TIEC101Master::m_bGIPending, 15000));
    EXPECT_LE(Ticks, 4);
    EXPECT_EQ(View.GICI, "GI is done");
    // The event, and the 208 points of the interrogation.
    EXPECT_EQ(View.Events.size(), 209);
    EXPECT_TRUE(View.Events.contains("IOA: 01200 COT: 20 SPI: 1 IV: 0 NT: 0 SB: 0 BL: 0"));
    EXPECT_TRUE(View.Events.last().startsWith("IOA: 00003 COT: 03 TIME: "));
    EXPECT_EQ(H.LastStatus(), "OK");
}

TEST_P(IEC101EndToEndTest, CounterInterrogationReadAndClock) {
    M->CounterInterrogation();
    ASSERT_TRUE(Done(&TIEC101Master::m_bCIPending));
    EXPECT_EQ(View.GICI, "CI is accepted");
    struct TCase {
        int IOA;
        const char* Text;
    } Cases[] = {{1, "1"}, {11, "2"}, {30, "-1"}, {40, "1234"}, {77, "Unknown IOA"}};
    for (const TCase& C : Cases) {
        M->ReadData(C.IOA);
        ASSERT_TRUE(Done(&TIEC101Master::m_bReadPending)) << C.IOA;
        EXPECT_EQ(View.Read, C.Text) << C.IOA;
    }
    // The PC's clock, in summer time.
    H.NowFn = [] { return EncodeDateTime(2024, 3, 5, 10, 20, 30, 400); };
    H.Daylight = true;
    M->TimeSync(TSyncTime{});
    EXPECT_EQ(Sim->TakeLine("CLOCK", 8000), "CLOCK 2024-03-05 10:20:30.400 su=1");
}

TEST_P(IEC101EndToEndTest, CommandsDirectAndSelectBeforeOperate) {
    M->WriteData(34817, 1, 0, 1);
    ASSERT_TRUE(Done(&TIEC101Master::m_bWritePending));
    EXPECT_EQ(View.WriteTexts, (QStringList{"Pending", "Positive ACK", "Done"}));
    EXPECT_EQ(Sim->TakeLine("CMD"), "CMD EXECUTE typ=45 ioa=34817 value=1 result=pos");

    ASSERT_TRUE(Sim->Command("sbo on"));
    View.WriteTexts.clear();
    M->WriteData(34817, 0, 1, 1);
    ASSERT_TRUE(Done(&TIEC101Master::m_bWritePending));
    EXPECT_EQ(View.WriteTexts, (QStringList{"Pending", "Positive ACK", "Done"}));
    EXPECT_EQ(Sim->TakeLine("CMD"), "CMD SELECT typ=46 ioa=34817 value=2 result=pos");
    EXPECT_EQ(Sim->TakeLine("CMD"), "CMD EXECUTE typ=46 ioa=34817 value=2 result=pos");

    // A refused select: the control is never operated.
    ASSERT_TRUE(Sim->Command("selectfail on"));
    M->WriteData(34817, 0, 1, 0);
    ASSERT_TRUE(Done(&TIEC101Master::m_bWritePending));
    EXPECT_EQ(View.Write, "Negative ACK");
    EXPECT_EQ(Sim->TakeLine("CMD"), "CMD SELECT typ=46 ioa=34817 value=1 result=neg");
    RunEvents(1500);
    EXPECT_EQ(Sim->TakeLine("CMD", 100), QString());
}

TEST_P(IEC101EndToEndTest, SpontaneousEventsArriveWithThePolls) {
    ASSERT_TRUE(Sim->Command("event dp 10 2"));
    ASSERT_TRUE(Sim->Command("event sva 30 -7 cp24"));
    ASSERT_TRUE(WaitUntil([&] { return View.Events.size() == 2; }, 8000));
    EXPECT_TRUE(View.Events[1].startsWith("IOA: 00010 COT: 03 TIME: (Valid) (RES1 off) "));
    EXPECT_TRUE(View.Events[1].endsWith(" DPI: 2 IV: 0 NT: 0 SB: 0 BL: 0"));
    EXPECT_TRUE(View.Events[0].startsWith("IOA:00030 COT:03 TIME:(Valid) (RES1 off) "));
    EXPECT_TRUE(View.Events[0].endsWith(" MV: Value:-7 IV:0 NT:0 SB:0 BL:0 OV:0"));
}

// A station on a slow line: every byte it sends comes 9 ms after the one before (about
// 1200 baud), so its longest frames take 2.3 s, more than the link timeout. The master, told the
// line's rate, takes each frame whole as it arrives, never repeats its request over one, and the
// interrogation ends.
TEST_P(IEC101EndToEndTest, AGeneralInterrogationOnASlowLineIsTakenWithoutARepeat) {
    if (GetParam() != connSerial) {
        GTEST_SKIP() << "the pace of a serial line";
    }
    M.reset();
    M = std::make_unique<TIEC101Master>(H, View, 1, 1, 2, 2, 2, true, 1200);
    ASSERT_TRUE(Sim->Command("gisize 150"));
    ASSERT_TRUE(Sim->Command("pace 9"));
    PollTimer.setInterval(750);
    H.Statuses.clear();
    View.Events.clear();
    const size_t Before = H.Sent.size();
    M->GeneralInterrogation();
    ASSERT_TRUE(Done(&TIEC101Master::m_bGIPending, 30000));
    EXPECT_EQ(View.GICI, "GI is done");
    EXPECT_EQ(View.Events.size(), 158);
    EXPECT_FALSE(H.Statuses.contains("No response"));
    // A repeat keeps its FCB: the same frame twice in a row.
    for (size_t I = Before + 1; I < H.Sent.size(); ++I) {
        EXPECT_NE(H.Sent[I], H.Sent[I - 1]) << "frame " << I << " repeated";
    }
}

INSTANTIATE_TEST_SUITE_P(Links, IEC101EndToEndTest, ::testing::Values(connTCP, connUDP, connSerial),
                         LinkTestName);

// ---------------------------------------------------------------------------------------------
// Faults of the station, over TCP.

class IEC101EndToEndTcpTest : public IEC101EndToEndTest {
protected:
    void SetUp() override { Connect(connTCP); }
};

TEST_F(IEC101EndToEndTcpTest, SingleCharacterAnswersKeepTheLinkUp) {
    ASSERT_TRUE(Sim->Command("fault e5"));
    M->GeneralInterrogation();
    ASSERT_TRUE(Done(&TIEC101Master::m_bGIPending));
    EXPECT_EQ(View.GICI, "GI is done");
    RunEvents(1500); // polls answered with E5 only
    EXPECT_EQ(H.LastStatus(), "OK");
    EXPECT_FALSE(H.Statuses.contains("No response"));
}

// A command the station takes but never answers ends after its own timeout, while the
// station's events keep arriving and are shown; the next command is sent and answered.
TEST_F(IEC101EndToEndTcpTest, AnUnansweredCommandEndsWhileEventsArrive) {
    ASSERT_TRUE(Sim->Command("silentcmd on"));
    M->WriteData(34817, 1, 0, 1);
    QElapsedTimer Since;
    Since.start();
    int Sent = 0;
    while (M->m_bWritePending && Since.elapsed() < 10000) {
        ASSERT_TRUE(Sim->Command(QStringLiteral("event sp %1 1").arg(100 + Sent++)));
        RunEvents(250);
    }
    EXPECT_GE(Since.elapsed(), 4500);
    EXPECT_FALSE(M->m_bWritePending);
    EXPECT_EQ(View.WriteTexts, (QStringList{"Pending", "No response"}));
    EXPECT_GE(View.Events.size(), 6);
    ASSERT_TRUE(Sim->Command("silentcmd off"));
    M->WriteData(34817, 1, 0, 0);
    ASSERT_TRUE(Done(&TIEC101Master::m_bWritePending));
    EXPECT_EQ(View.Write, "Done");
}

TEST_F(IEC101EndToEndTcpTest, SilenceThenRecovery) {
    ASSERT_TRUE(Sim->Command("fault silence"));
    M->ReadData(1);
    ASSERT_TRUE(Done(&TIEC101Master::m_bReadPending, 6000));
    EXPECT_EQ(View.Read, "No response");
    EXPECT_EQ(H.LastStatus(), "No response");
    ASSERT_TRUE(Sim->Command("fault none"));
    ASSERT_TRUE(WaitUntil([&] { return H.LastStatus() == "OK"; }, 6000));
    M->ReadData(1);
    ASSERT_TRUE(Done(&TIEC101Master::m_bReadPending));
    EXPECT_EQ(View.Read, "1");
}

TEST_F(IEC101EndToEndTcpTest, DataFlowControlHoldsTheRequestUntilItClears) {
    ASSERT_TRUE(Sim->Command("fault dfc"));
    ASSERT_FALSE(Sim->TakeLine("RXLINK fcb=0 fcv=0 func=9", 5000).isEmpty());
    M->ReadData(2);
    RunEvents(500);
    EXPECT_TRUE(M->m_bReadPending);
    EXPECT_EQ(Sim->TakeLine("RXASDU", 100), QString());
    ASSERT_TRUE(Sim->Command("fault none"));
    ASSERT_TRUE(Done(&TIEC101Master::m_bReadPending));
    EXPECT_EQ(View.Read, "0");
}

// A reply that arrives broken costs exactly one exchange: the master repeats its frame once
// after the link timeout, the station sends its reply again, and the read ends with its value.
// Broken are: the second length byte of a variable frame lost (the frame is cut at the next start
// byte), the middle byte of the next reply lost, a stray byte added to it. The traffic log shows
// every byte the station sent, once and in order.
TEST_F(IEC101EndToEndTcpTest, ABrokenReplyCostsExactlyOneRepeat) {
    auto Repeats = [&] {
        int N = 0;
        for (const QString& L : Sim->Reported()) {
            N += L.startsWith("RXLINK ") && L.endsWith(" repeat");
        }
        return N;
    };
    for (const char* Fault : {"once drop 2", "once drop", "once add"}) {
        const int Before = Repeats();
        const size_t LoggedBefore = Log.Entries.size();
        H.Statuses.clear();
        ASSERT_TRUE(Sim->Command(Fault));
        M->ReadData(3);
        ASSERT_TRUE(Done(&TIEC101Master::m_bReadPending)) << Fault;
        EXPECT_EQ(View.Read, "1") << Fault;
        RunEvents(300);
        EXPECT_EQ(Repeats() - Before, 1) << Fault;
        EXPECT_FALSE(H.Statuses.contains("No response")) << Fault;
        if (std::string_view(Fault) == "once drop 2") {
            // Cut at the next start byte, the rest in one piece: no byte is logged alone.
            for (size_t i = LoggedBefore; i < Log.Entries.size(); ++i) {
                const QByteArray& B = Log.Entries[i].Bytes;
                EXPECT_FALSE(B.size() == 1 && B[0] != '\xE5') << B.toHex(' ').toStdString();
            }
        }
    }
    // What the station sent, against what the log shows received (and what is still held).
    auto Sent = [&] {
        QByteArray B;
        for (const QString& L : Sim->Reported()) {
            if (L.startsWith("TX ")) {
                B += QByteArray::fromHex(L.mid(3).toLatin1());
            }
        }
        return B;
    };
    auto Logged = [&] {
        QByteArray B;
        for (const auto& E : Log.Entries) {
            if (E.Kind != fkMasterRequest) {
                B += E.Bytes;
            }
        }
        const std::span<const uint8_t> Held = M->Assembler().HeldBytes();
        return B + QByteArray(reinterpret_cast<const char*>(Held.data()),
                              static_cast<qsizetype>(Held.size()));
    };
    ASSERT_TRUE(WaitUntil([&] { return Sent() == Logged(); }, 3000))
        << Sent().toHex(' ').toStdString() << "\n"
        << Logged().toHex(' ').toStdString();
}

// tshark decodes the frames of a session without a malformed, error or warning mark. The frames
// are put into a capture file of their own (TCP port 2404 on the station's side).
TEST_F(IEC101EndToEndTcpTest, TsharkDecodesEveryFrameOfASessionWithoutErrors) {
    if (!HaveProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_TRUE(Sim->Command("event sp 3 0"));
    M->GeneralInterrogation();
    ASSERT_TRUE(Done(&TIEC101Master::m_bGIPending));
    M->CounterInterrogation();
    ASSERT_TRUE(Done(&TIEC101Master::m_bCIPending));
    M->ReadData(20);
    ASSERT_TRUE(Done(&TIEC101Master::m_bReadPending));
    M->WriteData(34817, 0, 0, 1);
    ASSERT_TRUE(Done(&TIEC101Master::m_bWritePending));
    M->TimeSync(TSyncTime{false, EncodeDateTime(2024, 3, 5, 10, 20, 30, 400)});
    ASSERT_FALSE(Sim->TakeLine("CLOCK", 8000).isEmpty());
    RunEvents(500);
    PollTimer.stop();
    RunEvents(300);

    TPcapFile Cap(TPcapFile::Tcp, 2404);
    for (const auto& E : Log.Entries) {
        Cap.Add(E.Bytes.constData(), static_cast<size_t>(E.Bytes.size()),
                E.Kind == fkMasterRequest);
    }
    const int Frames = static_cast<int>(Cap.Count());
    ASSERT_GE(Frames, 20);
    TTempFolder Dir;
    ASSERT_TRUE(Dir.Ok());
    const std::string Path = Dir.Path("session.pcap");
    ASSERT_TRUE(Cap.Write(Path));
    auto Tshark = [&](std::vector<std::string> AArgs) {
        // The dissector's address sizes are those of this session: 2-byte link and common
        // addresses, 2-byte object addresses.
        AArgs.insert(AArgs.begin(),
                     {"-r", Path, "-d", "tcp.port==2404,iec60870_101", "-o",
                      "iec60870_101.linkaddr_len:2", "-o", "iec60870_101.asdu_addr_len:2", "-o",
                      "iec60870_101.asdu_ioa_len:2"});
        return QString::fromStdString(RunTshark(AArgs)).trimmed();
    };
    EXPECT_EQ(Tshark({"-Y", "_ws.malformed || _ws.expert.severity >= warning"}), QString());
    const QStringList Decoded = Tshark({"-Y", "iec60870_101", "-T", "fields", "-e", "frame.number"})
                                    .split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(Decoded.size(), Frames) << Tshark({}).toStdString();
}

} // namespace
