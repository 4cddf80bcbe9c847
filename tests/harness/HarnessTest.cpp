// The test helpers themselves: the pseudo-terminal pair and the stand-in main window.
#include "support/MasterHarness.h"
#include "support/TestSupport.h"

#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

TEST(PtyPairTest, BytesWrittenToOneEndArriveAtTheOther) {
    TPtyPair Pty;
    ASSERT_TRUE(Pty.Ok());
    QSerialPort A(Pty.A()), B(Pty.B());
    ASSERT_TRUE(A.open(QIODevice::ReadWrite));
    ASSERT_TRUE(B.open(QIODevice::ReadWrite));
    A.write("\x01\x02\x03", 3);
    A.flush();
    QByteArray Got;
    EXPECT_TRUE(WaitUntil([&] {
        Got += B.readAll();
        return Got.size() >= 3;
    }));
    EXPECT_EQ(Got, QByteArray("\x01\x02\x03", 3));
}

TEST(MasterHarnessTest, PacesFramesAndDeliversRepliesOverTcp) {
    QTcpServer Server;
    ASSERT_TRUE(Server.listen(QHostAddress::LocalHost, 0));
    TMasterHarness H;
    QByteArray Received;
    H.OnBytes = [&](const QByteArray& B) { Received += B; };
    ASSERT_TRUE(H.OpenTcp(Server.serverPort()));
    ASSERT_TRUE(WaitUntil([&] { return Server.hasPendingConnections(); }));
    QTcpSocket* Peer = Server.nextPendingConnection();

    H.SendFrame(TProtoFrame::FromBytes("AB", 2));
    H.SendFrame(TProtoFrame::FromBytes("CD", 2));
    QByteArray AtPeer;
    EXPECT_TRUE(WaitUntil([&] {
        AtPeer += Peer->readAll();
        return AtPeer.size() >= 4;
    }));
    EXPECT_EQ(AtPeer, "ABCD");
    ASSERT_EQ(H.Sent.size(), 2u);

    Peer->write("xyz");
    Peer->flush();
    EXPECT_TRUE(WaitUntil([&] { return Received == "xyz"; }));
}

} // namespace
