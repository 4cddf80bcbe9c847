// The link wrappers on their own against a hostile peer: what one read notification or one read
// may take is bounded, and nothing is lost by the bound.
#include "app/Links.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A peer that floods the UDP port must not keep the GUI thread in one read notification: the
// event loop gets its turn after at most one batch, and the rest still arrives.
TEST(UdpServerFlood, TheEventLoopGetsItsTurnBeforeTheFloodIsDrainedAndNothingIsLost) {
    TUdpServer Server;
    Server.SetDefaultPort(0);
    ASSERT_TRUE(Server.SetActive(true));
    const int Count = 2 * TUdpServer::MaxReadBatch + 16;
    QUdpSocket Peer;
    for (int i = 0; i < Count; ++i) {
        ASSERT_EQ(Peer.writeDatagram(QByteArray(1, static_cast<char>(i)), QHostAddress::LocalHost,
                                     Server.LocalPort()),
                  1);
    }
    QByteArray Heard;
    int HeardWhenTheLoopRan = -1;
    QObject::connect(&Server, &TUdpServer::Read, [&](const QByteArray& AData, const QHostAddress&) {
        if (Heard.isEmpty()) {
            QTimer::singleShot(0, [&] { HeardWhenTheLoopRan = static_cast<int>(Heard.size()); });
        }
        Heard += AData;
    });
    ASSERT_TRUE(WaitUntil([&] { return Heard.size() == Count; }, 10000)) << Heard.size();
    // The event loop had its turn before the flood was drained; one more notification may be
    // served before the timer in the same pass.
    EXPECT_GE(HeardWhenTheLoopRan, 1);
    EXPECT_LE(HeardWhenTheLoopRan, 2 * TUdpServer::MaxReadBatch);
    for (int i = 0; i < Count; ++i) {
        ASSERT_EQ(Heard[i], static_cast<char>(i)) << i;
    }
}

// A server that sends faster than its bytes are handed on fills at most the read buffer; TCP's
// flow control holds back the rest, which arrives intact as the buffer is read.
TEST(TcpLinkFlood, TheReadBufferStaysBoundedAndEveryByteArrivesInOrder) {
    QTcpServer Server;
    ASSERT_TRUE(Server.listen(QHostAddress::LocalHost, 0));
    TTcpLink Link;
    bool Connected = false;
    QObject::connect(&Link, &TTcpLink::ConnectFinished, [&](bool AOk) { Connected = AOk; });
    ASSERT_TRUE(Link.StartConnect(QStringLiteral("127.0.0.1"), Server.serverPort(), 5000));
    ASSERT_TRUE(WaitUntil([&] { return Connected; }));
    ASSERT_TRUE(WaitUntil([&] { return Server.hasPendingConnections(); }));
    QTcpSocket* Peer = Server.nextPendingConnection();
    QByteArray Sent(4 * 1024 * 1024, '\0');
    for (int i = 0; i < Sent.size(); ++i) {
        Sent[i] = static_cast<char>(i * 7 + i / 251);
    }
    Peer->write(Sent);
    // Time for the socket to take in all it will take before anything is read.
    RunEvents(300);
    QByteArray Got;
    qint64 Largest = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QByteArray B = Link.ReadAll();
            Largest = std::max<qint64>(Largest, B.size());
            Got += B;
            return Got.size() >= Sent.size();
        },
        30000))
        << Got.size();
    EXPECT_LE(Largest, TTcpLink::MaxReadBuffer);
    EXPECT_TRUE(Got == Sent);
}

} // namespace
