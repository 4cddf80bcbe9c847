// The Modbus panel of the real main window, end to end: choose ModBus and a link, Go, and use
// the panel's buttons against the slave simulator over a pseudo-terminal pair, TCP and UDP:
// read, write, the clock, event polling by the poll timer, cyclic read by the read timer, and
// the local-echo filter on the serial line.
#include "app/Main.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

class MBWindow : public TAppTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        MakeForm();
        SelectProtocol(protoMB);
        m_Sim = std::make_unique<TSimOnLink>(QStringLiteral("modbus_slave.py"), GetParam());
        ASSERT_TRUE(m_Sim->PtyOk());
        ASSERT_TRUE(m_Sim->Ok());
        ASSERT_TRUE(m_Sim->Command(QStringLiteral("set hr 2006 42")));
        SelectSimLink(*m_Sim);
        if (GetParam() == connSerial) {
            // A pseudo-terminal is as fast at any rate; the slow rate's long pause limit keeps
            // a frame whole on a busy test machine.
            Find<QComboBox>("SpeedCB")->setCurrentText(QStringLiteral("1200"));
        }
    }
    void TearDown() override {
        if (Form && Form->Connected()) {
            Stop();
        }
    }

    TSimProcess& Sim() { return *m_Sim; }
    QStringList ReadLines() const { return ListLines(Find<QListWidget>("MBReadValLB")); }
    bool WaitReadLines(const QStringList& AWant, int AMs = 6000) {
        return WaitUntil([&] { return ReadLines() == AWant; }, AMs);
    }

    std::unique_ptr<TSimOnLink> m_Sim;
};

TEST_P(MBWindow, ReadWriteAndClockFromThePanel) {
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();

    Find<QSpinBox>("MBReadIdxSE")->setValue(2007);
    ASSERT_TRUE(Click("MBReadBB"));
    EXPECT_TRUE(WaitReadLines({"42 (42)"}));
    EXPECT_EQ(StatusPanel(2), "OK");

    Find<QComboBox>("MBWriteTypeCB")->setCurrentIndex(1); // HR
    Find<QSpinBox>("MBWriteIdxSE")->setValue(2007);
    Find<QSpinBox>("MBWriteDataSE")->setValue(65535);
    ASSERT_TRUE(Click("MBWriteBB"));
    EXPECT_TRUE(WaitUntil([&] { return Find<QLineEdit>("MBWriteStatusE")->text() == "OK"; }));
    ASSERT_TRUE(Click("MBReadBB"));
    EXPECT_TRUE(WaitReadLines({"65535 (-1)"}));

    // "Timesync" is enabled once cyclic time sync is off; the window's clock says 2024-03-05
    // 10:20:30.400.
    EXPECT_FALSE(Click("MBTsyncBB"));
    Find<QCheckBox>("MBCyclicTSCB")->setChecked(false);
    ASSERT_TRUE(Click("MBTsyncBB"));
    EXPECT_TRUE(Sim().WaitReported(QStringLiteral("CLOCK 2024-03-05 10:20:30")));

    // Every frame both ways is in the traffic log; nothing was cut off.
    EXPECT_TRUE(WaitUntil([&] {
        int Sent = 0, Received = 0;
        for (const auto& E : Log.Entries) {
            Sent += E.Kind == fkMasterRequest;
            Received += E.Kind == fkSlaveResponse;
            EXPECT_NE(E.Kind, fkError);
        }
        return Sent == 4 && Received == 4;
    }));
}

TEST_P(MBWindow, PollTimerShowsTheDevicesEvents) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 42 2014 12 25 14 30 45 123")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 7 2015 1 2 3 4 5 6")));
    ASSERT_TRUE(Go());
    auto* Events = Find<QListWidget>("MBEvtsListBox");
    ASSERT_TRUE(WaitUntil([&] { return Events->count() == 2; }, 8000));
    EXPECT_EQ(Events->item(0)->text(), "Event code: 0007 Time: 2015-01-02 03:04:05.006");
    EXPECT_EQ(Events->item(1)->text(), "Event code: 0042 Time: 2014-12-25 14:30:45.123");
    ASSERT_TRUE(Click("MBEvtsBB"));
    EXPECT_EQ(Events->count(), 0);
}

TEST_P(MBWindow, ReadButtonWaitsForTheOutcome) {
    ASSERT_TRUE(Go());
    HoldTimers();
    ASSERT_TRUE(Sim().Command(QStringLiteral("once silence")));
    ASSERT_TRUE(Click("MBReadBB"));
    EXPECT_FALSE(Click("MBReadBB"));
    EXPECT_FALSE(Click("MBWriteBB"));
    EXPECT_TRUE(WaitReadLines({"No response"}));
    EXPECT_EQ(StatusPanel(2), "No response");
    EXPECT_TRUE(Click("MBReadBB"));
    EXPECT_TRUE(WaitReadLines({"42 (42)"}));
}

INSTANTIATE_TEST_SUITE_P(Links, MBWindow, ::testing::Values(connSerial, connTCP, connUDP),
                         LinkTestName);

using MBWindowTcp = MBWindow;

TEST_P(MBWindowTcp, CyclicReadFollowsTheDevice) {
    ASSERT_TRUE(Go());
    Find<QCheckBox>("MBCyclicRDCB")->setChecked(true);
    Find<QSpinBox>("MBRDCycleSE")->setValue(1);
    EXPECT_FALSE(Click("MBReadBB")); // the read timer reads instead
    EXPECT_TRUE(WaitReadLines({"42 (42)"}, 5000));
    ASSERT_TRUE(Sim().Command(QStringLiteral("set hr 2006 43")));
    EXPECT_TRUE(WaitReadLines({"43 (43)"}, 5000));

    // A silent device: the read that waits for it holds the ticks back until it has ended by
    // its timeout; then the cycle goes on, and shows the values once the device answers again.
    ASSERT_TRUE(Sim().Command(QStringLiteral("fault silence")));
    EXPECT_TRUE(WaitReadLines({"No response"}, 6000));
    ASSERT_TRUE(Sim().Command(QStringLiteral("fault none")));
    EXPECT_TRUE(WaitReadLines({"43 (43)"}, 6000));

    Find<QCheckBox>("MBCyclicRDCB")->setChecked(false);
    ASSERT_TRUE(Sim().Command(QStringLiteral("set hr 2006 44")));
    RunEvents(2500);
    EXPECT_EQ(ReadLines(), QStringList{"43 (43)"});
}

INSTANTIATE_TEST_SUITE_P(Link, MBWindowTcp, ::testing::Values(connTCP), LinkTestName);

using MBWindowSerial = MBWindow;

// A line that echoes every frame sent: with "Filter local echo" the read works; without it the
// echo spoils the reply.
TEST_P(MBWindowSerial, LocalEchoFilter) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("fault echo")));
    Find<QCheckBox>("EchoCheckBox")->setChecked(true);
    ASSERT_TRUE(Go());
    HoldTimers();
    ASSERT_TRUE(Click("MBReadBB"));
    EXPECT_TRUE(WaitReadLines({"42 (42)"}));
    Stop();

    Find<QCheckBox>("EchoCheckBox")->setChecked(false);
    ASSERT_TRUE(Go());
    HoldTimers();
    ASSERT_TRUE(Click("MBReadBB"));
    EXPECT_TRUE(WaitReadLines({"No response"}));
}

// The baud rate chosen for the link sets the pause that ends a frame: at 1200 baud a reply may
// pause 291 ms, at 19200 only 18 ms, so the same reply split by 150 ms is read whole at the one
// rate and cut off at the other.
TEST_P(MBWindowSerial, ThePauseThatEndsAFrameFollowsTheBaudRate) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("fault split 150")));
    ASSERT_TRUE(Go());
    HoldTimers();
    ASSERT_TRUE(Click("MBReadBB"));
    EXPECT_TRUE(WaitReadLines({"42 (42)"}));
    Stop();

    Find<QComboBox>("SpeedCB")->setCurrentText(QStringLiteral("19200"));
    Log.Entries.clear();
    ASSERT_TRUE(Go());
    HoldTimers();
    ASSERT_TRUE(Click("MBReadBB"));
    EXPECT_TRUE(WaitReadLines({"No response"}));
    // On a busy machine the cut pieces may come after the timeout has already been shown.
    EXPECT_TRUE(WaitUntil([&] {
        return std::any_of(Log.Entries.begin(), Log.Entries.end(),
                           [](const auto& E) { return E.Kind == fkError; });
    }));
}

INSTANTIATE_TEST_SUITE_P(Link, MBWindowSerial, ::testing::Values(connSerial), LinkTestName);

} // namespace
