// The DNP3 panel of the real main window, end to end: choose DNP 3.0 and a link, Go, and use
// the panel's buttons against the outstation simulator over a pseudo-terminal pair, TCP and UDP:
// read, select before operate, direct operate, class 0, time sync, clear events, event polls by
// the poll timer, unsolicited responses, an address change, and a silent outstation.
#include "app/Main.h"
#include "protocols/dnp3/DNPMaster.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

class DNPWindow : public TSimWindowTest<> {
protected:
    void SetUp() override {
        MakeForm();
        SelectProtocol(protoDNP);
        StartSim(QStringLiteral("dnp3_outstation.py"));
    }

    QStringList Events() const { return ListLines(Find<QListWidget>("DNPEvtsListBox")); }
    // Waits until the master's requests of both kinds have ended.
    bool Idle() {
        return WaitUntil(
            [&] { return !DNPMaster()->m_bReadPending && !DNPMaster()->m_bWritePending; }, 8000);
    }
};

TEST_P(DNPWindow, EveryOperationOfThePanel) {
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();

    // Read: AI 2 is 195 at the outstation
    Find<QComboBox>("DNPReadObjCB")->setCurrentIndex(4);
    Find<QSpinBox>("DNPReadIdxSE")->setValue(2);
    ASSERT_TRUE(Click("BitBtn2"));
    EXPECT_TRUE(WaitText("DNPReadDataE", "195"));
    EXPECT_EQ(StatusPanel(2), "OK");

    // Select before operate, then a direct operate
    ASSERT_TRUE(Idle());
    Find<QComboBox>("DNPWriteCmdCB")->setCurrentIndex(0);
    Find<QSpinBox>("DNPWriteIdxSE")->setValue(1);
    Find<QSpinBox>("DNPWriteDataSE")->setValue(1);
    ASSERT_TRUE(Click("BitBtn3"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text("DNPWriteStatusE"), "Accepted");
    EXPECT_EQ(Sim().TakeLine("SELECT"), "SELECT idx=1 code=41 count=1 status=0");
    EXPECT_EQ(Sim().TakeLine("OPERATE"), "OPERATE idx=1 code=41 count=1 status=0");
    ASSERT_TRUE(Sim().Command("cmdstatus 2"));
    Find<QComboBox>("DNPWriteCmdCB")->setCurrentIndex(1);
    Find<QSpinBox>("DNPWriteDataSE")->setValue(0);
    ASSERT_TRUE(Click("BitBtn3"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text("DNPWriteStatusE"), "Not armed");
    EXPECT_EQ(Sim().TakeLine("DIRECT"), "DIRECT idx=1 code=81 count=1 status=2");

    // Read class 0: every static point of the outstation in the event list
    ASSERT_TRUE(Click("BitBtn10"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Events().size(), 26);
    EXPECT_EQ(Events().value(0), "AI 3 Value: 295");

    // Clear events
    ASSERT_TRUE(Click("BitBtn1"));
    EXPECT_TRUE(Events().isEmpty());

    // Timesync, once cyclic time sync is off; the window's clock says 2024-03-05 10:20:30.400
    EXPECT_FALSE(Click("DNPTsyncBB"));
    Find<QCheckBox>("DNPCyclicTSCB")->setChecked(false);
    ASSERT_TRUE(Click("DNPTsyncBB"));
    EXPECT_EQ(
        Sim().TakeLine("TIME"),
        QString("TIME ms=%1").arg(DateTimeToUnixMs(EncodeDateTime(2024, 3, 5, 10, 20, 30, 400))));

    // Events fetched by the poll timer and confirmed
    ASSERT_TRUE(Sim().Command("event bi 3 1 t=43200000"));
    Find<QTimer>("PollTimer")->start();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Events() == QStringList{"BI 3 CHANGE Value: 1 Time: 1970-01-01 12:00:00.000"};
        },
        8000));
    EXPECT_TRUE(Sim().TakeLine("CONFIRM").endsWith("uns=0"));
    HoldTimers();
    ASSERT_TRUE(WaitUntil([&] { return !DNPMaster()->m_bPollPending; }, 8000));

    // An unsolicited response, confirmed with UNS
    ASSERT_TRUE(Sim().Command("event ai 2 -300 class=2 t=0"));
    ASSERT_TRUE(Sim().Command("unsol"));
    EXPECT_TRUE(Sim().TakeLine("CONFIRM").endsWith("uns=1"));
    EXPECT_TRUE(WaitUntil([&] { return Events().size() == 2; }));
    EXPECT_EQ(Events().value(0), "AI 2 CHANGE Value: -300 Time: 1970-01-01 00:00:00.000");

    // The outstation moves to address 7: the panel's "Slave ID" follows it at once
    ASSERT_TRUE(Sim().Command("addr 7"));
    Find<QSpinBox>("DNPSlaveSE")->setValue(7);
    Find<QComboBox>("DNPReadObjCB")->setCurrentIndex(3);
    Find<QSpinBox>("DNPReadIdxSE")->setValue(1);
    ASSERT_TRUE(Click("BitBtn2"));
    EXPECT_TRUE(WaitText("DNPReadDataE", "1001"));

    // Every frame both ways is in the traffic log: eight requests and their responses, the
    // unsolicited response and the two confirms (the poll timer may have sent more polls)
    int Sent = 0, Received = 0;
    for (const auto& E : Log.Entries) {
        (E.Kind == fkMasterRequest ? Sent : Received) += 1;
    }
    EXPECT_GE(Sent, 10);
    EXPECT_GE(Received, 9);
    EXPECT_EQ(Sent, Received + 1);
}

// An outstation that sends part of a frame (17 bytes, then 10 more) and falls silent: the 27
// bytes reach the traffic log as one received buffer once the pause has passed (on TCP the
// window's empty reads every 10 ms must not keep it open), and bytes still held when the user
// presses Stop are logged then.
TEST_P(DNPWindow, PartOfAFrameBeforeTheOutstationFallsSilentIsLoggedAfterThePauseAndAtStop) {
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();
    // A read first, so that a UDP outstation knows where to send.
    ASSERT_TRUE(Click("BitBtn2"));
    ASSERT_TRUE(WaitUntil([&] { return !DNPMaster()->m_bReadPending; }, 8000));

    // An unsolicited response of 20 user data bytes from the outstation: 34 bytes on the wire.
    dnp3::TDnpLLPDU P;
    P.m_bDIR = false;
    P.m_bPRM = true;
    P.m_bFunction = dnp3::lfUnconfirmedUserData;
    P.m_wDestination = 255;
    P.m_wSource = 1;
    P.m_wLength = 20;
    for (uint16_t I = 0; I < P.m_wLength; ++I) {
        P.m_aData[I] = static_cast<uint8_t>(0xC0 + I);
    }
    dnp3::TFrameBuffer B{};
    int Len = 0;
    dnp3::EncodeDNPLLResponse(B, Len, P);
    const QByteArray Frame(reinterpret_cast<const char*>(B.data()), Len);
    const QByteArray Part = Frame.left(27);
    const auto Logged = [&] {
        return std::count_if(Log.Entries.begin(), Log.Entries.end(), [&](const auto& E) {
            return E.Kind == fkSlaveResponse && E.Bytes == Part;
        });
    };
    const auto SendPart = [&] {
        for (const QByteArray& Piece : {Part.left(17), Part.mid(17)}) {
            ASSERT_TRUE(Sim().Command(QStringLiteral("raw ") + QString::fromLatin1(Piece.toHex())));
        }
    };

    SendPart();
    EXPECT_TRUE(WaitUntil([&] { return Logged() == 1; }, 3000));

    SendPart();
    ASSERT_TRUE(WaitUntil([&] { return DNPMaster()->Assembler().Held() == 27; }, 3000));
    Stop();
    EXPECT_EQ(Logged(), 2);
}

INSTANTIATE_TEST_SUITE_P(Links, DNPWindow, ::testing::Values(connSerial, connTCP, connUDP),
                         LinkTestName);

class DNPWindowTcp : public DNPWindow {};

TEST_P(DNPWindowTcp, ASilentOutstationShowsNoResponseAndTheActionsComeBack) {
    ASSERT_TRUE(Sim().Command("silent on"));
    ASSERT_TRUE(Go());
    HoldTimers();
    ASSERT_TRUE(Click("BitBtn2"));
    EXPECT_FALSE(Click("BitBtn10")) << "disabled while the read is pending";
    EXPECT_TRUE(WaitText("DNPReadDataE", "No response"));
    EXPECT_EQ(StatusPanel(2), "No response");
    EXPECT_TRUE(Click("BitBtn10"));
}

INSTANTIATE_TEST_SUITE_P(Link, DNPWindowTcp, ::testing::Values(connTCP));

} // namespace
