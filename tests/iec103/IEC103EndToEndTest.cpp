// The IEC 60870-5-103 master end to end: every operation of the panel over TCP, UDP and a serial
// pseudo-terminal pair against the relay simulator in tests/sim, through a stand-in main window
// with a real link and a recorder view. Also: E5 answers, a silent relay, a lost and an extra
// byte, and the frames on the wire decoded by tshark.
#include "protocols/iec103/IEC103Master.h"

#include "support/MasterHarness.h"
#include "support/Pcap.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/iec103/IEC103Recorder.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <map>
#include <memory>

namespace {

class IEC103EndToEndTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        Sim = std::make_unique<TSimOnLink>(QStringLiteral("iec103_relay.py"), GetParam());
        if (!Sim->PtyOk()) {
            GTEST_SKIP() << "socat cannot make a pseudo-terminal pair here";
        }
        ASSERT_TRUE(Sim->Ok());
        ASSERT_TRUE(Sim->Command("time 10000 5 10"));
        ASSERT_TRUE(Sim->Open(H, 9600, QSerialPort::EvenParity));
        H.Connected = true;
        M = std::make_unique<TIEC103Master>(H, 1, View);
        H.FeedTo(M);
        // The poll timer of the main window, faster so that the tests run briefly.
        QObject::connect(&Poll, &QTimer::timeout, [this] {
            if (M) {
                M->PollForEvents();
            }
        });
        Poll.start(20);
    }

    void TearDown() override {
        Poll.stop();
        M.reset();
        H.Close();
        Sim.reset();
    }

    bool Until(const std::function<bool()>& ACond, int AMs = 8000) { return WaitUntil(ACond, AMs); }

    TIEC103Recorder View;
    TMasterHarness H;
    TFrameLogRecorder Log;
    QTimer Poll;
    std::unique_ptr<TSimOnLink> Sim;
    std::unique_ptr<TIEC103Master> M;
};

TEST_P(IEC103EndToEndTest, ResetBringsTheIdentificationAndClass2TheMeasurands) {
    ASSERT_TRUE(Until([&] {
        return View.HasEvent(
            "COT: 04 FUN: 160 INF: 003 Compatibility level: 2 Type: 01 00 0A 00 Name: "
            "KORBXREL");
    }));
    ASSERT_TRUE(Sim->Command("nocyclic"));
    ASSERT_TRUE(Sim->Command("meas3 146 1000 0009 FFF9 8000"));
    ASSERT_TRUE(Until([&] { return View.Grid.count(8) == 1; }));
    EXPECT_EQ(View.Grid[2], (QStringList{"", "", "0.30000"}));
    EXPECT_EQ(View.Grid[10], (QStringList{"OV", "", "0.00059"}));
    EXPECT_EQ(View.Grid[7], (QStringList{"OV", "", "-0.00059"}));
    EXPECT_EQ(View.Grid[8], (QStringList{"", "", "-2.40000"}));
    ASSERT_TRUE(Sim->Command("meas9 1000 2000 3000 4000 5000 6000 7000 7FF8 FFFA"));
    ASSERT_TRUE(Until([&] { return View.Grid.count(9) == 1; }));
    EXPECT_EQ(View.Grid[1], (QStringList{"", "", "0.30000"}));
    EXPECT_EQ(View.Grid[9], (QStringList{"", "ER", "-0.00059"}));
    EXPECT_EQ(H.LastStatus(), "OK");
    EXPECT_FALSE(View.HasEvent("COT: 02")) << "measurands are logged only when asked";
    View.Log = true;
    ASSERT_TRUE(Until(
        [&] { return View.HasEvent("COT: 02 FUN: 160 INF: 146 Current L2 VALUE: 0.30000"); }));
}

TEST_P(IEC103EndToEndTest, InterrogationEndsOnItsOwnScanNumberOnly) {
    ASSERT_TRUE(Sim->Command("point 160 16 2"));
    M->GeneralInterrogation();
    EXPECT_EQ(View.GIStatus, "Pending");
    ASSERT_TRUE(Until([&] { return !M->GIPending(); }));
    EXPECT_EQ(View.GIStatus, "Done");
    EXPECT_TRUE(View.HasEvent(
        "COT: 09 FUN: 160 INF: 016 VALUE: 002 TIME: (Valid) (Standard time) 10:05:10.000"));

    ASSERT_TRUE(Sim->Command("wrongscan on"));
    M->GeneralInterrogation();
    ASSERT_FALSE(Sim->TakeLine("GI scn=1").isEmpty());
    RunEvents(1500); // the termination with scan number 2 has long arrived
    EXPECT_TRUE(M->GIPending());
    EXPECT_EQ(View.GIStatus, "Pending");
}

TEST_P(IEC103EndToEndTest, ReadsAPointThroughTheInterrogation) {
    ASSERT_TRUE(Sim->Command("point 160 16 2"));
    M->ReadData(160, 16);
    ASSERT_TRUE(Until([&] { return !M->ReadPending(); }));
    EXPECT_EQ(View.ReadValue, "2");
    EXPECT_EQ(View.ReadStatus, "Done");
    // A measurand answers from the cyclic data: element 0 of ASDU 3, INF 144.
    M->ReadData(160, 144);
    ASSERT_TRUE(Until([&] { return !M->ReadPending(); }));
    EXPECT_EQ(View.ReadValue, "0.30000 ");
    EXPECT_EQ(View.ReadStatus, "Done");
}

TEST_P(IEC103EndToEndTest, GeneralCommandsPositiveAndNegative) {
    ASSERT_TRUE(Sim->Command("cmdpoint 128 16"));
    struct TCase {
        int Fun, Inf, Value;
        const char* Sim;
        const char* Status;
    };
    const TCase Cases[] = {
        {128, 16, 1, "CMD fun=128 inf=16 dco=2 rii=0 result=pos", "Positive ACK"},
        {128, 16, 0, "CMD fun=128 inf=16 dco=1 rii=1 result=pos", "Positive ACK"},
        {128, 17, 1, "CMD fun=128 inf=17 dco=2 rii=2 result=neg", "Negative ACK"},
    };
    for (const TCase& C : Cases) {
        M->WriteData(C.Fun, C.Inf, C.Value);
        ASSERT_TRUE(Until([&] { return !M->WritePending(); })) << C.Sim;
        EXPECT_FALSE(Sim->TakeLine(C.Sim).isEmpty());
        EXPECT_EQ(View.WriteStatus, C.Status) << C.Sim;
    }
}

// The relay reports the commanded point before it answers, with SIN = RII + 1: spontaneously
// (cause 1), or with the cause of a negative answer, which only the RII tells from the answer.
// An event line each time, and the command waits for its own answer.
TEST_P(IEC103EndToEndTest, SpontaneousReportBeforeTheAnswerDoesNotEndTheCommand) {
    ASSERT_TRUE(Sim->Command("cmdpoint 128 16"));
    for (const char* Cot : {"01", "21"}) {
        ASSERT_TRUE(Sim->Command(QStringLiteral("cmdspont on %1").arg(Cot)));
        View.Texts.clear();
        View.Events.clear();
        M->WriteData(128, 16, 1);
        ASSERT_TRUE(Until([&] { return !M->WritePending(); })) << Cot;
        EXPECT_EQ(View.WriteStatus, "Positive ACK") << Cot;
        EXPECT_EQ(View.Texts, (QStringList{"Write: ", "Write: Positive ACK"})) << Cot;
        EXPECT_TRUE(View.HasEvent(QStringLiteral("COT: %1 FUN: 128 INF: 016 VALUE: 002").arg(Cot)))
            << Cot;
        EXPECT_TRUE(View.HasEvent("COT: 20 FUN: 128 INF: 016 VALUE: 002")) << Cot;
    }
}

// A command given while the relay is silent fails once, and is not sent when the relay comes
// back and acknowledges the link reset.
TEST_P(IEC103EndToEndTest, CommandGivenUpWhileTheLinkIsDownIsNeverSent) {
    ASSERT_TRUE(Sim->Command("cmdpoint 128 16"));
    ASSERT_TRUE(Until([&] { return View.HasEvent("COT: 04"); }));
    ASSERT_TRUE(Sim->Command("silent on"));
    ASSERT_TRUE(Until([&] { return H.LastStatus() == "No response"; }));
    M->WriteData(128, 16, 1);
    ASSERT_TRUE(Until([&] { return !M->WritePending(); }));
    EXPECT_EQ(View.WriteStatus, "No response");
    ASSERT_TRUE(Sim->Command("silent off"));
    ASSERT_TRUE(Sim->WaitReported("TX 1020")) << "the relay acknowledges a reset";
    ASSERT_TRUE(Until([&] { return View.Events.count() >= 2; })) << "its identification again";
    RunEvents(500);
    EXPECT_EQ(View.Count("Write: No response"), 1);
    for (const QString& L : Sim->Reported()) {
        EXPECT_FALSE(L.startsWith("CMD")) << L.toStdString();
    }
}

TEST_P(IEC103EndToEndTest, ClockSynchronisationCarriesCP56Time2a) {
    // The PC's clock, in summer time.
    H.NowFn = [] { return EncodeDateTime(2023, 12, 31, 23, 59, 59, 999); };
    H.Daylight = true;
    M->TimeSync(TSyncTime{});
    EXPECT_FALSE(
        Sim->TakeLine("TIME ms=59999 min=59 hour=23 day=31 dow=7 month=12 year=23 su=1 iv=0", 8000)
            .isEmpty());
    // The relay confirms with ASDU 6, which adds no line.
    ASSERT_TRUE(Sim->Command("event 160 17 1"));
    ASSERT_TRUE(Until([&] { return View.HasEvent("COT: 01 FUN: 160 INF: 017 VALUE: 001"); }));
}

TEST_P(IEC103EndToEndTest, EventsAndFaultValuesArrive) {
    ASSERT_TRUE(Sim->Command("event 160 16 1"));
    ASSERT_TRUE(Sim->Command("fault 128 85 -12.25 100 7"));
    ASSERT_TRUE(Until([&] {
        return View.HasEvent(
            "COT: 01 FUN: 128 INF: 085 FAULT VALUE: -12.250 REL TIME 100 FAULT NO: "
            "7  TIME: (Valid) (Standard time) 10:05:10.000");
    }));
    EXPECT_TRUE(View.HasEvent(
        "COT: 01 FUN: 160 INF: 016 VALUE: 001 TIME: (Valid) (Standard time) 10:05:10.000"));
}

TEST_P(IEC103EndToEndTest, SingleCharacterAnswersKeepTheLinkGoing) {
    ASSERT_TRUE(Sim->Command("nocyclic"));
    ASSERT_TRUE(Sim->Command("e5 on"));
    ASSERT_TRUE(Until([&] { return View.HasEvent("COT: 04"); }));
    ASSERT_FALSE(Sim->TakeLine("TX E5").isEmpty());
    ASSERT_TRUE(Sim->Command("point 160 16 2"));
    M->GeneralInterrogation();
    ASSERT_TRUE(Until([&] { return !M->GIPending(); }));
    EXPECT_EQ(View.GIStatus, "Done");
    RunEvents(300);
    EXPECT_FALSE(H.Statuses.contains("No response"));
}

TEST_P(IEC103EndToEndTest, SilentRelayIsReportedAndTheLinkRecovers) {
    ASSERT_TRUE(Until([&] { return View.HasEvent("COT: 04"); }));
    ASSERT_TRUE(Sim->Command("silent on"));
    M->GeneralInterrogation();
    ASSERT_TRUE(Until([&] { return !M->GIPending(); }, 6000));
    EXPECT_EQ(View.GIStatus, "No response");
    EXPECT_EQ(H.LastStatus(), "No response");
    ASSERT_TRUE(Sim->Command("silent off"));
    M->GeneralInterrogation();
    ASSERT_TRUE(Until([&] { return !M->GIPending(); }));
    EXPECT_EQ(View.GIStatus, "Done");
}

// What a fault on the line costs, measured on the exchange of a read's interrogation with the
// poll timer held: a byte lost from the answer, or the whole answer, costs exactly one repeat of
// the frame (same FCB, so the relay sends its answer again); a stray byte in front of it costs
// none. Only the broken bytes are refused in the log, and no request fails.
TEST_P(IEC103EndToEndTest, LostAndExtraBytesCostOneRepeat) {
    struct TCase {
        const char* Name;
        const char* Fault; // simulator command for the answer to the interrogation
        int Repeats;
        QList<QByteArray> Refused;
    };
    const TCase Cases[] = {
        {"extra byte", "extra AA", 0, {HexBytes("AA")}},
        {"lost byte", "cut 3", 1, {HexBytes("10 20 01 16")}},
        {"lost answer", "drop", 1, {}},
    };
    auto Count = [&](const QString& APrefix) {
        int N = 0;
        for (const QString& L : Sim->Reported()) {
            N += L.startsWith(APrefix) ? 1 : 0;
        }
        return N;
    };
    ASSERT_TRUE(Sim->Command("point 160 16 2"));
    ASSERT_TRUE(Until([&] { return View.HasEvent("COT: 04"); }));
    for (const TCase& C : Cases) {
        Poll.stop();
        RunEvents(400); // the last poll's exchange ends
        const int Repeats = Count("REPEAT");
        const int GIs = Count("GI scn=");
        Log.Entries.clear();
        H.Statuses.clear();
        ASSERT_TRUE(Sim->Command(C.Fault));
        M->ReadData(160, 16);
        ASSERT_TRUE(Until([&] { return Count("GI scn=") > GIs; })) << C.Name;
        RunEvents(700); // a repeat, if one is due, goes out after 300 ms
        Poll.start(20);
        ASSERT_TRUE(Until([&] { return !M->ReadPending(); })) << C.Name;
        EXPECT_EQ(View.ReadValue, "2") << C.Name;
        EXPECT_EQ(View.ReadStatus, "Done") << C.Name;
        EXPECT_EQ(Count("REPEAT") - Repeats, C.Repeats) << C.Name;
        QList<QByteArray> Refused;
        for (const auto& E : Log.Entries) {
            if (E.Kind == fkSlaveResponse && !E.Reason.empty()) {
                Refused.push_back(E.Bytes);
            }
        }
        EXPECT_EQ(Refused, C.Refused) << C.Name;
        EXPECT_FALSE(H.Statuses.contains("No response")) << C.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, IEC103EndToEndTest, ::testing::Values(connTCP, connUDP, connSerial),
                         LinkTestName);

using IEC103EndToEndTcpTest = IEC103EndToEndTest;

TEST_P(IEC103EndToEndTcpTest, ReadOfAMissingPointEndsOneTimeoutAfterTheInterrogation) {
    M->ReadData(160, 99);
    ASSERT_TRUE(Until([&] { return !M->ReadPending(); }));
    EXPECT_EQ(View.GIStatus, "Done");
    EXPECT_EQ(View.ReadValue, "Point not found");
    EXPECT_EQ(View.ReadStatus, "Done");
}

// tshark decodes every frame of a session without a malformed or error mark. The frames go into a
// capture file of their own (TCP port 2404 on the relay's side), so no capture rights are needed.
TEST_P(IEC103EndToEndTcpTest, TsharkDecodesEveryFrameOfASession) {
    if (!HaveProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_TRUE(Sim->Command("cmdpoint 128 16"));
    ASSERT_TRUE(Sim->Command("point 160 16 2"));
    ASSERT_TRUE(Sim->Command("fault 128 85 1.5 100 7"));
    M->GeneralInterrogation();
    ASSERT_TRUE(Until([&] { return !M->GIPending(); }));
    M->WriteData(128, 16, 1);
    ASSERT_TRUE(Until([&] { return !M->WritePending(); }));
    M->TimeSync(TSyncTime{false, EncodeDateTime(2024, 1, 1, 0, 0, 0, 0)});
    ASSERT_FALSE(Sim->TakeLine("TIME", 8000).isEmpty());
    RunEvents(300);
    Poll.stop();
    RunEvents(300);

    TPcapFile Cap(TPcapFile::Tcp, 2404);
    for (const auto& E : Log.Entries) {
        Cap.Add(E.Bytes.constData(), static_cast<size_t>(E.Bytes.size()),
                E.Kind == fkMasterRequest);
    }
    ASSERT_GE(Cap.Count(), 20u);
    TTempFolder Dir;
    ASSERT_TRUE(Dir.Ok());
    const std::string Path = Dir.Path("session.pcap");
    ASSERT_TRUE(Cap.Write(Path));
    auto Tshark = [&](std::vector<std::string> AArgs) {
        AArgs.insert(AArgs.begin(), {"-r", Path, "-d", "tcp.port==2404,iec60870_5_103"});
        return QString::fromStdString(RunTshark(AArgs)).trimmed();
    };
    EXPECT_EQ(Tshark({"-Y", "_ws.malformed || _ws.expert.severity >= error"}), QString());
    const QStringList Decoded =
        Tshark({"-Y", "iec60870_5_103", "-T", "fields", "-e", "frame.number"})
            .split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(Decoded.size(), static_cast<qsizetype>(Cap.Count()));
}

INSTANTIATE_TEST_SUITE_P(Link, IEC103EndToEndTcpTest, ::testing::Values(connTCP), LinkTestName);

} // namespace
