// The EtherNet/IP panel's actions, cyclic I/O and timers as the window drives the master.
#include "AppTestSupport.h"

#include "core/Clock.h"
#include "widgets/HexView.h"

#include <QAbstractButton>
#include <QTimer>
#include <QUdpSocket>

namespace {

const char* const IOFields[] = {"CIPUdpPortSE", "CIPRxInstSE", "CIPRxHeadCB",  "CIPRxIoSizeSE",
                                "CIPTxInstSE",  "CIPTxHeadCB", "CIPTxIoSizeSE"};

class ActionsCIP : public TActionsTest {
protected:
    void SetUp() override {
        MakeForm();
        // The I/O port: one that is free now.
        QUdpSocket Probe;
        Probe.bind(QHostAddress::AnyIPv4, 0);
        m_wIOPort = Probe.localPort();
    }
    void Start() {
        SelectProtocol(protoCIP);
        SetSpin("CIPUdpPortSE", m_wIOPort);
        Connect(protoCIP);
        MasterCallLog::Clear();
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

    quint16 m_wIOPort = 0;
    // Stop's pause after UnRegisterSession passes at once.
    TFakeClock m_Clock;
    TScopedTickClock m_UseClock{m_Clock};
};

TEST_F(ActionsCIP, GoCreatesTheMasterWithTheTimeoutAndRegistersTheSession) {
    SelectProtocol(protoCIP);
    SetSpin("CIPTimeoutSE", 65535);
    ASSERT_NO_FATAL_FAILURE(Connect(protoCIP, false));
    EXPECT_EQ(Calls(), QStringList({"TCIPMaster.Create(65535)", "TCIPMaster.RegisterSession()"}));
    EXPECT_TRUE(Find<QTimer>("ReadTimer")->isActive());
    EXPECT_FALSE(Find<QTimer>("TimeSyncTimer")->isActive());
}

TEST_F(ActionsCIP, ReadAndWritePassThePanelValuesANegativeValueAsItsTwosComplement) {
    ASSERT_NO_FATAL_FAILURE(Start());
    SetSpin("CIPReadClassSE", 65535);
    SetSpin("CIPReadAttrIdSE", 7);
    SetSpin("CIPReadInstIdSE", 255);
    Press("CIPReadBTN");
    StandIn()->m_bReadPending = false;
    SetSpin("CIPWriteClassSE", 100);
    SetSpin("CIPWriteAttrIdSE", 107);
    SetSpin("CIPWriteInstIdSE", 1);
    SetSpin("CIPWriteSizeSE", 4);
    SetSpin("CIPWriteValSE", -1);
    Press("CIPWriteBTN");
    EXPECT_EQ(Calls(), QStringList({"TCIPMaster.ReadData(65535, 7, 255, false)",
                                    "TCIPMaster.WriteData(100, 107, 1, 4, 4294967295)"}));
}

TEST_F(ActionsCIP, StartAndStopIOToggleTheUdpServerTheButtonAndTheSettings) {
    ASSERT_NO_FATAL_FAILURE(Start());
    SetSpin("CIPIoCycleSE", 50);
    SetCheck("CIPRxHeadCB", true);
    SetCheck("CIPTxHeadCB", false);
    SetSpin("CIPRxInstSE", 101);
    SetSpin("CIPTxInstSE", 151);
    SetSpin("CIPRxIoSizeSE", 8);
    SetSpin("CIPTxIoSizeSE", 512);
    SetSpin("CIPIOInstNoSE", 0);
    Press("CIPioBTN");
    EXPECT_EQ(Calls(), QStringList({"TCIPMaster.StartIO(50, true, false, 101, 151, 8, 512, 0)"}));
    EXPECT_EQ(Form->UdpLocalPort(), m_wIOPort);
    EXPECT_EQ(IOButton(), QStringLiteral("Stop IO"));
    EXPECT_FALSE(IOFieldsFree());
    EXPECT_TRUE(Find<QWidget>("CIPIoCycleSE")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("CIPIOInstNoSE")->isEnabled());

    // A pending explicit request holds the Stop IO button too.
    StandIn()->m_bReadPending = true;
    EXPECT_FALSE(Enabled("CIPioBTN"));
    StandIn()->m_bReadPending = false;

    Press("CIPioBTN");
    EXPECT_EQ(Calls().back(), QStringLiteral("TCIPMaster.StopIO(101, 151)"));
    EXPECT_EQ(Form->UdpLocalPort(), 0);
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_TRUE(IOFieldsFree());
}

TEST_F(ActionsCIP, StartIOOnAPortInUseDoesNothingVisible) {
    QUdpSocket Holder;
    ASSERT_TRUE(Holder.bind(QHostAddress::AnyIPv4, m_wIOPort, QUdpSocket::DontShareAddress));
    ASSERT_NO_FATAL_FAILURE(Start());
    Press("CIPioBTN");
    EXPECT_TRUE(Calls().isEmpty());
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_TRUE(IOFieldsFree());
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(ActionsCIP, OutputEditsReachTheMasterOnlyWhileIORuns) {
    ASSERT_NO_FATAL_FAILURE(Start());
    auto* Tx = Find<THexView>("CIPTxIoDataHE");
    emit Tx->Changed();
    EXPECT_TRUE(Calls().isEmpty());
    Press("CIPioBTN");
    emit Tx->Changed();
    EXPECT_EQ(Calls().back(), QStringLiteral("TCIPMaster.IODataUpdate()"));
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
    EXPECT_TRUE(Calls().isEmpty());
    SetCheck("CIPPoolEventsCB", true);
    Form->PollTimerTimer();
    EXPECT_EQ(Calls(), QStringList({"TCIPMaster.PollForEvents()"}));
}

TEST_F(ActionsCIP, CyclicReadRepeatsTheReadButNotWhileOneIsUnanswered) {
    SetSpin("MBRDCycleSE", 10); // the Modbus panel's cycle paces every cyclic read
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Find<QTimer>("ReadTimer")->interval(), 10000);
    Form->ReadTimerTimer();
    EXPECT_TRUE(Calls().isEmpty()) << "Cyclic read is not ticked";
    SetCheck("CIPCyclicRDCB", true);
    EXPECT_TRUE(Enabled("CIPReadBTN")) << "unlike Modbus, the button stays free";
    Form->ReadTimerTimer();
    Form->ReadTimerTimer();
    EXPECT_EQ(Calls(), QStringList({"TCIPMaster.ReadData(100, 1, 1, false)"}));
    StandIn()->m_bReadPending = false;
    Form->ReadTimerTimer();
    EXPECT_EQ(Calls().size(), 2);
}

} // namespace
