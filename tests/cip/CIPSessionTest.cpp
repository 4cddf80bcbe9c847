// The EtherNet/IP panel, session and master together over real loopback sockets against the
// target simulator: the panel's actions as the main window runs them (Read, Write, IO), the poll
// and read timer ticks, the two hex views, and Stop. The window's services are a small stand-in
// that owns the TCP link and the I/O socket.
#include "protocols/cip/CIPSession.h"
#include "protocols/cip/CIPMasterCore.h"
#include "protocols/cip/CIPPanel.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/cip/CIPWindowStandIn.h"
#include "widgets/HexView.h"
#include "widgets/SpinEdit.h"
#include "widgets/WideSpinEdit.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using ciptest::TWindowStandIn;

class CIPSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Sim.Ok());
        IOPort = static_cast<quint16>(
            Sim.TakeLine(QStringLiteral("IO ")).section(QLatin1Char(' '), 2, 2).toUInt());
        Panel.UdpPortSE->setValue(IOPort);
        W.OnBytes = [this](const QByteArray& B, bool ATcp) {
            if (Session) {
                Session->ProcessBytes(B, ATcp ? TRxPath::Tcp : TRxPath::Udp);
            }
        };
        ASSERT_TRUE(W.Connect(Sim.Port()));
        Session = MakeCIPSession(W, Panel, TSessionLink{connTCP, 0});
        ASSERT_TRUE(WaitUntil([&] { return W.Status == QStringLiteral("OK"); }));
    }
    void TearDown() override { Session.reset(); }
    // Runs an action as the window does: only while its enable rule lets it.
    void Press(TPanelAction A) {
        ASSERT_TRUE(Session->ActionEnabled(A));
        Session->RunAction(A);
    }
    bool Idle() {
        return WaitUntil([&] {
            return Session->ActionEnabled(TPanelAction::Read) &&
                   Session->ActionEnabled(TPanelAction::Write);
        });
    }
    QString IOButton() const { return Panel.IoBTN->text(); }

    TSimProcess Sim{QStringLiteral("cip_target.py"), {}};
    quint16 IOPort = 0;
    TCIPPanel Panel{nullptr};
    TWindowStandIn W{Panel};
    std::unique_ptr<TProtocolSession> Session;
};

TEST_F(CIPSession, ReadWriteCyclicReadAndEventPoll) {
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 0x70 2 3 0A0B0C0D0E")));
    Panel.ReadClassSE->setValue(0x70);
    Panel.ReadInstIdSE->setValue(2);
    Panel.ReadAttrIdSE->setValue(3);
    Press(TPanelAction::Read);
    EXPECT_FALSE(Session->ActionEnabled(TPanelAction::Write)) << "a read is pending";
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Panel.ReadValEdit->text(), QStringLiteral("0A0B0C0D0E"));

    // -1 typed as the value of a 4-byte write is sent as FF FF FF FF.
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 0x70 2 4 00000000")));
    Panel.WriteClassSE->setValue(0x70);
    Panel.WriteInstIdSE->setValue(2);
    Panel.WriteAttrIdSE->setValue(4);
    Panel.WriteSizeSE->setValue(4);
    Panel.WriteValSE->SetValue(-1);
    Press(TPanelAction::Write);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Panel.WriteStatusEdit->text(), QStringLiteral("Success"));
    EXPECT_EQ(Sim.TakeLine(QStringLiteral("SET ")), QStringLiteral("SET 112 2 4 FF FF FF FF"));

    // The read timer reads only while "Cyclic read" is ticked.
    Panel.ReadAttrIdSE->setValue(4);
    EXPECT_TRUE(Session->ReadTimerOn());
    Session->ReadTick();
    EXPECT_TRUE(Session->ActionEnabled(TPanelAction::Read));
    Panel.CyclicRDCB->setChecked(true);
    Session->ReadTick();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Panel.ReadValEdit->text(), QStringLiteral("-1"));

    // The poll timer polls only while "Poll for events" is ticked.
    ASSERT_TRUE(Sim.Command(QStringLiteral("event 0x0141 2014 3 15 12 30 10 500")));
    Session->PollTick();
    RunEvents(200);
    EXPECT_EQ(Panel.EventList()->count(), 0);
    Panel.PoolEventsCB->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] {
        Session->PollTick();
        return Panel.EventList()->count() == 1;
    }));
    EXPECT_EQ(Panel.EventList()->item(0)->text(), QStringLiteral("2014-03-15 12:30:10.500 05E01"));
}

TEST_F(CIPSession, IOStartsShowsInputAnswersWithOutputAndStops) {
    ASSERT_TRUE(Sim.Command(QStringLiteral("assembly 100 4")));
    ASSERT_TRUE(Sim.Command(QStringLiteral("assembly 150 2")));
    ASSERT_TRUE(Sim.Command(QStringLiteral("input A1 A2 A3 A4")));
    Panel.RxIoSizeSE->setValue(4);
    Panel.TxIoSizeSE->setValue(2);
    Panel.IoCycleSE->setValue(50);
    EXPECT_EQ(Panel.RxIoDataHE->DataSize(), 4);
    Panel.TxIoDataHE->SetByte(0, 0xC1);
    Panel.TxIoDataHE->SetByte(1, 0xC2);
    Press(TPanelAction::IO);
    EXPECT_EQ(IOButton(), QStringLiteral("Stop IO"));
    EXPECT_FALSE(Panel.TxIoSizeSE->isEnabled());
    EXPECT_TRUE(Panel.IoCycleSE->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return Panel.IoStatusEdit->text() == QStringLiteral("Success"); }));
    ASSERT_TRUE(WaitUntil([&] { return Panel.RxIoDataHE->Byte(3) == 0xA4; }));
    const QString First = Sim.TakeLine(QStringLiteral("OUT "));
    EXPECT_TRUE(First.endsWith(QStringLiteral("count=1 run=1 data=C1 C2"))) << First.toStdString();

    // Typing into the transmit view: the new data goes out with a new sequence count (one
    // more for each digit typed).
    Panel.TxIoDataHE->setFocus();
    Panel.TxIoDataHE->SetCursorPos(0);
    QTest::keyClicks(Panel.TxIoDataHE, QStringLiteral("D5"));
    ASSERT_TRUE(WaitUntil([&] {
        return !Sim.Reported().filter(QStringLiteral("count=3 run=1 data=D5 C2")).isEmpty();
    })) << Sim.Reported().join(QLatin1Char('\n')).toStdString();

    Press(TPanelAction::IO);
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_TRUE(Panel.TxIoSizeSE->isEnabled());
    EXPECT_FALSE(W.Udp);
    EXPECT_FALSE(Sim.TakeLine(QStringLiteral("FWDCLOSE")).isEmpty());
}

TEST_F(CIPSession, IOThatCannotStartLeavesTheButtonIdle) {
    // Refused by the target: its status, and the controls back to idle.
    ASSERT_TRUE(Sim.Command(QStringLiteral("headers 0 0")));
    Press(TPanelAction::IO);
    ASSERT_TRUE(WaitUntil([&] { return IOButton() == QStringLiteral("Start IO"); }));
    EXPECT_EQ(Panel.IoStatusEdit->text(), QStringLiteral("Connection failure"));
    ASSERT_TRUE(Idle());

    // A connection size above 511 bytes: nothing is sent, and the reason is shown.
    Panel.TxIoSizeSE->setValue(512);
    Press(TPanelAction::IO);
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_EQ(Panel.IoStatusEdit->text(), QString::fromLatin1(TCIPMasterCore::ConnectionSizeText));
    EXPECT_FALSE(W.Udp);
    RunEvents(200);
    EXPECT_TRUE(Sim.Reported().filter(QStringLiteral("FWDOPEN")).isEmpty());
}

TEST_F(CIPSession, StopUnregistersTheSessionAndEndsIO) {
    ASSERT_TRUE(Sim.Command(QStringLiteral("headers 1 0")));
    Press(TPanelAction::IO);
    ASSERT_TRUE(WaitUntil([&] { return Panel.IoStatusEdit->text() == QStringLiteral("Success"); }));
    EXPECT_TRUE(Session->BeforeStop(connTCP));
    EXPECT_EQ(IOButton(), QStringLiteral("Start IO"));
    EXPECT_FALSE(W.Udp);
    EXPECT_FALSE(Sim.TakeLine(QStringLiteral("UNREGISTER")).isEmpty());
    // A reply after the unregister changes nothing.
    W.Status.clear();
    RunEvents(200);
    EXPECT_TRUE(W.Status.isEmpty());
    // Freeing the session stops the device thread at once, with a request still outstanding.
    Session->RunAction(TPanelAction::Read);
    QElapsedTimer Clock;
    Clock.start();
    Session.reset();
    EXPECT_LT(Clock.elapsed(), 500);
}

} // namespace

namespace {

// The session's own framing of the TCP stream, fed directly: no target needed.
class CIPSessionStream : public ::testing::Test {
protected:
    static QByteArray Header(uint16_t ACommand, uint16_t ALength, uint32_t ASession) {
        QByteArray H(24, '\0');
        H[0] = static_cast<char>(ACommand & 0xFF);
        H[1] = static_cast<char>(ACommand >> 8);
        H[2] = static_cast<char>(ALength & 0xFF);
        H[3] = static_cast<char>(ALength >> 8);
        for (int i = 0; i < 4; ++i) {
            H[4 + i] = static_cast<char>(ASession >> (8 * i));
        }
        return H;
    }
    // The RegisterSession reply: protocol version 1, options 0 (CIP Vol. 2 clause 2-4.4).
    static QByteArray RegisterReply() {
        return Header(0x0065, 4, 0x11223344) + QByteArray::fromHex("01000000");
    }
    void Feed(const QByteArray& ABytes, int APiece) {
        for (int i = 0; i < ABytes.size(); i += APiece) {
            Session->ProcessBytes(ABytes.mid(i, APiece), TRxPath::Tcp);
        }
    }
    int Lines(int AKind, const char* AReason) const {
        return static_cast<int>(
            std::count_if(Log.Entries.begin(), Log.Entries.end(),
                          [&](const auto& E) { return E.Kind == AKind && E.Reason == AReason; }));
    }

    TFrameLogRecorder Log;
    TCIPPanel Panel{nullptr};
    TWindowStandIn W{Panel};
    std::unique_ptr<TProtocolSession> Session = MakeCIPSession(W, Panel, TSessionLink{connTCP, 0});
};

// A message longer than a frame is logged in pieces of a frame each, and the message after it is
// still read from its first byte, whatever pieces the stream arrives in: a framer that started
// over where a piece was cut would take the long message's 0xFF bytes for a length of 65535 and
// swallow the reply behind it. Nothing is lost or invented: the logged bytes, joined, are the
// bytes received. A message whose last byte is the first of a new piece (1002 bytes) ends there.
TEST_F(CIPSessionStream, AMessageLongerThanAFrameDoesNotSwallowTheNextOne) {
    const struct {
        int Length; // after the header
        int Pieces;
    } Cases[] = {{1200, 2}, {978, 2}, {1979, 3}, {65535, 66}};
    for (const auto& C : Cases) {
        for (const int Piece : {1, 7, 1500}) {
            SCOPED_TRACE(testing::Message() << C.Length << " in pieces of " << Piece);
            Log.Entries.clear();
            W.Status.clear();
            const QByteArray Long = Header(0x0070, static_cast<uint16_t>(C.Length), 0x11223344) +
                                    QByteArray(C.Length, '\xFF');
            const QByteArray Fed = Long + RegisterReply() + RegisterReply().left(10);
            Feed(Fed, Piece);
            EXPECT_EQ(W.Status, QStringLiteral("OK"));
            EXPECT_EQ(Lines(fkSlaveResponse, ""), 1);
            EXPECT_EQ(Lines(fkSlaveResponse, "message longer than a frame"), C.Pieces);
            // The ten bytes of the next reply wait for the rest; Stop logs them.
            EXPECT_EQ(Lines(fkError, "incomplete message"), 0);
            EXPECT_FALSE(Session->BeforeStop(connSerial));
            EXPECT_EQ(Lines(fkError, "incomplete message"), 1);
            ASSERT_EQ(Log.Entries.size(), static_cast<size_t>(C.Pieces) + 2);
            QByteArray Joined;
            for (const auto& E : Log.Entries) {
                EXPECT_LE(E.Bytes.size(), MaxFrameLen);
                Joined += E.Bytes;
            }
            EXPECT_EQ(Joined, Fed);
        }
    }
}

} // namespace

namespace {

// What reaches the master besides the TCP stream: the serial line never; a UDP datagram whole,
// as peer input, while it fits a frame. A longer one answers nothing, but every byte of it is
// still in the traffic log, as peer input in lines of a frame at most (a copy into one frame
// would overrun it).
TEST_F(CIPSessionStream, SerialBytesAreDroppedAndDatagramsLongerThanAFrameLoggedInPieces) {
    struct TCase {
        TRxPath Path;
        int Size;
        std::vector<int> Lines; // sizes of the peer-input lines logged
    };
    for (const TCase& C :
         {TCase{TRxPath::Serial, 30, {}}, TCase{TRxPath::Udp, MaxFrameLen + 1, {MaxFrameLen, 1}},
          TCase{TRxPath::Udp, 2 * MaxFrameLen, {MaxFrameLen, MaxFrameLen}},
          TCase{TRxPath::Udp, MaxFrameLen, {MaxFrameLen}}}) {
        SCOPED_TRACE(C.Size);
        Log.Entries.clear();
        Session->ProcessBytes(QByteArray(C.Size, '\x02'), C.Path);
        ASSERT_EQ(Log.Entries.size(), C.Lines.size());
        for (size_t i = 0; i < C.Lines.size(); ++i) {
            EXPECT_EQ(Log.Entries[i].Kind, fkPeerIn);
            EXPECT_EQ(Log.Entries[i].Bytes, QByteArray(C.Lines[i], '\x02'));
        }
    }
    const size_t Logged = Log.Entries.size();
    EXPECT_FALSE(Session->BeforeStop(connSerial));
    EXPECT_EQ(Log.Entries.size(), Logged) << "nothing was held";
}

} // namespace
