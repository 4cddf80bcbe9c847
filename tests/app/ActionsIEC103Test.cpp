// The IEC 60870-5-103 panel's actions, timers and address handler through the real master: what
// each one puts on the wire of a TCP link.
#include "AppTestSupport.h"

#include "protocols/iec103/IEC103Master.h"

#include <QTableWidget>

namespace {

class ActionsIEC103 : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    // Connects and answers the link reset, so that user data may follow.
    void Start() {
        ASSERT_NO_FATAL_FAILURE(Connect(protoIEC103));
        ASSERT_EQ(NextFrame(), HexBytes("10 40 01 41 16"));
        Answer("10 00 01 01 16");
    }
    // The next frame at the relay's side (fixed or variable); empty when none came.
    QByteArray NextFrame() {
        QByteArray F;
        WaitUntil([&] {
            const QByteArray All = Peer.Received().mid(m_iTaken);
            if (All.isEmpty()) {
                return false;
            }
            const int Len =
                All[0] == '\x68' && All.size() > 1 ? static_cast<uint8_t>(All[1]) + 6 : 5;
            if (All.size() < Len) {
                return false;
            }
            F = All.left(Len);
            m_iTaken += Len;
            return true;
        });
        return F;
    }
    void Answer(const char* AHex) {
        const QByteArray B = HexBytes(AHex);
        Peer.Client()->write(B);
    }
    int m_iTaken = 0;
};

TEST_F(ActionsIEC103, GoCreatesTheMasterWithTheLinkAddress) {
    SetSpin("IEC103LLSlaveAddressSE", 254);
    Connect(protoIEC103);
    ASSERT_NE(Form->IEC103Master(), nullptr);
    EXPECT_EQ(Form->IEC103Master()->LLAddress(), 254);
    EXPECT_EQ(NextFrame(), HexBytes("10 40 FE 3E 16")) << "first a reset of the remote link";
}

TEST_F(ActionsIEC103, ReadWriteAndGIPassThePanelValues) {
    Start();
    SetSpin("IEC103ReadFunSE", 160);
    SetSpin("IEC103ReadIndexSE", 144);
    Press("IEC103ReadBB");
    // A read is the interrogation that it starts, scan number 0, the first FCB after the reset.
    EXPECT_EQ(NextFrame(), HexBytes("68 09 09 68 73 01 07 81 09 01 FF 00 00 05 16"));
    Answer("10 00 01 01 16");
    EXPECT_FALSE(Enabled("IEC103WriteBB"));
    Form->PollTimerTimer();
    EXPECT_EQ(NextFrame(), HexBytes("10 5B 01 5C 16"));
    Answer("68 09 09 68 08 01 08 81 0A 01 FF 00 00 9C 16"); // the termination
    ASSERT_TRUE(WaitUntil([&] { return !Form->IEC103Master()->GIPending(); }));
    Form->IEC103Master()->m_bReadPending = false; // point 144 would need 99 more ASDUs

    SetSpin("IEC103WriteFunSE", 0);
    SetSpin("IEC103WriteIndexSE", 255);
    SetCombo("IEC103WriteDataCB", 1); // ON (2)
    Press("IEC103WriteBB");
    EXPECT_EQ(NextFrame(), HexBytes("68 0A 0A 68 73 01 14 81 14 01 00 FF 02 00 1F 16"));
    Answer("10 00 01 01 16");
    Form->PollTimerTimer();
    EXPECT_EQ(NextFrame(), HexBytes("10 5B 01 5C 16"));
    Answer("68 0E 0E 68 08 01 01 81 14 01 00 FF 02 10 27 05 0A 00 E7 16"); // positive, RII 0
    ASSERT_TRUE(WaitUntil([&] { return !Form->IEC103Master()->WritePending(); }));

    Press("IEC103GIBB");
    EXPECT_EQ(NextFrame(), HexBytes("68 09 09 68 73 01 07 81 09 01 FF 00 01 06 16"));
}

TEST_F(ActionsIEC103, AnOutstandingInterrogationHoldsReadWriteAndGI) {
    Connect(protoIEC103);
    for (bool TIEC103Master::*Flag :
         {&TIEC103Master::m_bReadPending, &TIEC103Master::m_bWritePending,
          &TIEC103Master::m_bGIPending}) {
        Form->IEC103Master()->*Flag = true;
        for (const char* B : {"IEC103ReadBB", "IEC103WriteBB", "IEC103GIBB"}) {
            EXPECT_FALSE(Enabled(B)) << B;
        }
        Form->IEC103Master()->*Flag = false;
    }
    Form->IEC103Master()->m_bPollPending = true;
    EXPECT_TRUE(Enabled("IEC103GIBB"));
}

TEST_F(ActionsIEC103, TheSlaveAddressChangeReachesTheMaster) {
    Start();
    SetSpin("IEC103LLSlaveAddressSE", 17);
    EXPECT_EQ(Form->IEC103Master()->LLAddress(), 17);
    EXPECT_EQ(NextFrame(), HexBytes("10 40 11 51 16")) << "the link is reset at the new address";
}

struct TSummerCase {
    bool PCTime;
    bool Daylight;
    const char* Frame;
};

class IEC103SummerTime : public ActionsIEC103, public ::testing::WithParamInterface<TSummerCase> {};

// The summer-time flag (SU, bit 7 of the hour): only for the PC clock, and only while daylight
// saving time is in force.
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
    EXPECT_EQ(NextFrame(), HexBytes(C.Frame));
}

// The PC clock of the tests stands at Tuesday 5 March 2024, 10:20:30.400.
INSTANTIATE_TEST_SUITE_P(
    Cases, IEC103SummerTime,
    ::testing::Values(
        TSummerCase{true, true, "68 0F 0F 68 73 01 06 81 08 01 FF 00 C0 76 14 8A 45 03 18 37 16"},
        TSummerCase{true, false, "68 0F 0F 68 73 01 06 81 08 01 FF 00 C0 76 14 0A 45 03 18 B7 16"},
        TSummerCase{false, true,
                    "68 0F 0F 68 73 01 06 81 08 01 FF 00 00 00 00 0C C1 07 17 EE 16"}));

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
    EXPECT_EQ(NextFrame(), HexBytes("10 7B 01 7C 16")) << "class 2, the first FCB after a reset";
}

} // namespace
