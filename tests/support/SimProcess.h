// A simulator script of tests/sim/ run as a child process of a test, with Debian's python3 (so
// that Debian's python3-pymodbus is found). Every simulator speaks the same small protocol on
// its standard streams: it prints "READY <link> <port or device>" once it listens, carries out
// one command per line of its input and answers each with "OK <command>" or "ERR <text>", and
// reports what it sees as further lines. Waiting runs the Qt event loop, so the master under
// test keeps working meanwhile.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TMasterHarness;
class TPtyPair;

class TSimProcess {
public:
    // AScript: a file name under tests/sim/; AArgs: its arguments.
    TSimProcess(const QString& AScript, const QStringList& AArgs);
    virtual ~TSimProcess();
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    // The simulator said READY; Port() is the port it listens on (0 on a serial device).
    bool Ok() const { return m_bOk; }
    quint16 Port() const { return m_wPort; }

    // Sends one command line and waits until it has been carried out: true on "OK <line>",
    // false on "ERR ..." or no answer in time.
    bool Command(const QString& ALine, int ATimeoutMs = 5000);

    // Every reported line so far, in order (neither READY nor the answers to commands).
    QStringList Reported();
    // Waits until any reported line starts with APrefix.
    bool WaitReported(const QString& APrefix, int ATimeoutMs = 5000);

    // Takes the oldest reported line that starts with APrefix and was not taken before; empty
    // when none came within ATimeoutMs. Lets a test wait for the next of many alike lines.
    QString TakeLine(const QString& APrefix, int ATimeoutMs = 5000);

protected:
    TSimProcess() = default;
    void Start(const QString& AScript, const QStringList& AArgs);
    // Ends the simulator: its input closes, and it is killed if it does not end then.
    void End();

private:
    void ReadLines();

    QProcess m_Proc;
    QByteArray m_Buf;
    QStringList m_Reported; // reported lines
    QStringList m_Answers;  // "OK ..." and "ERR ..." lines
    std::vector<bool> m_Taken;
    bool m_bOk = false;
    quint16 m_wPort = 0;
};

// A simulator of tests/sim serving one link of those the window offers (connSerial, connTCP,
// connUDP; see tests/sim/simlink.py): on TCP and UDP it listens on a free loopback port, on the
// serial line it opens one end of a socat pseudo-terminal pair whose other end is the master's.
class TSimOnLink : public TSimProcess {
public:
    // AArgs follow the link's own arguments. On the serial line the simulator is not started
    // when socat cannot make the pair: PtyOk() says so, and the test decides (skip or fail).
    TSimOnLink(const QString& AScript, int ALink, const QStringList& AArgs = {});
    ~TSimOnLink() override;

    int Link() const { return m_iLink; }
    bool PtyOk() const;
    // The device path the master opens on the serial line.
    QString MasterPort() const;
    // Opens AHarness on the link to the simulator; the serial settings apply to the serial line.
    bool Open(TMasterHarness& AHarness, qint32 ABaud = 9600,
              QSerialPort::Parity AParity = QSerialPort::NoParity,
              QSerialPort::DataBits ABits = QSerialPort::Data8) const;

private:
    int m_iLink;
    std::unique_ptr<TPtyPair> m_Pty;
};

// "Serial", "Tcp" or "Udp": the name of a test that runs over that link.
std::string LinkTestName(const ::testing::TestParamInfo<int>& AInfo);
