// The IEC 60870-5-103 panel's actions, timers and address handler as the window drives the
// master.
#include "AppTestSupport.h"

#include <QTableWidget>

namespace {

class ActionsIEC103 : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    void Start() {
        Connect(protoIEC103);
        MasterCallLog::Clear();
    }
};

TEST_F(ActionsIEC103, GoCreatesTheMasterWithTheLinkAddress) {
    SetSpin("IEC103LLSlaveAddressSE", 254);
    Connect(protoIEC103);
    EXPECT_EQ(Calls(), QStringList({"TIEC103Master.Create(254)"}));
}

TEST_F(ActionsIEC103, ReadWriteAndGIPassThePanelValues) {
    Start();
    SetSpin("IEC103ReadFunSE", 160);
    SetSpin("IEC103ReadIndexSE", 144);
    Press("IEC103ReadBB");
    StandIn()->m_bReadPending = false;
    SetSpin("IEC103WriteFunSE", 0);
    SetSpin("IEC103WriteIndexSE", 255);
    SetCombo("IEC103WriteDataCB", 1); // ON (2)
    Press("IEC103WriteBB");
    StandIn()->m_bWritePending = false;
    Press("IEC103GIBB");
    EXPECT_EQ(Calls(),
              QStringList({"TIEC103Master.ReadData(160, 144)", "TIEC103Master.WriteData(0, 255, 1)",
                           "TIEC103Master.GeneralInterrogation()"}));
}

TEST_F(ActionsIEC103, AnOutstandingInterrogationHoldsReadWriteAndGI) {
    Start();
    for (bool TStandInSession::*Flag :
         {&TStandInSession::m_bReadPending, &TStandInSession::m_bWritePending,
          &TStandInSession::m_bGIPending}) {
        StandIn()->*Flag = true;
        for (const char* B : {"IEC103ReadBB", "IEC103WriteBB", "IEC103GIBB"}) {
            EXPECT_FALSE(Enabled(B)) << B;
        }
        StandIn()->*Flag = false;
    }
    StandIn()->m_bPollPending = true;
    EXPECT_TRUE(Enabled("IEC103GIBB"));
}

TEST_F(ActionsIEC103, TheSlaveAddressChangeReachesTheMaster) {
    Start();
    SetSpin("IEC103LLSlaveAddressSE", 17);
    EXPECT_EQ(Calls(), QStringList({"TIEC103Master.ChangeSlaveId(17)"}));
}

struct TSummerCase {
    bool PCTime;
    bool Daylight;
    const char* Call;
};

class IEC103SummerTime : public ActionsIEC103, public ::testing::WithParamInterface<TSummerCase> {};

// The summer-time flag: only for the PC clock, and only while daylight saving time is in force.
TEST_P(IEC103SummerTime, FollowsThePCClockOnly) {
    const TSummerCase& C = GetParam();
    Options.DaylightNow = [Daylight = C.Daylight] { return Daylight; };
    Form.reset();
    MakeForm();
    SetCheck("IEC103CyclicTSCB", false);
    Start();
    SetCheck("IEC103PCTimeCB", C.PCTime);
    SetDate("IEC103DatePicker", "IEC103TimePicker", QDate(2023, 7, 1), QTime(12, 0, 0));
    Press("IEC103TsyncBB");
    EXPECT_EQ(Calls(), QStringList({QString::fromLatin1(C.Call)}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IEC103SummerTime,
    ::testing::Values(
        TSummerCase{true, true, "TIEC103Master.TimeSync(2024-03-05 10:20:30.400, true)"},
        TSummerCase{true, false, "TIEC103Master.TimeSync(2024-03-05 10:20:30.400, false)"},
        TSummerCase{false, true, "TIEC103Master.TimeSync(2023-07-01 12:00:00.000, false)"}));

TEST_F(ActionsIEC103, SelectingTheProtocolLaysOutTheMeasurementGrid) {
    SelectProtocol(protoIEC103);
    auto* Grid = Find<QTableWidget>("IEC103MeasurementsSG");
    ASSERT_EQ(Grid->rowCount(), 13);
    ASSERT_EQ(Grid->columnCount(), 4);
    EXPECT_EQ(Grid->item(0, 0)->text(), QStringLiteral("Measurement"));
    EXPECT_EQ(Grid->item(0, 3)->text(), QStringLiteral("Value"));
    EXPECT_EQ(Grid->item(1, 0)->text(), QStringLiteral("Current L1"));
    EXPECT_EQ(Grid->item(12, 0)->text(), QStringLiteral("Voltage Ven"));
    // The titles stay a title row: shown, never selected or edited with the values.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(Grid->item(0, c)->flags(), Qt::ItemIsEnabled) << c;
    }
    // A value a master wrote goes when the protocol is chosen again.
    Grid->item(5, 3)->setText(QStringLiteral("1.5"));
    SelectProtocol(protoIEC103);
    EXPECT_TRUE(Grid->item(5, 3)->text().isEmpty());
    EXPECT_GT(Grid->columnWidth(0), Grid->columnWidth(1));
}

TEST_F(ActionsIEC103, ThePollTimerPolls) {
    Start();
    Form->PollTimerTimer();
    EXPECT_EQ(Calls(), QStringList({"TIEC103Master.PollForEvents()"}));
}

} // namespace
