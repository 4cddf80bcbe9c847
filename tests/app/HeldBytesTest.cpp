// A device that sends part of a frame and falls silent, for every protocol with a master and every
// link it runs on: the bytes it did send reach the traffic log once the protocol's pause has
// passed, and bytes still held when the user presses Stop are logged at Stop. Nothing the device
// sent may be missing from the log because its frame never ended.
#include "AppTestSupport.h"

#include <QComboBox>
#include <QNetworkDatagram>
#include <QSerialPort>
#include <QUdpSocket>

#include <memory>
#include <ostream>

namespace {

struct THeldCase {
    const char* Name;
    int Protocol;
    int Link;
    const char* Head; // the first bytes of a frame; the device then falls silent
    const char* Tail; // more bytes of a frame, sent just before Stop
    // Whether the protocol cuts a frame by a pause on this link (an MBAP stream has no pause:
    // its held bytes wait for the next header or for Stop).
    bool CutByPause;
};

void PrintTo(const THeldCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

// The device's end of the link, whatever the link is: it writes raw bytes at the window.
class TRawDevice {
public:
    virtual ~TRawDevice() = default;
    virtual void Write(const QByteArray& ABytes) = 0;
};

class HeldBytes : public TAppTest, public ::testing::WithParamInterface<THeldCase> {
protected:
    void SetUp() override {
        MakeForm();
        SelectProtocol(GetParam().Protocol);
        SelectConnType(GetParam().Link);
    }
    void TearDown() override {
        if (Form && Form->Connected()) {
            Stop();
        }
    }

    // Goes over the case's link and returns the device's end; null (with a failure) if it could
    // not.
    std::unique_ptr<TRawDevice> Start();

    int Logged(const QByteArray& ABytes) const {
        return static_cast<int>(std::count_if(Log.Entries.begin(), Log.Entries.end(),
                                              [&](const auto& E) { return E.Bytes == ABytes; }));
    }

    TTcpPeer m_Tcp;
    QUdpSocket m_Udp;
    std::unique_ptr<TPtyPair> m_Pty;
};

class TTcpDevice : public TRawDevice {
public:
    explicit TTcpDevice(QTcpSocket& ASocket) : m_Socket(ASocket) {}
    void Write(const QByteArray& ABytes) override {
        m_Socket.write(ABytes);
        m_Socket.flush();
    }

private:
    QTcpSocket& m_Socket;
};

class TUdpDevice : public TRawDevice {
public:
    TUdpDevice(QUdpSocket& ASocket, quint16 AWindowPort)
        : m_Socket(ASocket), m_wWindowPort(AWindowPort) {}
    void Write(const QByteArray& ABytes) override {
        m_Socket.writeDatagram(ABytes, QHostAddress::LocalHost, m_wWindowPort);
    }

private:
    QUdpSocket& m_Socket;
    quint16 m_wWindowPort;
};

class TSerialDevice : public TRawDevice {
public:
    explicit TSerialDevice(const QString& APath) {
        m_Port.setPortName(APath);
        m_bOk = m_Port.open(QIODevice::ReadWrite);
    }
    bool Ok() const { return m_bOk; }
    void Write(const QByteArray& ABytes) override {
        m_Port.write(ABytes);
        m_Port.flush();
    }

private:
    QSerialPort m_Port;
    bool m_bOk = false;
};

std::unique_ptr<TRawDevice> HeldBytes::Start() {
    switch (GetParam().Link) {
    case connTCP:
        if (!GoTcp(m_Tcp)) {
            ADD_FAILURE() << "no TCP connection";
            return nullptr;
        }
        HoldTimers();
        return std::make_unique<TTcpDevice>(*m_Tcp.Client());
    case connUDP:
        if (!m_Udp.bind(QHostAddress::LocalHost, 0)) {
            ADD_FAILURE() << "no UDP socket";
            return nullptr;
        }
        SetIPPort(m_Udp.localPort());
        if (!Go()) {
            ADD_FAILURE() << "Go failed over UDP";
            return nullptr;
        }
        HoldTimers();
        return std::make_unique<TUdpDevice>(m_Udp, Form->UdpLocalPort());
    default: {
        m_Pty = std::make_unique<TPtyPair>();
        if (!m_Pty->Ok()) {
            ADD_FAILURE() << "no pseudo-terminal pair (socat)";
            return nullptr;
        }
        Find<QComboBox>("PortCB")->setEditText(m_Pty->A());
        if (!Go()) {
            ADD_FAILURE() << "Go failed on the serial line";
            return nullptr;
        }
        HoldTimers();
        auto Device = std::make_unique<TSerialDevice>(m_Pty->B());
        if (!Device->Ok()) {
            ADD_FAILURE() << "the device's end of the line does not open";
            return nullptr;
        }
        return Device;
    }
    }
}

TEST_P(HeldBytes, AreLoggedOnceThePauseHasPassedAndAtStop) {
    const THeldCase& C = GetParam();
    const std::unique_ptr<TRawDevice> Device = Start();
    ASSERT_NE(Device, nullptr);
    const QByteArray Head = HexBytes(C.Head);
    const QByteArray Tail = HexBytes(C.Tail);

    Device->Write(Head);
    if (C.CutByPause) {
        // The device says nothing more: only the pause can close these bytes.
        EXPECT_TRUE(WaitUntil([&] { return Logged(Head) == 1; }, 4000))
            << "the bytes before the silence are not in the log";
    } else {
        RunEvents(300);
    }

    // Bytes still held when the user stops are logged by Stop, once.
    Device->Write(Tail);
    RunEvents(150);
    Stop();
    if (C.CutByPause) {
        EXPECT_EQ(Logged(Tail), 1) << "the bytes held at Stop are not in the log";
    } else {
        EXPECT_EQ(Logged(Head + Tail), 1) << "the bytes held at Stop are not in the log";
    }
    RunEvents(50);
    EXPECT_FALSE(Form->Connected());
}

// clang-format off
const THeldCase HeldCases[] = {
    // Modbus RTU: three and a half characters of silence end a frame.
    {"ModbusRtuSerial", protoMB,  connSerial, "01 03 04 00 2A", "01 03", true},
    {"ModbusTcp",       protoMB,  connTCP,    "00 01 00 00 00 07 01 03", "04 00 2A", false},
    {"ModbusUdp",       protoMB,  connUDP,    "00 01 00 00 00 07 01 03", "04 00 2A", false},
    // SPA-bus: a reply is ASCII from '<' to the line end.
    {"SpaSerial",       protoSPA, connSerial, "0A 3C 31 44 3A 37", "0A 3C 31", true},
    {"SpaTcp",          protoSPA, connTCP,    "0A 3C 31 44 3A 37", "0A 3C 31", true},
    {"SpaUdp",          protoSPA, connUDP,    "0A 3C 31 44 3A 37", "0A 3C 31", true},
    // M-Bus, serial only: silence for the response timeout ends a long frame broken off.
    {"MBusSerial",      protoMBus, connSerial, "68 1F 1F 68 08 01", "68 1F", true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Protocols, HeldBytes, ::testing::ValuesIn(HeldCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
