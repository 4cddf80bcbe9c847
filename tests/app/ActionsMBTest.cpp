// The Modbus panel's actions and timers through the real master: what each one puts on the wire
// of a Modbus/TCP link, and what a reply does to the enable rules and the cyclic read.
#include "AppTestSupport.h"

#include "protocols/modbus/MBMaster.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QTimer>

namespace {

class ActionsMB : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    void Start(bool AHoldTimers = true) { ASSERT_NO_FATAL_FAILURE(Connect(protoMB, AHoldTimers)); }

    // The next Modbus/TCP request at the server, as its MBAP header and its unit id plus PDU.
    QByteArray NextRequest(QByteArray* AHeader = nullptr) {
        QByteArray Request;
        WaitUntil([&] {
            const QByteArray All = Peer.Received();
            if (All.size() < m_iTaken + 7) {
                return false;
            }
            const int Len = (static_cast<uint8_t>(All[m_iTaken + 4]) << 8) |
                            static_cast<uint8_t>(All[m_iTaken + 5]);
            if (All.size() < m_iTaken + 6 + Len) {
                return false;
            }
            if (AHeader != nullptr) {
                *AHeader = All.mid(m_iTaken, 6);
            }
            Request = All.mid(m_iTaken + 6, Len);
            m_iTaken += 6 + Len;
            return true;
        });
        return Request;
    }
    bool NothingMoreWithin(int AMs) {
        RunEvents(AMs);
        return Peer.Received().size() == m_iTaken;
    }
    // Answers a request with AHeader: unit id and PDU given in hex.
    void Answer(const QByteArray& AHeader, const char* APdu) {
        const QByteArray Pdu = HexBytes(APdu);
        QByteArray Reply = AHeader.left(4);
        Reply.append(static_cast<char>(Pdu.size() >> 8)).append(static_cast<char>(Pdu.size()));
        Peer.Client()->write(Reply + Pdu);
    }

    int m_iTaken = 0;
};

TEST_F(ActionsMB, GoArmsThePollAndReadTimersAndTheTimeSyncTimerAsTicked) {
    SetCheck("MBCyclicTSCB", false);
    Start(false);
    EXPECT_TRUE(Find<QTimer>("PollTimer")->isActive());
    EXPECT_TRUE(Find<QTimer>("ReadTimer")->isActive());
    EXPECT_FALSE(Find<QTimer>("TimeSyncTimer")->isActive());
    ASSERT_NE(MBMaster(), nullptr);
}

TEST_F(ActionsMB, ReadAndWriteSendThePanelValuesToTheSlave) {
    SetSpin("MBSlaveSE", 17);
    Start();
    SetCombo("MBReadTypeCB", 2); // IR
    SetSpin("MBReadIdxSE", 1);
    SetSpin("MBReadCountSE", 100);
    Press("MBReadBB");
    QByteArray Header;
    EXPECT_EQ(NextRequest(&Header).toHex(' '), QByteArray("11 04 00 00 00 64"));
    EXPECT_FALSE(Enabled("MBWriteBB")) << "a read is outstanding";
    Answer(Header, "11 84 02");
    ASSERT_TRUE(WaitUntil([&] { return !MBMaster()->m_bReadPending; }));

    SetCombo("MBWriteTypeCB", 1); // HR
    SetSpin("MBWriteIdxSE", 65536);
    SetSpin("MBWriteDataSE", 65535);
    Press("MBWriteBB");
    EXPECT_EQ(NextRequest().toHex(' '), QByteArray("11 06 ff ff ff ff"));
    EXPECT_FALSE(Enabled("MBReadBB"));
    EXPECT_FALSE(Enabled("MBWriteBB"));
}

TEST_F(ActionsMB, CyclicReadRepeatsTheReadAtTheCycleButNeverPilesUpBehindAnUnansweredOne) {
    Start();
    SetSpin("MBRDCycleSE", 5);
    EXPECT_EQ(Find<QTimer>("ReadTimer")->interval(), 5000);
    Form->ReadTimerTimer();
    EXPECT_TRUE(NothingMoreWithin(120)) << "Cyclic read is not ticked";

    SetCheck("MBCyclicRDCB", true);
    EXPECT_FALSE(Enabled("MBReadBB")) << "the read timer reads instead";
    SetSpin("MBReadIdxSE", 2007);
    Form->ReadTimerTimer();
    QByteArray Header;
    EXPECT_EQ(NextRequest(&Header).toHex(' '), QByteArray("01 03 07 d6 00 01"));
    // The device is silent: further ticks add nothing while the read is outstanding.
    Form->ReadTimerTimer();
    Form->ReadTimerTimer();
    EXPECT_TRUE(NothingMoreWithin(150));
    Answer(Header, "01 03 02 00 2a");
    ASSERT_TRUE(WaitUntil([&] { return !MBMaster()->m_bReadPending; }));
    // The next tick reads again, with the panel's values of that moment.
    SetSpin("MBReadIdxSE", 2008);
    Form->ReadTimerTimer();
    EXPECT_EQ(NextRequest().toHex(' '), QByteArray("01 03 07 d7 00 01"));
}

// The master takes the slave address at Go only: changed while connected, the next read would
// still go to the old slave.
TEST_F(ActionsMB, TheSlaveIdIsLockedFromGoToStop) {
    EXPECT_TRUE(Find<QWidget>("MBSlaveSE")->isEnabled());
    Start();
    EXPECT_FALSE(Find<QWidget>("MBSlaveSE")->isEnabled());
    Stop();
    EXPECT_TRUE(Find<QWidget>("MBSlaveSE")->isEnabled());
    // Also when the device ends the link.
    TTcpPeer Other;
    ASSERT_TRUE(GoTcp(Other));
    EXPECT_FALSE(Find<QWidget>("MBSlaveSE")->isEnabled());
    Other.Client()->close();
    ASSERT_TRUE(WaitUntil([&] { return !Form->Connected(); }));
    EXPECT_TRUE(Find<QWidget>("MBSlaveSE")->isEnabled());
}

TEST_F(ActionsMB, ThePollTimerReadsTheEventRecord) {
    Start();
    Form->PollTimerTimer();
    EXPECT_EQ(NextRequest().toHex(' '), QByteArray("01 03 08 34 00 05"));
}

TEST_F(ActionsMB, TimesyncWritesTheClockRegisters) {
    SetCheck("MBCyclicTSCB", false);
    Start();
    EXPECT_EQ(Find<QAbstractButton>("MBTsyncBB")->statusTip(),
              QStringLiteral("Send time synchronization message now"));
    Press("MBTsyncBB");
    // 2024-03-05 10:20:30: seconds, minute|hour, day|month, year.
    EXPECT_EQ(NextRequest().toHex(' '), QByteArray("01 10 09 c7 00 04 08 00 1e 14 0a 05 03 07 e8"));
}

TEST_F(ActionsMB, TheTimesyncButtonIsFreeExactlyWhileCyclicTimesyncIsNotTicked) {
    Start();
    EXPECT_FALSE(Enabled("MBTsyncBB")) << "cyclic time sync is ticked at start";
    SetCheck("MBCyclicTSCB", false);
    EXPECT_TRUE(Enabled("MBTsyncBB"));
    Press("MBReadBB");
    EXPECT_FALSE(NextRequest().isEmpty());
    EXPECT_FALSE(Enabled("MBWriteBB"));
    EXPECT_TRUE(Enabled("MBTsyncBB")) << "an outstanding read does not hold it";
    SetCheck("MBCyclicTSCB", true);
    EXPECT_FALSE(Enabled("MBTsyncBB"));
}

TEST_F(ActionsMB, CyclicTimesyncWritesTheClockOnceEveryCycle) {
    SetSpin("MBTSCycleSE", 1);
    Start(false);
    ASSERT_TRUE(Find<QTimer>("TimeSyncTimer")->isActive());
    Find<QTimer>("TimeSyncTimer")->stop();
    HoldTimers();
    for (int s = 1; s < 60; ++s) {
        Form->TimeSyncTimerTimer();
    }
    EXPECT_TRUE(NothingMoreWithin(150)) << "not before one full cycle";
    Form->TimeSyncTimerTimer();
    QByteArray Header;
    EXPECT_EQ(NextRequest(&Header).toHex(' '),
              QByteArray("01 10 09 c7 00 04 08 00 1e 14 0a 05 03 07 e8"));
    Answer(Header, "01 10 09 c7 00 04");
    for (int s = 1; s < 60; ++s) {
        Form->TimeSyncTimerTimer();
    }
    EXPECT_TRUE(NothingMoreWithin(150));
    Form->TimeSyncTimerTimer();
    EXPECT_EQ(NextRequest().toHex(' '), QByteArray("01 10 09 c7 00 04 08 00 1e 14 0a 05 03 07 e8"));
    // Unticked, the count goes on and nothing is sent.
    SetCheck("MBCyclicTSCB", false);
    for (int s = 0; s < 120; ++s) {
        Form->TimeSyncTimerTimer();
    }
    EXPECT_TRUE(NothingMoreWithin(150));
}

// A session that ends while a read and an event poll wait for their replies (Stop, or the peer
// closing the link) says "Stopped" in the read's field, and the next Go starts with every button
// free.
TEST_F(ActionsMB, RequestsPendingWhenTheSessionEndsSayStopped) {
    EndSessionsWithRequestsPending(protoMB,
                                   [&] {
                                       Press("MBReadBB");
                                       Form->PollTimerTimer();
                                       EXPECT_FALSE(Enabled("MBWriteBB"));
                                   },
                                   {"MBReadBB", "MBWriteBB"}, {"MBReadValLB"});
    // A write the same.
    EndSessionsWithRequestsPending(protoMB, [&] { Press("MBWriteBB"); }, {"MBReadBB", "MBWriteBB"},
                                   {"MBWriteStatusE"});
}

} // namespace
