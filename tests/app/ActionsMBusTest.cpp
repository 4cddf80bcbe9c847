// The M-Bus panel's actions and timers as the window drives the real session and master against
// the meter simulator on a pseudo-terminal pair: the frames each one puts on the line, the enable
// rules as the master's outstanding requests set them, and the read timer's switch.
#include "AppTestSupport.h"

#include "protocols/mbus/MBusMaster.h"
#include "protocols/mbus/MBusSession.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

namespace {

class ActionsMBus : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    // Go to the meter simulator, and wait until the master has initialised the meter.
    void Start() {
        ASSERT_NO_FATAL_FAILURE(StartSim(QStringLiteral("mbus_meter.py"), connSerial));
        SelectProtocol(protoMBus);
        // 1200 baud: a timeout of 275 ms, and room for a busy test machine.
        Find<QComboBox>("SpeedCB")->setCurrentText(QStringLiteral("1200"));
        ASSERT_NO_FATAL_FAILURE(ConnectSim(protoMBus));
        ASSERT_TRUE(WaitIdle());
    }
    bool WaitIdle() {
        return WaitUntil(
            [&] {
                auto* S = dynamic_cast<TMBusSession*>(Form->Session());
                return S != nullptr && !S->Master()->AnyPending();
            },
            15000);
    }
    // The frames the meter received after the initialisation, as hex.
    QStringList Received(int AMs = 250) {
        QStringList L;
        for (const QString& Line : SimLines(QStringLiteral("RX "), AMs)) {
            L << Line.mid(3);
        }
        return L.mid(1);
    }
};

struct TVifCase {
    int Func;
    int VifType;
    int Vif;
    int Vife;
    const char* Selection; // the data of the SND_UD that selects the record
};

void PrintTo(const TVifCase& C, std::ostream* AOut) {
    *AOut << C.Selection;
}

class MBusRead : public ActionsMBus, public ::testing::WithParamInterface<TVifCase> {};

// The record selection (EN 13757-3 clause 6.3): DIF with data field 8 and the function field,
// then the VIF, and its VIFE when the VIF carries the extension bit.
TEST_P(MBusRead, SelectsTheRecordAsTheFunctionAndTheVIFTypeFormIt) {
    const TVifCase& C = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    SetCombo("MBusReadFuncCB", C.Func);
    SetCombo("MBusReadVIFTypeCB", C.VifType);
    if (C.VifType <= 1) {
        SetSpin("MBusReadVIFSE", C.Vif);
    }
    SetSpin("MBusReadVIFESE", C.Vife);
    Press("MBusReadBTN");
    EXPECT_EQ(Sim().TakeLine(QStringLiteral("RECORDSEL ")),
              QStringLiteral("RECORDSEL ") + QString::fromLatin1(C.Selection));
}

INSTANTIATE_TEST_SUITE_P(Types, MBusRead,
                         ::testing::Values(TVifCase{1, 0, 0x13, 0, "18 13"},
                                           TVifCase{0, 1, 0x13, 5, "08 93 05"},
                                           TVifCase{1, 2, 0, 7, "18 FB 07"},
                                           TVifCase{1, 3, 0, 0, "18 FD 00"},
                                           TVifCase{1, 4, 0, 1, "18 FF 01"}));

TEST_F(ActionsMBus, ReadAndResetEachHoldBothButTheTimersPollsDoNot) {
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const char* Pressed : {"MBusReadBTN", "MBusWriteBTN"}) {
        Press(Pressed);
        EXPECT_FALSE(Enabled("MBusReadBTN")) << Pressed;
        EXPECT_FALSE(Enabled("MBusWriteBTN")) << Pressed;
        ASSERT_TRUE(WaitIdle()) << Pressed;
        EXPECT_TRUE(Enabled("MBusReadBTN"));
    }
    // The data poll (REQ_UD2) and the meter-state read (REQ_UD1) of the timers hold neither.
    Form->PollTimerTimer();
    EXPECT_TRUE(Enabled("MBusReadBTN"));
    EXPECT_TRUE(Enabled("MBusWriteBTN"));
    ASSERT_TRUE(WaitIdle());
    Form->ReadTimerTimer();
    EXPECT_TRUE(Enabled("MBusReadBTN"));
    EXPECT_TRUE(Enabled("MBusWriteBTN"));
}

// Fault: Read or Reset clicked while the initialisation or a timer's poll was under way did
// nothing: no frame, no text, the button still enabled. The click is taken (both buttons go off
// until it ends) and its request goes once the exchange before it has ended, with the next
// frame count bit.
TEST_F(ActionsMBus, AClickWhileTheInitialisationOrAPollIsUnderWayGoesAfterIt) {
    ASSERT_NO_FATAL_FAILURE(StartSim(QStringLiteral("mbus_meter.py"), connSerial));
    SelectProtocol(protoMBus);
    Find<QComboBox>("SpeedCB")->setCurrentText(QStringLiteral("1200"));
    ASSERT_NO_FATAL_FAILURE(ConnectSim(protoMBus));
    TMBusMaster* M = dynamic_cast<TMBusSession*>(Form->Session())->Master();
    auto* ReadVal = Find<QLineEdit>("MBusReadValEdit");
    auto* WriteStatus = Find<QLineEdit>("MBusWriteStatusEdit");
    auto* Events = Find<QListWidget>("MBusEvtsListBox");

    ASSERT_TRUE(M->m_bInitPending);
    SetCombo("MBusReadVIFTypeCB", 0);
    SetSpin("MBusReadVIFSE", 0x13);
    Press("MBusReadBTN");
    EXPECT_FALSE(Enabled("MBusReadBTN"));
    EXPECT_FALSE(Enabled("MBusWriteBTN"));
    EXPECT_TRUE(WaitUntil([&] { return ReadVal->text().startsWith("12565 Volume"); }, 15000))
        << ReadVal->text().toStdString();
    ASSERT_TRUE(WaitIdle());

    Form->PollTimerTimer();
    ASSERT_TRUE(M->m_bPollPending);
    Press("MBusWriteBTN");
    EXPECT_FALSE(Enabled("MBusReadBTN"));
    EXPECT_FALSE(Enabled("MBusWriteBTN"));
    EXPECT_TRUE(WaitUntil([&] { return WriteStatus->text() == QStringLiteral("ACK"); }, 15000));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Events->count(), 4) << "the poll's answer is shown";
    EXPECT_TRUE(Enabled("MBusReadBTN"));

    QStringList Rx;
    for (const QString& L : SimLines(QStringLiteral("RX "))) {
        Rx << L.mid(3);
    }
    EXPECT_EQ(Rx, QStringList({"10 40 01 41 16", "68 05 05 68 73 01 51 18 13 F0 16",
                               "10 5B 01 5C 16", "10 7B 01 7C 16", "68 03 03 68 53 01 50 A4 16"}));
}

TEST_F(ActionsMBus, ThePollTimerAsksForDataAndTheReadTimerForTheMeterState) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Form->PollTimerTimer();
    ASSERT_TRUE(WaitIdle());
    Form->ReadTimerTimer();
    ASSERT_TRUE(WaitIdle());
    // REQ_UD2 (5B/7B) and REQ_UD1 (5A/7A) to address 1, each with the next frame count bit.
    const QStringList R = Received();
    ASSERT_EQ(R.size(), 2) << R.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(R[0].startsWith(QStringLiteral("10 5B 01")) ||
                R[0].startsWith(QStringLiteral("10 7B 01")))
        << R[0].toStdString();
    EXPECT_TRUE(R[1].startsWith(QStringLiteral("10 5A 01")) ||
                R[1].startsWith(QStringLiteral("10 7A 01")))
        << R[1].toStdString();
}

TEST_F(ActionsMBus, PollForDataSwitchesTheReadTimerAtOnceWhileConnected) {
    SelectProtocol(protoMBus);
    SetCheck("MBusPollEvents", false);
    EXPECT_FALSE(Find<QTimer>("ReadTimer")->isActive());
    // Over TCP, by code only: the timers do not care about the link.
    SelectConnType(connTCP);
    SetIPPort(Peer.Port());
    ASSERT_TRUE(Go());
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
