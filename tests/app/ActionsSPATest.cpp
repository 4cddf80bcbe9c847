// The SPA-bus panel's actions and timers as the window drives the real session and master against
// the relay simulator over TCP: the request lines each one puts on the wire, the enable rules as
// the master's outstanding requests set them, and the time-sync timer's counting, which every
// panel with a time row shares.
#include "AppTestSupport.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

namespace {

class ActionsSPA : public TActionsTest {
protected:
    void SetUp() override {
        MakeForm();
        ASSERT_NO_FATAL_FAILURE(StartSim(QStringLiteral("spa_relay.py")));
    }
    void Start() { ASSERT_NO_FATAL_FAILURE(ConnectSim(protoSPA)); }
    // Request lines the relay received, without checksum and CR.
    QStringList Requests(int AMs = 250) {
        QStringList L;
        for (const QString& Line : SimLines(QStringLiteral("RX "), AMs)) {
            L << Line.mid(3).section(QLatin1Char(':'), 0, -2) + QLatin1Char(':');
        }
        return L;
    }
    int TimeSyncs() { return SimLines(QStringLiteral("TIME ")).size(); }
    QString Text(const char* AEdit) const { return Find<QLineEdit>(AEdit)->text(); }
};

TEST_F(ActionsSPA, ReadAndWriteSendThePanelValuesAndTheTextAsSingleBytes) {
    SetSpin("SPASlaveSE", 999);
    ASSERT_TRUE(Sim().Command(QStringLiteral("slave 999")));
    Start();
    SetSpin("SPAReadChannelSE", 12);
    SetCombo("SPAReadTypeCB", 0); // Input (I)
    SetSpin("SPAReadIdxSE", 34);
    Press("SPAReadBTN");
    ASSERT_TRUE(WaitUntil([&] { return Text("SPAReadDataE") == QStringLiteral("12034"); }));
    SetSpin("SPAWriteChannelSE", 0);
    SetCombo("SPAWriteTypeCB", 2); // Variable (V)
    SetSpin("SPAWriteIdxSE", 3);
    Find<QLineEdit>("SPAWriteDataE")->setText(QStringLiteral("1.5"));
    Press("SPAWriteBTN");
    ASSERT_TRUE(Sim().WaitReported(QStringLiteral("WRITE V 0 3 1.5")));
    ASSERT_TRUE(WaitUntil([&] { return Text("SPAWriteStatusE") == QStringLiteral("OK"); }));
    EXPECT_EQ(Requests(), QStringList({">999R12I34:", ">999WV3:1.5:"}));
}

// The master takes the slave address at Go only: changed while connected, the next read would
// still go to the old slave.
TEST_F(ActionsSPA, TheSlaveIdIsLockedFromGoToStop) {
    EXPECT_TRUE(Find<QWidget>("SPASlaveSE")->isEnabled());
    Start();
    EXPECT_FALSE(Find<QWidget>("SPASlaveSE")->isEnabled());
    Stop();
    EXPECT_TRUE(Find<QWidget>("SPASlaveSE")->isEnabled());
}

TEST_F(ActionsSPA, AnOutstandingReadOrWriteHoldsBothButAPollDoesNot) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("fault silence")));
    Start();
    Form->PollTimerTimer();
    ASSERT_TRUE(Sim().WaitReported(QStringLiteral("RX >1RL:")));
    EXPECT_TRUE(Enabled("SPAReadBTN")) << "a poll holds no button";
    EXPECT_TRUE(Enabled("SPAWriteBTN"));
    Press("SPAWriteBTN");
    EXPECT_FALSE(Enabled("SPAReadBTN"));
    EXPECT_FALSE(Enabled("SPAWriteBTN"));
    // The silent relay ends the write with its text, and frees both buttons.
    ASSERT_TRUE(
        WaitUntil([&] { return Text("SPAWriteStatusE") == QStringLiteral("No response"); }));
    EXPECT_TRUE(Enabled("SPAReadBTN"));
    Press("SPAReadBTN");
    EXPECT_FALSE(Enabled("SPAWriteBTN"));
}

// A result longer than its field: the field widens with the window, shows the text's start,
// and its tool tip carries the whole text.
TEST_F(ActionsSPA, ALongResultIsWhollyInTheTipAndTheFieldWidensWithTheWindow) {
    Start();
    Form->resize(739, 578);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    auto* Status = Find<QLineEdit>("SPAWriteStatusE");
    const int Narrow = Status->width();
    Find<QLineEdit>("SPAWriteDataE")->setText(QString(1200, u'7'));
    Press("SPAWriteBTN");
    const QString Text = Status->text();
    ASSERT_TRUE(Text.startsWith(QStringLiteral("Value too long (at most "))) << Text.toStdString();
    EXPECT_TRUE(Status->toolTip().contains(Text)) << Status->toolTip().toStdString();
    EXPECT_EQ(Status->cursorPosition(), 0);
    EXPECT_TRUE(SimLines(QStringLiteral("RX ")).isEmpty()) << "nothing is sent";
    Form->resize(1339, 578);
    QCoreApplication::processEvents();
    EXPECT_GE(Status->width(), Narrow + 150);
}

TEST_F(ActionsSPA, TimesyncSendsTheLongOrShortFormAndThePickersWithoutPCTime) {
    SetCheck("SPACyclicTSCB", false);
    Start();
    SetCheck("SPAPCTimeCB", false);
    SetDate("SPADatePicker", "SPATimePicker", QDate(2031, 12, 31), QTime(23, 59, 58, 250));
    SetCheck("SPALongTCB", true);
    Press("SPATsyncBB");
    ASSERT_TRUE(Sim().WaitReported(QStringLiteral("TIME ")));
    SetCheck("SPAPCTimeCB", true);
    SetCheck("SPALongTCB", false);
    Press("SPATsyncBB");
    // The short form sets seconds and milliseconds only: 30.400 of the window's fixed clock.
    EXPECT_EQ(Requests(), QStringList({">1WD:31-12-31 23.59;58.250:", ">1WT:30.400:"}));
}

TEST_F(ActionsSPA, TheTimesyncButtonIsFreeExactlyWhileCyclicTimesyncIsNotTicked) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("fault silence")));
    Start();
    EXPECT_FALSE(Enabled("SPATsyncBB"));
    SetCheck("SPACyclicTSCB", false);
    EXPECT_TRUE(Enabled("SPATsyncBB"));
    Press("SPAReadBTN");
    EXPECT_TRUE(Enabled("SPATsyncBB")) << "no outstanding request counts";
}

TEST_F(ActionsSPA, CyclicTimesyncComesOneFullCycleAfterGoAndThenEveryCycle) {
    SetSpin("SPATSCycleSE", 1);
    Start();
    EXPECT_TRUE(Find<QTimer>("TimeSyncTimer")->interval() == 1000);
    for (int s = 1; s < 60; ++s) {
        Form->TimeSyncTimerTimer();
    }
    EXPECT_EQ(TimeSyncs(), 0);
    EXPECT_EQ(Form->TimesyncCounter(), 59);
    Form->TimeSyncTimerTimer();
    EXPECT_EQ(TimeSyncs(), 1);
    EXPECT_EQ(Form->TimesyncCounter(), 0);
    for (int s = 0; s < 60; ++s) {
        Form->TimeSyncTimerTimer();
    }
    EXPECT_EQ(TimeSyncs(), 2);
    // A manual sync does not restart the count.
    Form->TimeSyncTimerTimer();
    Form->TimesyncActionExecute();
    EXPECT_EQ(Form->TimesyncCounter(), 1);
}

TEST_F(ActionsSPA, UntickingSuspendsTheCycleWhileTheCountGoesOn) {
    SetSpin("SPATSCycleSE", 2);
    Start();
    SetCheck("SPACyclicTSCB", false);
    for (int s = 0; s < 150; ++s) {
        Form->TimeSyncTimerTimer();
    }
    EXPECT_EQ(TimeSyncs(), 0);
    EXPECT_EQ(Form->TimesyncCounter(), 150);
    SetCheck("SPACyclicTSCB", true);
    Form->TimeSyncTimerTimer();
    EXPECT_EQ(TimeSyncs(), 1) << "overdue: at the next tick";
    // Lowering the cycle below the count makes it due at the next tick too.
    for (int s = 0; s < 100; ++s) {
        Form->TimeSyncTimerTimer();
    }
    SetSpin("SPATSCycleSE", 1);
    Form->TimeSyncTimerTimer();
    EXPECT_EQ(TimeSyncs(), 2);
}

TEST_F(ActionsSPA, TheCounterWrapsAndCountsNothingWhileNotConnected) {
    SetSpin("SPATSCycleSE", 120);
    Start();
    SetCheck("SPACyclicTSCB", false);
    for (int s = 0; s < 65536 + 3; ++s) {
        Form->TimeSyncTimerTimer();
    }
    EXPECT_EQ(Form->TimesyncCounter(), 3);
    Stop();
    Form->TimeSyncTimerTimer();
    EXPECT_EQ(Form->TimesyncCounter(), 3);
    EXPECT_EQ(TimeSyncs(), 0);
}

TEST_F(ActionsSPA, GoRestartsTheCount) {
    Start();
    SetCheck("SPACyclicTSCB", false);
    Form->TimeSyncTimerTimer();
    Stop();
    ConnectSim(protoSPA);
    EXPECT_EQ(Form->TimesyncCounter(), 0);
}

TEST_F(ActionsSPA, ThePollTimerReadsTheEventRegisterAndTheReadTimerNothing) {
    Start();
    Form->PollTimerTimer();
    Form->ReadTimerTimer();
    EXPECT_EQ(Requests(), QStringList({">1RL:"}));
}

// A session that ends while a read and an event poll wait for their replies (Stop, or the peer
// closing the link) says "Stopped" in the read's field, and the next Go starts with every button
// free.
TEST_F(ActionsSPA, RequestsPendingWhenTheSessionEndsSayStopped) {
    EndSessionsWithRequestsPending(protoSPA,
                                   [&] {
                                       Press("SPAReadBTN");
                                       Form->PollTimerTimer();
                                       EXPECT_FALSE(Enabled("SPAWriteBTN"));
                                   },
                                   {"SPAReadBTN", "SPAWriteBTN"}, {"SPAReadDataE"});
    // A write the same.
    EndSessionsWithRequestsPending(protoSPA, [&] { Press("SPAWriteBTN"); },
                                   {"SPAReadBTN", "SPAWriteBTN"}, {"SPAWriteStatusE"});
}

} // namespace
