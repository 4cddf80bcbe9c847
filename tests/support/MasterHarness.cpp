#include "support/MasterHarness.h"

#include <QNetworkDatagram>

TMasterHarness::TMasterHarness(QWidget* AControlRoot) : TRecordingWindow(AControlRoot) {
    m_SendTimer.setInterval(50);
    connect(&m_SendTimer, &QTimer::timeout, this, [this] { SendTick(); });
    m_TcpPoll.setInterval(10);
    connect(&m_TcpPoll, &QTimer::timeout, this, [this] {
        if (m_Tcp) {
            Deliver(m_Tcp->readAll());
        }
    });
}

TMasterHarness::~TMasterHarness() {
    Close();
}

bool TMasterHarness::OpenTcp(quint16 APort, const QString& AHost) {
    Close();
    m_Tcp = std::make_unique<QTcpSocket>();
    m_Tcp->connectToHost(AHost, APort);
    if (!m_Tcp->waitForConnected(5000)) {
        m_Tcp.reset();
        return false;
    }
    Connected = true;
    m_TcpPoll.start();
    m_SendTimer.start();
    return true;
}

bool TMasterHarness::OpenUdp(quint16 APort, const QString& AHost) {
    Close();
    m_Udp = std::make_unique<QUdpSocket>();
    if (!m_Udp->bind(QHostAddress::AnyIPv4, 0)) {
        m_Udp.reset();
        return false;
    }
    m_PeerAddr = QHostAddress(AHost);
    m_wPeerPort = APort;
    connect(m_Udp.get(), &QUdpSocket::readyRead, this, [this] {
        while (m_Udp && m_Udp->hasPendingDatagrams()) {
            const QNetworkDatagram D = m_Udp->receiveDatagram();
            if (D.senderAddress().toString() == m_PeerAddr.toString() && !D.data().isEmpty()) {
                Deliver(D.data());
            }
        }
    });
    Connected = true;
    m_SendTimer.start();
    return true;
}

bool TMasterHarness::OpenSerial(const QString& APath, qint32 ABaud, QSerialPort::Parity AParity,
                                QSerialPort::DataBits ABits) {
    Close();
    m_Serial = std::make_unique<QSerialPort>(APath);
    m_Serial->setBaudRate(ABaud);
    m_Serial->setParity(AParity);
    m_Serial->setDataBits(ABits);
    m_Serial->setStopBits(QSerialPort::OneStop);
    m_Serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_Serial->open(QIODevice::ReadWrite)) {
        m_Serial.reset();
        return false;
    }
    connect(m_Serial.get(), &QSerialPort::readyRead, this, [this] {
        if (m_Serial) {
            Deliver(m_Serial->readAll());
        }
    });
    Connected = true;
    m_SendTimer.start();
    return true;
}

void TMasterHarness::Close() {
    Connected = false;
    m_SendTimer.stop();
    m_TcpPoll.stop();
    m_Queue.clear();
    m_Tcp.reset();
    m_Udp.reset();
    m_Serial.reset();
}

void TMasterHarness::Deliver(const QByteArray& AData) {
    if (Connected && OnBytes) {
        OnBytes(AData);
    }
}

void TMasterHarness::SendFrame(const TProtoFrame& Frame) {
    if (Connected && Frame.IsValid()) {
        m_Queue.push_back(Frame);
    }
}

void TMasterHarness::SendTick() {
    if (!Connected || m_Queue.empty()) {
        return;
    }
    const TProtoFrame F = m_Queue.front();
    m_Queue.pop_front();
    const QByteArray Data = Bytes(F);
    if (m_Tcp) {
        m_Tcp->write(Data);
        m_Tcp->flush();
    } else if (m_Udp) {
        m_Udp->writeDatagram(Data, m_PeerAddr, m_wPeerPort);
    } else if (m_Serial) {
        m_Serial->write(Data);
        m_Serial->flush();
    }
    Sent.push_back(Data);
    ::LogFrame(F, fkMasterRequest);
}
