// The IEC 60870-5-101 panel's actions, timers and address handlers as the window drives the
// master.
#include "AppTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

namespace {

const char* const LinkFields[] = {"IEC101LLSlaveAddressSE", "IEC101ALSlaveAddressSE",
                                  "IEC101LLsizeSE", "IEC101ALsizeSE", "IEC101IOAsizeSE"};

class ActionsIEC101 : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    void Start() {
        Connect(protoIEC101);
        MasterCallLog::Clear();
    }
};

TEST_F(ActionsIEC101, SelectingTheProtocolResetsItsAddressesSizesAndResults) {
    SelectProtocol(protoIEC101);
    SetSpin("IEC101LLSlaveAddressSE", 300);
    Find<QLineEdit>("GICIstatusE")->setText(QStringLiteral("OK"));
    SetCombo("IEC101CmdSDCB", 0);
    SelectProtocol(protoIEC101);
    for (const char* Size : {"IEC101LLsizeSE", "IEC101ALsizeSE", "IEC101IOAsizeSE"}) {
        EXPECT_EQ(Find<QSpinBox>(Size)->value(), 2) << Size;
    }
    EXPECT_EQ(Find<QSpinBox>("IEC101LLSlaveAddressSE")->value(), 1);
    EXPECT_EQ(Find<QSpinBox>("IEC101LLSlaveAddressSE")->maximum(), 65534);
    EXPECT_TRUE(Find<QLineEdit>("GICIstatusE")->text().isEmpty());
    EXPECT_EQ(Find<QComboBox>("IEC101CmdSDCB")->currentText(), QStringLiteral("Double"));
    EXPECT_EQ(Find<QComboBox>("IEC101CmdSBODCB")->currentText(), QStringLiteral("SBO"));
    EXPECT_EQ(Find<QComboBox>("IEC101CmdValCB")->currentText(), QStringLiteral("OFF"));
}

TEST_F(ActionsIEC101, GoPassesTheAddressesAndSizesAndLocksThemUntilStop) {
    SelectProtocol(protoIEC101);
    SetSpin("IEC101LLSlaveAddressSE", 1000);
    SetSpin("IEC101ALSlaveAddressSE", 0);
    SetSpin("IEC101LLsizeSE", 2);
    SetSpin("IEC101ALsizeSE", 1);
    SetSpin("IEC101IOAsizeSE", 3);
    ASSERT_TRUE(GoTcp(Peer));
    EXPECT_EQ(Calls(), QStringList({"TIEC101Master.Create(1000, 0, 2, 1, 3)"}));
    for (const char* F : LinkFields) {
        EXPECT_FALSE(Find<QWidget>(F)->isEnabled()) << F;
    }
    Stop();
    for (const char* F : LinkFields) {
        EXPECT_TRUE(Find<QWidget>(F)->isEnabled()) << F;
    }
}

TEST_F(ActionsIEC101, ReadWriteAndBothInterrogationsPassThePanelValues) {
    Start();
    SetSpin("IEC101IndexToReadSE", 65535);
    Press("IEC101ReadBTN");
    StandIn()->m_bReadPending = false;
    SetSpin("IEC101IndexToWriteSE", 34817);
    SetCombo("IEC101CmdSBODCB", 1); // Direct
    SetCombo("IEC101CmdSDCB", 0);   // Single
    SetCombo("IEC101CmdValCB", 1);  // ON
    Press("IEC101WriteBTN");
    StandIn()->m_bWritePending = false;
    Press("ICE101GIBTN");
    StandIn()->m_bGIPending = false;
    Press("CIBTN");
    EXPECT_EQ(Calls(), QStringList({"TIEC101Master.ReadData(65535)",
                                    "TIEC101Master.WriteData(34817, 1, 0, 1)",
                                    "TIEC101Master.GeneralInterrogation()",
                                    "TIEC101Master.CounterInterrogation()"}));
}

TEST_F(ActionsIEC101, AnyOutstandingRequestHoldsAllFourButtons) {
    Start();
    const char* const Buttons[] = {"IEC101ReadBTN", "IEC101WriteBTN", "ICE101GIBTN", "CIBTN"};
    for (const char* B : Buttons) {
        EXPECT_TRUE(Enabled(B)) << B;
    }
    for (bool TStandInSession::*Flag :
         {&TStandInSession::m_bReadPending, &TStandInSession::m_bWritePending,
          &TStandInSession::m_bGIPending, &TStandInSession::m_bCIPending}) {
        StandIn()->*Flag = true;
        for (const char* B : Buttons) {
            EXPECT_FALSE(Enabled(B)) << B;
        }
        StandIn()->*Flag = false;
    }
}

TEST_F(ActionsIEC101, TheAddressChangesReachTheMaster) {
    Start();
    SetSpin("IEC101LLSlaveAddressSE", 12);
    SetSpin("IEC101ALSlaveAddressSE", 34);
    EXPECT_EQ(Calls(), QStringList({"TIEC101Master.ChangeSlaveLLAddress(12)",
                                    "TIEC101Master.ChangeSlaveALAddress(34)"}));
}

TEST_F(ActionsIEC101, APickerTimeGoesWithoutSummerTimeWhateverTheSeason) {
    Options.DaylightNow = [] { return true; };
    Form.reset();
    MakeForm();
    SetCheck("IEC101CyclicTSCB", false);
    Start();
    SetCheck("IEC101PCTimeCB", false);
    SetDate("IEC101DatePicker", "IEC101TimePicker", QDate(2023, 8, 15), QTime(6, 30, 0));
    Press("IEC101TsyncBB");
    SetCheck("IEC101PCTimeCB", true);
    Press("IEC101TsyncBB");
    EXPECT_EQ(Calls(), QStringList({"TIEC101Master.TimeSync(2023-08-15 06:30:00.000, false)",
                                    "TIEC101Master.TimeSync(2024-03-05 10:20:30.400, true)"}));
}

TEST_F(ActionsIEC101, ThePollTimerPolls) {
    Start();
    Form->PollTimerTimer();
    EXPECT_EQ(Calls(), QStringList({"TIEC101Master.PollForEvents()"}));
}

} // namespace
