// Go and Stop over real links: TCP against a local server, UDP against a local peer, the serial
// line on a pseudo-terminal pair; the paced sender, the receive paths and the link errors.
#include "AppTestSupport.h"

#include "widgets/HexView.h"

#include "app/MainControls.h"
#include "core/Clock.h"
#include "protocols/common/ProtocolTable.h"
#include "protocols/dnp3/DNPMaster.h"
#include "protocols/dnp3/DNPUnit.h"
#include "widgets/IPEdit.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSerialPort>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "support/OsTestTools.h"

namespace {

TProtoFrame Frame(const char* AHex) {
    const QByteArray B = HexBytes(AHex);
    return TProtoFrame::FromBytes(B.constData(), static_cast<size_t>(B.size()));
}

// Records what the window hands to a session, for the tests of the receive paths: every
// hand-over of received bytes (empty ones included) with its path. It maps no panel value and
// enables no action.
class TRecordingSession : public TProtocolSession {
public:
    struct TRecord {
        int HandOvers = 0;
        QStringList Bytes; // "<hex> <path>" of every non-empty hand-over
    };
    explicit TRecordingSession(TRecord& ARecord) : m_Record(ARecord) {}
    void ProcessBytes(const QByteArray& AData, TRxPath APath) override {
        ++m_Record.HandOvers;
        if (!AData.isEmpty()) {
            static const char* const Paths[] = {"Serial", "Tcp", "Udp"};
            m_Record.Bytes << QString::fromLatin1(AData.toHex(' ')) + QLatin1Char(' ') +
                                  QLatin1String(Paths[static_cast<int>(APath)]);
        }
    }
    bool ActionEnabled(TPanelAction) const override { return false; }
    void RunAction(TPanelAction) override {}

private:
    TRecord& m_Record;
};

class Link : public TAppTest {
protected:
    Link() { MakeForm(); }

    // Recreates the window with the recording session in place of every protocol's own.
    void UseRecordingSession() {
        Form.reset();
        Options.MakeSession = [this](int, TSessionServices&, TProtocolPanel&,
                                     const TSessionLink&) -> std::unique_ptr<TProtocolSession> {
            return std::make_unique<TRecordingSession>(Recorded);
        };
        MakeForm();
    }
    TRecordingSession::TRecord Recorded;

    // What the master received, as the traffic log shows it: every buffer its framer closed.
    std::vector<QByteArray> Received() const {
        std::vector<QByteArray> R;
        for (const auto& E : Log.Entries) {
            if (E.Kind == fkSlaveResponse) {
                R.push_back(E.Bytes);
            }
        }
        return R;
    }

    // The unused port of a server that was just closed: connecting to it is refused.
    static quint16 ClosedPort() {
        QTcpServer S;
        S.listen(QHostAddress::LocalHost, 0);
        const quint16 P = S.serverPort();
        S.close();
        return P;
    }
    // Connects over TCP to a peer that does not read and sends far more than the system's buffers
    // take: the rest waits in the window's socket, the window still connected.
    void ConnectAndFill(TNonReadingTcpServer& AServer) {
        SetIPPort(AServer.Port());
        ASSERT_TRUE(Go());
        ASSERT_TRUE(AServer.Accept());
        HoldTimers();
        Find<QTimer>("SendTimer")->stop();
        const QByteArray Big(1000, '\x5A');
        for (int i = 0; i < 16000 && Form->Connected(); ++i) {
            Form->SendFrame(
                TProtoFrame::FromBytes(Big.constData(), static_cast<size_t>(Big.size())));
            Form->SendTimerTimer();
        }
        ASSERT_TRUE(Form->Connected());
    }
    bool LinkControlsLocked() const {
        for (const char* Name : {"ProtocolCB", "SpeedCB", "ParityCB", "PortCB", "ConnTypeRG",
                                 "IPPortSE", "HostIPE", "EchoCheckBox"}) {
            if (Find<QWidget>(Name)->isEnabled()) {
                return false;
            }
        }
        return true;
    }
};

// --- TCP --------------------------------------------------------------------------------------

TEST_F(Link, GoAndStopOverTcp) {
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    EXPECT_EQ(StatusPanel(1), QStringLiteral("TCP: 127.0.0.1:%1").arg(Peer.Port()));
    EXPECT_FALSE(Find<QAction>("GoAction")->isEnabled());
    EXPECT_TRUE(Find<QAction>("StopAction")->isEnabled());
    EXPECT_TRUE(LinkControlsLocked());
    ASSERT_NE(DNPMaster(), nullptr);
    EXPECT_EQ(DNPMaster()->MasterAddr(), 255);
    EXPECT_EQ(DNPMaster()->SlaveAddr(), 1);

    // The master hears what the server sends: the outstation asks for the link status and the
    // master's answer goes back over the link.
    Peer.Client()->write(HexBytes("05 64 05 49 FF 00 01 00 EB 0B"));
    ASSERT_TRUE(
        WaitUntil([&] { return Peer.Received() == HexBytes("05 64 05 8B 01 00 FF 00 98 8C"); }));
    ASSERT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0], HexBytes("05 64 05 49 FF 00 01 00 EB 0B"));

    Stop();
    EXPECT_FALSE(Form->Connected());
    EXPECT_EQ(StatusPanel(1), QStringLiteral("Not connected"));
    EXPECT_EQ(StatusPanel(2), QStringLiteral("Off-line"));
    EXPECT_TRUE(Find<QAction>("GoAction")->isEnabled());
    EXPECT_FALSE(Find<QAction>("StopAction")->isEnabled());
    EXPECT_EQ(DNPMaster(), nullptr);
    EXPECT_TRUE(Find<QWidget>("HostIPE")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("PortCB")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("ProtocolCB")->isEnabled());
    // The server sees the connection end; Stop raised no message of its own.
    ASSERT_TRUE(
        WaitUntil([&] { return Peer.Client()->state() == QAbstractSocket::UnconnectedState; }));
    RunEvents(50);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(Link, GoUsesTheHostAsLeavingTheFieldWouldShowItEvenWhileAFieldIsBeingTyped) {
    // A toolbar click does not take the focus, so Go may run while the last byte field still
    // holds the digits as typed, leading zero included. They count as decimal, not octal.
    QTcpServer Server;
    if (!Server.listen(QHostAddress(QStringLiteral("127.0.0.10")), 0)) {
        GTEST_SKIP() << "no loopback address 127.0.0.10 here";
    }
    SelectConnType(connTCP);
    SetIPPort(Server.serverPort());
    auto* Host = Find<TIPEdit>("HostIPE");
    Host->ByteEdit(3)->setText(QStringLiteral("010"));
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(WaitUntil([&] { return Server.hasPendingConnections(); }));
    EXPECT_EQ(StatusPanel(1), QStringLiteral("TCP: 127.0.0.10:%1").arg(Server.serverPort()));
    EXPECT_EQ(Host->Text(), QStringLiteral("127.0.0.10"));
}

TEST_F(Link, TheTcpReaderHandsBytesToTheMasterAbout10MsApart) {
    // The recording session counts every hand-over, the empty ones too.
    UseRecordingSession();
    TTcpPeer Peer;
    SelectProtocol(protoSPA);
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    Peer.Client()->write(HexBytes("41 42"));
    ASSERT_TRUE(WaitUntil([&] { return !Recorded.Bytes.isEmpty(); }));
    EXPECT_EQ(Recorded.Bytes, QStringList({"41 42 Tcp"}));
    // With nothing more arriving the master is still called, on the reader's 10 ms turn. The
    // wait is for the calls, not for a time: a loaded machine may serve the turn late.
    EXPECT_EQ(Find<QTimer>("TCPThread")->interval(), 10);
    const int Before = Recorded.HandOvers;
    EXPECT_TRUE(WaitUntil([&] { return Recorded.HandOvers - Before >= 3; })) << "empty reads go on";
    EXPECT_EQ(Recorded.Bytes.size(), 1);
}

TEST_F(Link, TheMastersStatusShowsWhileConnectedAndOffLineComesBackAtStop) {
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    Form->SetConStatus(QStringLiteral("No response"));
    EXPECT_EQ(StatusPanel(2), QStringLiteral("No response"));
    Stop();
    // An outcome that arrives while the master is being freed does not replace it.
    Form->SetConStatus(QStringLiteral("OK"));
    EXPECT_EQ(StatusPanel(2), QStringLiteral("Off-line"));
}

TEST_F(Link, ARefusedConnectionShowsItsMessageAndStaysNotConnected) {
    SelectConnType(connTCP);
    SetIPPort(ClosedPort());
    EXPECT_FALSE(Go());
    EXPECT_EQ(Boxes.Texts(), QStringList({"Cannot connect to host: check IP and port settings"}));
    EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Error);
    EXPECT_EQ(Form->Session(), nullptr);
    EXPECT_EQ(StatusPanel(1), QStringLiteral("Not connected"));
    EXPECT_TRUE(Find<QAction>("GoAction")->isEnabled());
    EXPECT_FALSE(Find<QTimer>("SendTimer")->isActive());
    EXPECT_FALSE(Find<QTimer>("PollTimer")->isActive());
    EXPECT_TRUE(Find<QWidget>("ProtocolCB")->isEnabled());
}

// A host and port no server can have are not tried: whatever might accept a connect there (a
// proxy on the way that takes every connection and closes it again) is not the server, and the
// user is told to check the settings, never that a server closed a connection that was never
// open. A refused connect ends the same way, from the event loop.
TEST_F(Link, AConnectionThatNeverOpenedGetsTheConnectMessageNeverTheClosedOne) {
    struct TCase {
        const char* Host; // as typed: each byte field as leaving it leaves it
        int Port;         // -1: a local port nothing listens on
        bool TriedAtAll;  // the attempt reaches the system
    };
    // A server on this machine, so that 0.0.0.0 (which the system takes as this host) would reach
    // something if it were tried.
    QTcpServer Local;
    ASSERT_TRUE(Local.listen(QHostAddress::AnyIPv4, 0));
    const TCase Cases[] = {
        {"0.0.0.1", 20000, false},   // RFC 1122: 0.0.0.0/8 is never a destination
        {"256.1.1.1", 20000, false}, // 256 leaves its field as 0
        {"0.0.0.0", Local.serverPort(), false},
        {"224.0.0.1", 20000, false},       // multicast
        {"255.255.255.255", 20000, false}, // broadcast
        {"127.0.0.1", 0, false},           // port 0 is reserved
        {"127.0.0.1", -1, true},           // refused by the system
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Host);
        Boxes.Clear();
        Log.Entries.clear();
        SelectConnType(connTCP);
        SetIPPort(C.Port < 0 ? ClosedPort() : C.Port);
        auto* Host = Find<TIPEdit>("HostIPE");
        const QStringList Bytes = QString::fromLatin1(C.Host).split(QLatin1Char('.'));
        for (int i = 0; i < 4; ++i) {
            Host->ByteEdit(i)->setText(Bytes[i]);
        }
        Form->GoActionExecute();
        EXPECT_EQ(Form->Connecting(), C.TriedAtAll);
        ASSERT_TRUE(WaitUntil([&] { return !Form->Connecting(); }));
        RunEvents(300);
        ASSERT_EQ(Boxes.Texts(),
                  QStringList({"Cannot connect to host: check IP and port settings"}));
        EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Error);
        EXPECT_FALSE(Form->Connected());
        EXPECT_EQ(Form->Session(), nullptr);
        EXPECT_TRUE(Log.Entries.empty()) << "nothing sent, nothing received";
        EXPECT_EQ(StatusPanel(1), QStringLiteral("Not connected"));
        EXPECT_TRUE(Find<QAction>("GoAction")->isEnabled());
        EXPECT_TRUE(Find<QWidget>("HostIPE")->isEnabled());
        EXPECT_FALSE(Local.hasPendingConnections());
    }
}

TEST_F(Link, AServerThatClosesEndsTheSessionWithANoticeAfterItsLastBytes) {
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    Peer.Client()->write(HexBytes("AA BB"));
    Peer.Client()->flush();
    Peer.Client()->disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return !Form->Connected(); }));
    RunEvents(50);
    EXPECT_EQ(Boxes.Texts(), QStringList({"TCP server closed the connection"}));
    EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Information);
    EXPECT_EQ(Received(), (std::vector<QByteArray>{HexBytes("AA"), HexBytes("BB")}));
    EXPECT_EQ(StatusPanel(1), QStringLiteral("Not connected"));
    EXPECT_EQ(StatusPanel(2), QStringLiteral("Off-line"));
    EXPECT_EQ(DNPMaster(), nullptr);
}

TEST_F(Link, ALateSignalOfTheLastLinkDoesNotStopTheNextSession) {
    TTcpPeer First, Second;
    ASSERT_TRUE(GoTcp(First));
    Stop();
    ASSERT_TRUE(GoTcp(Second));
    // The first server closes its end now; whatever that raises must not reach this session.
    First.Client()->disconnectFromHost();
    RunEvents(200);
    EXPECT_TRUE(Form->Connected());
    EXPECT_TRUE(Boxes.Boxes().empty());
    EXPECT_NE(DNPMaster(), nullptr);
}

TEST_F(Link, AFailedTcpWriteStopsFirstThenSaysSoAndTheFrameIsNeitherSentNorLogged) {
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    Find<QTimer>("SendTimer")->stop();
    // The server resets the connection; the window learns of it only when it writes.
    Peer.Client()->abort();
    QThread::msleep(100);
    Form->SendFrame(Frame("01 02 03"));
    Form->SendFrame(Frame("04 05 06"));
    for (int i = 0; i < 3 && Form->Connected(); ++i) {
        Form->SendTimerTimer();
    }
    EXPECT_FALSE(Form->Connected());
    ASSERT_EQ(Boxes.Texts().size(), 1);
    EXPECT_TRUE(Boxes.Texts()[0] == QStringLiteral("TCP send error: check connection with server"))
        << Boxes.Texts()[0].toStdString();
    EXPECT_EQ(Form->QueueLength(), 0);
    EXPECT_LE(Log.Entries.size(), 1u) << "only a frame written before the failure is logged";
    RunEvents(100);
    EXPECT_EQ(Boxes.Texts().size(), 1);
}

// --- A host that does not answer or does not read --------------------------------------------

// Counts the turns of the event loop: a 10 ms timer that keeps firing while the window waits.
struct TTicker {
    TTicker() {
        QObject::connect(&Timer, &QTimer::timeout, [this] { ++Ticks; });
        Timer.start(10);
    }
    QTimer Timer;
    int Ticks = 0;
};

class UnansweredHost : public Link {
protected:
    void SetUp() override {
        if (Host.Port() == 0) {
            GTEST_SKIP() << "no way here to make a loopback connect go unanswered";
        }
        Options.ConnectTimeoutMs = 1000;
        Restart();
        SelectConnType(connTCP);
        SetIPPort(Host.Port());
    }
    // Starts Go and checks it came back at once, connecting.
    void StartGo() {
        QElapsedTimer T;
        T.start();
        Form->GoActionExecute();
        EXPECT_LT(T.elapsed(), Options.ConnectTimeoutMs / 2) << "Go waited for the host";
        ASSERT_TRUE(Form->Connecting());
        ASSERT_FALSE(Form->Connected());
        // The window keeps serving its events while it waits.
        const int Before = Ticker.Ticks;
        ASSERT_TRUE(WaitUntil([&] { return Ticker.Ticks - Before >= 10; }));
        ASSERT_TRUE(Form->Connecting());
    }
    TUnansweredTcpHost Host;
    TTicker Ticker;
};

TEST_F(UnansweredHost, GoShowsItIsConnectingAndStopEndsTheAttemptWithoutAWord) {
    StartGo();
    EXPECT_EQ(StatusPanel(1), QStringLiteral("Connecting to 127.0.0.1:%1").arg(Host.Port()));
    EXPECT_EQ(StatusPanel(2), QStringLiteral("Off-line"));
    EXPECT_FALSE(Find<QAction>("GoAction")->isEnabled());
    EXPECT_TRUE(Find<QAction>("StopAction")->isEnabled());
    EXPECT_TRUE(LinkControlsLocked());
    EXPECT_EQ(Form->Session(), nullptr) << "the master comes only with the connection";
    EXPECT_FALSE(Find<QTimer>("SendTimer")->isActive());
    EXPECT_FALSE(Find<QTimer>("PollTimer")->isActive());
    // A second Go while the first waits starts nothing.
    Form->GoActionExecute();
    EXPECT_TRUE(Form->Connecting());

    Find<QAction>("StopAction")->trigger();
    EXPECT_FALSE(Form->Connecting());
    EXPECT_FALSE(Form->Connected());
    EXPECT_EQ(StatusPanel(1), QStringLiteral("Not connected"));
    EXPECT_TRUE(Find<QAction>("GoAction")->isEnabled());
    EXPECT_FALSE(Find<QAction>("StopAction")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("ProtocolCB")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("HostIPE")->isEnabled());
    // The cancelled attempt's timeout raises nothing later.
    RunEvents(Options.ConnectTimeoutMs + 200);
    EXPECT_TRUE(Boxes.Boxes().empty()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(Form->Connected());
    EXPECT_EQ(Form->Session(), nullptr);

    // The next Go goes on exactly as before.
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    EXPECT_EQ(StatusPanel(1), QStringLiteral("TCP: 127.0.0.1:%1").arg(Peer.Port()));
    EXPECT_NE(DNPMaster(), nullptr);
    EXPECT_TRUE(Find<QTimer>("SendTimer")->isActive());
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(UnansweredHost, AConnectThatTimesOutShowsTheConnectMessageAndLeavesTheWindowAsItWas) {
    QElapsedTimer T;
    T.start();
    StartGo();
    ASSERT_TRUE(WaitUntil([&] { return !Form->Connecting(); }, Options.ConnectTimeoutMs + 2000));
    EXPECT_GE(T.elapsed(), Options.ConnectTimeoutMs - 50) << "not before the timeout";
    EXPECT_EQ(Boxes.Texts(), QStringList({"Cannot connect to host: check IP and port settings"}));
    EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Error);
    EXPECT_FALSE(Form->Connected());
    EXPECT_EQ(StatusPanel(1), QStringLiteral("Not connected"));
    EXPECT_TRUE(Find<QAction>("GoAction")->isEnabled());
    EXPECT_FALSE(Find<QAction>("StopAction")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("ProtocolCB")->isEnabled());
    EXPECT_FALSE(Find<QTimer>("SendTimer")->isActive());
    EXPECT_EQ(Form->Session(), nullptr);
}

TEST_F(UnansweredHost, ClosingTheWindowWhileConnectingEndsTheAttempt) {
    StartGo();
    Form.reset();
    RunEvents(Options.ConnectTimeoutMs + 200);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(Link, StopDoesNotWaitForAPeerThatDoesNotReadAndItsConnectionIsCutAfterTheGrace) {
    TNonReadingTcpServer Server;
    if (Server.Port() == 0) {
        GTEST_SKIP() << "no server with a small receive buffer here";
    }
    SelectConnType(connTCP);
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill(Server));
    TTicker Ticker;
    QElapsedTimer T;
    T.start();
    Stop();
    EXPECT_LT(T.elapsed(), TTcpLink::CloseGraceMs / 2) << "Stop waited for the peer";
    EXPECT_FALSE(Form->Connected());
    EXPECT_EQ(StatusPanel(1), QStringLiteral("Not connected"));
    // The window goes on while the last bytes wait; after the grace the connection is cut.
    const int Before = Ticker.Ticks;
    RunEvents(TTcpLink::CloseGraceMs + 200);
    EXPECT_GE(Ticker.Ticks - Before, 10);
    EXPECT_TRUE(WaitUntil([&] { return Server.Ended(); }, 5000));
    EXPECT_TRUE(Boxes.Boxes().empty());
}

// EtherNet/IP writes its queue (UnRegisterSession and whatever waits) out at Stop, before the
// pause its target needs: writing it must not wait for a peer that does not read, once per frame.
TEST_F(Link, StopOfAnEtherNetIPSessionDoesNotWaitForAPeerThatDoesNotRead) {
    TNonReadingTcpServer Server;
    if (Server.Port() == 0) {
        GTEST_SKIP() << "no server with a small receive buffer here";
    }
    SelectProtocol(protoCIP);
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill(Server));
    // Frames still queued when the user stops: each would have waited for the peer.
    for (int i = 0; i < 5; ++i) {
        Form->SendFrame(Frame("6F 00"));
    }
    QElapsedTimer T;
    T.start();
    Stop();
    // The target's pause (half a second) is all Stop may take.
    EXPECT_LT(T.elapsed(), 500 + TTcpLink::CloseGraceMs / 2) << "Stop waited for the peer";
    EXPECT_FALSE(Form->Connected());
    EXPECT_TRUE(Boxes.Boxes().empty());
}

// --- Paced sender -----------------------------------------------------------------------------

TEST_F(Link, FramesLeaveInQueueOrderOnePerTickAndAreLoggedAsSent) {
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    const char* Frames[] = {"11 11", "22 22 22", "33"};
    for (const char* F : Frames) {
        Form->SendFrame(Frame(F));
    }
    Form->SendFrame(TProtoFrame()); // an empty frame takes its turn too, and writes nothing
    ASSERT_TRUE(WaitUntil([&] { return Log.Entries.size() == 4; }));
    EXPECT_TRUE(WaitUntil([&] { return Peer.Received() == HexBytes("11 11 22 22 22 33"); }));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Log.Entries[i].Bytes, HexBytes(Frames[i]));
        EXPECT_EQ(Log.Entries[i].Kind, fkMasterRequest);
    }
    EXPECT_EQ(Log.Entries[3].Bytes.size(), 0);
    EXPECT_GT(Log.Entries[1].Time, Log.Entries[0].Time);
}

TEST_F(Link, FramesReachThePeerInOrderAtLeast45MsApart) {
    TStampedUdpReceiver Peer;
    ASSERT_NE(Peer.Port(), 0);
    SelectConnType(connUDP);
    SetIPPort(Peer.Port());
    ASSERT_TRUE(Go());
    HoldTimers();
    const char* Frames[] = {"11 11", "22 22 22", "33", "44 44", "55"};
    for (const char* F : Frames) {
        Form->SendFrame(Frame(F));
    }
    ASSERT_TRUE(WaitUntil([&] { return Peer.Take().size() == 5; }));
    const auto& Got = Peer.Take();
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(QByteArray::fromStdString(Got[i].second), HexBytes(Frames[i]));
        ASSERT_GE(Got[i].first, 0) << "no arrival time";
        if (i > 0) {
            EXPECT_GE(Got[i].first - Got[i - 1].first, 45.0) << "frame " << i;
        }
    }
}

TEST_F(Link, AFrameForAnIdleSenderIsWrittenAtTheNextTurnOfTheEventLoopNotOnATick) {
    TTcpPeer Peer;
    Find<QComboBox>("ProtocolCB")->setCurrentIndex(-1); // no master: only these frames go
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    const char* Frames[] = {"01", "02 02", "03"};
    for (size_t i = 0; i < 3; ++i) {
        RunEvents(70); // the last frame left more than an interval ago
        Form->SendFrame(Frame(Frames[i]));
        // Never from inside SendFrame: its caller is a master, which a failed write would free.
        ASSERT_EQ(Log.Entries.size(), i) << "frame " << i << " written inside SendFrame";
        QCoreApplication::processEvents();
        ASSERT_EQ(Log.Entries.size(), i + 1) << "frame " << i << " waited for a tick";
        EXPECT_EQ(Log.Entries[i].Bytes, HexBytes(Frames[i]));
    }
    EXPECT_TRUE(WaitUntil([&] { return Peer.Received() == HexBytes("01 02 02 03"); }));
}

TEST_F(Link, FramesStillQueuedAtStopAreDroppedAndFramesOutsideASessionNeverLeave) {
    TTcpPeer Peer;
    Form->SendFrame(Frame("01"));
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    Find<QTimer>("SendTimer")->stop();
    for (int i = 0; i < 5; ++i) {
        Form->SendFrame(Frame("02 03"));
    }
    EXPECT_EQ(Form->QueueLength(), 5);
    Stop();
    EXPECT_EQ(Form->QueueLength(), 0);
    Form->SendFrame(Frame("04"));
    Form->SendTimerTimer();
    RunEvents(150);
    EXPECT_TRUE(Peer.Received().isEmpty());
    EXPECT_TRUE(Log.Entries.empty());
}

TEST_F(Link, SendFrameDropsAFrameWhoseLengthIsOutOfRange) {
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    Find<QTimer>("SendTimer")->stop();
    TProtoFrame F;
    for (int32_t Len : {-1, MaxFrameLen + 1, INT32_MAX, INT32_MIN}) {
        F.m_iLen = Len;
        Form->SendFrame(F);
    }
    EXPECT_EQ(Form->QueueLength(), 0);
    F.m_iLen = MaxFrameLen;
    Form->SendFrame(F);
    Form->SendTimerTimer();
    ASSERT_TRUE(WaitUntil([&] { return Peer.Received().size() == MaxFrameLen; }));
}

TEST_F(Link, TheSendQueueIsBoundedAndTakesFramesAgainOnceOneHasGone) {
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    Find<QTimer>("SendTimer")->stop();
    for (int i = 0; i < TMainForm::MaxQueuedFrames + 10; ++i) {
        Form->SendFrame(Frame(i < TMainForm::MaxQueuedFrames ? "01" : "02"));
    }
    EXPECT_EQ(Form->QueueLength(), TMainForm::MaxQueuedFrames);
    // Room again once a frame has gone.
    Form->SendTimerTimer();
    ASSERT_TRUE(WaitUntil([&] { return Peer.Received() == HexBytes("01"); }));
    Form->SendFrame(Frame("03"));
    EXPECT_EQ(Form->QueueLength(), TMainForm::MaxQueuedFrames);
}

TEST_F(Link, ExitWhileConnectedStopsAndTheSettingsAreSaved) {
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    Find<QAction>("ExitAction")->trigger();
    EXPECT_FALSE(Form->Connected());
    EXPECT_EQ(DNPMaster(), nullptr);
    Form.reset();
    EXPECT_EQ(QSettings(Settings.File(), QSettings::IniFormat).value("ConnType").toInt(), connTCP);
}

TEST_F(Link, ClosingTheWindowWhileConnectedStopsAsItGoes) {
    TTcpPeer Peer;
    ASSERT_TRUE(GoTcp(Peer));
    ASSERT_NE(DNPMaster(), nullptr);
    Form.reset();
    EXPECT_EQ(QSettings(Settings.File(), QSettings::IniFormat).value("IPPort").toInt(),
              Peer.Port());
}

TEST_F(Link, WithNoProtocolSelectedTheLinkRunsWithoutAMaster) {
    TTcpPeer Peer;
    Find<QComboBox>("ProtocolCB")->setCurrentIndex(-1);
    ASSERT_TRUE(GoTcp(Peer));
    EXPECT_TRUE(Find<QTimer>("PollTimer")->isActive());
    EXPECT_TRUE(Find<QTimer>("SendTimer")->isActive());
    Peer.Client()->write("x");
    RunEvents(50);
    Form->PollTimerTimer();
    Form->ReadActionExecute();
    Stop();
    EXPECT_EQ(Form->Session(), nullptr);
}

TEST_F(Link, EveryActionTimerAndHandlerLeavesAMissingMasterAlone) {
    // A session without a master, and then the protocol list pointing at each protocol in turn
    // (as code could set it): whatever runs must find no master and do nothing.
    TTcpPeer Peer;
    Find<QComboBox>("ProtocolCB")->setCurrentIndex(-1);
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    for (int Proto = -1; Proto < ProtocolCount; ++Proto) {
        Find<QComboBox>("ProtocolCB")->setCurrentIndex(Proto);
        for (const char* Box : {"DNPCyclicTSCB", "MBCyclicRDCB", "CIPCyclicRDCB", "CIPPoolEventsCB",
                                "MBusPollEvents"}) {
            Find<QAbstractButton>(Box)->setChecked(true);
        }
        for (const char* Cycle : {"DNPTSCycleSE", "MBTSCycleSE", "SPATSCycleSE", "IEC103TSCycleSE",
                                  "IEC101TSCycleSE"}) {
            Find<QSpinBox>(Cycle)->setValue(1);
        }
        Form->ReadActionExecute();
        Form->WriteActionExecute();
        Form->GIActionExecute();
        Form->CIActionExecute();
        Form->IOActionExecute();
        Form->TimesyncActionExecute();
        Form->PollTimerTimer();
        Form->ReadTimerTimer();
        for (int Second = 0; Second < 60; ++Second) {
            Form->TimeSyncTimerTimer();
        }
        // The address-change handlers, "Poll for data" and the output view's edits.
        for (const char* Address : {"DNPSlaveSE", "DNPMasterSE", "IEC103LLSlaveAddressSE",
                                    "IEC101LLSlaveAddressSE", "IEC101ALSlaveAddressSE"}) {
            Find<QSpinBox>(Address)->setValue(Find<QSpinBox>(Address)->value() + 1);
        }
        Find<QAbstractButton>("MBusPollEvents")->click();
        emit Find<THexView>("CIPTxIoDataHE")->Changed();
        Form->UpdateActions();
        EXPECT_EQ(Form->Session(), nullptr) << "protocol " << Proto;
        EXPECT_TRUE(Form->Connected()) << "protocol " << Proto;
    }
    Stop();
    EXPECT_EQ(Form->QueueLength(), 0);
}

// --- EtherNet/IP over TCP ---------------------------------------------------------------------

TEST_F(Link, AnEthernetIPSessionIsRegisteredFirstAndUnregisteredOnTheWireBeforeTheLinkCloses) {
    TFakeClock Clock;
    TScopedTickClock UseClock(Clock); // the pause after UnRegisterSession passes at once
    TTcpPeer Peer;
    SelectProtocol(protoCIP);
    ASSERT_TRUE(GoTcp(Peer));
    HoldTimers();
    ASSERT_TRUE(WaitUntil([&] { return Peer.Received().size() == 28; }));
    EXPECT_EQ(Peer.Received().left(2), HexBytes("65 00"));

    // A frame still queued at Stop goes out too, before UnRegisterSession, and both are logged.
    Find<QTimer>("SendTimer")->stop();
    Form->SendFrame(Frame("6F 00"));
    Log.Entries.clear();
    Stop();
    EXPECT_EQ(Form->Session(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Peer.Received().size() == 28 + 2 + 24; }));
    EXPECT_EQ(Peer.Received().mid(28, 2), HexBytes("6F 00"));
    EXPECT_EQ(Peer.Received().mid(30, 2), HexBytes("66 00"));
    ASSERT_EQ(Log.Entries.size(), 2u);
    EXPECT_EQ(Log.Entries[1].Bytes.left(2), HexBytes("66 00"));
    // The link restriction stays after Stop.
    EXPECT_FALSE(Find<TRadioGroup>("ConnTypeRG")->isEnabled());
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), connTCP);
    EXPECT_TRUE(Find<QWidget>("HostIPE")->isEnabled());
}

// --- UDP --------------------------------------------------------------------------------------

class UdpLink : public Link {
protected:
    UdpLink() {
        Peer.bind(QHostAddress::LocalHost, 0);
        SelectConnType(connUDP);
        SetIPPort(Peer.localPort());
    }
    QUdpSocket Peer;
};

TEST_F(UdpLink, FramesGoToTheHostAndOnlyTheHostsDatagramsAreHeard) {
    ASSERT_TRUE(Go());
    HoldTimers();
    EXPECT_EQ(StatusPanel(1), QStringLiteral("UDP: 127.0.0.1:%1").arg(Peer.localPort()));
    const quint16 Local = Form->UdpLocalPort();
    ASSERT_NE(Local, 0);

    Form->SendFrame(Frame("01 02 03"));
    ASSERT_TRUE(WaitUntil([&] { return Peer.hasPendingDatagrams(); }));
    const QNetworkDatagram Sent = Peer.receiveDatagram();
    EXPECT_EQ(Sent.data(), HexBytes("01 02 03"));
    EXPECT_EQ(Sent.senderPort(), Local);

    // From the host's address, any port: heard. From another address or empty: dropped.
    QUdpSocket OtherPort, OtherHost;
    OtherPort.bind(QHostAddress::LocalHost, 0);
    const bool HaveOtherHost = OtherHost.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    Peer.writeDatagram(HexBytes("AA"), QHostAddress::LocalHost, Local);
    OtherPort.writeDatagram(HexBytes("BB"), QHostAddress::LocalHost, Local);
    if (HaveOtherHost) {
        OtherHost.writeDatagram(HexBytes("CC"), QHostAddress::LocalHost, Local);
    }
    Peer.writeDatagram(QByteArray(), QHostAddress::LocalHost, Local);
    Peer.writeDatagram(HexBytes("DD"), QHostAddress::LocalHost, Local);
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 3; }));
    RunEvents(100);
    EXPECT_EQ(Received(),
              (std::vector<QByteArray>{HexBytes("AA"), HexBytes("BB"), HexBytes("DD")}));

    Stop();
    EXPECT_EQ(Form->UdpLocalPort(), 0);
    EXPECT_EQ(DNPMaster(), nullptr);
    Peer.writeDatagram(HexBytes("EE"), QHostAddress::LocalHost, Local);
    RunEvents(50);
    EXPECT_EQ(Received().size(), 3u);
}

// A DNP3 outstation may put a whole fragment in one datagram: every link frame in it, however
// long the datagram, reaches the master.
TEST_F(UdpLink, ADatagramOfSeveralFramesLongerThanOneFrameReachesTheMasterWhole) {
    ASSERT_TRUE(Go());
    HoldTimers();
    QByteArray Datagram;
    std::vector<QByteArray> Frames;
    for (int i = 0; i < 4; ++i) {
        dnp3::TDnpLLPDU P;
        P.m_bPRM = true;
        P.m_bFunction = dnp3::lfUnconfirmedUserData;
        P.m_wDestination = DNPMaster()->MasterAddr();
        P.m_wSource = DNPMaster()->SlaveAddr();
        P.m_wLength = dnp3::MaxLinkUserData;
        std::fill(P.m_aData.begin(), P.m_aData.begin() + P.m_wLength, static_cast<uint8_t>(i));
        dnp3::TFrameBuffer B{};
        int Len = 0;
        dnp3::EncodeDNPLLResponse(B, Len, P);
        Frames.emplace_back(reinterpret_cast<const char*>(B.data()), Len);
        Datagram += Frames.back();
    }
    ASSERT_GT(Datagram.size(), MaxFrameLen);
    Peer.writeDatagram(Datagram, QHostAddress::LocalHost, Form->UdpLocalPort());
    ASSERT_TRUE(WaitUntil([&] { return Received().size() >= Frames.size(); }));
    EXPECT_EQ(Received(), Frames);
}

TEST_F(UdpLink, OnlyTheAddressInTheHostFieldIsHeard) {
    Find<TIPEdit>("HostIPE")->SetText(QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(Go());
    HoldTimers();
    Peer.writeDatagram(HexBytes("AA"), QHostAddress::LocalHost, Form->UdpLocalPort());
    RunEvents(150);
    EXPECT_TRUE(Received().empty());
}

TEST_F(UdpLink, AFailedSendStopsFirstThenSaysSoAndTheFrameIsNotLogged) {
    // The system refuses datagrams to port 0.
    SetIPPort(0);
    ASSERT_TRUE(Go());
    HoldTimers();
    Form->SendFrame(Frame("01 02"));
    Form->SendFrame(Frame("03 04"));
    ASSERT_TRUE(WaitUntil([&] { return !Form->Connected(); }));
    RunEvents(100);
    EXPECT_EQ(Boxes.Texts(), QStringList({"UDP send error: check IP and port settings"}));
    EXPECT_TRUE(Log.Entries.empty());
    EXPECT_EQ(Form->QueueLength(), 0);
    EXPECT_EQ(DNPMaster(), nullptr);
}

TEST_F(UdpLink, APortInUseCannotBeActivated) {
    QUdpSocket Holder;
    ASSERT_TRUE(Holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    Form.reset();
    Options.UdpPort = Holder.localPort();
    MakeForm();
    SelectConnType(connUDP);
    EXPECT_FALSE(Go());
    EXPECT_EQ(Boxes.Texts(), QStringList({"Cannot activate UDP socket: check connection"}));
    EXPECT_EQ(Form->Session(), nullptr);
}

TEST_F(UdpLink, EachDatagramReachesTheSessionWholeAndTaggedAsUdp) {
    UseRecordingSession();
    SelectProtocol(protoCIP);
    SelectConnType(connUDP); // allowed in code only; the group is locked for the user
    SetIPPort(Peer.localPort());
    ASSERT_TRUE(Go());
    HoldTimers();
    Peer.writeDatagram(HexBytes("01 02"), QHostAddress::LocalHost, Form->UdpLocalPort());
    Peer.writeDatagram(HexBytes("03"), QHostAddress::LocalHost, Form->UdpLocalPort());
    ASSERT_TRUE(WaitUntil([&] { return Recorded.Bytes.size() == 2; }));
    EXPECT_EQ(Recorded.Bytes, QStringList({"01 02 Udp", "03 Udp"}));
}

// --- Serial line ------------------------------------------------------------------------------

class SerialLink : public Link {
protected:
    SerialLink() {
        if (!Pty.Ok()) {
            return;
        }
        Device.setPortName(Pty.B());
        Device.open(QIODevice::ReadWrite);
    }
    void UsePort() { Find<QComboBox>("PortCB")->setEditText(Pty.A()); }
    QByteArray DeviceRead(int ACount) {
        QByteArray Got;
        WaitUntil([&] {
            Got += Device.readAll();
            return Got.size() >= ACount;
        });
        return Got;
    }

    TPtyPair Pty;
    QSerialPort Device;
};

struct TSerialCase {
    int Protocol;
    const char* Rate;
    const char* Line;
};

// The protocol's name and the rate: a failing case is run again by them.
void PrintTo(const TSerialCase& C, std::ostream* Os) {
    *Os << ProtocolTable[C.Protocol].Name << ' ' << C.Rate;
}

class SerialDescription : public SerialLink, public ::testing::WithParamInterface<TSerialCase> {};

TEST_P(SerialDescription, GoOpensThePortAsTheProtocolSetsItUp) {
    ASSERT_TRUE(Pty.Ok());
    const TSerialCase& C = GetParam();
    SelectProtocol(C.Protocol);
    Find<QComboBox>("SpeedCB")->setCurrentText(QString::fromLatin1(C.Rate));
    UsePort();
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(StatusPanel(1), Pty.A() + QLatin1Char(' ') + QString::fromLatin1(C.Line));
}

INSTANTIATE_TEST_SUITE_P(Protocols, SerialDescription,
                         ::testing::Values(TSerialCase{protoDNP, "19200", "19200 8N1"},
                                           TSerialCase{protoSPA, "9600", "9600 7E1"},
                                           TSerialCase{protoMB, "4800", "4800 8E1"},
                                           TSerialCase{protoMBus, "300", "300 8E1"},
                                           TSerialCase{protoMBus, "38400", "38400 8E1"}));

TEST_F(SerialLink, MBusInitialisesTheSlaveAtOnceAndKeepsItsRestrictionsAfterStop) {
    ASSERT_TRUE(Pty.Ok());
    SelectProtocol(protoMBus);
    UsePort();
    ASSERT_TRUE(Go());
    HoldTimers();
    EXPECT_EQ(DeviceRead(5), HexBytes("10 40 01 41 16"));
    Stop();
    EXPECT_FALSE(Find<QWidget>("ConnTypeRG")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("ParityCB")->isEnabled());
    EXPECT_EQ(Find<QComboBox>("ParityCB")->currentText(), QStringLiteral("Even"));
    EXPECT_TRUE(Find<QWidget>("PortCB")->isEnabled());
}

TEST_F(SerialLink, APortThatCannotBeOpenedShowsItsMessage) {
    for (const QString& Port : {QString(), QStringLiteral("/nonexistent/ttyKORBEX")}) {
        Boxes.Clear();
        Find<QComboBox>("PortCB")->setEditText(Port);
        EXPECT_FALSE(Go());
        EXPECT_EQ(Boxes.Texts(), QStringList({"Problem with opening serial port: check settings"}));
        EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Error);
    }
    EXPECT_EQ(Form->Session(), nullptr);
}

TEST_F(SerialLink, BytesReachTheMasterAndFramesReachTheDevice) {
    ASSERT_TRUE(Pty.Ok());
    UsePort();
    ASSERT_TRUE(Go());
    HoldTimers();
    Form->SendFrame(Frame("05 64 05 C9"));
    EXPECT_EQ(DeviceRead(4), HexBytes("05 64 05 C9"));
    Device.write(HexBytes("0A 0B"));
    ASSERT_TRUE(WaitUntil([&] { return Received().size() >= 2; }));
    EXPECT_EQ(Received(), (std::vector<QByteArray>{HexBytes("0A"), HexBytes("0B")}));
}

TEST_F(SerialLink, WithTheEchoFilterOnlyTheAnswerAfterTheEchoReachesTheMaster) {
    ASSERT_TRUE(Pty.Ok());
    UsePort();
    Find<QCheckBox>("EchoCheckBox")->setChecked(true);
    ASSERT_TRUE(Go());
    HoldTimers();
    Form->SendFrame(Frame("01 03 00 10"));
    const QByteArray Echo = DeviceRead(4);
    ASSERT_EQ(Echo, HexBytes("01 03 00 10"));
    Device.write(Echo.left(2));
    Device.flush();
    RunEvents(50);
    Device.write(Echo.mid(2) + HexBytes("AA BB"));
    ASSERT_TRUE(WaitUntil([&] { return Received().size() >= 2; }));
    RunEvents(50);
    EXPECT_EQ(Received(), (std::vector<QByteArray>{HexBytes("AA"), HexBytes("BB")}));
}

TEST_F(SerialLink, WithTheEchoFilterALineThatDoesNotEchoPassesNothing) {
    ASSERT_TRUE(Pty.Ok());
    UsePort();
    Find<QCheckBox>("EchoCheckBox")->setChecked(true);
    ASSERT_TRUE(Go());
    HoldTimers();
    Form->SendFrame(Frame("01 03 00 10"));
    DeviceRead(4);
    Device.write(HexBytes("AA BB"));
    RunEvents(150);
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(Form->Echo().Held(), HexBytes("AA BB"));
}

TEST_F(SerialLink, ALineThatGoesAwayEndsTheSessionWithOneMessage) {
    auto Pair = std::make_unique<TPtyPair>();
    ASSERT_TRUE(Pair->Ok());
    Find<QComboBox>("PortCB")->setEditText(Pair->A());
    ASSERT_TRUE(Go());
    HoldTimers();
    Pair.reset(); // the other end of the line is gone
    Form->SendFrame(Frame("01 02"));
    Form->SendFrame(Frame("03 04"));
    ASSERT_TRUE(WaitUntil([&] { return !Form->Connected(); }));
    RunEvents(100);
    EXPECT_EQ(Boxes.Texts(), QStringList({"Serial port write error: check connection"}));
    EXPECT_EQ(Form->QueueLength(), 0);
    EXPECT_EQ(DNPMaster(), nullptr);
}

} // namespace
