// The SPA-bus panel's actions and timers as the window drives the master, and the time-sync
// timer's counting, which every panel with a time row shares.
#include "AppTestSupport.h"

#include <QLineEdit>
#include <QTimer>

namespace {

class ActionsSPA : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    void Start() {
        Connect(protoSPA);
        MasterCallLog::Clear();
    }
    int TimeSyncs() const { return Calls().filter(QStringLiteral("TimeSync")).size(); }
};

TEST_F(ActionsSPA, GoCreatesTheMasterWithTheSlaveAddress) {
    SetSpin("SPASlaveSE", 999);
    Connect(protoSPA);
    EXPECT_EQ(Calls(), QStringList({"TSPAMaster.Create(999)"}));
}

TEST_F(ActionsSPA, ReadAndWritePassThePanelValuesAndTheTextAsSingleBytes) {
    Start();
    SetSpin("SPAReadChannelSE", 12);
    SetCombo("SPAReadTypeCB", 5); // Identification (F)
    SetSpin("SPAReadIdxSE", 999999);
    Press("SPAReadBTN");
    StandIn()->m_bReadPending = false;
    SetSpin("SPAWriteChannelSE", 0);
    SetCombo("SPAWriteTypeCB", 7); // Conditions (C)
    SetSpin("SPAWriteIdxSE", 3);
    Find<QLineEdit>("SPAWriteDataE")->setText(QStringLiteral("1.5"));
    Press("SPAWriteBTN");
    StandIn()->m_bWritePending = false;
    Find<QLineEdit>("SPAWriteDataE")->clear();
    Press("SPAWriteBTN");
    EXPECT_EQ(Calls(), QStringList({"TSPAMaster.ReadData(12, 5, 999999)",
                                    "TSPAMaster.WriteData(0, 7, 3, \"1.5\")",
                                    "TSPAMaster.WriteData(0, 7, 3, \"\")"}));
}

TEST_F(ActionsSPA, ReadAndWriteWaitForEachOther) {
    Start();
    StandIn()->m_bWritePending = true;
    EXPECT_FALSE(Enabled("SPAReadBTN"));
    EXPECT_FALSE(Enabled("SPAWriteBTN"));
    StandIn()->m_bWritePending = false;
    StandIn()->m_bPollPending = true;
    EXPECT_TRUE(Enabled("SPAReadBTN"));
}

TEST_F(ActionsSPA, TimesyncPassesTheLongFormatAndThePickersWithoutPCTime) {
    SetCheck("SPACyclicTSCB", false);
    Start();
    SetCheck("SPAPCTimeCB", false);
    SetDate("SPADatePicker", "SPATimePicker", QDate(2031, 12, 31), QTime(23, 59, 58, 250));
    SetCheck("SPALongTCB", true);
    Press("SPATsyncBB");
    SetCheck("SPAPCTimeCB", true);
    SetCheck("SPALongTCB", false);
    Press("SPATsyncBB");
    EXPECT_EQ(Calls(), QStringList({"TSPAMaster.TimeSync(2031-12-31 23:59:58.250, true)",
                                    "TSPAMaster.TimeSync(2024-03-05 10:20:30.400, false)"}));
}

TEST_F(ActionsSPA, TheTimesyncButtonIsFreeExactlyWhileCyclicTimesyncIsNotTicked) {
    Start();
    EXPECT_FALSE(Enabled("SPATsyncBB"));
    SetCheck("SPACyclicTSCB", false);
    EXPECT_TRUE(Enabled("SPATsyncBB"));
    StandIn()->m_bReadPending = true;
    EXPECT_TRUE(Enabled("SPATsyncBB")) << "no pending flag counts";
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
    Connect(protoSPA);
    EXPECT_EQ(Form->TimesyncCounter(), 0);
}

TEST_F(ActionsSPA, ThePollTimerPolls) {
    Start();
    Form->PollTimerTimer();
    Form->ReadTimerTimer();
    EXPECT_EQ(Calls(), QStringList({"TSPAMaster.PollForEvents()"}));
}

} // namespace
