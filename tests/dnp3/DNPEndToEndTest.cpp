// The DNP3 master end to end: every operation of the DNP3 panel over TCP, UDP and a serial
// pseudo-terminal pair, against the outstation simulator in tests/sim, through a stand-in main
// window with a real link. Also: a silent outstation, a lost segment, responses split into many
// frames in one write, stray bytes, the outstation's own link services, and the frames on the
// wire decoded by tshark.
#include "protocols/dnp3/DNPMaster.h"

#include "DNPTestWindow.h"
#include "support/MasterHarness.h"
#include "support/Pcap.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

class DNPEndToEndTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { Connect(GetParam()); }

    void Connect(int ALink) {
        Sim = std::make_unique<TSimOnLink>(QStringLiteral("dnp3_outstation.py"), ALink);
        if (!Sim->PtyOk()) {
            GTEST_SKIP() << "socat cannot make a pseudo-terminal pair here";
        }
        ASSERT_TRUE(Sim->Ok());
        ASSERT_TRUE(Sim->Open(H));
        M = std::make_unique<TDNPMaster>(H, Panel, 255, 1);
        H.FeedTo(M);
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

    // The frames logged so far, into a capture file of their own in ADir (TCP port 20000 on the
    // outstation's side), which Tshark then reads; the number of frames.
    int CaptureSession(TTempFolder& ADir) {
        TPcapFile Cap(TPcapFile::Tcp, 20000);
        for (const auto& E : Log.Entries) {
            Cap.Add(E.Bytes.constData(), static_cast<size_t>(E.Bytes.size()),
                    E.Kind == fkMasterRequest);
        }
        m_sCapture = ADir.Path("session.pcap");
        return Cap.Write(m_sCapture) ? static_cast<int>(Cap.Count()) : -1;
    }
    QString Tshark(std::vector<std::string> AArgs) const {
        AArgs.insert(AArgs.begin(), {"-r", m_sCapture, "-d", "tcp.port==20000,dnp3"});
        return QString::fromStdString(RunTshark(AArgs)).trimmed();
    }

    TDNPPanel Panel;
    TMasterHarness H{&Panel.Root};
    TFrameLogRecorder Log;
    std::unique_ptr<TSimOnLink> Sim;
    std::unique_ptr<TDNPMaster> M;
    std::string m_sCapture;
};

TEST_P(DNPEndToEndTest, ReadsOnePointOfEveryObjectType) {
    struct TCase {
        int Obj, Point;
        const char* Text;
        const char* Status = "OK";
    };
    // the simulator's points: BI i is 1 for every third i, DBI i is i mod 4, BO i is i mod 2,
    // counter i is 1000 + i, AI i is 100 i - 5
    const TCase Cases[] = {{0, 3, "1"},
                           {0, 4, "0"},
                           {1, 2, "2"},
                           {2, 1, "1"},
                           {3, 2, "1002"},
                           {4, 2, "195"},
                           {0, 50, "Parameter error", "Parameter error"}};
    for (const TCase& C : Cases) {
        M->ReadData(C.Obj, C.Point);
        ASSERT_TRUE(ReadDone()) << C.Obj << " " << C.Point;
        EXPECT_EQ(Panel.ReadData->text(), C.Text) << C.Obj << " " << C.Point;
        EXPECT_EQ(H.LastStatus(), C.Status) << C.Obj << " " << C.Point;
    }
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
    ASSERT_TRUE(Sim->Command("event bi 3 1 t=43200000"));
    ASSERT_TRUE(Sim->Command("event ai 1 -7 class=2 t=0"));
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Panel.EventLines(),
              (QStringList{"AI 1 CHANGE Value: -7 Time: 1970-01-01 00:00:00.000",
                           "BI 3 CHANGE Value: 1 Time: 1970-01-01 12:00:00.000"}));
    EXPECT_EQ(Sim->TakeLine("CONFIRM"), "CONFIRM seq=0 uns=0");

    // confirmed events are gone from the outstation
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Panel.EventLines().size(), 2);
}

TEST_P(DNPEndToEndTest, TimeSyncWritesTheClock) {
    const TDateTime DT = EncodeDateTime(2024, 5, 6, 7, 8, 9, 123);
    M->TimeSync(TSyncTime{false, DT});
    EXPECT_EQ(Sim->TakeLine("TIME"), QString("TIME ms=%1").arg(DateTimeToUnixMs(DT)));
    EXPECT_TRUE(WaitUntil([&] { return H.LastStatus() == "OK"; }));
    EXPECT_TRUE(Panel.EventLines().isEmpty());
}

// An outstation whose clock cannot be set refuses the time write; lost events are said in
// every response. The status bar shows both, not "OK".
TEST_P(DNPEndToEndTest, RefusedTimeWriteAndLostEventsShowInTheStatus) {
    ASSERT_TRUE(Sim->Command("clock off"));
    M->TimeSync(TSyncTime{false, EncodeDateTime(2024, 5, 6, 7, 8, 9, 123)});
    EXPECT_TRUE(WaitUntil([&] { return !H.Statuses.isEmpty(); }));
    EXPECT_EQ(H.Statuses, QStringList{"Function not supported"});
    ASSERT_TRUE(Sim->Command("overflow on"));
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(H.LastStatus(), "Event buffer overflow");
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    ASSERT_TRUE(Sim->Command("overflow off"));
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(H.LastStatus(), "OK");
    // The clean poll put "OK" back in the status; the event list keeps both, named, once each.
    EXPECT_EQ(Panel.EventLines(),
              (QStringList{"Event buffer overflow", "Time sync: Function not supported"}));
}

TEST_P(DNPEndToEndTest, SelectBeforeOperateAndDirectOperate) {
    M->WriteData(0, 1, 0, 1);
    ASSERT_TRUE(WriteDone());
    EXPECT_EQ(Panel.WriteStatus->text(), "Accepted");
    EXPECT_EQ(Sim->TakeLine("SELECT"), "SELECT idx=1 code=41 count=1 status=0");
    EXPECT_EQ(Sim->TakeLine("OPERATE"), "OPERATE idx=1 code=41 count=1 status=0");

    ASSERT_TRUE(Sim->Command("cmdstatus 4"));
    M->WriteData(0, 2, 1, 0);
    ASSERT_TRUE(WriteDone());
    EXPECT_EQ(Panel.WriteStatus->text(), "Not supported");
    EXPECT_EQ(Sim->TakeLine("DIRECT"), "DIRECT idx=2 code=81 count=1 status=4");

    // a point the outstation does not have
    ASSERT_TRUE(Sim->Command("cmdstatus 0"));
    M->WriteData(0, 60, 1, 1);
    ASSERT_TRUE(WriteDone());
    EXPECT_EQ(Panel.WriteStatus->text(), "Not supported");
}

TEST_P(DNPEndToEndTest, UnsolicitedResponseIsShownAndConfirmed) {
    WarmUp();
    ASSERT_TRUE(Sim->Command("event counter 2 77 class=3 t=0"));
    ASSERT_TRUE(Sim->Command("unsol"));
    EXPECT_EQ(Sim->TakeLine("CONFIRM"), "CONFIRM seq=0 uns=1");
    EXPECT_EQ(Panel.EventLines(), QStringList{"COUNTER 2 CHANGE Value: 77"});
    EXPECT_EQ(H.LastStatus(), "OK");
}

TEST_P(DNPEndToEndTest, ResponseSplitIntoManyFramesInOneWriteIsReassembled) {
    ASSERT_TRUE(Sim->Command("seg 16"));
    // after the response, a segment without FIR that must not be appended to it
    ASSERT_TRUE(Sim->Command("tail 01 02 00 00 00 81"));
    M->GeneralInterrogation();
    ASSERT_TRUE(ReadDone());
    const QString Tx = Sim->TakeLine("TX");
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
    ASSERT_TRUE(Sim->Command("raw 00 FF 05"));
    ASSERT_TRUE(Sim->Command("prefix 05 00"));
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
    ASSERT_TRUE(Sim->Command("link status"));
    EXPECT_TRUE(Sim->TakeLine("RXLINK prm=0").contains("func=11"));
    ASSERT_TRUE(Sim->Command("link reset"));
    EXPECT_TRUE(Sim->TakeLine("RXLINK prm=0").contains("func=0"));
    ASSERT_TRUE(Sim->Command("link test"));
    EXPECT_TRUE(Sim->TakeLine("RXLINK prm=0").contains("func=0"));
    // the expected FCB was toggled by the test frame; responses now come as confirmed data
    ASSERT_TRUE(Sim->Command("confirmed on"));
    M->ReadData(4, 1);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "95");
    EXPECT_TRUE(Sim->TakeLine("RXLINK prm=0").contains("func=0"));
}

INSTANTIATE_TEST_SUITE_P(Links, DNPEndToEndTest, ::testing::Values(connTCP, connUDP, connSerial),
                         LinkTestName);

// ---------------------------------------------------------------------------------------------
// Failures: the same on every link, so run over TCP only.

class DNPEndToEndTcpTest : public DNPEndToEndTest {
protected:
    void SetUp() override { Connect(connTCP); }
};

TEST_F(DNPEndToEndTcpTest, SilentOutstationGivesNoResponseThenTheNextReadWorks) {
    ASSERT_TRUE(Sim->Command("silent on"));
    M->ReadData(0, 0);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "No response");
    EXPECT_EQ(H.LastStatus(), "No response");
    ASSERT_TRUE(Sim->Command("silent off"));
    M->ReadData(0, 1);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "0");
    EXPECT_EQ(H.LastStatus(), "OK");
}

TEST_F(DNPEndToEndTcpTest, LostSegmentLeavesTheFragmentIncompleteAndTheRequestTimesOut) {
    ASSERT_TRUE(Sim->Command("seg 16"));
    ASSERT_TRUE(Sim->Command("drop 2"));
    M->GeneralInterrogation();
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(H.LastStatus(), "No response");
    EXPECT_TRUE(Panel.EventLines().isEmpty());
    M->GeneralInterrogation();
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.EventLines().size(), 26);
}

TEST_F(DNPEndToEndTcpTest, SolicitedResponseWithUnsBitEndsTheRead) {
    ASSERT_TRUE(Sim->Command("unsbit on"));
    M->ReadData(4, 0);
    // Had the response not ended the read, its timeout would have: "No response".
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "-5");
    EXPECT_EQ(H.LastStatus(), "OK");
}

TEST_F(DNPEndToEndTcpTest, AddressChangeReachesAnotherOutstation) {
    ASSERT_TRUE(Sim->Command("addr 7"));
    M->ReadData(4, 1);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "No response");
    M->ChangeSlaveId(7);
    M->ReadData(4, 1);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "95");
}

// ---------------------------------------------------------------------------------------------
// Against an outstation that refuses what a standard one refuses: commands in the form its subset
// tables give, select before operate, every event kind, responses of several fragments, refusals.

TEST_F(DNPEndToEndTcpTest, CommandsAreTakenAndARefusedSelectIsNeverOperated) {
    M->WriteData(0, 1, 0, 1);
    ASSERT_TRUE(WriteDone());
    EXPECT_EQ(Panel.WriteStatus->text(), "Accepted");
    EXPECT_EQ(Sim->TakeLine("SELECT"), "SELECT idx=1 code=41 count=1 status=0");
    EXPECT_EQ(Sim->TakeLine("OPERATE"), "OPERATE idx=1 code=41 count=1 status=0");

    // The outstation answers the select with a status other than success, or refuses a point
    // it does not have: the command ends there.
    struct TCase {
        const char* Setup;
        int Point;
        const char* Status;
    };
    const TCase Cases[] = {{"cmdstatus 5", 2, "Already active"},
                           {"cmdstatus 0", 60, "Not supported"}};
    for (const TCase& C : Cases) {
        ASSERT_TRUE(Sim->Command(C.Setup));
        M->WriteData(0, C.Point, 0, 0);
        ASSERT_TRUE(WriteDone()) << C.Status;
        EXPECT_EQ(Panel.WriteStatus->text(), C.Status);
        EXPECT_TRUE(Sim->TakeLine("SELECT").startsWith(QString("SELECT idx=%1").arg(C.Point)));
    }
    // a direct operate after them: the first operate-like line the outstation reports is it
    ASSERT_TRUE(Sim->Command("cmdstatus 0"));
    M->WriteData(0, 3, 1, 1);
    ASSERT_TRUE(WriteDone());
    EXPECT_EQ(Panel.WriteStatus->text(), "Accepted");
    EXPECT_EQ(Sim->TakeLine("DIRECT"), "DIRECT idx=3 code=41 count=1 status=0");
    EXPECT_TRUE(Sim->TakeLine("OPERATE", 300).isEmpty());
    EXPECT_TRUE(Sim->TakeLine("REFUSED", 100).isEmpty());
}

TEST_F(DNPEndToEndTcpTest, EventsOfEveryKindAreShownAndConfirmed) {
    ASSERT_TRUE(Sim->Command("var bievt 3"));
    ASSERT_TRUE(Sim->Command("var aoevt 3"));
    ASSERT_TRUE(Sim->Command("var faievt 5"));
    for (const char* E :
         {"event bi 3 1 t=43201000", "event bi 7 0 t=43200500", "event bo 1 1 class=2 t=0",
          "event bocmd 2 0 t=0", "event frozen 4 9 class=3 t=0", "event fai 1 1.5 t=0",
          "event ao 0 -16 t=0", "event aocmd 5 16 class=2 t=0", "event octet 6 4F4B class=3 t=0",
          "event dbi 2 2 t=0"}) {
        ASSERT_TRUE(Sim->Command(E)) << E;
    }
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Sim->TakeLine("CONFIRM"), "CONFIRM seq=0 uns=0");
    QStringList L = Panel.EventLines();
    std::reverse(L.begin(), L.end());
    EXPECT_EQ(L, (QStringList{"BI 3 CHANGE Value: 1 Time: 1970-01-01 12:00:01.000",
                              "BI 7 CHANGE Value: 0 Time: 1970-01-01 12:00:00.500",
                              "DBI 2 CHANGE Value: 2 Time: 1970-01-01 00:00:00.000",
                              "BO 1 CHANGE Value: 1 Time: 1970-01-01 00:00:00.000",
                              "BO 2 CHANGE Value: 0 Time: 1970-01-01 00:00:00.000",
                              "FROZEN_COUNTER 4 CHANGE Value: 9", "FROZEN AI 1 CHANGE Value: 1.5",
                              "AO 0 CHANGE Value: -16 Time: 1970-01-01 00:00:00.000",
                              "AO 5 CHANGE Value: 16", "OCTET STRING 6 CHANGE Value: 4F 4B"}));
    // confirmed: gone from the outstation
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Panel.EventLines().size(), L.size());
}

// An object the master cannot size: nothing of its fragment is shown, one line names it, and the
// response is not confirmed, so the outstation keeps its events for the next poll, where each is
// shown once.
TEST_F(DNPEndToEndTcpTest, ResponseWithAnUnknownObjectIsNotConfirmedAndItsEventsComeAgain) {
    ASSERT_TRUE(Sim->Command("event bi 3 1 t=0"));
    ASSERT_TRUE(Sim->Command("event ai 1 -7 class=2 t=0"));
    ASSERT_TRUE(Sim->Command("append 46 05 5B 01 04 00 01 02 03 04"));
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Panel.EventLines(),
              QStringList{"Cannot decode group 70 variation 5 qualifier 0x5B; fragment not shown"});
    EXPECT_EQ(H.LastStatus(), "Outstation sends objects that cannot be decoded");
    EXPECT_TRUE(Sim->TakeLine("CONFIRM", 500).isEmpty());
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Sim->TakeLine("CONFIRM"), "CONFIRM seq=1 uns=0");
    EXPECT_EQ(
        Panel.EventLines(),
        (QStringList{"AI 1 CHANGE Value: -7 Time: 1970-01-01 00:00:00.000",
                     "BI 3 CHANGE Value: 1 Time: 1970-01-01 00:00:00.000",
                     "Cannot decode group 70 variation 5 qualifier 0x5B; fragment not shown"}));
    EXPECT_EQ(H.LastStatus(), "OK");
}

// Two analog events and a virtual terminal event (group 113 variation 4) in one answer: the
// virtual terminal event is stepped over with one line, the rest is shown and confirmed, and the
// outstation, confirmed, sends none of them again.
TEST_F(DNPEndToEndTcpTest, VirtualTerminalEventIsSteppedOverAndTheAnswerConfirmed) {
    ASSERT_TRUE(Sim->Command("var aievt 2"));
    ASSERT_TRUE(Sim->Command("event ai 0 7001"));
    ASSERT_TRUE(Sim->Command("event ai 1 7002"));
    ASSERT_TRUE(Sim->Command("event vt 0 6F6B0D0A"));
    const QStringList Lines{
        "Not shown: group 113 variation 4 (virtual terminal event data), 1 object",
        "AI 1 CHANGE Value: 7002", "AI 0 CHANGE Value: 7001"};
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Panel.EventLines(), Lines);
    EXPECT_EQ(Sim->TakeLine("CONFIRM"), "CONFIRM seq=0 uns=0");
    EXPECT_EQ(H.LastStatus(), "OK");
    for (int I = 0; I < 3; ++I) {
        M->PollForEvents();
        ASSERT_TRUE(PollDone());
    }
    EXPECT_EQ(Panel.EventLines(), Lines);

    // tshark, an independent decoder, reads the same answer: sound link frames, whose objects
    // are group 32 variation 2 (both events in one header) and group 113 variation 4. tshark 4.0
    // does not know group 113: its one warning may be that it cannot read that object.
    if (!HaveProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed";
    }
    RunEvents(200);
    TTempFolder Dir;
    ASSERT_TRUE(Dir.Ok());
    ASSERT_GT(CaptureSession(Dir), 0);
    EXPECT_EQ(Tshark({"-Y", "_ws.malformed"}), QString());
    QStringList Warnings =
        Tshark({"-Y", "_ws.expert.severity >= warning", "-T", "fields", "-e", "_ws.expert.message"})
            .split(QRegularExpression("[,\n]"), Qt::SkipEmptyParts);
    Warnings.removeAll(QStringLiteral("Unknown Object\\Variation"));
    EXPECT_EQ(Warnings, QStringList{});
    EXPECT_EQ(Tshark({"-Y", "dnp3.al.obj == 0x7104", "-T", "fields", "-e", "dnp3.al.obj"}),
              "0x2002,0x7104");
}

// An outstation that keeps sending events the master cannot read (an analog event of a variation
// that does not exist): nothing of them is shown, none is confirmed, one line says so for all
// the resends, and once the events can be read they are shown once and confirmed.
TEST_F(DNPEndToEndTcpTest, UnreadableEventsSentAgainAreNamedOnceAndShownOnceReadable) {
    ASSERT_TRUE(Sim->Command("var aievt 9"));
    ASSERT_TRUE(Sim->Command("event ai 0 7001"));
    ASSERT_TRUE(Sim->Command("event ai 1 7002"));
    for (int I = 0; I < 4; ++I) {
        M->PollForEvents();
        ASSERT_TRUE(PollDone());
        EXPECT_EQ(H.LastStatus(), "Outstation sends objects that cannot be decoded") << I;
    }
    EXPECT_EQ(Panel.EventLines(),
              QStringList{"Cannot decode group 32 variation 9; fragment not shown"});
    EXPECT_TRUE(Sim->TakeLine("CONFIRM", 300).isEmpty());
    ASSERT_TRUE(Sim->Command("var aievt 2"));
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_FALSE(Sim->TakeLine("CONFIRM").isEmpty());
    M->PollForEvents();
    ASSERT_TRUE(PollDone());
    EXPECT_EQ(Panel.EventLines(),
              (QStringList{"AI 1 CHANGE Value: 7002", "AI 0 CHANGE Value: 7001",
                           "Cannot decode group 32 variation 9; fragment not shown"}));
    EXPECT_EQ(H.LastStatus(), "OK");
}

// The master's confirms of an unsolicited response are lost twice: the outstation sends it again
// with the same sequence number each time, the master confirms every try and shows it once.
TEST_F(DNPEndToEndTcpTest, UnsolicitedRetriesAreConfirmedEachTimeAndShownOnce) {
    WarmUp();
    ASSERT_TRUE(Sim->Command("conftimeout 300"));
    ASSERT_TRUE(Sim->Command("event counter 2 77 class=3 t=0"));
    ASSERT_TRUE(Sim->Command("loseconf 2"));
    ASSERT_TRUE(Sim->Command("unsol"));
    EXPECT_EQ(Sim->TakeLine("LOSTCONFIRM"), "LOSTCONFIRM seq=0 uns=1");
    EXPECT_EQ(Sim->TakeLine("UNSOLRETRY"), "UNSOLRETRY seq=0");
    EXPECT_EQ(Sim->TakeLine("LOSTCONFIRM"), "LOSTCONFIRM seq=0 uns=1");
    EXPECT_EQ(Sim->TakeLine("UNSOLRETRY"), "UNSOLRETRY seq=0");
    EXPECT_EQ(Sim->TakeLine("CONFIRM"), "CONFIRM seq=0 uns=1");
    EXPECT_EQ(Panel.EventLines(), QStringList{"COUNTER 2 CHANGE Value: 77"});
    // the outstation's next unsolicited response is new
    ASSERT_TRUE(Sim->Command("event counter 2 78 class=3 t=0"));
    ASSERT_TRUE(Sim->Command("unsol"));
    EXPECT_EQ(Sim->TakeLine("CONFIRM"), "CONFIRM seq=1 uns=1");
    EXPECT_EQ(Panel.EventLines(),
              (QStringList{"COUNTER 2 CHANGE Value: 78", "COUNTER 2 CHANGE Value: 77"}));
}

// 500 analog inputs do not fit one fragment: every fragment is confirmed in order and shown.
TEST_F(DNPEndToEndTcpTest, ResponseOfSeveralFragmentsIsShownWhole) {
    ASSERT_TRUE(Sim->Command("points ai 500"));
    ASSERT_TRUE(Sim->Command("set ai 499 1234"));
    ASSERT_TRUE(Sim->Command("set ai 250 77"));
    M->GeneralInterrogation();
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Sim->TakeLine("FRAGMENT"), "FRAGMENT seq=0 con=1 fin=0");
    EXPECT_EQ(Sim->TakeLine("CONFIRM"), "CONFIRM seq=0 uns=0");
    EXPECT_EQ(Sim->TakeLine("FRAGMENT"), "FRAGMENT seq=1 con=0 fin=1");
    EXPECT_TRUE(Sim->TakeLine("ABANDONED", 100).isEmpty());
    const QStringList L = Panel.EventLines();
    EXPECT_EQ(L.size(), 22 + 500);
    EXPECT_EQ(L.first(), "AI 499 Value: 1234");
    EXPECT_TRUE(L.contains("AI 250 Value: 77"));
    EXPECT_EQ(H.LastStatus(), "OK");
    M->ReadData(4, 250);
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "77");
}

TEST_F(DNPEndToEndTcpTest, RefusedReadSaysWhy) {
    M->ReadData(3, 20); // the outstation has counters 0 to 3
    ASSERT_TRUE(ReadDone());
    EXPECT_EQ(Panel.ReadData->text(), "Parameter error");
    EXPECT_EQ(H.LastStatus(), "Parameter error");
}

// ---------------------------------------------------------------------------------------------
// tshark decodes the frames of a session without a malformed, error or warning mark. The frames are
// put into a capture file of their own (TCP port 20000 on the outstation's side), so no capture
// rights are needed.

TEST_F(DNPEndToEndTcpTest, TsharkDecodesEveryFrameOfASessionWithoutErrors) {
    if (!HaveProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_TRUE(Sim->Command("event bi 3 1"));
    ASSERT_TRUE(Sim->Command("seg 40"));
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
    M->TimeSync(TSyncTime{});
    ASSERT_FALSE(Sim->TakeLine("TIME").isEmpty());
    ASSERT_TRUE(Sim->Command("link status"));
    ASSERT_FALSE(Sim->TakeLine("RXLINK prm=0").isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return H.Sent.size() >= 9; }));
    RunEvents(200);

    TTempFolder Dir;
    ASSERT_TRUE(Dir.Ok());
    const int Frames = CaptureSession(Dir);
    ASSERT_GE(Frames, 15);
    // a wrong CRC is only a warning to the DNP3 dissector
    EXPECT_EQ(Tshark({"-Y", "_ws.malformed || _ws.expert.severity >= warning"}), QString());
    const QStringList Decoded = Tshark({"-Y", "dnp3", "-T", "fields", "-e", "frame.number"})
                                    .split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(Decoded.size(), Frames);
    // The master's commands as tshark reads them: select, operate and direct operate of the
    // control relay output block with a one-octet index prefix (1) and a one-octet count (7),
    // that is qualifier 0x17, each on point 1; and the outstation took every one (status 0).
    const QStringList Commands =
        Tshark({"-Y", "dnp3.al.func >= 3 && dnp3.al.func <= 5", "-T", "fields", "-e",
                "dnp3.al.func", "-e", "dnp3.al.objq.prefix", "-e", "dnp3.al.objq.range", "-e",
                "dnp3.al.index", "-e", "dnp3.al.ctrlstatus"})
            .split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(Commands, (QStringList{"3\t1\t7\t1\t0", "4\t1\t7\t1\t0", "5\t1\t7\t1\t0"}));
}

} // namespace
