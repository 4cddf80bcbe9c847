// The IEC 60870-5-103 panel's actions, timers and address handler as the window drives the real
// session and master against the relay simulator over TCP: the ASDUs each action puts on the
// wire, the enable rules as the master's outstanding requests set them, and the summer-time flag
// of a time sync.
#include "AppTestSupport.h"

#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

namespace {

class ActionsIEC103 : public TActionsTest {
protected:
    void SetUp() override {
        MakeForm();
        ASSERT_NO_FATAL_FAILURE(StartSim(QStringLiteral("iec103_relay.py")));
        ASSERT_TRUE(Sim().Command(QStringLiteral("nocyclic")));
    }
    // The relay's answers come with the master's class polls: the poll timer runs, the
    // time-sync timer is held.
    void Start() {
        ASSERT_NO_FATAL_FAILURE(ConnectSim(protoIEC103, false));
        Find<QTimer>("TimeSyncTimer")->stop();
    }
    QString Text(const char* AEdit) const { return Find<QLineEdit>(AEdit)->text(); }
    bool WaitText(const char* AEdit, const QString& AWant, int AMs = 8000) {
        return WaitUntil([&] { return Text(AEdit) == AWant; }, AMs);
    }
};

const char* const Buttons[] = {"IEC103ReadBB", "IEC103WriteBB", "IEC103GIBB"};

TEST_F(ActionsIEC103, ReadWriteAndGIGoToTheLinkAddressWithThePanelValues) {
    SetSpin("IEC103LLSlaveAddressSE", 254);
    ASSERT_TRUE(Sim().Command(QStringLiteral("addr 254")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("cmdpoint 0 255")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("point 160 16 2")));
    Start();
    Press("IEC103GIBB");
    ASSERT_TRUE(WaitText("IEC103GIStatusE", QStringLiteral("Done")));
    EXPECT_FALSE(
        Sim().TakeLine(QStringLiteral("RXASDU typ=7 vsq=81 cot=9 caa=254 fun=255")).isEmpty());

    SetSpin("IEC103ReadFunSE", 160);
    SetSpin("IEC103ReadIndexSE", 16);
    Press("IEC103ReadBB");
    ASSERT_TRUE(WaitText("IEC103ReadStatusE", QStringLiteral("Done")));
    EXPECT_EQ(Text("IEC103ReadValueE"), QStringLiteral("2"));
    // The interrogation that the read started ends with its termination.
    ASSERT_TRUE(WaitUntil([&] { return Enabled("IEC103WriteBB"); }, 8000));

    SetSpin("IEC103WriteFunSE", 0);
    SetSpin("IEC103WriteIndexSE", 255);
    SetCombo("IEC103WriteDataCB", 1); // ON (2)
    Press("IEC103WriteBB");
    ASSERT_TRUE(WaitText("IEC103WriteStatusE", QStringLiteral("Positive ACK")));
    EXPECT_FALSE(Sim().TakeLine(QStringLiteral("CMD fun=0 inf=255 dco=2 ")).isEmpty());
}

TEST_F(ActionsIEC103, AnOutstandingReadWriteOrGIHoldsAllThreeButAPollDoesNot) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("cmdpoint 128 16")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("point 160 16 2")));
    SetSpin("IEC103ReadFunSE", 160);
    SetSpin("IEC103ReadIndexSE", 16);
    SetSpin("IEC103WriteFunSE", 128);
    SetSpin("IEC103WriteIndexSE", 16);
    Start();
    for (const char* Pressed : Buttons) {
        Press(Pressed);
        for (const char* B : Buttons) {
            EXPECT_FALSE(Enabled(B)) << B << " while " << Pressed << " is outstanding";
        }
        ASSERT_TRUE(WaitUntil([&] { return Enabled(Pressed); }, 15000)) << Pressed;
    }
    ASSERT_TRUE(Sim().Command(QStringLiteral("silent on")));
    Form->PollTimerTimer();
    for (const char* B : Buttons) {
        EXPECT_TRUE(Enabled(B)) << B << " while a poll is outstanding";
    }
}

TEST_F(ActionsIEC103, ANewSlaveAddressReachesTheMasterAtOnce) {
    Start();
    Press("IEC103GIBB");
    ASSERT_TRUE(WaitText("IEC103GIStatusE", QStringLiteral("Done")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("addr 17")));
    SetSpin("IEC103LLSlaveAddressSE", 17);
    EXPECT_FALSE(Sim().TakeLine(QStringLiteral("RXLINK fc=0 fcb=0 fcv=0 addr=17")).isEmpty());
}

// Stop ends every pending field with a text, and so does an address change; after the next Go no
// field says "Pending" and the buttons are free.
TEST_F(ActionsIEC103, NoFieldStaysPendingAfterStopOrAnAddressChange) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("point 160 16 2")));
    SetSpin("IEC103ReadFunSE", 160);
    SetSpin("IEC103ReadIndexSE", 16);
    const char* const Fields[] = {"IEC103ReadStatusE", "IEC103GIStatusE", "IEC103WriteStatusE"};
    auto Pending = [&] {
        QStringList Out;
        for (const char* F : Fields) {
            if (Text(F) == QStringLiteral("Pending")) {
                Out << QLatin1String(F);
            }
        }
        return Out.join(QLatin1Char(' ')).toStdString();
    };
    Start();
    Press("IEC103ReadBB");
    ASSERT_EQ(Text("IEC103ReadStatusE"), QStringLiteral("Pending"));
    Stop();
    EXPECT_EQ(Text("IEC103ReadStatusE"), QStringLiteral("Stopped"));
    EXPECT_EQ(Text("IEC103GIStatusE"), QStringLiteral("Stopped"));
    Start();
    EXPECT_EQ(Pending(), "");
    for (const char* B : Buttons) {
        EXPECT_TRUE(Enabled(B)) << B;
    }

    SetSpin("IEC103WriteFunSE", 128);
    SetSpin("IEC103WriteIndexSE", 16);
    Press("IEC103WriteBB");
    SetSpin("IEC103LLSlaveAddressSE", 17);
    EXPECT_EQ(Text("IEC103WriteStatusE"), QStringLiteral("Address changed"));
    EXPECT_EQ(Pending(), "");
    for (const char* B : Buttons) {
        EXPECT_TRUE(Enabled(B)) << B;
    }
}

// A link the relay's side closes in the middle of an interrogation ends it with a text.
TEST_F(ActionsIEC103, ALinkClosedByThePeerEndsThePendingInterrogation) {
    Connect(protoIEC103); // a TCP peer that answers nothing
    Press("IEC103GIBB");
    ASSERT_EQ(Text("IEC103GIStatusE"), QStringLiteral("Pending"));
    Peer.Client()->disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return !Form->Connected(); }));
    EXPECT_EQ(Boxes.Texts(), QStringList({"TCP server closed the connection"}));
    EXPECT_EQ(Text("IEC103GIStatusE"), QStringLiteral("Stopped"));
}

struct TSummerCase {
    bool PCTime;
    bool Daylight;
    const char* Time; // as the relay reports it
};

void PrintTo(const TSummerCase& C, std::ostream* AOut) {
    *AOut << C.Time;
}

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
    EXPECT_FALSE(Sim().TakeLine(QString::fromLatin1(C.Time), 8000).isEmpty()) << C.Time;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IEC103SummerTime,
    ::testing::Values(
        TSummerCase{true, true, "TIME ms=30400 min=20 hour=10 day=5 dow=2 month=3 year=24 su=1"},
        TSummerCase{true, false, "TIME ms=30400 min=20 hour=10 day=5 dow=2 month=3 year=24 su=0"},
        TSummerCase{false, true, "TIME ms=0 min=0 hour=12 day=1 dow=6 month=7 year=23 su=0"}));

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

TEST_F(ActionsIEC103, ThePollTimerAsksForClassData) {
    Start();
    Form->PollTimerTimer();
    // After the link's reset, a class request (function 10 or 11).
    EXPECT_FALSE(Sim().TakeLine(QStringLiteral("RXLINK fc=0 ")).isEmpty());
    EXPECT_TRUE(WaitUntil([&] {
        return !SimLines(QStringLiteral("RXLINK fc=10 "), 0).isEmpty() ||
               !SimLines(QStringLiteral("RXLINK fc=11 "), 0).isEmpty();
    }));
}

} // namespace
