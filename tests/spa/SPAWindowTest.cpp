// The SPA-bus panel of the real main window, end to end: choose SPABus and a link, Go, and use
// the panel's buttons against the relay simulator over a pseudo-terminal pair, TCP and UDP: read,
// write, the clock in both forms, and event polling by the poll timer.
#include "app/Main.h"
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

class SPAWindow : public TAppTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        MakeForm();
        SelectProtocol(protoSPA);
        m_Sim = std::make_unique<TSimOnLink>(QStringLiteral("spa_relay.py"), GetParam());
        ASSERT_TRUE(m_Sim->PtyOk());
        ASSERT_TRUE(m_Sim->Ok());
        SelectSimLink(*m_Sim);
    }
    void TearDown() override {
        if (Form && Form->Connected()) {
            Stop();
        }
    }
    QString Text(const char* AName) const { return Find<QLineEdit>(AName)->text(); }
    bool WaitText(const char* AName, const QString& AWant, int AMs = 6000) {
        return WaitUntil([&] { return Text(AName) == AWant; }, AMs);
    }

    TSimProcess& Sim() { return *m_Sim; }
    std::unique_ptr<TSimOnLink> m_Sim;
};

TEST_P(SPAWindow, ReadWriteAndClockFromThePanel) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("set I 0 21 7")));
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();

    Find<QSpinBox>("SPAReadChannelSE")->setValue(0);
    Find<QSpinBox>("SPAReadIdxSE")->setValue(21);
    ASSERT_TRUE(Click("SPAReadBTN")); // "Input (I)" is selected with the protocol
    EXPECT_TRUE(WaitText("SPAReadDataE", QStringLiteral("7")));
    EXPECT_EQ(StatusPanel(2), "OK");

    // Variable V71 number 1 takes a value; the relay refuses a write of an input.
    Find<QLineEdit>("SPAWriteDataE")->setText(QStringLiteral("1"));
    ASSERT_TRUE(Click("SPAWriteBTN"));
    EXPECT_TRUE(WaitText("SPAWriteStatusE", QStringLiteral("OK")));
    ASSERT_TRUE(Sim().WaitReported(QStringLiteral("WRITE V 71 1 1")));

    // A character the 7-bit line cannot carry is refused with a text, and nothing is sent: the
    // write that follows is the next request the relay receives.
    const int Received = Sim().Reported().filter(QStringLiteral("RX ")).size();
    Find<QLineEdit>("SPAWriteDataE")->setText(QStringLiteral("caf\u00e9"));
    ASSERT_TRUE(Click("SPAWriteBTN"));
    EXPECT_EQ(Text("SPAWriteStatusE"),
              QStringLiteral("Value has characters other than 7-bit ASCII"));
    Find<QLineEdit>("SPAWriteDataE")->setText(QStringLiteral("2"));
    ASSERT_TRUE(Click("SPAWriteBTN"));
    ASSERT_TRUE(Sim().WaitReported(QStringLiteral("WRITE V 71 1 2")));
    EXPECT_EQ(Sim().Reported().filter(QStringLiteral("RX ")).size(), Received + 1);

    // With cyclic time sync off, the button sends the PC time now, in the long form if asked.
    Find<QCheckBox>("SPACyclicTSCB")->setChecked(false);
    Find<QCheckBox>("SPALongTCB")->setChecked(true);
    ASSERT_TRUE(Click("SPATsyncBB"));
    EXPECT_TRUE(Sim().WaitReported(QStringLiteral("TIME ")));
}

TEST_P(SPAWindow, ThePollTimerReadsTheEventsIntoTheList) {
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 1 1")));
    ASSERT_TRUE(Sim().Command(QStringLiteral("event 2 3")));
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    auto* Events = Find<QListWidget>("SPAEvtsListBox");
    ASSERT_TRUE(WaitUntil([&] { return Events->count() >= 2; }, 8000));
    EXPECT_TRUE(Events->item(0)->text().endsWith(QStringLiteral(" 2E3")))
        << Events->item(0)->text().toStdString();
    EXPECT_TRUE(Events->item(1)->text().endsWith(QStringLiteral(" 1E1")));
}

INSTANTIATE_TEST_SUITE_P(Links, SPAWindow, ::testing::Values(connSerial, connTCP, connUDP),
                         LinkTestName);

} // namespace
