// The IEC 60870-5-103 panel of the real main window, end to end: choose the protocol and a link,
// Go, and use the panel's buttons against the relay simulator over a pseudo-terminal pair, TCP
// and UDP: interrogation, read, general command, time sync, the event list filled by the poll
// timer, the measurement grid, the measurement log box, clear events, a silent relay, and bytes
// of a frame the relay broke off.
#include "app/Main.h"
#include "protocols/iec103/IEC103Master.h"
#include "protocols/iec103/IEC103Session.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

class IEC103Window : public TSimWindowTest<TActionsTest> {
protected:
    void SetUp() override {
        MakeForm();
        SelectProtocol(protoIEC103);
        StartSim(QStringLiteral("iec103_relay.py"));
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(m_Sim->Command("time 10000 5 10"));
    }

    QStringList Events() const { return ListLines(Find<QListWidget>("IEC103EvtsListBox")); }
    bool WaitEvent(const QString& AStart, int AMs = 8000) {
        return WaitUntil(
            [&] {
                for (const QString& L : Events()) {
                    if (L.startsWith(AStart)) {
                        return true;
                    }
                }
                return false;
            },
            AMs);
    }
    QString Cell(int ARow, int ACol) const {
        const QTableWidgetItem* I = Find<QTableWidget>("IEC103MeasurementsSG")->item(ARow, ACol);
        return I != nullptr ? I->text() : QString();
    }

    TIEC103Master* Master() const {
        auto* S = dynamic_cast<TIEC103Session*>(Form->Session());
        return S != nullptr ? S->Master() : nullptr;
    }
    std::string LogText() const {
        std::string T;
        for (const auto& E : Log.Entries) {
            T += "\n" + std::to_string(E.Kind) + " " + E.Bytes.toHex(' ').toStdString() + " " +
                 E.Reason;
        }
        return T;
    }
    // Whether the traffic log holds these bytes as a received frame.
    bool Logged(const QByteArray& ABytes) const {
        for (const auto& E : Log.Entries) {
            if (E.Bytes == ABytes && E.Kind == fkSlaveResponse) {
                return true;
            }
        }
        return false;
    }
};

TEST_P(IEC103Window, EveryOperationOfThePanel) {
    ASSERT_TRUE(Sim().Command("point 160 16 2"));
    ASSERT_TRUE(Sim().Command("cmdpoint 128 16"));
    ASSERT_TRUE(Sim().Command("nocyclic"));
    ASSERT_TRUE(Sim().Command("meas3 144 1000"));
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();

    // The poll timer brings the identification that the link reset queued, and the grid fills.
    ASSERT_TRUE(
        WaitEvent("COT: 04 FUN: 160 INF: 003 Compatibility level: 2 Type: 01 00 0A 00 Name: "
                  "KORBXREL"));
    ASSERT_TRUE(WaitUntil([&] { return Cell(2, 3) == QStringLiteral("0.30000"); }));
    EXPECT_EQ(Cell(0, 3), QStringLiteral("Value")) << "the titles stay";

    Press("IEC103GIBB");
    ASSERT_TRUE(WaitText("IEC103GIStatusE", QStringLiteral("Done")));
    ASSERT_TRUE(WaitEvent(
        "COT: 09 FUN: 160 INF: 016 VALUE: 002 TIME: (Valid) (Standard time) 10:05:10.000"));

    SetSpin("IEC103ReadFunSE", 160);
    SetSpin("IEC103ReadIndexSE", 16);
    Press("IEC103ReadBB");
    EXPECT_FALSE(Enabled("IEC103WriteBB")) << "a read holds the other actions";
    ASSERT_TRUE(WaitText("IEC103ReadStatusE", QStringLiteral("Done")));
    EXPECT_EQ(Text("IEC103ReadValueE"), QStringLiteral("2"));
    // The interrogation that the read started ends with its termination.
    ASSERT_TRUE(WaitText("IEC103GIStatusE", QStringLiteral("Done")));

    SetSpin("IEC103WriteFunSE", 128);
    SetSpin("IEC103WriteIndexSE", 16);
    SetCombo("IEC103WriteDataCB", 1); // ON (2)
    Press("IEC103WriteBB");
    ASSERT_TRUE(WaitText("IEC103WriteStatusE", QStringLiteral("Positive ACK")));
    EXPECT_FALSE(Sim().TakeLine("CMD fun=128 inf=16 dco=2 rii=0 result=pos").isEmpty());
    SetSpin("IEC103WriteIndexSE", 17);
    SetCombo("IEC103WriteDataCB", 0); // OFF (1)
    Press("IEC103WriteBB");
    ASSERT_TRUE(WaitText("IEC103WriteStatusE", QStringLiteral("Negative ACK")));

    SetCheck("IEC103CyclicTSCB", false); // the button is for one-off syncs
    SetCheck("IEC103PCTimeCB", false);
    SetDate("IEC103DatePicker", "IEC103TimePicker", QDate(2023, 12, 31), QTime(23, 59, 59, 999));
    Press("IEC103TsyncBB");
    EXPECT_FALSE(
        Sim()
            .TakeLine("TIME ms=59999 min=59 hour=23 day=31 dow=7 month=12 year=23 su=0", 8000)
            .isEmpty());

    // Measurands reach the event list only while the box is ticked.
    EXPECT_FALSE(WaitEvent("COT: 02", 300));
    SetCheck("IEC103LogMeasurementsCB", true);
    ASSERT_TRUE(WaitEvent("COT: 02 FUN: 160 INF: 144 Current L2 VALUE: 0.30000"));

    Press("BitBtn15");
    EXPECT_TRUE(Events().isEmpty() || Events().size() <= 2) << "cleared (new lines may arrive)";
    EXPECT_EQ(StatusPanel(2), QStringLiteral("OK"));
}

TEST_P(IEC103Window, SilentRelayShowsNoResponse) {
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(WaitEvent("COT: 04"));
    ASSERT_TRUE(Sim().Command("silent on"));
    Press("IEC103GIBB");
    ASSERT_TRUE(WaitText("IEC103GIStatusE", QStringLiteral("No response")));
    EXPECT_EQ(StatusPanel(2), QStringLiteral("No response"));
    EXPECT_TRUE(Enabled("IEC103GIBB"));
}

TEST_P(IEC103Window, ANewSlaveAddressWhileConnectedResetsTheLinkToIt) {
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(WaitEvent("COT: 04"));
    ASSERT_TRUE(Sim().Command("addr 7"));
    SetSpin("IEC103LLSlaveAddressSE", 7);
    ASSERT_FALSE(Sim().TakeLine("RXLINK fc=0 fcb=0 fcv=0 addr=7", 8000).isEmpty())
        << "the link to the new address is reset";
    Press("IEC103GIBB");
    ASSERT_TRUE(WaitText("IEC103GIStatusE", QStringLiteral("Done")));
    EXPECT_FALSE(Sim().TakeLine("RXASDU typ=7 vsq=81 cot=9 caa=7", 8000).isEmpty())
        << "the interrogation carries the new common address";
}

TEST_P(IEC103Window, BytesOfABrokenOffFrameReachTheLogAfterThePauseAndAtStop) {
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers(); // no class polls: nothing is sent that would close the held bytes early
    ASSERT_NE(Master(), nullptr);
    // The link reset is acknowledged with ACD set, and the identification fetched at once from
    // class 1; then the line is idle.
    ASSERT_TRUE(WaitUntil([&] {
        return std::count_if(Log.Entries.begin(), Log.Entries.end(),
                             [](const auto& E) { return E.Kind == fkSlaveResponse; }) >= 2;
    }));

    const QByteArray Head = HexBytes("68 09 09 68 08 01");
    ASSERT_TRUE(Sim().Command("raw 68 09 09 68 08 01"));
    ASSERT_TRUE(WaitUntil([&] { return Master()->Assembler().Held() == Head.size(); }))
        << Master()->Assembler().Held() << LogText();
    EXPECT_FALSE(Logged(Head)) << "held until the pause has passed";
    ASSERT_TRUE(WaitUntil([&] { return Logged(Head); }, 1000 + 2000))
        << "logged once the line has been silent for the pause" << LogText();
    EXPECT_EQ(Master()->Assembler().Held(), 0);

    const QByteArray Tail = HexBytes("68 09 09");
    ASSERT_TRUE(Sim().Command("raw 68 09 09"));
    ASSERT_TRUE(WaitUntil([&] { return Master()->Assembler().Held() == Tail.size(); }));
    Stop();
    EXPECT_TRUE(Logged(Tail)) << "Stop closes what is held";
}

INSTANTIATE_TEST_SUITE_P(Links, IEC103Window, ::testing::Values(connSerial, connTCP, connUDP),
                         LinkTestName);

} // namespace
