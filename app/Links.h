// The three links of the main window: a serial port, a TCP client and a UDP server. Each wrapper
// owns a fresh socket or port per session and cuts its signals before it lets it go, so that a
// late signal of a closed link never reaches the window. All of it lives on the GUI thread.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSerialPort>
#include <QString>

class QTcpSocket;
class QTimer;
class QUdpSocket;

// The local-echo filter of a serial line that hears its own transmission: the bytes of the last
// frame sent are removed from the received stream, once, where they first appear whole.
class TEchoFilter {
public:
    // Bound of the bytes held back while the echo is awaited; at the bound the oldest go.
    static constexpr int MaxHeld = 4096;

    // The frame just written: its echo is expected next. Bytes already held stay held.
    void Expect(const QByteArray& AFrame) { m_txMessage = AFrame; }
    void Clear();
    // Replaces AData by what may be passed on: everything received around the first whole
    // copy of the expected echo, or nothing while the echo is incomplete.
    void Process(QByteArray& AData);

    const QByteArray& Expected() const { return m_txMessage; }
    const QByteArray& Held() const { return m_rxMessage; }

private:
    QByteArray m_txMessage;
    QByteArray m_rxMessage;
};

// The number shown for a serial rate: the named rates give themselves; any other rate 9600.
int BaudRateToInt(qint32 ARate);

class TSerialLink : public QObject {
    Q_OBJECT

public:
    explicit TSerialLink(QObject* AParent = nullptr);
    ~TSerialLink() override;

    // Data bits of the next Open (7 or 8): the protocol's setup chooses them.
    void SetDataBits(int ABits) { m_iDataBits = ABits; }
    int DataBits() const { return m_iDataBits; }

    // Opens APort (a listed name or a device path) with one stop bit, no flow control, DTR and
    // RTS off where the device allows it. False if the port is not open afterwards.
    bool Open(const QString& APort, qint32 ABaudRate, QSerialPort::Parity AParity);
    void Close();
    // "<port> <baud> <data bits><parity letter><stop bits>", read back from the open port.
    QString Description() const;

    // Writes AData; false if the port refused it or reported a write error meanwhile.
    bool Write(const QByteArray& AData);
    QByteArray ReadAll();

signals:
    void DataReady();
    // A write or resource error outside Write (the device went away, a late write failed).
    void Failed();

private:
    void OnError(QSerialPort::SerialPortError AError);

    QSerialPort* m_Port = nullptr;
    QString m_sName;
    int m_iDataBits = 8;
    bool m_bInWrite = false;
    bool m_bWriteFailed = false;
};

class TTcpLink : public QObject {
    Q_OBJECT

public:
    // Bytes the socket takes from the system before they are read: a peer that sends faster
    // than the window hands its bytes on is held back by TCP's own flow control instead of
    // filling memory.
    static constexpr qint64 MaxReadBuffer = 64 * 1024;

    // How long the last bytes of a closed connection may take to leave before the connection is
    // cut: a peer that does not read cannot keep them (or the window) waiting longer.
    static constexpr int CloseGraceMs = 1000;

    explicit TTcpLink(QObject* AParent = nullptr);
    // A connection still closing gets its grace here, since nothing will serve it afterwards.
    ~TTcpLink() override;

    // Starts connecting to AHost:APort, without waiting: ConnectFinished reports the outcome
    // from the event loop, a failure at the latest after ATimeoutMs. False, and no signal, when
    // no server can be there (IsServerEndpoint). Ends the connection or attempt before it
    // without a word.
    bool StartConnect(const QString& AHost, quint16 APort, int ATimeoutMs);
    // Whether AHost:APort can name a TCP server: an address of one host, and a port other than
    // 0. Nothing else is tried, since what answers a connect there is not that server (a proxy
    // on the way may accept anything and close it again).
    static bool IsServerEndpoint(const QHostAddress& AHost, quint16 APort);
    bool IsConnecting() const { return m_bConnecting; }
    // Ends the connection, or the attempt, without waiting and without a signal. Bytes still
    // queued get CloseGraceMs to leave.
    void Disconnect();
    // Open, or unread bytes still buffered.
    bool IsConnected() const;
    QByteArray ReadAll();
    // Hands AData to the socket and pushes it out; false on an error.
    bool Write(const QByteArray& AData);

signals:
    // The attempt of StartConnect ended: connected, or refused, unreachable or timed out.
    void ConnectFinished(bool AOk);
    // The connection ended without Disconnect (the server closed it, or it broke) outside a
    // Write; a Write that breaks the connection reports it by its result instead.
    void Disconnected();

private:
    void OnDisconnected();
    void FinishConnect(bool AOk);

    QTcpSocket* m_Socket = nullptr;
    QTimer* m_ConnectTimer = nullptr;
    bool m_bConnecting = false;
    bool m_bInWrite = false;
    bool m_bLostInWrite = false;
};

class TUdpServer : public QObject {
    Q_OBJECT

public:
    // Datagrams taken per read notification: a peer that floods the port cannot hold the GUI
    // thread; what is left waiting is announced again on the event loop's next pass.
    static constexpr int MaxReadBatch = 32;

    explicit TUdpServer(QObject* AParent = nullptr);
    ~TUdpServer() override;

    quint16 DefaultPort() const { return m_wDefaultPort; }
    void SetDefaultPort(quint16 APort) { m_wDefaultPort = APort; }
    // Binds to the default port on every IPv4 address, exclusively (a port in use fails), or
    // unbinds. Activating an active server on another port rebinds it. AShared binds so that
    // sockets on single addresses that share the port too may bind it beside this one.
    bool SetActive(bool AActive, bool AShared = false);
    bool Active() const { return m_Socket != nullptr; }
    quint16 LocalPort() const;
    // One datagram to AHost:APort; false on an error.
    bool SendBuffer(const QString& AHost, quint16 APort, const QByteArray& AData);

signals:
    // One received datagram and its sender.
    void Read(const QByteArray& AData, const QHostAddress& ASender);

private:
    void ReadPending();

    QUdpSocket* m_Socket = nullptr;
    quint16 m_wDefaultPort = 2222;
};
