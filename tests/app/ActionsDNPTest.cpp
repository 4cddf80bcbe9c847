// The DNP3 panel's actions, timers and address handlers as the window drives the master.
#include "AppTestSupport.h"

#include "protocols/dnp3/DNPMaster.h"

#include <QListWidget>
#include <QTimer>

namespace {

class ActionsDNP : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    void Start(bool AHoldTimers = true) {
        Connect(protoDNP, AHoldTimers);
        MasterCallLog::Clear();
    }
};

TEST_F(ActionsDNP, GoCreatesTheMasterWithThePanelsAddressesAndArmsItsTimers) {
    SetSpin("DNPMasterSE", 3);
    SetSpin("DNPSlaveSE", 65532);
    Connect(protoDNP, false);
    EXPECT_EQ(Calls(), QStringList({"TDNPMaster.Create(3, 65532)"}));
    EXPECT_TRUE(Find<QTimer>("PollTimer")->isActive());
    EXPECT_TRUE(Find<QTimer>("SendTimer")->isActive());
    EXPECT_FALSE(Find<QTimer>("ReadTimer")->isActive());
    EXPECT_TRUE(Find<QTimer>("TimeSyncTimer")->isActive()) << "Cyclic timesync is ticked";
}

TEST_F(ActionsDNP, WithoutCyclicTimesyncAtGoNoTimeSyncTimerRuns) {
    SetCheck("DNPCyclicTSCB", false);
    Connect(protoDNP, false);
    EXPECT_FALSE(Find<QTimer>("TimeSyncTimer")->isActive());
    SetCheck("DNPCyclicTSCB", true);
    EXPECT_FALSE(Find<QTimer>("TimeSyncTimer")->isActive()) << "takes effect at the next Go";
}

TEST_F(ActionsDNP, ReadCommandAndClass0PassThePanelValues) {
    Start();
    SetCombo("DNPReadObjCB", 3); // Counter
    SetSpin("DNPReadIdxSE", 63);
    Press("BitBtn2");
    Form->DNPMaster()->m_bReadPending = false;
    SetCombo("DNPWriteObjCB", 0);
    SetSpin("DNPWriteIdxSE", 5);
    SetCombo("DNPWriteCmdCB", 1); // Direct
    SetSpin("DNPWriteDataSE", 1);
    Press("BitBtn3");
    Form->DNPMaster()->m_bWritePending = false;
    Press("BitBtn10");
    EXPECT_EQ(Calls(),
              QStringList({"TDNPMaster.ReadData(3, 63)", "TDNPMaster.WriteData(0, 5, 1, 1)",
                           "TDNPMaster.GeneralInterrogation()"}));
}

TEST_F(ActionsDNP, ARequestOfAKindRunsOnlyWhileNoReadOrWriteIsPending) {
    for (const char* B : {"BitBtn2", "BitBtn3", "BitBtn10", "DNPTsyncBB"}) {
        EXPECT_FALSE(Enabled(B)) << B << " before Go";
    }
    EXPECT_TRUE(Enabled("BitBtn1"));
    Start();
    TDNPMaster* M = Form->DNPMaster();
    struct {
        bool Read, Write, Poll, Enabled;
    } const Rules[] = {{false, false, false, true},
                       {true, false, false, false},
                       {false, true, false, false},
                       {false, false, true, true}};
    for (const auto& R : Rules) {
        M->m_bReadPending = R.Read;
        M->m_bWritePending = R.Write;
        M->m_bPollPending = R.Poll;
        for (const char* B : {"BitBtn2", "BitBtn3", "BitBtn10"}) {
            EXPECT_EQ(Enabled(B), R.Enabled) << B << " read " << R.Read << " write " << R.Write;
        }
    }
    Stop();
    EXPECT_FALSE(Enabled("BitBtn2"));
}

TEST_F(ActionsDNP, AddressChangesReachTheMasterOnlyWhileItExists) {
    SetSpin("DNPSlaveSE", 7);
    EXPECT_TRUE(Calls().isEmpty());
    Start();
    SetSpin("DNPSlaveSE", 8);
    SetSpin("DNPMasterSE", 9);
    EXPECT_EQ(Calls(),
              QStringList({"TDNPMaster.ChangeSlaveId(8)", "TDNPMaster.ChangeMasterId(9)"}));
}

TEST_F(ActionsDNP, ThePollTimerPollsAndTheReadTimerDoesNothing) {
    Start();
    Form->PollTimerTimer();
    Form->ReadTimerTimer();
    EXPECT_EQ(Calls(), QStringList({"TDNPMaster.PollForEvents()"}));
}

TEST_F(ActionsDNP, TimesyncSendsThePCTime) {
    SetCheck("DNPCyclicTSCB", false);
    Start();
    Press("DNPTsyncBB");
    EXPECT_EQ(Calls(), QStringList({"TDNPMaster.TimeSync(2024-03-05 10:20:30.400)"}));
}

TEST_F(ActionsDNP, ClearEventsEmptiesTheListAlsoWhenNotConnected) {
    auto* List = Find<QListWidget>("DNPEvtsListBox");
    Form->AddEvent(List, QStringLiteral("event"));
    Press("BitBtn1");
    EXPECT_EQ(List->count(), 0);
}

} // namespace
