// The real SPA-bus master over a real link (a socat pseudo-terminal pair for the serial line, TCP
// and UDP) against the relay simulator, through the stand-in main window: reads and writes of
// every category, the event poll with its backup buffer, time sync in both forms, and every
// fault the simulator can play.
#include "protocols/spa/SPAMaster.h"

#include "support/MasterHarness.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace {

struct TRecordingView : TSPAView {
    QString Read, Write;
    QStringList Events; // top first
    void ShowReadData(const QString& T) override { Read = T; }
    void ShowWriteStatus(const QString& T) override { Write = T; }
    void AddEvent(const QString& T) override { Events.prepend(T); }
};

class SPAEndToEnd : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        m_Sim = std::make_unique<TSimOnLink>(QStringLiteral("spa_relay.py"), GetParam());
        ASSERT_TRUE(m_Sim->PtyOk());
        ASSERT_TRUE(m_Sim->Ok());
        // The SPA-bus line: seven data bits, even parity.
        ASSERT_TRUE(m_Sim->Open(H, 9600, QSerialPort::EvenParity, QSerialPort::Data7));
        M = std::make_unique<TSPAMaster>(H, 1, V, true, GetParam() == connSerial ? 9600 : 0);
        H.FeedTo(M);
    }
    void TearDown() override {
        M.reset();
        H.Close();
    }

    TSimProcess& Sim() { return *m_Sim; }
    bool WaitIdle(int AMs = 5000) {
        return WaitUntil(
            [&] { return !M->m_bReadPending && !M->m_bWritePending && !M->m_bPollPending; }, AMs);
    }
    QString Read(int AChannel, int AType, int ANumber) {
        V.Read.clear();
        M->ReadData(AChannel, AType, ANumber);
        EXPECT_TRUE(WaitIdle());
        return V.Read;
    }
    QString Write(int AChannel, int AType, int ANumber, const QByteArray& AValue) {
        V.Write.clear();
        M->WriteData(AChannel, AType, ANumber, AValue);
        EXPECT_TRUE(WaitIdle());
        return V.Write;
    }
    QStringList Poll() {
        M->PollForEvents();
        EXPECT_TRUE(WaitIdle());
        return V.Events;
    }
    int Logged(int AKind) const {
        int N = 0;
        for (const auto& E : Log.Entries) {
            N += E.Kind == AKind;
        }
        return N;
    }

    TRecordingView V;
    TMasterHarness H;
    TFrameLogRecorder Log;
    std::unique_ptr<TSimOnLink> m_Sim;
    std::unique_ptr<TSPAMaster> M;
};

TEST_P(SPAEndToEnd, ReadsOfEveryCategory) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("set I 0 21 1")));
    EXPECT_EQ(Read(0, 0, 21), "1");
    EXPECT_EQ(Read(3, 1, 4), "3004");
    EXPECT_EQ(Read(2, 2, 7), "2007");
    EXPECT_EQ(Read(0, 3, 99), "99");
    EXPECT_EQ(Read(1, 4, 5), "1005");
    EXPECT_EQ(Read(0, 5, 1), "SPA-SIM 1");
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\d$")).match(Read(0, 6, 1)).hasMatch());
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d\\.\\d\\d;\\d\\d\\.\\d\\d\\d$"))
                    .match(Read(0, 7, 1))
                    .hasMatch());
    EXPECT_EQ(Read(0, 8, 1), "0");
    EXPECT_EQ(Read(4, 9, 1), "0");
    EXPECT_EQ(Read(0, 0, 1000), "No such data");
    EXPECT_EQ(H.LastStatus(), "OK");
    EXPECT_EQ(H.Sent.size(), 11u);
    EXPECT_EQ(Logged(fkSlaveResponse), 11);
    EXPECT_EQ(Logged(fkError), 0);
}

TEST_P(SPAEndToEnd, WritesOfEveryCategoryAndTheRelaysRefusals) {
    EXPECT_EQ(Write(71, 2, 1, "1"), "OK");
    ASSERT_TRUE(Sim().WaitReported(QStringLiteral("WRITE V 71 1 1")));
    EXPECT_EQ(Read(71, 2, 1), "1");
    EXPECT_EQ(Write(2, 1, 3, "0"), "OK");
    EXPECT_EQ(Write(0, 3, 12, "0.25"), "OK");
    EXPECT_EQ(Read(0, 3, 12), "0.25");
    EXPECT_EQ(Write(0, 4, 1, "a b"), "OK");
    EXPECT_EQ(Write(0, 5, 1, "30.000"), "OK");
    EXPECT_EQ(Write(0, 6, 1, "14-12-25 14.30;45.678"), "OK");
    EXPECT_EQ(Write(0, 7, 1, "0"), "OK");
    // What the relay refuses shows its negative acknowledge; the status bar says "OK".
    EXPECT_EQ(Write(0, 0, 1, "1"), "Not permitted");
    EXPECT_EQ(Write(0, 7, 1, "1"), "Data not valid");
    EXPECT_EQ(Write(0, 5, 1, "61.000"), "Data not valid");
    EXPECT_EQ(H.LastStatus(), "OK");
}

TEST_P(SPAEndToEnd, EventPollFallsBackToTheBackupBufferAfterALostReply) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 1 1")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 2 3")));
    const QStringList First = Poll();
    ASSERT_EQ(First.size(), 2);
    EXPECT_TRUE(First[0].endsWith(QStringLiteral(" 2E3"))) << First[0].toStdString();
    EXPECT_TRUE(First[1].endsWith(QStringLiteral(" 1E1"))) << First[1].toStdString();

    // The relay hands out the next events, but its reply is lost: the next poll reads the
    // backup buffer and gets them all the same.
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 3 5")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("once silence")));
    EXPECT_EQ(Poll().size(), 2);
    EXPECT_EQ(H.LastStatus(), "No response");
    EXPECT_TRUE(M->m_bFromBackup);
    const QStringList Second = Poll();
    ASSERT_EQ(Second.size(), 3);
    EXPECT_TRUE(Second[0].endsWith(QStringLiteral(" 3E5")));
    EXPECT_FALSE(M->m_bFromBackup);
    EXPECT_EQ(Poll().size(), 3); // the register is empty now
    QStringList Polls;
    for (const QString& L : Sim().Reported()) {
        if (L.startsWith(QStringLiteral("RX"))) {
            Polls << L.mid(3, 4);
        }
    }
    EXPECT_EQ(Polls, (QStringList{">1RL", ">1RL", ">1RB", ">1RL"}));
}

// The relay continues a long reply on further lines wherever its line length falls, inside an
// event too: each event shows once, whole.
TEST_P(SPAEndToEnd, AContinuedEventListShowsEachEventWhole) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 1 1")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 12 3")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("fault wrap 8")));
    const QStringList Events = Poll();
    ASSERT_EQ(Events.size(), 2) << Events.join(QLatin1Char('|')).toStdString();
    const QRegularExpression Event(QStringLiteral("^\\d\\d\\.\\d\\d\\d (\\d+E\\d+)$"));
    EXPECT_EQ(Event.match(Events[0]).captured(1), QStringLiteral("12E3"))
        << Events[0].toStdString();
    EXPECT_EQ(Event.match(Events[1]).captured(1), QStringLiteral("1E1")) << Events[1].toStdString();
    // The reply is one line of the traffic log, continuation bytes and all.
    ASSERT_EQ(Logged(fkSlaveResponse), 1);
    EXPECT_EQ(Logged(fkError), 0);
    for (const auto& E : Log.Entries) {
        if (E.Kind == fkSlaveResponse) {
            EXPECT_EQ(E.Bytes.count("&\r\n"), 2) << E.Bytes.toStdString();
        }
    }
}

TEST_P(SPAEndToEnd, TimeSyncInBothForms) {
    M->TimeSync({false, EncodeDateTime(2014, 12, 25, 14, 30, 45, 678)}, true);
    ASSERT_TRUE(Sim().WaitReported(QStringLiteral("TIME 2014-12-25 14:30:45.678")));
    M->TimeSync({false, EncodeDateTime(2014, 12, 25, 14, 31, 10, 5)}, false);
    EXPECT_FALSE(Sim().TakeLine(QStringLiteral("TIME 2014-12-25 14:3")).isEmpty());
    const QString Short = Sim().TakeLine(QStringLiteral("TIME"));
    EXPECT_TRUE(Short.endsWith(QStringLiteral(":10.005"))) << Short.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return H.Statuses.size() == 2; }));
    EXPECT_EQ(H.Statuses, (QStringList{"OK", "OK"}));
    EXPECT_TRUE(V.Write.isEmpty()); // a time write shows only the status
}

TEST_P(SPAEndToEnd, EveryNegativeAcknowledgeCode) {
    const char* Texts[] = {"Checksum error", "Slave busy",   "Overflow",     "Too complex",
                           "Reserved",       "Syntax error", "No such data", "Not permitted",
                           "Data not valid", "Undefined"};
    for (int Code = 0; Code < 10; ++Code) {
        ASSERT_TRUE(Sim().Command(QStringLiteral("once nak %1").arg(Code)));
        EXPECT_EQ(Read(0, 0, 1), QString::fromLatin1(Texts[Code])) << Code;
        ASSERT_TRUE(Sim().Command(QStringLiteral("once nak %1").arg(Code)));
        EXPECT_EQ(Write(0, 2, 1, "1"), QString::fromLatin1(Texts[Code])) << Code;
    }
}

struct FaultCase {
    const char* Name;
    const char* Command;
    const char* Shows;
    int ErrorLines; // at least
    const char* Status;
};

const FaultCase Faults[] = {
    {"BadChecksum", "fault checksum", "No response", 0, "No response"},
    {"LowerCaseChecksum", "fault lower", "No response", 0, "No response"},
    {"Silence", "fault silence", "No response", 0, "No response"},
    {"OtherSlave", "fault slave", "No response", 0, "No response"},
    {"Garbage", "fault garbage", "21", 1, "OK"},
    // "&" CR LF continue the reply: the value is what they split.
    {"ContinuedReply", "fault wrap 1", "21", 0, "OK"},
    {"CutByAPause", "fault cut 1300", "No response", 1, "No response"},
    // The relay answered, with nothing to return.
    {"AcknowledgeOnly", "fault ack", "No data", 0, "OK"},
};

TEST_P(SPAEndToEnd, FaultsShowWhatTheyMustAndTheNextReadWorksAgain) {
    for (const FaultCase& F : Faults) {
        SCOPED_TRACE(F.Name);
        ASSERT_TRUE(Sim().Command(QString::fromLatin1(F.Command)));
        Log.Entries.clear();
        EXPECT_EQ(Read(0, 0, 21), QString::fromLatin1(F.Shows));
        EXPECT_EQ(H.LastStatus(), QString::fromLatin1(F.Status));
        ASSERT_TRUE(Sim().Command(QStringLiteral("fault none")));
        // What a fault left on the line has reached the log once the pause has passed.
        RunEvents(1500);
        EXPECT_GE(Logged(fkError), F.ErrorLines);
        EXPECT_EQ(Read(0, 0, 21), "21");
    }
}

// A reply that comes after its read has timed out is not taken for the write sent next, nor for
// the event poll after it: each late reply comes while the line is held quiet after its
// request's timeout, is logged as late, and the next request goes only after it.
TEST_P(SPAEndToEnd, ALateReplyIsNotTakenForTheNextRequest) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("once late 800")));
    EXPECT_EQ(Read(0, 0, 21), "No response");
    ASSERT_TRUE(Sim().Command(QStringLiteral("once late 800")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 1 1")));
    M->WriteData(71, 2, 1, "5");
    ASSERT_TRUE(WaitIdle());
    // The read's late data came before the write went out; the write's own acknowledge came too
    // late as well.
    EXPECT_EQ(V.Write, "No response");
    const QStringList Events = Poll();
    ASSERT_EQ(Events.size(), 1);
    EXPECT_TRUE(Events[0].endsWith(QStringLiteral(" 1E1")));
    EXPECT_TRUE(V.Read == "No response");
    QList<QByteArray> Late;
    for (const auto& E : Log.Entries) {
        if (E.Reason == TSPAMaster::LateReplyText) {
            Late << E.Bytes;
        }
    }
    EXPECT_EQ(Late, (QList<QByteArray>{"\n<1D:21:4A\r\n", "\n<1A:76\r\n"}));
}

// The issue's line: after a read the relay left unanswered, a byte of noise every 200 ms, so the
// line is never quiet for a response time. A read asked for in the noise goes out at the quiet
// gap's bound (2634 ms on a network link: the longest reply at 1200 baud plus one response time)
// and takes the relay's answer. The noise is fed beside the link, between the link's reads; on
// the serial line it could fall inside a reply, so that link is left out.
TEST_P(SPAEndToEnd, OnANoisyLineAReadGoesOutAtTheQuietGapsBound) {
    if (GetParam() == connSerial) {
        GTEST_SKIP() << "noise fed beside the pseudo-terminal could split a reply";
    }
    ASSERT_TRUE(Sim().Command(QStringLiteral("once silence")));
    QTimer Noise;
    QObject::connect(&Noise, &QTimer::timeout, [&] { M->ProcessBytes("#"); });
    Noise.start(200);
    EXPECT_EQ(Read(0, 0, 21), "No response");
    QElapsedTimer Held;
    Held.start();
    V.Read.clear();
    M->ReadData(0, 0, 21);
    EXPECT_TRUE(WaitIdle(6000));
    EXPECT_EQ(V.Read, "21");
    EXPECT_LT(Held.elapsed(), 2634 + 400);
    Noise.stop();
    int NoiseLines = 0;
    for (const auto& E : Log.Entries) {
        NoiseLines += E.Kind == fkError && E.Bytes == "#";
    }
    EXPECT_GE(NoiseLines, 10);
    EXPECT_EQ(Logged(fkError), NoiseLines);
}

INSTANTIATE_TEST_SUITE_P(Links, SPAEndToEnd, ::testing::Values(connSerial, connTCP, connUDP),
                         LinkTestName);

} // namespace
