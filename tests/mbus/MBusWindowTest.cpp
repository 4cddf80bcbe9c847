// The M-Bus panel of the real main window, end to end: choose M-Bus, an addressing mode and the
// pseudo-terminal, Go, and use the panel's buttons against the meter simulator: the selection
// read, the application reset, and the poll and read timers that fill the event list. The
// line's parity cannot be set on a pseudo-terminal; the rest runs as on a real line.
#include "app/Main.h"
#include "protocols/mbus/MBusMaster.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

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
    QStringList MeterArgs;
    const char* Initialised; // what the meter reports once the initialisation has reached it
};

void PrintTo(const WindowCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MBusWindow : public TAppTest, public ::testing::WithParamInterface<WindowCase> {
protected:
    void SetUp() override {
        MakeForm();
        SelectProtocol(protoMBus);
        ASSERT_TRUE(m_Pty.Ok());
        m_Sim = std::make_unique<TSimProcess>(QStringLiteral("mbus_meter.py"),
                                              QStringList{"--device", m_Pty.B()} +
                                                  GetParam().MeterArgs);
        ASSERT_TRUE(m_Sim->Ok());
        Find<QComboBox>("PortCB")->setEditText(m_Pty.A());
        // 1200 baud: a timeout of 275 + 50 ms, room for a busy test machine.
        Find<QComboBox>("SpeedCB")->setCurrentText(QStringLiteral("1200"));
        // As a user's choice: the change handler sets the address field.
        auto* Mode = Find<QComboBox>("MBusAddressCB");
        Mode->setCurrentIndex(GetParam().Mode);
        emit Mode->activated(GetParam().Mode);
        if (GetParam().Mode < 2) {
            Find<QSpinBox>("MBusAddressSE")->setValue(GetParam().Address);
        }
    }
    void TearDown() override {
        if (Form && Form->Connected()) {
            Stop();
        }
    }
    QString Text(const char* AName) const { return Find<QLineEdit>(AName)->text(); }

    TPtyPair m_Pty;
    std::unique_ptr<TSimProcess> m_Sim;
};

TEST_P(MBusWindow, PanelButtonsAndTimersInTheAddressingMode) {
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();
    ASSERT_TRUE(m_Sim->WaitReported(QString::fromLatin1(GetParam().Initialised), 15000));
    ASSERT_TRUE(WaitUntil([&] { return !Form->MBusMaster()->AnyPending(); }, 15000));
    EXPECT_EQ(Find<QSpinBox>("MBusAddressSE")->value(), GetParam().Address);

    // The initialisation is over: the read would be refused while it runs.
    // Read: function REQ_UD2, VIF type "Primary", VIF 13 hex (volume in litres).
    Find<QComboBox>("MBusReadVIFTypeCB")->setCurrentIndex(0);
    Find<QSpinBox>("MBusReadVIFSE")->setValue(0x13);
    ASSERT_TRUE(WaitUntil([&] { return Click("MBusReadBTN"); }, 15000));
    EXPECT_TRUE(WaitUntil([&] { return Text("MBusReadValEdit") == "12565 Volume (mm^3)"; }, 15000))
        << Text("MBusReadValEdit").toStdString();
    EXPECT_EQ(StatusPanel(2), "OK");

    ASSERT_TRUE(WaitUntil([&] { return Click("MBusWriteBTN"); }, 15000));
    EXPECT_TRUE(WaitUntil([&] { return Text("MBusWriteStatusEdit") == "ACK"; }, 15000));
    EXPECT_TRUE(m_Sim->WaitReported(QStringLiteral("APPRESET")));

    // The poll timer's first tick polls REQ_UD2: header lines and the data line.
    auto* Events = Find<QListWidget>("MBusEvtsListBox");
    Form->PollTimerTimer();
    ASSERT_TRUE(WaitUntil([&] { return Events->count() == 4; }, 15000));
    EXPECT_TRUE(ListLines(Events)[0].contains(QStringLiteral("12565 Volume (mm^3)")));
    EXPECT_EQ(ListLines(Events)[3], "Version: 1");
    // The read timer reads the meter state (REQ_UD1): an event shows with its time stamp.
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("event 69 2014 9 29 13 7 5")));
    ASSERT_TRUE(WaitUntil([&] { return !Form->MBusMaster()->AnyPending(); }, 15000));
    Form->ReadTimerTimer();
    ASSERT_TRUE(WaitUntil([&] { return Events->count() == 8; }, 15000));
    EXPECT_TRUE(ListLines(Events)[0].endsWith(": Event: 01E05 | Time stamp: 14:9:29   13:7:5"))
        << ListLines(Events)[0].toStdString();
    ASSERT_TRUE(Click("MBusEvtsBB"));
    EXPECT_EQ(Events->count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Addressing, MBusWindow,
                         ::testing::Values(WindowCase{"Primary", 0, 1, {}, "RX 10 40 01 41 16"},
                                           WindowCase{"SetPrimary", 1, 7, {}, "ADDRESS 7"},
                                           // The window selects the identification number 0.
                                           WindowCase{
                                               "Secondary", 2, 253, {"--id", "0"}, "SELECTED"},
                                           WindowCase{"SetSecondary", 3, 253, {}, "SELECTED"}),
                         [](const auto& I) { return std::string(I.param.Name); });

} // namespace
