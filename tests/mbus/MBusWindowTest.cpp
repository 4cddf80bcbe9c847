// The M-Bus panel of the real main window, end to end: choose M-Bus, an addressing mode and the
// pseudo-terminal, Go, and use the panel's buttons against the meter simulator: the selection
// read, the application reset, and the poll and read timers that fill the event list. The
// line's parity cannot be set on a pseudo-terminal; the rest runs as on a real line.
#include "app/Main.h"
#include "protocols/mbus/MBusMaster.h"
#include "protocols/mbus/MBusSession.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct WindowCase {
    const char* Name;
    int Mode; // MBusAddressCB: Primary, Set Primary, Secondary, Set Secondary
    int Address;
    QString SecAddress; // typed into MBusSecAddressEdit
    QStringList MeterArgs;
    const char* Initialised; // what the meter reports once the initialisation has reached it
};

void PrintTo(const WindowCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// The window with M-Bus chosen over a pseudo-terminal whose other end the meter simulator holds.
class MBusWindowBase : public TAppTest {
protected:
    void Start(int AMode, int AAddress, const QStringList& AMeterArgs,
               const QString& ASecAddress = QString()) {
        MakeForm();
        SelectProtocol(protoMBus);
        m_Sim =
            std::make_unique<TSimOnLink>(QStringLiteral("mbus_meter.py"), connSerial, AMeterArgs);
        ASSERT_TRUE(m_Sim->PtyOk());
        ASSERT_TRUE(m_Sim->Ok());
        Find<QComboBox>("PortCB")->setEditText(m_Sim->MasterPort());
        // 1200 baud: a timeout of 275 + 50 ms, room for a busy test machine.
        Find<QComboBox>("SpeedCB")->setCurrentText(QStringLiteral("1200"));
        // As a user's choice: the change handler sets the address field.
        auto* Mode = Find<QComboBox>("MBusAddressCB");
        Mode->setCurrentIndex(AMode);
        emit Mode->activated(AMode);
        if (AMode < 2) {
            Find<QSpinBox>("MBusAddressSE")->setValue(AAddress);
        } else {
            auto* Sec = Find<QLineEdit>("MBusSecAddressEdit");
            EXPECT_TRUE(Sec->isEnabled());
            Sec->setText(ASecAddress);
        }
    }
    void TearDown() override {
        if (Form && Form->Connected()) {
            Stop();
        }
    }
    QString Text(const char* AName) const { return Find<QLineEdit>(AName)->text(); }
    TMBusMaster* Master() const {
        auto* S = dynamic_cast<TMBusSession*>(Form->Session());
        return S != nullptr ? S->Master() : nullptr;
    }
    bool Idle() const { return Master() != nullptr && !Master()->AnyPending(); }

    std::unique_ptr<TSimOnLink> m_Sim;
};

class MBusWindow : public MBusWindowBase, public ::testing::WithParamInterface<WindowCase> {
protected:
    void SetUp() override {
        Start(GetParam().Mode, GetParam().Address, GetParam().MeterArgs, GetParam().SecAddress);
    }
};

TEST_P(MBusWindow, PanelButtonsAndTimersInTheAddressingMode) {
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();
    // Read at once, while the initialisation runs: function REQ_UD2, VIF type "Primary", VIF 13
    // hex (volume in litres). It waits for the mode's whole sequence (a selection read sent to
    // 253 before the meter is selected would go unanswered) and then goes.
    ASSERT_TRUE(Master()->m_bInitPending);
    Find<QComboBox>("MBusReadVIFTypeCB")->setCurrentIndex(0);
    Find<QSpinBox>("MBusReadVIFSE")->setValue(0x13);
    ASSERT_TRUE(Click("MBusReadBTN"));
    ASSERT_TRUE(m_Sim->WaitReported(QString::fromLatin1(GetParam().Initialised), 15000));
    EXPECT_EQ(Find<QSpinBox>("MBusAddressSE")->value(), GetParam().Address);
    EXPECT_TRUE(
        WaitUntil([&] { return Text("MBusReadValEdit") == "12565 Volume (1e-3 m^3)"; }, 15000))
        << Text("MBusReadValEdit").toStdString();
    EXPECT_EQ(StatusPanel(2), "OK");

    ASSERT_TRUE(WaitUntil([&] { return Click("MBusWriteBTN"); }, 15000));
    EXPECT_TRUE(WaitUntil([&] { return Text("MBusWriteStatusEdit") == "ACK"; }, 15000));
    EXPECT_TRUE(m_Sim->WaitReported(QStringLiteral("APPRESET")));

    // The poll timer's first tick polls REQ_UD2: header lines and the data line.
    auto* Events = Find<QListWidget>("MBusEvtsListBox");
    Form->PollTimerTimer();
    ASSERT_TRUE(WaitUntil([&] { return Events->count() == 4; }, 15000));
    EXPECT_TRUE(ListLines(Events)[0].contains(QStringLiteral("12565 Volume (1e-3 m^3)")));
    EXPECT_EQ(ListLines(Events)[3], "Version: 1");
    // The read timer reads the meter state (REQ_UD1): an event shows with its time stamp.
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("event 69 2014 9 29 13 7 5")));
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 15000));
    Form->ReadTimerTimer();
    ASSERT_TRUE(WaitUntil([&] { return Events->count() == 8; }, 15000));
    EXPECT_TRUE(ListLines(Events)[0].endsWith(": Event: 01E05 | Time stamp: 14:9:29   13:7:5"))
        << ListLines(Events)[0].toStdString();
    ASSERT_TRUE(Click("MBusEvtsBB"));
    EXPECT_EQ(Events->count(), 0);

    // The addresses were read at Go: locked while connected, those of the mode free after Stop.
    const bool Secondary = GetParam().Mode >= 2;
    for (const char* Name : {"MBusAddressCB", "MBusAddressSE", "MBusSecAddressEdit"}) {
        EXPECT_FALSE(Find<QWidget>(Name)->isEnabled()) << Name;
    }
    Stop();
    EXPECT_TRUE(Find<QWidget>("MBusAddressCB")->isEnabled());
    EXPECT_EQ(Find<QWidget>("MBusAddressSE")->isEnabled(), !Secondary);
    EXPECT_EQ(Find<QWidget>("MBusSecAddressEdit")->isEnabled(), Secondary);
    EXPECT_EQ(Find<QSpinBox>("MBusAddressSE")->value(), GetParam().Address);
}

INSTANTIATE_TEST_SUITE_P(
    Addressing, MBusWindow,
    ::testing::Values(WindowCase{"Primary", 0, 1, {}, {}, "RX 10 40 01 41 16"},
                      WindowCase{"SetPrimary", 1, 7, {}, {}, "ADDRESS 7"},
                      // The meter 12345678 is selected with the last four digits open.
                      WindowCase{"Secondary", 2, 253, QStringLiteral("1234FFFF"), {}, "SELECTED"},
                      // The meter takes the typed identification number, then is selected by it.
                      WindowCase{"SetSecondary",
                                 3,
                                 253,
                                 QStringLiteral("87654321"),
                                 {},
                                 "RX 68 0B 0B 68 73 FD 52 21 43 65 87 FF FF FF FF 0E 16"}),
    [](const auto& I) { return std::string(I.param.Name); });

// "Set Secondary" writes the typed address into whichever meter answers at 254: without a
// complete address of digits Go is refused with a message box naming the reason, the window is
// not connected, and nothing is sent. "Secondary" needs 8 characters as well (F for any digit).
TEST_F(MBusWindowBase, SecondaryModeWithoutACompleteAddressRefusesGo) {
    struct Case {
        int Mode;
        const char* Typed;
        const char* Reason;
    };
    for (const Case& C : {
             Case{3, "1234", "Set Secondary needs a secondary address of 8 digits"},
             Case{3, "1234FFFF", "Set Secondary needs a secondary address of 8 digits"},
             Case{2, "", "Secondary needs a secondary address of 8 digits (F for any digit)"},
             Case{2, "1234567",
                  "Secondary needs a secondary address of 8 digits (F for any digit)"},
         }) {
        SCOPED_TRACE(C.Typed);
        Start(C.Mode, 253, {}, QString::fromLatin1(C.Typed));
        EXPECT_FALSE(Go());
        ASSERT_EQ(Boxes.Boxes().size(), 1u);
        EXPECT_EQ(Boxes.Boxes()[0].Text, QString::fromLatin1(C.Reason));
        EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Error);
        EXPECT_EQ(StatusPanel(1), QStringLiteral("Not connected"));
        EXPECT_TRUE(Find<QAction>("GoAction")->isEnabled());
        EXPECT_FALSE(Find<QAction>("StopAction")->isEnabled());
        EXPECT_TRUE(Find<QWidget>("MBusSecAddressEdit")->isEnabled()) << "free to be corrected";
        RunEvents(500);
        EXPECT_TRUE(Log.Entries.empty()); // nothing sent, nothing received
        EXPECT_FALSE(m_Sim->WaitReported(QStringLiteral("RX "), 10));
        Boxes.Clear();
        m_Sim.reset();
        Form.reset();
    }
}

// Fault: bytes of a reply the meter broke off stayed in the master's buffer until the meter's
// next byte. They reach the traffic log once the line has been silent for the response timeout,
// or when the master sends again, and at Stop.
class MBusWindowFaults : public MBusWindowBase {
protected:
    // The logged received pieces that are the start of a long frame but not all of it.
    int CutLongFrames() const {
        int N = 0;
        for (const auto& E : Log.Entries) {
            const QByteArray& B = E.Bytes;
            N += E.Kind == fkSlaveResponse && B.size() >= 4 && uint8_t(B[0]) == 0x68 &&
                 B.size() < uint8_t(B[1]) + 6;
        }
        return N;
    }
};

TEST_F(MBusWindowFaults, BytesOfABrokenOffReplyReachTheLogAfterThePauseAndAtStop) {
    Start(0, 1, {});
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 15000));

    // Every answer is cut in half: the REQ_UD2 of the poll timer's first tick gets half a frame,
    // and so do its two repeats; then the master gives up.
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("fault cut")));
    Form->PollTimerTimer();
    ASSERT_TRUE(WaitUntil([&] { return CutLongFrames() >= 1; }, 15000));
    ASSERT_TRUE(WaitUntil([&] { return StatusPanel(2) == "No response"; }, 15000));
    EXPECT_EQ(CutLongFrames(), 3);

    // Stop while the bytes of a broken-off reply are held: they are logged before the link
    // closes.
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("fault none")));
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 15000));
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("once cut")));
    for (int i = 0; i < 10; ++i) {
        Form->PollTimerTimer(); // the tenth tick after the first polls again
    }
    ASSERT_TRUE(WaitUntil([&] { return Master()->Assembler().Held() > 0; }, 15000));
    const int Before = CutLongFrames();
    Stop();
    EXPECT_EQ(CutLongFrames(), Before + 1);
}

// Stop while a read is pending: its field ends with "Stopped" rather than keeping the value of the
// read before, and after the next Go nothing is pending: no field says "Pending", and Read and
// Reset are free once the initialisation is over.
TEST_F(MBusWindowFaults, ARequestPendingAtStopEndsWithATextAndTheNextGoStartsIdle) {
    Start(0, 1, {});
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 15000));
    Find<QComboBox>("MBusReadVIFTypeCB")->setCurrentIndex(0);
    Find<QSpinBox>("MBusReadVIFSE")->setValue(0x13);
    ASSERT_TRUE(Click("MBusReadBTN"));
    ASSERT_TRUE(WaitUntil([&] { return Text("MBusReadValEdit").contains("Volume"); }, 15000));
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 15000));
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("fault silence")));
    ASSERT_TRUE(Click("MBusReadBTN"));
    ASSERT_TRUE(Master()->m_bReadPending);
    Stop();
    EXPECT_EQ(Text("MBusReadValEdit"), QStringLiteral("Stopped"));

    ASSERT_TRUE(m_Sim->Command(QStringLiteral("fault none")));
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 15000));
    for (const char* B : {"MBusReadBTN", "MBusWriteBTN"}) {
        EXPECT_TRUE(WaitUntil([&] { return Find<QWidget>(B)->isEnabled(); })) << B;
    }
    for (const QLineEdit* E : Form->findChildren<QLineEdit*>()) {
        EXPECT_NE(E->text(), QStringLiteral("Pending")) << E->objectName().toStdString();
    }
}

// Fault: the response timeout ran from when a frame was queued for the paced sender. The window
// now tells the session when the frame is written, and the timeout runs from the frame's end on
// the line: at 300 baud the 17-byte selection takes some 624 ms, so a meter that answers 1450 ms
// after it is still within 624 + 1100 + 50 ms, where counting from the queue would have repeated
// the selection after 1150 ms.
TEST_F(MBusWindowFaults, AtThreeHundredBaudTheTimeoutRunsFromTheWrittenFramesEnd) {
    Start(2, 253, {"--id", "0"}, QStringLiteral("00000000"));
    Find<QComboBox>("SpeedCB")->setCurrentText(QStringLiteral("300"));
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("once late 1450")));
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();
    ASSERT_TRUE(m_Sim->WaitReported(QStringLiteral("SELECTED"), 15000));
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 15000));
    EXPECT_EQ(StatusPanel(2), "OK");
    int Selections = 0;
    for (const QString& L : m_Sim->Reported()) {
        Selections += L == QStringLiteral("RX 68 0B 0B 68 73 FD 52 00 00 00 00 FF FF FF FF BE 16");
    }
    EXPECT_EQ(Selections, 1);
}

} // namespace
