#include "app/Links.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

void TEchoFilter::Clear() {
    m_txMessage.clear();
    m_rxMessage.clear();
}

void TEchoFilter::Process(QByteArray& AData) {
    if (m_txMessage.isEmpty()) {
        return;
    }
    m_rxMessage += AData;
    AData.clear();
    const qsizetype P = m_rxMessage.indexOf(m_txMessage);
    if (P < 0) {
        // A line that does not echo would make the held bytes grow for ever. The bound applies
        // only once the echo is known to be missing: a read longer than the bound may still
        // hold the whole echo at its start.
        if (m_rxMessage.size() > MaxHeld) {
            m_rxMessage.remove(0, m_rxMessage.size() - MaxHeld);
        }
        return;
    }
    AData = m_rxMessage.left(P) + m_rxMessage.mid(P + m_txMessage.size());
    Clear();
}

int BaudRateToInt(qint32 ARate) {
    static const qint32 Named[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                   14400, 19200, 38400, 56000, 57600, 115200};
    for (qint32 R : Named) {
        if (R == ARate) {
            return R;
        }
    }
    return 9600;
}

// ---------------------------------------------------------------------------------------------
// Serial line

TSerialLink::TSerialLink(QObject* AParent) : QObject(AParent) {}

TSerialLink::~TSerialLink() {
    Close();
}

bool TSerialLink::Open(const QString& APort, qint32 ABaudRate, QSerialPort::Parity AParity) {
    Close();
    if (APort.trimmed().isEmpty()) {
        return false;
    }
    auto* Port = new QSerialPort(this);
    Port->setPortName(APort.trimmed());
    Port->setBaudRate(ABaudRate);
    Port->setParity(AParity);
    Port->setDataBits(m_iDataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8);
    Port->setStopBits(QSerialPort::OneStop);
    Port->setFlowControl(QSerialPort::NoFlowControl);
    if (!Port->open(QIODevice::ReadWrite)) {
        delete Port;
        return false;
    }
    // A pseudo-terminal has no modem lines and refuses these; that is no reason to fail.
    Port->setDataTerminalReady(false);
    Port->setRequestToSend(false);
    Port->clearError();
    m_Port = Port;
    m_sName = APort.trimmed();
    connect(Port, &QSerialPort::readyRead, this, &TSerialLink::DataReady);
    connect(Port, &QSerialPort::errorOccurred, this, &TSerialLink::OnError);
    return true;
}

void TSerialLink::Close() {
    if (m_Port == nullptr) {
        return;
    }
    QSerialPort* Port = m_Port;
    m_Port = nullptr;
    Port->disconnect(this);
    Port->close();
    // Close may run inside one of the port's own signals.
    Port->deleteLater();
}

QString TSerialLink::Description() const {
    if (m_Port == nullptr) {
        return QString();
    }
    QChar Parity = QLatin1Char('N');
    switch (m_Port->parity()) {
    case QSerialPort::OddParity:
        Parity = QLatin1Char('O');
        break;
    case QSerialPort::EvenParity:
        Parity = QLatin1Char('E');
        break;
    default:
        break;
    }
    return QStringLiteral("%1 %2 %3%4%5")
        .arg(m_sName)
        .arg(BaudRateToInt(m_Port->baudRate()))
        .arg(m_Port->dataBits() == QSerialPort::Data7 ? 7 : 8)
        .arg(Parity)
        .arg(m_Port->stopBits() == QSerialPort::TwoStop ? 2 : 1);
}

bool TSerialLink::Write(const QByteArray& AData) {
    if (m_Port == nullptr) {
        return false;
    }
    QSerialPort* Port = m_Port;
    m_bInWrite = true;
    m_bWriteFailed = false;
    const qint64 N = Port->write(AData);
    if (N == AData.size() && !m_bWriteFailed) {
        Port->flush();
    }
    m_bInWrite = false;
    return N == AData.size() && !m_bWriteFailed;
}

QByteArray TSerialLink::ReadAll() {
    return m_Port != nullptr ? m_Port->readAll() : QByteArray();
}

void TSerialLink::OnError(QSerialPort::SerialPortError AError) {
    // Only a failed write or a vanished device ends the session; the refusal of modem-line
    // settings by a pseudo-terminal and similar notices do not.
    if (AError != QSerialPort::WriteError && AError != QSerialPort::ResourceError) {
        return;
    }
    if (m_bInWrite) {
        m_bWriteFailed = true;
        return;
    }
    emit Failed();
}

// ---------------------------------------------------------------------------------------------
// TCP client

TTcpLink::TTcpLink(QObject* AParent) : QObject(AParent), m_ConnectTimer(new QTimer(this)) {
    m_ConnectTimer->setSingleShot(true);
    connect(m_ConnectTimer, &QTimer::timeout, this, [this] { FinishConnect(false); });
}

TTcpLink::~TTcpLink() {
    Disconnect();
    for (QTcpSocket* Closing : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        if (Closing->state() != QAbstractSocket::UnconnectedState) {
            Closing->waitForDisconnected(CloseGraceMs);
        }
    }
}

bool TTcpLink::IsServerEndpoint(const QHostAddress& AHost, quint16 APort) {
    if (AHost.isNull() || APort == 0) {
        // RFC 6335 clause 6: port 0 is reserved; no server listens on it.
        return false;
    }
    bool Ipv4 = false;
    const quint32 A = AHost.toIPv4Address(&Ipv4);
    if (!Ipv4) {
        return !AHost.isMulticast() && AHost != QHostAddress::AnyIPv6;
    }
    // RFC 1122 clause 3.2.1.3: 0.0.0.0/8 is "this host on this network" and is never a
    // destination. Clause 4.2.3.10: a connection is never made to a broadcast or multicast
    // address (224.0.0.0/4).
    return (A >> 24) != 0 && (A >> 28) != 0xE && A != 0xFFFFFFFFu;
}

bool TTcpLink::StartConnect(const QString& AHost, quint16 APort, int ATimeoutMs) {
    Disconnect();
    const QHostAddress Addr(AHost.trimmed());
    if (!IsServerEndpoint(Addr, APort)) {
        return false;
    }
    auto* Socket = new QTcpSocket(this);
    m_Socket = Socket;
    m_bConnecting = true;
    connect(Socket, &QTcpSocket::connected, this, [this] { FinishConnect(true); });
    connect(Socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_bConnecting) {
            FinishConnect(false);
        }
    });
    // The attempt starts from the event loop, so that even an outcome known at once (a refusal
    // on this host) reaches the caller as a signal, never inside this call.
    QTimer::singleShot(0, Socket, [Socket, Addr, APort] { Socket->connectToHost(Addr, APort); });
    m_ConnectTimer->start(ATimeoutMs);
    return true;
}

void TTcpLink::FinishConnect(bool AOk) {
    QTcpSocket* Socket = m_Socket;
    if (!m_bConnecting || Socket == nullptr) {
        return;
    }
    m_bConnecting = false;
    m_ConnectTimer->stop();
    Socket->disconnect(this);
    if (AOk && Socket->state() == QAbstractSocket::ConnectedState) {
        // Each frame goes out as it is written, not held back to be merged with the next one.
        Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Socket->setReadBufferSize(MaxReadBuffer);
        connect(Socket, &QTcpSocket::disconnected, this, &TTcpLink::OnDisconnected);
    } else {
        AOk = false;
        m_Socket = nullptr;
        Socket->abort();
        // This may run inside one of the socket's own signals.
        Socket->deleteLater();
    }
    emit ConnectFinished(AOk);
}

void TTcpLink::Disconnect() {
    m_bConnecting = false;
    m_ConnectTimer->stop();
    if (m_Socket == nullptr) {
        return;
    }
    QTcpSocket* Socket = m_Socket;
    m_Socket = nullptr;
    Socket->disconnect(this);
    if (Socket->state() != QAbstractSocket::ConnectedState) {
        // An attempt still under way, or a connection already gone: nothing is left to send.
        Socket->abort();
        Socket->deleteLater();
        return;
    }
    Socket->flush();
    Socket->disconnectFromHost();
    if (Socket->state() == QAbstractSocket::UnconnectedState) {
        // Disconnect may run inside one of the socket's own signals.
        Socket->deleteLater();
        return;
    }
    // The peer has not taken the last bytes yet. They get a bounded while to leave, on their
    // own: the window goes on meanwhile.
    connect(Socket, &QTcpSocket::disconnected, Socket, &QObject::deleteLater);
    QTimer::singleShot(CloseGraceMs, Socket, [Socket] {
        Socket->abort();
        Socket->deleteLater();
    });
}

bool TTcpLink::IsConnected() const {
    return m_Socket != nullptr &&
           (m_Socket->state() == QAbstractSocket::ConnectedState || m_Socket->bytesAvailable() > 0);
}

QByteArray TTcpLink::ReadAll() {
    return m_Socket != nullptr ? m_Socket->readAll() : QByteArray();
}

void TTcpLink::OnDisconnected() {
    if (m_bInWrite) {
        m_bLostInWrite = true;
        return;
    }
    emit Disconnected();
}

bool TTcpLink::Write(const QByteArray& AData) {
    QTcpSocket* Socket = m_Socket;
    if (Socket == nullptr || Socket->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    m_bInWrite = true;
    m_bLostInWrite = false;
    bool Ok = Socket->write(AData) == AData.size();
    if (Ok) {
        // Pushing the bytes out is where a broken connection shows.
        Socket->flush();
    }
    m_bInWrite = false;
    return Ok && !m_bLostInWrite && m_Socket == Socket &&
           Socket->state() == QAbstractSocket::ConnectedState;
}

// ---------------------------------------------------------------------------------------------
// UDP server

TUdpServer::TUdpServer(QObject* AParent) : QObject(AParent) {}

TUdpServer::~TUdpServer() {
    SetActive(false);
}

bool TUdpServer::SetActive(bool AActive, bool AShared) {
    if (AActive && m_Socket != nullptr &&
        (m_wDefaultPort == 0 || m_Socket->localPort() == m_wDefaultPort)) {
        return true;
    }
    if (m_Socket != nullptr) {
        QUdpSocket* Socket = m_Socket;
        m_Socket = nullptr;
        Socket->disconnect(this);
        Socket->close();
        Socket->deleteLater();
    }
    if (!AActive) {
        return true;
    }
    auto* Socket = new QUdpSocket(this);
    // IPv4 only: a dual-stack socket reports senders as ::ffff:a.b.c.d, which would never equal
    // the host field's dotted text.
    const auto Mode = AShared ? QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint
                              : QAbstractSocket::DontShareAddress;
    if (!Socket->bind(QHostAddress::AnyIPv4, m_wDefaultPort, Mode)) {
        delete Socket;
        return false;
    }
    m_Socket = Socket;
    connect(Socket, &QUdpSocket::readyRead, this, &TUdpServer::ReadPending);
    return true;
}

quint16 TUdpServer::LocalPort() const {
    return m_Socket != nullptr ? m_Socket->localPort() : 0;
}

bool TUdpServer::SendBuffer(const QString& AHost, quint16 APort, const QByteArray& AData) {
    const QHostAddress Addr(AHost.trimmed());
    if (m_Socket == nullptr || Addr.isNull()) {
        return false;
    }
    return m_Socket->writeDatagram(AData, Addr, APort) == AData.size();
}

void TUdpServer::ReadPending() {
    QUdpSocket* Socket = m_Socket;
    // A handler may switch the server off while datagrams are still waiting.
    for (int i = 0; i < MaxReadBatch && Socket != nullptr && Socket == m_Socket &&
                    Socket->hasPendingDatagrams();
         ++i) {
        const QNetworkDatagram D = Socket->receiveDatagram();
        if (D.isValid()) {
            emit Read(D.data(), D.senderAddress());
        }
    }
}
