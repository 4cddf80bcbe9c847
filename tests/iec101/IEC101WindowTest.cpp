// The IEC 60870-5-101 panel of the real main window, end to end: choose IEC 60870-5-101 and a
// link, Go, and use the panel's buttons against the station simulator over a pseudo-terminal
// pair, TCP and UDP: general and counter interrogation, read, select before operate, time sync,
// clear events, events fetched by the poll timer, and a silent station.
#include "app/Main.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class IEC101Window : public TSimWindowTest<> {
protected:
    void SetUp() override {
        MakeForm();
        SelectProtocol(protoIEC101);
        // The panel's defaults: link, common and object addresses of 2 bytes, addresses 1.
        StartSim(QStringLiteral("iec101_station.py"),
                 QStringList{"--ll-size", "2", "--ca-size", "2", "--ioa-size", "2"});
    }

    QStringList Events() const { return ListLines(Find<QListWidget>("IEC101EvtsListBox")); }
    // Waits until no operation of the panel is outstanding: the window's update pass has
    // enabled its four buttons again.
    bool Idle() {
        return WaitUntil(
            [&] {
                for (const char* B : {"IEC101ReadBTN", "IEC101WriteBTN", "ICE101GIBTN", "CIBTN"}) {
                    if (!Find<QWidget>(B)->isEnabled()) {
                        return false;
                    }
                }
                return true;
            },
            8000);
    }
};

TEST_P(IEC101Window, EveryOperationOfThePanel) {
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    // The link is reset and polled by the poll timer.
    EXPECT_TRUE(WaitUntil([&] { return StatusPanel(2) == "OK"; }, 8000));

    ASSERT_TRUE(Click("ICE101GIBTN"));
    EXPECT_TRUE(WaitText("GICIstatusE", "GI is done"));
    EXPECT_EQ(Events().size(), 8);
    EXPECT_EQ(Events().value(7), "IOA: 00001 COT: 20 SPI: 1 IV: 0 NT: 0 SB: 0 BL: 0");

    ASSERT_TRUE(Idle());
    ASSERT_TRUE(Click("CIBTN"));
    EXPECT_TRUE(WaitText("GICIstatusE", "CI is accepted"));

    ASSERT_TRUE(Idle());
    Find<QSpinBox>("IEC101IndexToReadSE")->setValue(40);
    ASSERT_TRUE(Click("IEC101ReadBTN"));
    EXPECT_TRUE(WaitText("IEC101ReadValueE", "1234"));

    // Select before operate of a double command ON at the panel's default point 34817.
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(Sim().Command("sbo on"));
    Find<QComboBox>("IEC101CmdValCB")->setCurrentIndex(1);
    ASSERT_TRUE(Click("IEC101WriteBTN"));
    EXPECT_TRUE(WaitText("IEC101WriteStatusE", "Done"));
    EXPECT_EQ(Sim().TakeLine("CMD"), "CMD SELECT typ=46 ioa=34817 value=2 result=pos");
    EXPECT_EQ(Sim().TakeLine("CMD"), "CMD EXECUTE typ=46 ioa=34817 value=2 result=pos");

    ASSERT_TRUE(Click("IEC101EvtsBTN"));
    EXPECT_TRUE(Events().isEmpty());

    // Timesync once cyclic time sync is off; the window's clock says 2024-03-05 10:20:30.400.
    Find<QCheckBox>("IEC101CyclicTSCB")->setChecked(false);
    ASSERT_TRUE(Click("IEC101TsyncBB"));
    EXPECT_TRUE(Sim().TakeLine("CLOCK", 8000).startsWith("CLOCK 2024-03-05 10:20:30.400"));

    // A spontaneous event, fetched by the poll timer.
    ASSERT_TRUE(Sim().Command("event sp 3 0"));
    EXPECT_TRUE(WaitUntil([&] { return Events().size() == 1; }, 8000));
    EXPECT_TRUE(Events().value(0).startsWith("IOA: 00003 COT: 03 TIME: (Valid) (RES1 off) "));
}

TEST_P(IEC101Window, ASilentStationShowsNoResponse) {
    ASSERT_TRUE(Go());
    EXPECT_TRUE(WaitUntil([&] { return StatusPanel(2) == "OK"; }, 8000));
    ASSERT_TRUE(Sim().Command("fault silence"));
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(Click("IEC101ReadBTN"));
    EXPECT_TRUE(WaitText("IEC101ReadValueE", "No response"));
    EXPECT_EQ(StatusPanel(2), "No response");
}

// A command the station takes but never answers: its own timeout ends it with "No response"
// while the station's events keep arriving, and the panel's four buttons are enabled again.
TEST_P(IEC101Window, AnUnansweredCommandFreesThePanelAfterItsTimeout) {
    ASSERT_TRUE(Go());
    EXPECT_TRUE(WaitUntil([&] { return StatusPanel(2) == "OK"; }, 8000));
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(Sim().Command("silentcmd on"));
    Find<QComboBox>("IEC101CmdSBODCB")->setCurrentIndex(1); // direct
    ASSERT_TRUE(Click("IEC101WriteBTN"));
    EXPECT_TRUE(WaitText("IEC101WriteStatusE", "Pending"));
    RunEvents(200);
    EXPECT_FALSE(Find<QWidget>("IEC101WriteBTN")->isEnabled());
    for (int I = 0; I < 6; ++I) {
        ASSERT_TRUE(Sim().Command(QStringLiteral("event sp %1 1").arg(100 + I)));
        RunEvents(500);
    }
    EXPECT_TRUE(WaitText("IEC101WriteStatusE", "No response"));
    EXPECT_TRUE(Idle());
    EXPECT_GE(Events().size(), 6);
}

// A station that stops in the middle of a frame: the bytes it sent reach the traffic log as a
// received frame once the line has been silent past the pause, without waiting for its next
// byte; and bytes still held when the engineer presses Stop reach it at Stop.
TEST_P(IEC101Window, BytesHeldWhenTheStationFallsSilentReachTheTrafficLog) {
    ASSERT_TRUE(Go());
    EXPECT_TRUE(WaitUntil([&] { return StatusPanel(2) == "OK"; }, 8000));
    // No more polls: the only bytes the station sends from now on are the test's.
    HoldTimers();
    RunEvents(1500);
    const QByteArray Part = QByteArray::fromHex("680909680801");
    auto Logged = [&] {
        for (const auto& E : Log.Entries) {
            if (E.Bytes == Part && E.Kind == fkSlaveResponse) {
                return true;
            }
        }
        return false;
    };

    QElapsedTimer Since;
    Since.start();
    ASSERT_TRUE(Sim().Command("raw 68 09 09 68 08 01"));
    ASSERT_TRUE(WaitUntil(Logged, 4000));
    // Not before the pause of 1 s (less a margin for the bytes' way to the window).
    EXPECT_GE(Since.elapsed(), 800);

    Log.Entries.clear();
    ASSERT_TRUE(Sim().Command("raw 68 09 09 68 08 01"));
    RunEvents(400); // the bytes have arrived; the pause has not passed
    EXPECT_FALSE(Logged());
    Stop();
    EXPECT_TRUE(Logged());
}

INSTANTIATE_TEST_SUITE_P(Links, IEC101Window, ::testing::Values(connSerial, connTCP, connUDP),
                         LinkTestName);

} // namespace
