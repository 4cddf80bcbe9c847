// The EtherNet/IP panel's actions, cyclic I/O and timers as the window drives the real session
// and master against the target simulator: what each one asks of the target, the enable rules
// as the master's outstanding requests set them, and the I/O controls and socket.
#include "AppTestSupport.h"

#include "widgets/IPEdit.h"
#include "widgets/WideSpinEdit.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>

namespace {

const char* const IOFields[] = {"CIPUdpPortSE", "CIPRxInstSE", "CIPRxHeadCB",  "CIPRxIoSizeSE",
                                "CIPTxInstSE",  "CIPTxHeadCB", "CIPTxIoSizeSE"};

class ActionsCIP : public TActionsTest {
protected:
    void SetUp() override {
        MakeForm();
        ASSERT_TRUE(m_Target.Ok());
        m_wIOPort = static_cast<quint16>(
            m_Target.TakeLine(QStringLiteral("IO ")).section(QLatin1Char(' '), 2, 2).toUInt());
        ASSERT_NE(m_wIOPort, 0);
    }
    // Go to the target, and wait until it has registered the session.
    void Start(bool AHoldTimers = true) {
        SelectProtocol(protoCIP);
        SetSpin("CIPUdpPortSE", m_wIOPort);
        Find<TIPEdit>("HostIPE")->SetText(QStringLiteral("127.0.0.2"));
        SelectConnType(connTCP);
        SetIPPort(m_Target.Port());
        ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
        if (AHoldTimers) {
            HoldTimers();
        }
        ASSERT_FALSE(m_Target.TakeLine(QStringLiteral("REGISTER ")).isEmpty());
        ASSERT_TRUE(WaitUntil([&] { return StatusPanel(2) == QStringLiteral("OK"); }));
    }
    QString IOButton() const { return Find<QAbstractButton>("CIPioBTN")->text(); }
    bool IOFieldsFree() const {
        bool AllFree = true, AllLocked = true;
        for (const char* F : IOFields) {
            (Find<QWidget>(F)->isEnabled() ? AllLocked : AllFree) = false;
        }
        EXPECT_TRUE(AllFree || AllLocked) << "the I/O fields go together";
        return AllFree;
    }
    // The target's reports that start with APrefix, once what is on its way has arrived.
    QStringList Reports(const QString& APrefix, int AMs = 250) {
        RunEvents(AMs);
        return m_Target.Reported().filter(QRegularExpression(QLatin1Char('^') + APrefix));
    }
    QString Text(const char* AEdit) const { return Find<QLineEdit>(AEdit)->text(); }

    TSimProcess m_Target{QStringLiteral("cip_target.py"), {}};
    quint16 m_wIOPort = 0;
};

TEST_F(ActionsCIP, GoRegistersTheSessionAndArmsTheReadTimerOnly) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    EXPECT_TRUE(Find<QTimer>("ReadTimer")->isActive());
    EXPECT_FALSE(Find<QTimer>("TimeSyncTimer")->isActive());
}

TEST_F(ActionsCIP, AnOutstandingReadHoldsReadWriteAndIOUntilItEnds) {
    SetSpin("CIPTimeoutSE", 300);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(m_Target.Command(QStringLiteral("fault silence")));
    SetSpin("CIPReadClassSE", 0x70);
    SetSpin("CIPReadAttrIdSE", 3);
    SetSpin("CIPReadInstIdSE", 2);
    Press("CIPReadBTN");
    for (const char* B : {"CIPReadBTN", "CIPWriteBTN", "CIPioBTN"}) {
        EXPECT_FALSE(Enabled(B)) << B;
    }
    EXPECT_EQ(m_Target.TakeLine(QStringLiteral("GET ")), QStringLiteral("GET 112 2 3"));
    ASSERT_TRUE(WaitUntil([&] { return Enabled("CIPWriteBTN"); }));
    EXPECT_EQ(Text("CIPReadValEdit"), QStringLiteral("No response"));

    // A negative value goes as its 32-bit two's complement.
    ASSERT_TRUE(m_Target.Command(QStringLiteral("fault none")));
    SetSpin("CIPWriteClassSE", 100);
    SetSpin("CIPWriteAttrIdSE", 107);
    SetSpin("CIPWriteInstIdSE", 1);
    SetSpin("CIPWriteSizeSE", 4);
    Find<TWideSpinEdit>("CIPWriteValSE")->SetValue(-1);
    Press("CIPWriteBTN");
    EXPECT_FALSE(Enabled("CIPReadBTN"));
    EXPECT_EQ(m_Target.TakeLine(QStringLiteral("SET ")),
              QStringLiteral("SET 100 1 107 FF FF FF FF"));
}

TEST_F(ActionsCIP, TheTargetsRefusalIsWhollyInTheResultsTip) {
    ASSERT_NO_FATAL_FAILURE(Start());
    SetSpin("CIPReadClassSE", 1); // Identity: instance 1 only
    SetSpin("CIPReadInstIdSE", 5);
    SetSpin("CIPReadAttrIdSE", 1);
    Press("CIPReadBTN");
    auto* Result = Find<QLineEdit>("CIPReadValEdit");
    ASSERT_TRUE(WaitUntil([&] { return !Result->text().isEmpty(); }));
    EXPECT_EQ(Result->text(), QStringLiteral("Object does not exist"));
    EXPECT_TRUE(Result->toolTip().contains(QStringLiteral("Object does not exist")));
    EXPECT_EQ(Result->cursorPosition(), 0) << "the text's start is in view";
}

TEST_F(ActionsCIP, StartAndStopIOToggleTheUdpServerTheButtonAndTheSettings) {
    ASSERT_TRUE(m_Target.Command(QStringLiteral("assembly 100 4")));
    ASSERT_TRUE(m_Target.Command(QStringLiteral("assembly 150 2")));
    SetSpin("CIPRxIoSizeSE", 4);
    SetSpin("CIPTxIoSizeSE", 2);
    ASSERT_NO_FATAL_FAILURE(Start());
    SetSpin("CIPIoCycleSE", 50);
    Press("CIPioBTN");
    EXPECT_FALSE(m_Target.TakeLine(QStringLiteral("FWDOPEN ")).isEmpty());
    EXPECT_EQ(Form->UdpLocalPort(), m_wIOPort);
    EXPECT_EQ(IOButton(), QStringLiteral("Stop IO"));
    EXPECT_FALSE(IOFieldsFree());
    EXPECT_TRUE(Find<QWidget>("CIPIoCycleSE")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("CIPIOInstNoSE")->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return Enabled("CIPioBTN"); }));

    // An outstanding explicit request holds the Stop IO button too.
    ASSERT_TRUE(m_Target.Command(QStringLiteral("once silence")));
    Press("CIPReadBTN");
    EXPECT_FALSE(Enabled("CIPioBTN"));
    ASSERT_TRUE(WaitUntil([&] { return Enabled("CIPioBTN"); }, 8000));

    Press("CIPioBTN");
    EXPECT_EQ(Form->UdpLocalPort(), 0);
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_TRUE(IOFieldsFree());
    EXPECT_TRUE(m_Target.WaitReported(QStringLiteral("FWDCLOSE")));
}

// A port another program holds is refused with a text that names it, in place of the last
// connection's outcome; nothing is sent and the I/O stays stopped.
TEST_F(ActionsCIP, StartIOOnAPortInUseIsRefusedWithThePortNamed) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Press("CIPioBTN");
    ASSERT_TRUE(WaitUntil([&] { return Text("CIPIoStatusEdit") == QStringLiteral("Success"); }));
    ASSERT_TRUE(WaitUntil([&] { return Enabled("CIPioBTN"); }));
    Press("CIPioBTN");
    ASSERT_TRUE(m_Target.WaitReported(QStringLiteral("FWDCLOSE")));
    ASSERT_EQ(Reports(QStringLiteral("FWDOPEN ")).size(), 1);

    QUdpSocket Holder;
    ASSERT_TRUE(Holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    SetSpin("CIPUdpPortSE", Holder.localPort());
    ASSERT_TRUE(WaitUntil([&] { return Enabled("CIPioBTN"); }));
    Press("CIPioBTN");
    EXPECT_EQ(Text("CIPIoStatusEdit"),
              QStringLiteral("Cannot open UDP port %1 for I/O: in use or not permitted")
                  .arg(Holder.localPort()));
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_TRUE(IOFieldsFree());
    EXPECT_TRUE(Boxes.Boxes().empty());
    EXPECT_EQ(Reports(QStringLiteral("FWDOPEN ")).size(), 1) << "no second Forward_Open";
}

TEST_F(ActionsCIP, StopWithIORunningSetsTheIOControlsBackToIdle) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Press("CIPioBTN");
    ASSERT_EQ(IOButton(), QStringLiteral("Stop IO"));
    Stop();
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_TRUE(IOFieldsFree());
    EXPECT_EQ(Form->UdpLocalPort(), 0);
}

// On the real session this still fails (Stop on a UDP link leaves the I/O controls locked); it
// runs again once the session ends cyclic I/O on every link.
TEST_F(ActionsCIP, StopOnAUdpLinkWithIORunningAlsoSetsTheIOControlsBackToIdle) {
    QUdpSocket Device;
    Device.bind(QHostAddress::LocalHost, 0);
    SelectProtocol(protoCIP);
    SetSpin("CIPUdpPortSE", m_wIOPort);
    SelectConnType(connUDP); // by code only: EtherNet/IP keeps to TCP for the user
    SetIPPort(Device.localPort());
    ASSERT_TRUE(Go());
    HoldTimers();
    Press("CIPioBTN");
    ASSERT_EQ(IOButton(), QStringLiteral("Stop IO"));
    Stop();
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_TRUE(IOFieldsFree());
}

TEST_F(ActionsCIP, EventsArePolledOnlyWhilePollForEventsIsTicked) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Form->PollTimerTimer();
    EXPECT_TRUE(Reports(QStringLiteral("GET ")).isEmpty());
    SetCheck("CIPPoolEventsCB", true);
    Form->PollTimerTimer();
    // The event record of class 100, instance 1.
    EXPECT_TRUE(m_Target.TakeLine(QStringLiteral("GET ")).startsWith(QStringLiteral("GET 100 1 ")));
}

TEST_F(ActionsCIP, CyclicReadRepeatsTheReadButNotWhileOneIsUnanswered) {
    SetSpin("MBRDCycleSE", 10); // the Modbus panel's cycle paces every cyclic read
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Find<QTimer>("ReadTimer")->interval(), 10000);
    Form->ReadTimerTimer();
    EXPECT_TRUE(Reports(QStringLiteral("GET ")).isEmpty()) << "Cyclic read is not ticked";
    SetCheck("CIPCyclicRDCB", true);
    EXPECT_TRUE(Enabled("CIPReadBTN")) << "unlike Modbus, the button stays free";
    ASSERT_TRUE(m_Target.Command(QStringLiteral("once silence")));
    Form->ReadTimerTimer();
    Form->ReadTimerTimer();
    EXPECT_EQ(Reports(QStringLiteral("GET ")), QStringList({"GET 100 1 1"}));
    ASSERT_TRUE(WaitUntil([&] { return Enabled("CIPReadBTN"); }, 8000));
    Form->ReadTimerTimer();
    EXPECT_EQ(Reports(QStringLiteral("GET ")).size(), 2);
}

} // namespace
