// Stands in for the main window when a protocol master is tested on its own over a real link:
// it offers the master's services (paced send queue, status, event lists, control root) and
// hands received bytes to the master the way the main window does (TCP: every 10 ms, also when
// nothing arrived; UDP: one datagram at a time from the peer's address; serial: as they come).
#pragma once

#include "support/RecordingWindow.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSerialPort>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TMasterHarness : public QObject, public TRecordingWindow {
public:
    // AControlRoot: where the master finds its panel controls (may be null).
    explicit TMasterHarness(QWidget* AControlRoot = nullptr);
    ~TMasterHarness() override;

    bool OpenTcp(quint16 APort, const QString& AHost = QStringLiteral("127.0.0.1"));
    bool OpenUdp(quint16 APort, const QString& AHost = QStringLiteral("127.0.0.1"));
    bool OpenSerial(const QString& APath, qint32 ABaud = 9600,
                    QSerialPort::Parity AParity = QSerialPort::NoParity,
                    QSerialPort::DataBits ABits = QSerialPort::Data8);
    void Close();

    // The master's receive entry point.
    std::function<void(const QByteArray&)> OnBytes;
    // Hands the received bytes to the master AMaster holds, while it holds one.
    template <class TMaster> void FeedTo(const std::unique_ptr<TMaster>& AMaster) {
        OnBytes = [&AMaster](const QByteArray& B) {
            if (AMaster) {
                AMaster->ProcessBytes(B);
            }
        };
    }

    // Queues the frame for the paced sender while connected; Sent records it once written.
    void SendFrame(const TProtoFrame& Frame) override;

    bool Connected = false; // SendFrame drops frames while false

private:
    void SendTick();
    void Deliver(const QByteArray& AData);

    QTimer m_SendTimer, m_TcpPoll;
    std::deque<TProtoFrame> m_Queue;
    std::unique_ptr<QTcpSocket> m_Tcp;
    std::unique_ptr<QUdpSocket> m_Udp;
    std::unique_ptr<QSerialPort> m_Serial;
    QHostAddress m_PeerAddr;
    quint16 m_wPeerPort = 0;
};
