// Stands in for the main window in the EtherNet/IP master and session tests over real loopback
// sockets: it owns the TCP link to the target on 127.0.0.2 and the I/O socket, writes what the
// master sends, hands every received piece of the TCP stream and every datagram from the target
// to OnBytes (true: TCP), and records the status, the I/O control updates and the datagrams
// sent; without a link it only records. The I/O socket shares its port with the target, as an
// originator and a target on one PC must.
#pragma once

#include "protocols/cip/CIPPanel.h"
#include "protocols/common/ProtocolSession.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <vector>

namespace ciptest {

inline const QHostAddress Target(QStringLiteral("127.0.0.2"));

class TWindowStandIn : public TSessionServices {
public:
    explicit TWindowStandIn(TCIPPanel& APanel) : Panel(APanel) {
        QObject::connect(&Tcp, &QTcpSocket::readyRead, [this] {
            const QByteArray B = Tcp.readAll();
            if (OnBytes) {
                OnBytes(B, true);
            }
        });
    }

    bool Connect(quint16 APort) {
        Tcp.connectToHost(Target, APort);
        return Tcp.waitForConnected(5000);
    }

    void SendFrame(const TProtoFrame& F) override {
        Sent.push_back(F);
        if (Tcp.state() != QAbstractSocket::ConnectedState) {
            return; // a test that feeds the master itself
        }
        Tcp.write(reinterpret_cast<const char*>(F.m_aData), static_cast<qint64>(F.Size()));
    }
    void SetConStatus(const QString& T) override { Status = T; }
    void AddEvent(QListWidget* L, const QString& T) override { L->insertItem(0, T); }
    void IOGuiUpdate(bool AIdle) override {
        IOStates.push_back(AIdle);
        Panel.IOGuiUpdate(AIdle);
    }
    bool SendDatagram(const QByteArray& D, quint16 APort) override {
        if (!Udp) {
            return false;
        }
        Datagrams.push_back(D);
        return Udp->writeDatagram(D, Target, APort) == D.size();
    }
    QWidget* ControlRoot() override { return &Panel; }
    TDateTime NowTime() override { return Now(); }
    bool DaylightNow() override { return false; }
    bool OpenIOSocket(quint16 APort) override {
        Udp = std::make_unique<QUdpSocket>();
        if (!Udp->bind(QHostAddress::AnyIPv4, APort,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            Udp.reset();
            return false;
        }
        QObject::connect(Udp.get(), &QUdpSocket::readyRead, [this] {
            while (Udp && Udp->hasPendingDatagrams()) {
                const QNetworkDatagram D = Udp->receiveDatagram();
                if (OnBytes && D.senderAddress().toIPv4Address() == Target.toIPv4Address()) {
                    OnBytes(D.data(), false);
                }
            }
        });
        return true;
    }
    void CloseIOSocket() override { Udp.reset(); }

    TCIPPanel& Panel;
    QTcpSocket Tcp;
    std::unique_ptr<QUdpSocket> Udp;
    std::function<void(const QByteArray&, bool ATcp)> OnBytes;
    QString Status;
    std::vector<TProtoFrame> Sent;
    std::vector<QByteArray> Datagrams;
    std::vector<bool> IOStates;
};

} // namespace ciptest
