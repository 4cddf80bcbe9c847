// The M-Bus panel's actions and timers as the window drives the master.
#include "AppTestSupport.h"

#include <QComboBox>
#include <QTimer>

namespace {

class ActionsMBus : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    void Start(bool AHoldTimers = true) {
        SelectProtocol(protoMBus);
        SelectConnType(connTCP); // by code only; the actions do not care about the link
        SetIPPort(Peer.Port());
        ASSERT_TRUE(Go());
        if (AHoldTimers) {
            HoldTimers();
        }
        MasterCallLog::Clear();
    }
};

struct TInitCase {
    int Mode;
    const char* Create;
    const char* Init;
};

class MBusGo : public ActionsMBus, public ::testing::WithParamInterface<TInitCase> {};

TEST_P(MBusGo, InitialisesTheSlaveAsTheAddressingModeSays) {
    const TInitCase& C = GetParam();
    SelectProtocol(protoMBus);
    SetCombo("MBusAddressCB", C.Mode);
    Find<QComboBox>("SpeedCB")->setCurrentText(QStringLiteral("2400"));
    SelectConnType(connTCP);
    SetIPPort(Peer.Port());
    ASSERT_TRUE(Go());
    EXPECT_EQ(Calls().mid(0, 2),
              QStringList({QString::fromLatin1(C.Create), QString::fromLatin1(C.Init)}));
}

// The timeout is 330 bit times: 137 ms at 2400 baud. Secondary addressing uses address 253.
INSTANTIATE_TEST_SUITE_P(
    Modes, MBusGo,
    ::testing::Values(
        TInitCase{0, "TMBusMaster.Create(1, 0, 137)", "TMBusMaster.SlaveInit(false)"},
        TInitCase{1, "TMBusMaster.Create(1, 0, 137)", "TMBusMaster.SlaveInit(true)"},
        TInitCase{2, "TMBusMaster.Create(253, 0, 137)", "TMBusMaster.SlaveInit(false)"},
        TInitCase{3, "TMBusMaster.Create(253, 0, 137)", "TMBusMaster.SlaveInit(true)"}));

struct TVifCase {
    int Func;
    int VifType;
    int Vif;
    int Vife;
    const char* Call;
};

class MBusRead : public ActionsMBus, public ::testing::WithParamInterface<TVifCase> {};

TEST_P(MBusRead, PassesTheFunctionAndTheVIFAsTheVIFTypeFormsIt) {
    const TVifCase& C = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    SetCombo("MBusReadFuncCB", C.Func);
    SetCombo("MBusReadVIFTypeCB", C.VifType);
    if (C.VifType <= 1) {
        SetSpin("MBusReadVIFSE", C.Vif);
    }
    SetSpin("MBusReadVIFESE", C.Vife);
    Press("MBusReadBTN");
    EXPECT_EQ(Calls(), QStringList({QString::fromLatin1(C.Call)}));
}

INSTANTIATE_TEST_SUITE_P(
    Types, MBusRead,
    ::testing::Values(TVifCase{1, 0, 0x13, 0, "TMBusMaster.ReadData(1, 0, 0, 0, 19, 0)"},
                      TVifCase{0, 1, 0x13, 5, "TMBusMaster.ReadData(0, 0, 0, 0, 147, 5)"},
                      TVifCase{1, 2, 0, 7, "TMBusMaster.ReadData(1, 0, 0, 0, 251, 7)"},
                      TVifCase{1, 3, 0, 0, "TMBusMaster.ReadData(1, 0, 0, 0, 253, 0)"},
                      TVifCase{1, 4, 0, 1, "TMBusMaster.ReadData(1, 0, 0, 0, 255, 1)"}));

TEST_F(ActionsMBus, ResetAndTheEnableRules) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Press("MBusWriteBTN");
    EXPECT_EQ(Calls(), QStringList({"TMBusMaster.WriteData()"}));
    TStandInSession* M = StandIn();
    M->m_bWritePending = false;
    for (bool TStandInSession::*Flag :
         {&TStandInSession::m_bReadPending, &TStandInSession::m_bWritePending,
          &TStandInSession::m_bReqUDXPending}) {
        M->*Flag = true;
        EXPECT_FALSE(Enabled("MBusReadBTN"));
        EXPECT_FALSE(Enabled("MBusWriteBTN"));
        M->*Flag = false;
    }
    M->m_bPollPending = M->m_bInitPending = M->m_bReqUD1Pending = true;
    EXPECT_TRUE(Enabled("MBusReadBTN"));
}

TEST_F(ActionsMBus, TheTimersPollWithTheTimerFlagAndReadTheState) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    EXPECT_TRUE(Find<QTimer>("ReadTimer")->isActive()) << "Poll for data is ticked";
    HoldTimers();
    Form->PollTimerTimer();
    Form->ReadTimerTimer();
    EXPECT_EQ(Calls(), QStringList({"TMBusMaster.PollForEvents(true)", "TMBusMaster.ReadState()"}));
}

TEST_F(ActionsMBus, PollForDataSwitchesTheReadTimerAtOnceWhileConnected) {
    SelectProtocol(protoMBus);
    SetCheck("MBusPollEvents", false);
    EXPECT_FALSE(Find<QTimer>("ReadTimer")->isActive());
    ASSERT_NO_FATAL_FAILURE(Start(false));
    EXPECT_FALSE(Find<QTimer>("ReadTimer")->isActive());
    SetCheck("MBusPollEvents", true);
    EXPECT_TRUE(Find<QTimer>("ReadTimer")->isActive());
    SetCheck("MBusPollEvents", false);
    EXPECT_FALSE(Find<QTimer>("ReadTimer")->isActive());
    Stop();
    SetCheck("MBusPollEvents", true);
    EXPECT_FALSE(Find<QTimer>("ReadTimer")->isActive());
}

} // namespace
