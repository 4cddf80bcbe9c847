// The IEC 60870-5-101 panel's actions, timers and address handlers as the window drives the real
// session and master against the controlled-station simulator over TCP: the ASDUs each action
// puts on the wire, the enable rules as the master's outstanding requests set them, and the
// addresses and sizes the master works with.
#include "AppTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

namespace {

const char* const LinkFields[] = {"IEC101LLSlaveAddressSE", "IEC101ALSlaveAddressSE",
                                  "IEC101LLsizeSE", "IEC101ALsizeSE", "IEC101IOAsizeSE"};
const char* const Buttons[] = {"IEC101ReadBTN", "IEC101WriteBTN", "ICE101GIBTN", "CIBTN"};

class ActionsIEC101 : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    // The station answers only what the master fetches with its class polls: the poll timer
    // runs, the time-sync timer is held.
    void Start(const QStringList& AStationArgs = {}) {
        ASSERT_NO_FATAL_FAILURE(
            StartSim(QStringLiteral("iec101_station.py"), connTCP, AStationArgs));
        ASSERT_NO_FATAL_FAILURE(ConnectSim(protoIEC101, false));
        Find<QTimer>("TimeSyncTimer")->stop();
    }
    QString Text(const char* AEdit) const { return Find<QLineEdit>(AEdit)->text(); }
    // A general interrogation from the panel, to its end.
    void Interrogate() {
        Press("ICE101GIBTN");
        ASSERT_TRUE(
            WaitUntil([&] { return Text("GICIstatusE") == QStringLiteral("GI is done"); }, 15000))
            << Text("GICIstatusE").toStdString() << "\n"
            << SimLog();
    }
    bool Idle() {
        return WaitUntil(
            [&] {
                for (const char* B : Buttons) {
                    if (!Enabled(B)) {
                        return false;
                    }
                }
                return true;
            },
            10000);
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

TEST_F(ActionsIEC101, GoTakesTheAddressesAndSizesAndLocksThemUntilStop) {
    SelectProtocol(protoIEC101);
    SetSpin("IEC101LLSlaveAddressSE", 1000);
    SetSpin("IEC101ALSlaveAddressSE", 7);
    SetSpin("IEC101LLsizeSE", 2);
    SetSpin("IEC101ALsizeSE", 1);
    SetSpin("IEC101IOAsizeSE", 3);
    ASSERT_NO_FATAL_FAILURE(Start(
        {"--addr", "1000", "--ca", "7", "--ll-size", "2", "--ca-size", "1", "--ioa-size", "3"}));
    for (const char* F : LinkFields) {
        EXPECT_FALSE(Find<QWidget>(F)->isEnabled()) << F;
    }
    // The station understands the interrogation only in the sizes it was given.
    ASSERT_NO_FATAL_FAILURE(Interrogate());
    EXPECT_FALSE(Sim().TakeLine(QStringLiteral("RXASDU typ=100 vsq=1 cot=6 ca=7 ")).isEmpty());
    Stop();
    for (const char* F : LinkFields) {
        EXPECT_TRUE(Find<QWidget>(F)->isEnabled()) << F;
    }
}

TEST_F(ActionsIEC101, ReadWriteAndBothInterrogationsSendThePanelValues) {
    ASSERT_NO_FATAL_FAILURE(Start());
    SetSpin("IEC101IndexToReadSE", 65535);
    Press("IEC101ReadBTN");
    ASSERT_TRUE(Idle());
    SetSpin("IEC101IndexToWriteSE", 34817);
    SetCombo("IEC101CmdSBODCB", 1); // Direct
    SetCombo("IEC101CmdSDCB", 0);   // Single
    SetCombo("IEC101CmdValCB", 1);  // ON
    Press("IEC101WriteBTN");
    ASSERT_TRUE(Idle());
    Press("ICE101GIBTN");
    ASSERT_TRUE(Idle());
    Press("CIBTN");
    ASSERT_TRUE(Idle());
    // Read (102), single command executed at once with SCS ON (45), interrogation (100, QOI 20),
    // counter interrogation (101, QCC: general request with freeze without reset).
    QStringList Asdus;
    for (const QString& L : SimLines(QStringLiteral("RXASDU "))) {
        Asdus << L.section(QLatin1Char(' '), 1, 1) + QLatin1Char(' ') +
                     L.section(QLatin1Char(' '), 5, 6);
    }
    EXPECT_EQ(Asdus, QStringList({"typ=102 ioa=65535 elem=", "typ=45 ioa=34817 elem=01",
                                  "typ=100 ioa=0 elem=14", "typ=101 ioa=0 elem=45"}));
}

TEST_F(ActionsIEC101, AnyOutstandingRequestHoldsAllFourButtons) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Idle());
    for (const char* Pressed : Buttons) {
        Press(Pressed);
        for (const char* B : Buttons) {
            EXPECT_FALSE(Enabled(B)) << B << " while " << Pressed << " is outstanding";
        }
        ASSERT_TRUE(Idle()) << Pressed;
    }
}

TEST_F(ActionsIEC101, APickerTimeGoesWithoutSummerTimeWhateverTheSeason) {
    Options.DaylightNow = [] { return true; };
    Form.reset();
    MakeForm();
    SetCheck("IEC101CyclicTSCB", false);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Idle());
    SetCheck("IEC101PCTimeCB", false);
    SetDate("IEC101DatePicker", "IEC101TimePicker", QDate(2023, 8, 15), QTime(6, 30, 0));
    Press("IEC101TsyncBB");
    EXPECT_EQ(Sim().TakeLine(QStringLiteral("CLOCK "), 10000),
              QStringLiteral("CLOCK 2023-08-15 06:30:00.000 su=0"));
    SetCheck("IEC101PCTimeCB", true);
    Press("IEC101TsyncBB");
    EXPECT_EQ(Sim().TakeLine(QStringLiteral("CLOCK "), 10000),
              QStringLiteral("CLOCK 2024-03-05 10:20:30.400 su=1"));
}

// Stop while a request is under way (the station has gone silent) ends it with a text, whichever
// button started it; the next Go starts with no field saying "Pending".
TEST_F(ActionsIEC101, StopEndsThePendingRequestAndTheNextGoShowsNonePending) {
    struct TCase {
        const char* Button;
        const char* Field;
        const char* Text;
    } Cases[] = {
        {"IEC101ReadBTN", "IEC101ReadValueE", "Stopped"},
        {"IEC101WriteBTN", "IEC101WriteStatusE", "Stopped"},
        {"ICE101GIBTN", "GICIstatusE", "GI - Stopped"},
        {"CIBTN", "GICIstatusE", "CI - Stopped"},
    };
    const char* const Fields[] = {"IEC101ReadValueE", "IEC101WriteStatusE", "GICIstatusE"};
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const TCase& C : Cases) {
        ASSERT_TRUE(Idle()) << C.Button;
        ASSERT_TRUE(Sim().Command("fault silence"));
        Press(C.Button);
        ASSERT_FALSE(Enabled(C.Button)) << C.Button;
        Stop();
        EXPECT_EQ(Text(C.Field), QString::fromLatin1(C.Text)) << C.Button;
        ASSERT_TRUE(Sim().Command("fault none"));
        ASSERT_NO_FATAL_FAILURE(ConnectSim(protoIEC101, false));
        for (const char* F : Fields) {
            EXPECT_FALSE(Text(F).contains(QStringLiteral("Pending"))) << C.Button << " " << F;
        }
    }
    EXPECT_TRUE(Idle());
}

} // namespace
