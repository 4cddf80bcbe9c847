// The EtherNet/IP panel of the real main window, end to end against the target simulator on
// 127.0.0.2: choose EthernetIP, Go over TCP, and use the panel's buttons and timers: reads and
// writes of single attributes, the event poll, the cyclic read, class 1 I/O started and stopped
// with its two hex views, and Stop. The window shares the I/O port with the target, as an
// originator and a target on one PC must.
#include "app/Main.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"
#include "widgets/HexView.h"
#include "widgets/IPEdit.h"
#include "widgets/WideSpinEdit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QSpinBox>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class CIPWindow : public TAppTest {
protected:
    void SetUp() override {
        MakeForm();
        SelectProtocol(protoCIP);
        ASSERT_TRUE(m_Sim.Ok());
        const quint16 IOPort = static_cast<quint16>(
            m_Sim.TakeLine(QStringLiteral("IO ")).section(QLatin1Char(' '), 2, 2).toUInt());
        ASSERT_NE(IOPort, 0);
        Find<TIPEdit>("HostIPE")->SetText(QStringLiteral("127.0.0.2"));
        SetIPPort(m_Sim.Port());
        Find<QSpinBox>("CIPUdpPortSE")->setValue(IOPort);
    }
    void TearDown() override {
        if (Form && Form->Connected()) {
            Stop();
        }
    }
    // Go, and wait for the target to accept the session.
    void Start() {
        ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
        ASSERT_FALSE(m_Sim.TakeLine(QStringLiteral("REGISTER ")).isEmpty());
        ASSERT_TRUE(WaitUntil([&] { return StatusPanel(2) == QStringLiteral("OK"); }));
    }
    QString Text(const char* AName) const { return Find<QLineEdit>(AName)->text(); }
    bool WaitText(const char* AName, const QString& AWant, int AMs = 5000) {
        return WaitUntil([&] { return Text(AName) == AWant; }, AMs);
    }
    void SetSpin(const char* AName, int AValue) { Find<QSpinBox>(AName)->setValue(AValue); }
    // Types AText into the write's Value field as a user does, over what it held.
    void TypeValue(const QString& AText) {
        auto* Value = Find<TWideSpinEdit>("CIPWriteValSE");
        ASSERT_NE(Value, nullptr);
        Value->selectAll();
        QTest::keyClick(Value, Qt::Key_Delete);
        QTest::keyClicks(Value, AText);
        ASSERT_EQ(Value->text(), AText);
    }
    QString IOButton() const { return Find<QAbstractButton>("CIPioBTN")->text(); }
    bool Logged(int AKind, const QByteArray& ABytes) const {
        return std::any_of(Log.Entries.begin(), Log.Entries.end(),
                           [&](const auto& E) { return E.Kind == AKind && E.Bytes == ABytes; });
    }
    // Encapsulation messages the window sent with command ACommand (CIP Vol. 2 table 2-3.2).
    int SentCommands(uint16_t ACommand) const {
        return static_cast<int>(
            std::count_if(Log.Entries.begin(), Log.Entries.end(), [&](const auto& E) {
                return E.Kind == fkMasterRequest && E.Bytes.size() >= 24 &&
                       (static_cast<uint8_t>(E.Bytes[0]) | static_cast<uint8_t>(E.Bytes[1]) << 8) ==
                           ACommand;
            }));
    }

    // SendRRData requests the window sent with CIP service AService (the message router
    // request starts at byte 40, CIP Vol. 2 table 3-2.2).
    int SentServices(uint8_t AService) const {
        return static_cast<int>(
            std::count_if(Log.Entries.begin(), Log.Entries.end(), [&](const auto& E) {
                return E.Kind == fkMasterRequest && E.Bytes.size() > 40 &&
                       static_cast<uint8_t>(E.Bytes[0]) == 0x6F &&
                       static_cast<uint8_t>(E.Bytes[40]) == AService;
            }));
    }

    // A UDP link (chosen by code: the user keeps EtherNet/IP on TCP) to ADevice on 127.0.0.1,
    // and an I/O port of its own: the target's is bound without sharing on a UDP link.
    void UdpLinkTo(QUdpSocket& ADevice) {
        ASSERT_TRUE(ADevice.bind(QHostAddress::LocalHost, 0));
        Find<TIPEdit>("HostIPE")->SetText(QStringLiteral("127.0.0.1"));
        SelectConnType(connUDP);
        SetIPPort(ADevice.localPort());
        QUdpSocket Probe;
        ASSERT_TRUE(Probe.bind(QHostAddress::AnyIPv4, 0));
        SetSpin("CIPUdpPortSE", Probe.localPort());
    }

    // Takes what reached the device on a UDP link: each datagram and the port it left from.
    struct TDatagram {
        QByteArray Bytes;
        quint16 From = 0;
    };
    static void Drain(QUdpSocket& ADevice, std::vector<TDatagram>& AInto) {
        while (ADevice.hasPendingDatagrams()) {
            const QNetworkDatagram D = ADevice.receiveDatagram();
            AInto.push_back({D.data(), static_cast<quint16>(D.senderPort())});
        }
    }
    // Waits for the first datagram carrying a SendRRData request of CIP service AService (the
    // message router request starts at byte 40 of SendRRData, CIP Vol. 2 table 3-2.2).
    static bool WaitRequest(QUdpSocket& ADevice, std::vector<TDatagram>& AInto, uint8_t AService,
                            int AMs = 5000) {
        return WaitUntil(
            [&] {
                Drain(ADevice, AInto);
                return std::any_of(AInto.begin(), AInto.end(), [&](const TDatagram& D) {
                    return D.Bytes.size() > 40 && static_cast<uint8_t>(D.Bytes[40]) == AService;
                });
            },
            AMs);
    }
    // No other socket may take the port while one holds it.
    static bool PortHeld(quint16 APort) {
        QUdpSocket Probe;
        return !Probe.bind(QHostAddress::AnyIPv4, APort, QUdpSocket::DontShareAddress);
    }

    TSimProcess m_Sim{QStringLiteral("cip_target.py"), {}};
};

TEST_F(CIPWindow, ReadAndWriteButtons) {
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("set 0x70 2 3 0A0B0C0D0E")));
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("set 0x70 2 4 00000000")));
    Start();
    HoldTimers();

    SetSpin("CIPReadClassSE", 0x70);
    SetSpin("CIPReadInstIdSE", 2);
    SetSpin("CIPReadAttrIdSE", 3);
    ASSERT_TRUE(Click("CIPReadBTN"));
    EXPECT_TRUE(WaitText("CIPReadValEdit", QStringLiteral("0A0B0C0D0E")));
    EXPECT_EQ(m_Sim.TakeLine(QStringLiteral("GET ")), QStringLiteral("GET 112 2 3"));

    // The target's refusal is shown by its general status text.
    SetSpin("CIPReadAttrIdSE", 9);
    ASSERT_TRUE(WaitUntil([&] { return Click("CIPReadBTN"); }));
    EXPECT_TRUE(WaitText("CIPReadValEdit", QStringLiteral("Attribute not supported")));

    // -1 typed as a 4-byte value goes out as FF FF FF FF.
    SetSpin("CIPWriteClassSE", 0x70);
    SetSpin("CIPWriteInstIdSE", 2);
    SetSpin("CIPWriteAttrIdSE", 4);
    SetSpin("CIPWriteSizeSE", 4);
    TypeValue(QStringLiteral("-1"));
    ASSERT_TRUE(WaitUntil([&] { return Click("CIPWriteBTN"); }));
    EXPECT_TRUE(WaitText("CIPWriteStatusEdit", QStringLiteral("Success")));
    EXPECT_EQ(m_Sim.TakeLine(QStringLiteral("SET ")), QStringLiteral("SET 112 2 4 FF FF FF FF"));
}

TEST_F(CIPWindow, TheTimersPollEventsAndReadCyclically) {
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("event 0x0141 2014 3 15 12 30 10 500")));
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("set 0x70 1 1 07")));
    Find<QCheckBox>("CIPPoolEventsCB")->setChecked(true);
    SetSpin("CIPReadClassSE", 0x70);
    Start();
    auto* Events = Find<QListWidget>("CIPEvtsListBox");
    ASSERT_TRUE(WaitUntil([&] { return Events->count() == 1; }, 8000));
    EXPECT_EQ(Events->item(0)->text(), QStringLiteral("2014-03-15 12:30:10.500 05E01"));
    EXPECT_TRUE(m_Sim.WaitReported(QStringLiteral("ACK")));

    // Nothing is read until "Cyclic read" is ticked; then the read timer reads each second.
    RunEvents(1200);
    EXPECT_TRUE(Text("CIPReadValEdit").isEmpty());
    Find<QCheckBox>("CIPCyclicRDCB")->setChecked(true);
    EXPECT_TRUE(WaitText("CIPReadValEdit", QStringLiteral("7"), 4000));
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("set 0x70 1 1 09")));
    EXPECT_TRUE(WaitText("CIPReadValEdit", QStringLiteral("9"), 4000));
}

TEST_F(CIPWindow, IOStartsShowsInputAnswersFromTheTransmitViewAndStops) {
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("assembly 100 4")));
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("assembly 150 2")));
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("input A1 A2 A3 A4")));
    SetSpin("CIPRxIoSizeSE", 4);
    SetSpin("CIPTxIoSizeSE", 2);
    SetSpin("CIPIoCycleSE", 50);
    auto* Rx = Find<THexView>("CIPRxIoDataHE");
    auto* Tx = Find<THexView>("CIPTxIoDataHE");
    Tx->SetByte(0, 0xC1);
    Tx->SetByte(1, 0xC2);
    Start();
    HoldTimers();

    ASSERT_TRUE(Click("CIPioBTN"));
    EXPECT_EQ(IOButton(), QStringLiteral("Stop IO"));
    EXPECT_FALSE(Find<QSpinBox>("CIPTxIoSizeSE")->isEnabled());
    ASSERT_TRUE(WaitText("CIPIoStatusEdit", QStringLiteral("Success")));
    ASSERT_TRUE(WaitUntil([&] { return Rx->Byte(3) == 0xA4; }));
    EXPECT_EQ(Rx->Byte(0), 0xA1);
    const QString First = m_Sim.TakeLine(QStringLiteral("OUT "));
    EXPECT_TRUE(First.endsWith(QStringLiteral("count=1 run=1 data=C1 C2"))) << First.toStdString();

    // The traffic log shows the datagrams both ways as peer traffic, not as requests.
    const auto PeerKinds = [&](int AKind) {
        return std::count_if(Log.Entries.begin(), Log.Entries.end(),
                             [&](const auto& E) { return E.Kind == AKind; });
    };
    EXPECT_GT(PeerKinds(fkPeerOut), 0);
    EXPECT_GT(PeerKinds(fkPeerIn), 0);
    for (const auto& E : Log.Entries) {
        if (E.Kind == fkPeerOut) {
            // Output datagram: sequenced address item (0x8002) then connected data (0x00B1).
            ASSERT_GE(E.Bytes.size(), 18);
            EXPECT_EQ(static_cast<uint8_t>(E.Bytes[2]), 0x02);
            EXPECT_EQ(static_cast<uint8_t>(E.Bytes[3]), 0x80);
        }
    }

    // New output data typed into the transmit view goes out with a new sequence count.
    Tx->setFocus();
    Tx->SetCursorPos(0);
    QTest::keyClicks(Tx, QStringLiteral("D5"));
    ASSERT_TRUE(WaitUntil([&] {
        return !m_Sim.Reported().filter(QStringLiteral("run=1 data=D5 C2")).isEmpty();
    })) << m_Sim.Reported().join(QLatin1Char('\n')).toStdString();

    // Stop IO closes the connection without holding the window.
    QElapsedTimer Clock;
    Clock.start();
    ASSERT_TRUE(Click("CIPioBTN"));
    EXPECT_LT(Clock.elapsed(), 300);
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_TRUE(Find<QSpinBox>("CIPTxIoSizeSE")->isEnabled());
    EXPECT_TRUE(m_Sim.WaitReported(QStringLiteral("FWDCLOSE")));
}

TEST_F(CIPWindow, StopWithIORunningAndARequestOutstandingUnregistersAtOnce) {
    SetSpin("CIPIoCycleSE", 50);
    Start();
    HoldTimers();
    ASSERT_TRUE(Click("CIPioBTN"));
    ASSERT_TRUE(WaitText("CIPIoStatusEdit", QStringLiteral("Success")));
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("fault silence")));
    ASSERT_TRUE(Click("CIPReadBTN"));
    ASSERT_FALSE(m_Sim.TakeLine(QStringLiteral("GET ")).isEmpty());

    // The session is unregistered over the still open link, and the window gives the target
    // its moment (half a second) and no more, with a request outstanding.
    QElapsedTimer Clock;
    Clock.start();
    Stop();
    EXPECT_LT(Clock.elapsed(), 1500);
    EXPECT_FALSE(Form->Connected());
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_EQ(SentCommands(0x0066), 1) << "UnRegisterSession written and logged";
    EXPECT_TRUE(m_Sim.WaitReported(QStringLiteral("UNREGISTER ")));
}

// On a UDP link (chosen by code: the user keeps EtherNet/IP on TCP), Stop with cyclic I/O
// running sets the I/O controls back to idle as on TCP, and after the next Go the first click
// starts I/O again.
TEST_F(CIPWindow, StopOnAUdpLinkWithIORunningSetsTheIOControlsBackToIdle) {
    QUdpSocket Device;
    ASSERT_NO_FATAL_FAILURE(UdpLinkTo(Device));
    const char* const IOFields[] = {"CIPUdpPortSE", "CIPRxInstSE", "CIPRxHeadCB",  "CIPRxIoSizeSE",
                                    "CIPTxInstSE",  "CIPTxHeadCB", "CIPTxIoSizeSE"};
    for (int Round = 0; Round < 2; ++Round) {
        SCOPED_TRACE(Round);
        ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
        HoldTimers();
        ASSERT_TRUE(Click("CIPioBTN"));
        ASSERT_EQ(IOButton(), QStringLiteral("Stop IO"));
        for (const char* F : IOFields) {
            EXPECT_FALSE(Find<QWidget>(F)->isEnabled()) << F;
        }
        Stop();
        EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
        for (const char* F : IOFields) {
            EXPECT_TRUE(Find<QWidget>(F)->isEnabled()) << F;
        }
    }
}

// On a UDP link the I/O shares the link's own socket: a Forward_Open the target never answers
// ends I/O with "No response" but leaves the socket open, so the window stays connected and the
// next Read goes out on the link.
TEST_F(CIPWindow, OnAUdpLinkAForwardOpenThatTimesOutLeavesTheLinkOpen) {
    QUdpSocket Device;
    ASSERT_NO_FATAL_FAILURE(UdpLinkTo(Device));
    SetSpin("CIPTimeoutSE", 300);
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();
    const QString Link = StatusPanel(1);
    ASSERT_TRUE(Click("CIPioBTN"));
    ASSERT_TRUE(WaitText("CIPIoStatusEdit", QStringLiteral("No response"), 3000));
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    SetSpin("CIPReadClassSE", 0x70);
    ASSERT_TRUE(WaitUntil([&] { return Click("CIPReadBTN"); }));
    // The device gets the Get_Attribute_Single of class 0x70 (service 0E, path 20 70).
    bool ReadArrived = false;
    ASSERT_TRUE(WaitUntil([&] {
        while (Device.hasPendingDatagrams()) {
            const QByteArray D = Device.receiveDatagram().data();
            ReadArrived |= D.size() >= 44 && static_cast<uint8_t>(D[40]) == 0x0E &&
                           static_cast<uint8_t>(D[43]) == 0x70;
        }
        return ReadArrived;
    })) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Form->Connected());
    EXPECT_EQ(StatusPanel(1), Link);
    EXPECT_TRUE(Boxes.Boxes().empty()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
}

// On a UDP link the I/O never takes the link's socket: on the link's own port it shares it, on
// any other it has one of its own beside it. Whether I/O ends by Stop IO or by a Forward_Open
// that gets no answer, the link's socket stays bound where Go bound it, every request (the
// Forward_Open, the Forward_Close, a later Read) leaves from it, and the I/O's own port is
// let go.
TEST_F(CIPWindow, OnAUdpLinkTheIONeverMovesOrClosesTheLinksSocket) {
    enum TEnd { StopIO, NoAnswer };
    for (const bool OwnPort : {true, false}) {
        for (const TEnd End : {StopIO, NoAnswer}) {
            SCOPED_TRACE(testing::Message() << (OwnPort ? "the link's port" : "a free port")
                                            << (End == StopIO ? ", Stop IO" : ", no answer"));
            QUdpSocket Device;
            ASSERT_NO_FATAL_FAILURE(UdpLinkTo(Device));
            SetSpin("CIPTimeoutSE", 1000);
            ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
            HoldTimers();
            const QString Link = StatusPanel(1);
            const quint16 LinkPort = Form->UdpLocalPort();
            ASSERT_NE(LinkPort, 0);
            const quint16 IOPort =
                OwnPort ? LinkPort : static_cast<quint16>(Find<QSpinBox>("CIPUdpPortSE")->value());
            ASSERT_NE(IOPort, 0);
            SetSpin("CIPUdpPortSE", IOPort);
            Log.Entries.clear();

            ASSERT_TRUE(Click("CIPioBTN"));
            ASSERT_EQ(IOButton(), QStringLiteral("Stop IO"));
            EXPECT_EQ(Form->UdpLocalPort(), LinkPort);
            EXPECT_TRUE(PortHeld(IOPort));
            std::vector<TDatagram> Got;
            ASSERT_TRUE(WaitRequest(Device, Got, 0x54)) << "Forward_Open";
            // The target's input datagrams to the I/O port reach the master.
            const QByteArray Input(20, '\x5A');
            ASSERT_EQ(Device.writeDatagram(Input, QHostAddress::LocalHost, IOPort), Input.size());
            EXPECT_TRUE(WaitUntil([&] { return Logged(fkPeerIn, Input); }));

            if (End == StopIO) {
                ASSERT_TRUE(Click("CIPioBTN"));
            } else {
                ASSERT_TRUE(WaitText("CIPIoStatusEdit", QStringLiteral("No response"), 4000));
            }
            ASSERT_EQ(IOButton(), QStringLiteral("Start IO"));
            EXPECT_EQ(Form->UdpLocalPort(), LinkPort);
            EXPECT_EQ(PortHeld(IOPort), OwnPort);

            SetSpin("CIPReadClassSE", 0x70);
            ASSERT_TRUE(WaitUntil([&] { return Click("CIPReadBTN"); }, 4000));
            ASSERT_TRUE(WaitRequest(Device, Got, 0x0E, 8000)) << "Get_Attribute_Single";
            if (End == StopIO) {
                EXPECT_TRUE(WaitRequest(Device, Got, 0x4E)) << "Forward_Close";
            }
            for (const TDatagram& D : Got) {
                EXPECT_EQ(D.From, LinkPort) << D.Bytes.toHex(' ').toStdString();
            }
            EXPECT_TRUE(Form->Connected());
            EXPECT_EQ(StatusPanel(1), Link);
            EXPECT_TRUE(Boxes.Boxes().empty())
                << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
            Stop();
        }
    }
}

// On a UDP link an I/O port that another program holds is refused with a text naming it; the
// link keeps its socket, and the next Read goes out from it as before.
TEST_F(CIPWindow, OnAUdpLinkAnIOPortInUseIsRefusedAndTheLinkGoesOn) {
    QUdpSocket Holder;
    ASSERT_TRUE(Holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    QUdpSocket Device;
    ASSERT_NO_FATAL_FAILURE(UdpLinkTo(Device));
    SetSpin("CIPUdpPortSE", Holder.localPort());
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    HoldTimers();
    const QString Link = StatusPanel(1);
    const quint16 LinkPort = Form->UdpLocalPort();
    Find<QLineEdit>("CIPIoStatusEdit")->setText(QStringLiteral("Success"));

    ASSERT_TRUE(Click("CIPioBTN"));
    EXPECT_EQ(Text("CIPIoStatusEdit"),
              QStringLiteral("Cannot open UDP port %1 for I/O: in use or not permitted")
                  .arg(Holder.localPort()));
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_TRUE(Find<QWidget>("CIPUdpPortSE")->isEnabled());
    EXPECT_EQ(Form->UdpLocalPort(), LinkPort);

    SetSpin("CIPReadClassSE", 0x70);
    ASSERT_TRUE(WaitUntil([&] { return Click("CIPReadBTN"); }));
    std::vector<TDatagram> Got;
    ASSERT_TRUE(WaitRequest(Device, Got, 0x0E));
    for (const TDatagram& D : Got) {
        EXPECT_EQ(D.From, LinkPort);
        EXPECT_NE(static_cast<uint8_t>(D.Bytes.size() > 40 ? D.Bytes[40] : 0), 0x54)
            << "no Forward_Open";
    }
    EXPECT_TRUE(Form->Connected());
    EXPECT_EQ(StatusPanel(1), Link);
    EXPECT_NE(Text("CIPReadValEdit"), QStringLiteral("Stopped"));
    EXPECT_TRUE(Boxes.Boxes().empty()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
}

// A write sends the value typed in as many bytes as its size, least significant first, or
// refuses it: a value those bytes do not carry whole, read as signed or unsigned, goes nowhere
// and the write status names the size's range.
TEST_F(CIPWindow, AWriteSendsTheValueTypedOrRefusesItWithTheRange) {
    for (int Size = 1; Size <= 4; ++Size) {
        ASSERT_TRUE(m_Sim.Command(
            QStringLiteral("set 0x70 3 %1 %2").arg(Size).arg(QString(2 * Size, QLatin1Char('0')))));
    }
    Start();
    HoldTimers();
    SetSpin("CIPWriteClassSE", 0x70);
    SetSpin("CIPWriteInstIdSE", 3);
    const QString Range[] = {{},
                             QStringLiteral("-128 to 255"),
                             QStringLiteral("-32768 to 65535"),
                             QStringLiteral("-8388608 to 16777215"),
                             QStringLiteral("-2147483648 to 4294967295")};
    struct TCase {
        int Size;
        const char* Typed;
        const char* Wire; // the value's bytes as the target got them; null: refused
    };
    const TCase Cases[] = {
        {1, "0", "00"},
        {1, "255", "FF"},
        {1, "-1", "FF"},
        {1, "-128", "80"},
        {1, "300", nullptr},
        {1, "256", nullptr},
        {1, "-129", nullptr},
        {1, "2147483647", nullptr},
        {2, "65535", "FF FF"},
        {2, "-32768", "00 80"},
        {2, "4660", "34 12"},
        {2, "65536", nullptr},
        {2, "-32769", nullptr},
        {3, "16777215", "FF FF FF"},
        {3, "-8388608", "00 00 80"},
        {3, "16777216", nullptr},
        {3, "-8388609", nullptr},
        {4, "4294967295", "FF FF FF FF"},
        {4, "2147483648", "00 00 00 80"},
        {4, "-2147483648", "00 00 00 80"},
        {4, "-1", "FF FF FF FF"},
        {4, "4294967296", nullptr},
        {4, "-2147483649", nullptr},
        {4, "99999999999999999999999", nullptr},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << "size " << C.Size << ", typed " << C.Typed);
        SetSpin("CIPWriteSizeSE", C.Size);
        SetSpin("CIPWriteAttrIdSE", C.Size);
        ASSERT_NO_FATAL_FAILURE(TypeValue(QString::fromLatin1(C.Typed)));
        Find<QLineEdit>("CIPWriteStatusEdit")->clear();
        const int Sets = SentServices(0x10);
        ASSERT_TRUE(WaitUntil([&] { return Click("CIPWriteBTN"); }));
        if (C.Wire != nullptr) {
            EXPECT_TRUE(WaitText("CIPWriteStatusEdit", QStringLiteral("Success")));
            EXPECT_EQ(m_Sim.TakeLine(QStringLiteral("SET ")),
                      QStringLiteral("SET 112 3 %1 %2").arg(C.Size).arg(QLatin1String(C.Wire)));
        } else {
            EXPECT_EQ(Text("CIPWriteStatusEdit"),
                      QStringLiteral("Value out of range for %1 %2: %3")
                          .arg(C.Size)
                          .arg(C.Size == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"))
                          .arg(Range[C.Size]));
            EXPECT_EQ(SentServices(0x10), Sets) << "nothing sent";
            EXPECT_TRUE(Find<QAbstractButton>("CIPWriteBTN")->isEnabled()) << "nothing pending";
        }
    }
    // Nothing refused reached the target late.
    EXPECT_TRUE(m_Sim.TakeLine(QStringLiteral("SET "), 300).isEmpty());
}

// Stop while a Forward_Open and a read are pending: each field ends with "Stopped" (the read
// field does not keep an earlier read's value as if it were this one's), and after the next Go
// nothing is pending: no field says "Pending", and Read, Write and IO are free.
TEST_F(CIPWindow, RequestsPendingAtStopEndWithATextAndTheNextGoStartsIdle) {
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("set 0x70 1 5 3412")));
    SetSpin("CIPReadClassSE", 0x70);
    SetSpin("CIPReadAttrIdSE", 5);
    Start();
    HoldTimers();
    ASSERT_TRUE(Click("CIPReadBTN"));
    ASSERT_TRUE(WaitText("CIPReadValEdit", QStringLiteral("4660")));
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("fault silence")));
    ASSERT_TRUE(WaitUntil([&] { return Click("CIPioBTN"); }));
    ASSERT_TRUE(Click("CIPReadBTN"));
    ASSERT_FALSE(m_Sim.TakeLine(QStringLiteral("FWDOPEN")).isEmpty());
    Stop();
    EXPECT_EQ(Text("CIPReadValEdit"), QStringLiteral("Stopped"));
    EXPECT_EQ(Text("CIPIoStatusEdit"), QStringLiteral("Stopped"));

    ASSERT_TRUE(m_Sim.Command(QStringLiteral("fault none")));
    Start();
    HoldTimers();
    for (const char* B : {"CIPReadBTN", "CIPWriteBTN", "CIPioBTN"}) {
        EXPECT_TRUE(WaitUntil([&] { return Find<QAbstractButton>(B)->isEnabled(); })) << B;
    }
    for (const QLineEdit* E : Form->findChildren<QLineEdit*>()) {
        EXPECT_NE(E->text(), QStringLiteral("Pending")) << E->objectName().toStdString();
    }
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
}

// A reply cut inside its header and then silence: the bytes held reach the traffic log once the
// pause (the response timeout) has passed, and at Stop if it comes first.
TEST_F(CIPWindow, BytesHeldWhenTheTargetFallsSilentAreLoggedAfterThePauseAndAtStop) {
    SetSpin("CIPTimeoutSE", 400);
    Start();
    HoldTimers();
    const auto HeldLines = [&] {
        return std::count_if(Log.Entries.begin(), Log.Entries.end(), [](const auto& E) {
            return E.Kind == fkError && E.Bytes.size() > 0 && E.Bytes.size() < 24 &&
                   E.Reason == "incomplete message";
        });
    };
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("once split 20000")));
    ASSERT_TRUE(Click("CIPReadBTN"));
    ASSERT_FALSE(m_Sim.TakeLine(QStringLiteral("GET ")).isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return HeldLines() == 1; }, 3000));
    EXPECT_TRUE(WaitText("CIPReadValEdit", QStringLiteral("No response")));
    Stop();

    // Again with a pause longer than the test: only Stop closes what is held.
    SetSpin("CIPTimeoutSE", 20000);
    Log.Entries.clear();
    Start();
    HoldTimers();
    ASSERT_TRUE(m_Sim.Command(QStringLiteral("once split 20000")));
    ASSERT_TRUE(Click("CIPReadBTN"));
    ASSERT_FALSE(m_Sim.TakeLine(QStringLiteral("GET ")).isEmpty());
    RunEvents(500);
    EXPECT_EQ(HeldLines(), 0);
    Stop();
    EXPECT_EQ(HeldLines(), 1);
}

} // namespace
