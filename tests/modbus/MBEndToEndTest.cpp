// The real Modbus master over a real link (TCP, UDP, and a socat pseudo-terminal pair for the
// serial line) against the slave simulator, through the stand-in main window: reads of all four
// types, writes, event polling with its backup fallback, the clock write, and every fault the
// simulator can play.
#include "MBLinkTest.h"
#include "core/Common.h"

namespace {

class MBEndToEnd : public TMBLinkTest {
protected:
    void SetUp() override { Open(QStringLiteral("modbus_slave.py")); }

    // A read of holding register 2007 whose reply comes 1400 ms after the request, when the read
    // has already ended with "No response" (1000 ms). The request after it goes out some 1050 ms
    // after the first and is answered 600 ms late, so that the late reply arrives while that
    // request waits for its own. Each of the three margins is some 200 ms or more, and on a busy
    // machine the delays before the second request only widen the first.
    void ReadAnsweredLate() {
        ASSERT_TRUE(Sim().Command(QStringLiteral("once late 1400")));
        P.ReadVal->clear();
        M->ReadData(3, 2007, 1);
        ASSERT_TRUE(Sim().WaitReported(QStringLiteral("RX")));
        ASSERT_TRUE(Sim().Command(QStringLiteral("once late 600")));
        ASSERT_TRUE(WaitUntil([&] { return !M->m_bReadPending; }));
        EXPECT_EQ(P.ReadLines(), QStringList{"No response"});
    }
};

TEST_P(MBEndToEnd, ReadsOfAllFourTypes) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("set hr 2006 42")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("set coil 9 1")));
    EXPECT_EQ(Read(3, 2007, 1), QStringList{"42 (42)"});
    EXPECT_EQ(Read(2, 11, 2), (QStringList{"10 (10)", "11 (11)"}));
    EXPECT_EQ(Read(1, 1, 4), (QStringList{"0", "1", "0", "1"}));
    EXPECT_EQ(Read(0, 9, 3), (QStringList{"0", "1", "0"}));
    EXPECT_EQ(H.LastStatus(), "OK");
    // Every request went out, and every reply was logged as a slave frame.
    EXPECT_EQ(H.Sent.size(), 4u);
    EXPECT_EQ(LoggedKind(fkSlaveResponse), 4);
    EXPECT_EQ(LoggedKind(fkError), 0);
}

TEST_P(MBEndToEnd, WritesOfACoilAndARegisterReadBack) {
    EXPECT_EQ(Write(0, 2508, 7), "OK");
    EXPECT_EQ(Read(0, 2508, 1), QStringList{"1"});
    EXPECT_EQ(Write(0, 2508, 0), "OK");
    EXPECT_EQ(Read(0, 2508, 1), QStringList{"0"});
    EXPECT_EQ(Write(1, 100, 65535), "OK");
    EXPECT_EQ(Read(3, 100, 1), QStringList{"65535 (-1)"});
}

TEST_P(MBEndToEnd, EventPollingFallsBackToTheBackupRecord) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 42 2014 12 25 14 30 45 123")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 7 2015 1 2 3 4 5 6")));
    M->PollForEvents();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(P.EventLines(), QStringList{"Event code: 0042 Time: 2014-12-25 14:30:45.123"});

    // The device takes the next event out, but its answer is lost: the next poll reads the
    // backup record and still shows it.
    ASSERT_TRUE(Sim().Command(QStringLiteral("once silence")));
    M->PollForEvents();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(H.LastStatus(), "No response");
    EXPECT_TRUE(M->m_bFromBackup);
    M->PollForEvents();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(P.EventLines().value(0), "Event code: 0007 Time: 2015-01-02 03:04:05.006");
    EXPECT_FALSE(M->m_bFromBackup);

    M->PollForEvents(); // back to the event record, now empty: no line
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(P.EventLines().size(), 2);
    QStringList Addrs;
    for (const QString& L : Sim().Reported()) {
        if (L.startsWith(QStringLiteral("RX"))) {
            Addrs << L.section(' ', Serial() ? 3 : 9, Serial() ? 4 : 10);
        }
    }
    EXPECT_EQ(Addrs, (QStringList{"08 34", "08 34", "09 B9", "08 34"}));
}

TEST_P(MBEndToEnd, ClockWriteReachesTheClockRegisters) {
    M->TimeSync({false, EncodeDateTime(2014, 12, 25, 14, 30, 45, 678)});
    EXPECT_TRUE(Sim().WaitReported(QStringLiteral("CLOCK 2014-12-25 14:30:45")));
    ASSERT_TRUE(WaitUntil([&] { return H.LastStatus() == "OK"; }));
    EXPECT_EQ(Read(3, 2504, 4),
              (QStringList{"45 (45)", "7694 (7694)", "6412 (6412)", "2014 (2014)"}));
}

// A read answered late: it ends with "No response", and its reply, arriving while a coil read
// waits for its own, is not taken for the coil read.
TEST_P(MBEndToEnd, LateReplyIsNotTakenForTheNextRequest) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("set coil 1 1")));
    ASSERT_NO_FATAL_FAILURE(ReadAnsweredLate());
    M->ReadData(0, 1, 2);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(P.ReadLines(), (QStringList{"0", "1"}));
    EXPECT_EQ(LoggedKind(fkSlaveResponse), 2); // both replies were logged
}

// On TCP and UDP even a late reply of the same kind is told apart by its transaction id: the
// first read's value (42) is never shown as the second read's (7).
using MBEndToEndNetwork = MBEndToEnd;

TEST_P(MBEndToEndNetwork, LateReplyOfTheSameKindIsNotTakenForTheNextRead) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("set hr 2006 42")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("set hr 99 7")));
    ASSERT_NO_FATAL_FAILURE(ReadAnsweredLate());
    EXPECT_EQ(Read(3, 100, 1), QStringList{"7 (7)"});
    EXPECT_EQ(LoggedKind(fkSlaveResponse), 2); // both replies were logged
}

// ---------------------------------------------------------------------------------------------
// Faults: what a read of holding register 2007 (holding 42) shows.

struct FaultCase {
    const char* Name;
    const char* Command;
    bool SerialLink, NetLink; // where the fault exists
    const char* Shows;        // the read's line
    int ErrorLines;           // error lines logged at least (serial)
};

class MBFaults : public MBEndToEnd {};

const FaultCase Faults[] = {
    {"Silence", "fault silence", true, true, "No response", 0},
    {"Exception", "fault exception 2", true, true, "Exception 2", 0},
    {"WrongSlave", "fault slave", true, true, "No response", 0},
    {"BadCRC", "fault crc", true, false, "No response", 0},
    {"BadMBAP", "fault mbap", false, true, "No response", 1},
    {"SplitByALongPause", "fault split 700", true, false, "No response", 1},
    {"SplitByALongPauseOnTheNetwork", "fault split 400", false, true, "42 (42)", 0},
    {"SplitByAShortPause", "fault split 30", true, true, "42 (42)", 0},
    {"LocalEchoWithoutTheFilter", "fault echo", true, false, "No response", 0},
    {"Garbage", "fault garbage", true, true, "42 (42)", 0},
};

TEST_P(MBFaults, ReadShows) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("set hr 2006 42")));
    for (const FaultCase& F : Faults) {
        if (!(Serial() ? F.SerialLink : F.NetLink)) {
            continue;
        }
        SCOPED_TRACE(F.Name);
        ASSERT_TRUE(Sim().Command(QString::fromLatin1(F.Command)));
        Log.Entries.clear();
        EXPECT_EQ(Read(3, 2007, 1), QStringList{QString::fromLatin1(F.Shows)});
        EXPECT_GE(LoggedKind(fkError), F.ErrorLines);
        // Whatever the fault did, the next plain read works again.
        ASSERT_TRUE(Sim().Command(QStringLiteral("fault none")));
        RunEvents(Serial() ? 400 : 50);
        EXPECT_EQ(Read(3, 2007, 1), QStringList{"42 (42)"});
    }
}

INSTANTIATE_TEST_SUITE_P(Links, MBEndToEnd, ::testing::Values(connSerial, connTCP, connUDP),
                         LinkTestName);
INSTANTIATE_TEST_SUITE_P(Links, MBEndToEndNetwork, ::testing::Values(connTCP, connUDP),
                         LinkTestName);
INSTANTIATE_TEST_SUITE_P(Links, MBFaults, ::testing::Values(connSerial, connTCP, connUDP),
                         LinkTestName);

} // namespace
