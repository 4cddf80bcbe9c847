// The real main window under a flood: a peer inside this program accepts the window's TCP
// connection on loopback and sends as fast as TCP lets it, for each case in turn:
//   DNP3 master, random bytes        DNP3 master, valid DNP3 link frames
//   Modbus/TCP master, random bytes  Modbus/TCP master, valid MBAP responses
// Per case it reports the bytes sent against the bytes the traffic log shows as received (read
// back from the log's own store, in order, with a hash of the stream), the lateness of a timer
// that the GUI thread restarts every interval (median, p99, max), and at the end the resident
// memory before the first case and after the last.
//
// Usage: flood_bench [seconds-per-case] [timer-interval-ms]   (defaults 20 and 10)
// Runs offscreen unless QT_QPA_PLATFORM says otherwise; both windows are shown, as for a user who
// watches the log. The log's temporary files go to $TMPDIR (several GB per case at 20 s).
#include "app/Main.h"
#include "app/MainControls.h"
#include "bench/Rss.h"
#include "core/Thread.h"
#include "log/ParserFile.h"
#include "log/ParserView.h"
#include "log/ParserWnd.h"
#include "protocols/dnp3/DNPUnit.h"
#include "widgets/IPEdit.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QSettings>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// FNV-1a over a byte stream: equal on both sides only when the log holds the stream in order.
struct THash {
    uint64_t H = 1469598103934665603ULL;
    void Add(const uint8_t* P, size_t N) {
        for (size_t i = 0; i < N; ++i) {
            H = (H ^ P[i]) * 1099511628211ULL;
        }
    }
};

enum class TContent { Random, DnpFrames, ModbusFrames };

// Appends the next piece of the stream to AOut.
class TGenerator {
public:
    TGenerator(TContent AContent, uint32_t ASeed) : m_Content(AContent), m_Rng(ASeed) {}

    void Next(std::vector<uint8_t>& AOut) {
        switch (m_Content) {
        case TContent::Random:
            for (int i = 0; i < 4096; ++i) {
                AOut.push_back(static_cast<uint8_t>(m_Rng()));
            }
            break;
        case TContent::DnpFrames:
            DnpFrame(AOut);
            break;
        case TContent::ModbusFrames:
            ModbusFrame(AOut);
            break;
        }
    }

private:
    // An unconfirmed user-data frame from outstation 1 to master 255 (IEEE 1815 clause 9.2):
    // header with its CRC, then the user data in blocks of 16 bytes, each with its CRC.
    void DnpFrame(std::vector<uint8_t>& AOut) {
        const int UserLen = 1 + static_cast<int>(m_Rng() % 250);
        uint8_t Head[8] = {0x05, 0x64, static_cast<uint8_t>(5 + UserLen), 0x44, 0xFF, 0x00,
                           0x01, 0x00};
        PutWithCrc(AOut, Head, 8);
        std::vector<uint8_t> User(static_cast<size_t>(UserLen));
        // Transport header (FIR FIN), application response header, then data.
        for (size_t i = 0; i < User.size(); ++i) {
            User[i] = static_cast<uint8_t>(m_Rng());
        }
        User[0] = static_cast<uint8_t>(0xC0 | (m_uSeq & 0x3F));
        if (User.size() >= 4) {
            User[1] = static_cast<uint8_t>(0xC0 | (m_uSeq & 0x0F));
            User[2] = 0x81;
        }
        ++m_uSeq;
        for (size_t Pos = 0; Pos < User.size(); Pos += 16) {
            PutWithCrc(AOut, User.data() + Pos,
                       static_cast<int>(std::min<size_t>(16, User.size() - Pos)));
        }
    }

    static void PutWithCrc(std::vector<uint8_t>& AOut, const uint8_t* AData, int ALen) {
        AOut.insert(AOut.end(), AData, AData + ALen);
        const uint16_t Crc = dnp3::CalculateCRC(AData, ALen);
        AOut.push_back(static_cast<uint8_t>(Crc & 0xFF));
        AOut.push_back(static_cast<uint8_t>(Crc >> 8));
    }

    // A read-holding-registers response of unit 1 in its MBAP header (Modbus Messaging on
    // TCP/IP Implementation Guide clause 3.1.3), 1 to 125 registers.
    void ModbusFrame(std::vector<uint8_t>& AOut) {
        const int Regs = 1 + static_cast<int>(m_Rng() % 125);
        const int Len = 3 + 2 * Regs; // unit, function, byte count, registers
        const uint16_t Tid = static_cast<uint16_t>(m_uSeq++);
        const uint8_t Head[] = {
            static_cast<uint8_t>(Tid >> 8), static_cast<uint8_t>(Tid), 0,    0,
            static_cast<uint8_t>(Len >> 8), static_cast<uint8_t>(Len), 0x01, 0x03,
            static_cast<uint8_t>(2 * Regs)};
        AOut.insert(AOut.end(), std::begin(Head), std::end(Head));
        for (int i = 0; i < 2 * Regs; ++i) {
            AOut.push_back(static_cast<uint8_t>(m_Rng()));
        }
    }

    TContent m_Content;
    std::mt19937 m_Rng;
    uint32_t m_uSeq = 0;
};

// The flooding peer: its own thread with blocking Qt sockets, so that it floods however busy the
// window's thread is. Accepts one connection, sends the stream for the flood time, reads and drops
// what the master sends, and holds the connection open after the flood until told to go.
class TFloodPeer {
public:
    explicit TFloodPeer(TContent AContent, double ASeconds)
        : m_Gen(AContent, 12345), m_dSeconds(ASeconds) {
        std::promise<uint16_t> Listening;
        std::future<uint16_t> Port = Listening.get_future();
        m_Thread = std::thread([this, &Listening] { Run(Listening); });
        m_wPort = Port.get();
        if (m_wPort == 0) {
            std::fprintf(stderr, "flood peer: cannot listen on loopback\n");
            std::exit(2);
        }
    }
    ~TFloodPeer() {
        m_bQuit = true;
        m_Thread.join();
    }
    uint16_t Port() const { return m_wPort; }
    bool FloodDone() const { return m_bFloodDone; }
    uint64_t Sent() const { return m_llSent; }
    uint64_t Heard() const { return m_llHeard; }
    uint64_t Hash() const { return m_Hash.H; }

private:
    // What waits in the socket's own buffer: enough to keep the kernel's full, little enough
    // that the flood ends close to its time.
    static constexpr qint64 Backlog = 65536;

    void Run(std::promise<uint16_t>& AListening) {
        QTcpServer Server;
        if (!Server.listen(QHostAddress::LocalHost, 0)) {
            m_bFloodDone = true;
            AListening.set_value(0);
            return;
        }
        AListening.set_value(Server.serverPort());
        while (!m_bQuit && !Server.waitForNewConnection(50)) {
        }
        std::unique_ptr<QTcpSocket> C(Server.nextPendingConnection());
        if (m_bQuit || C == nullptr) {
            m_bFloodDone = true;
            return;
        }
        const auto End = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(m_dSeconds * 1000));
        std::vector<uint8_t> Chunk;
        uint64_t Written = 0;
        bool Flooding = true;
        while (!m_bQuit && C->state() == QAbstractSocket::ConnectedState) {
            if (Flooding && std::chrono::steady_clock::now() >= End) {
                Flooding = false;
            }
            if (Flooding && C->bytesToWrite() < Backlog) {
                Chunk.clear();
                while (Chunk.size() < 16384) {
                    m_Gen.Next(Chunk);
                }
                m_Hash.Add(Chunk.data(), Chunk.size());
                C->write(reinterpret_cast<const char*>(Chunk.data()),
                         static_cast<qint64>(Chunk.size()));
                Written += Chunk.size();
            }
            if (C->bytesToWrite() > 0) {
                C->waitForBytesWritten(20);
            }
            // Sent: what has left the socket's own buffer for the kernel.
            m_llSent = Written - static_cast<uint64_t>(C->bytesToWrite());
            if (!Flooding && C->bytesToWrite() == 0) {
                m_bFloodDone = true;
            }
            if (C->waitForReadyRead(Flooding ? 0 : 20) || C->bytesAvailable() > 0) {
                m_llHeard += static_cast<uint64_t>(C->readAll().size());
            }
        }
        m_bFloodDone = true;
    }

    TGenerator m_Gen;
    double m_dSeconds;
    uint16_t m_wPort = 0;
    std::thread m_Thread;
    std::atomic<bool> m_bQuit{false};
    std::atomic<bool> m_bFloodDone{false};
    std::atomic<uint64_t> m_llSent{0};
    std::atomic<uint64_t> m_llHeard{0};
    THash m_Hash; // read only after the flood
};

// The bytes the log shows as received, in order, read back from a saved copy of its store.
struct TLogged {
    uint64_t Bytes = 0;
    uint64_t Frames = 0;
    uint64_t Errors = 0; // frames logged with an error prefix
    uint64_t Requests = 0;
    THash Hash;
};

int HexDigit(char C) {
    if (C >= '0' && C <= '9') {
        return C - '0';
    }
    if (C >= 'A' && C <= 'F') {
        return C - 'A' + 10;
    }
    if (C >= 'a' && C <= 'f') {
        return C - 'a' + 10;
    }
    return -1;
}

TLogged ReadLog(TParserForm& AParser, const QString& AFile) {
    TLogged R;
    TParserFile& Store = AParser.ParserView->DataFile();
    QString Error;
    if (!Store.SaveToFile(AFile, &Error)) {
        std::fprintf(stderr, "saving the log failed: %s\n", Error.toLocal8Bit().constData());
        return R;
    }
    std::ifstream In(AFile.toStdString(), std::ios::binary);
    std::string Line;
    bool Incoming = false;
    bool Header = true;
    std::vector<uint8_t> Bytes;
    while (std::getline(In, Line)) {
        if (!Line.empty() && Line.back() == '\r') {
            Line.pop_back();
        }
        if (Line.size() < 2 || Line[1] != '|') {
            continue;
        }
        const std::string_view Body = std::string_view(Line).substr(2);
        if (Header) {
            Incoming = Body.substr(0, 3) == "<--";
            if (Incoming) {
                ++R.Frames;
                R.Errors += Line[0] == 'E' ? 1 : 0;
            } else {
                ++R.Requests;
            }
            Header = false;
            continue;
        }
        Header = true;
        if (!Incoming) {
            continue;
        }
        Bytes.clear();
        for (size_t i = 0; i + 1 < Body.size(); i += 3) {
            const int Hi = HexDigit(Body[i]), Lo = HexDigit(Body[i + 1]);
            if (Hi < 0 || Lo < 0) {
                break;
            }
            Bytes.push_back(static_cast<uint8_t>(Hi * 16 + Lo));
        }
        R.Hash.Add(Bytes.data(), Bytes.size());
        R.Bytes += Bytes.size();
    }
    return R;
}

// Restarts a single-shot timer every interval and notes how late each one came.
class TLatencyProbe {
public:
    explicit TLatencyProbe(int AIntervalMs) : m_iInterval(AIntervalMs) {
        m_Timer.setSingleShot(true);
        m_Timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            const double Late = static_cast<double>(m_Clock.nsecsElapsed()) / 1e6 -
                                static_cast<double>(m_iInterval);
            m_Lateness.push_back(std::max(0.0, Late));
            Arm();
        });
    }
    void Start() {
        m_Lateness.clear();
        Arm();
    }
    void Stop() { m_Timer.stop(); }
    // Median, p99 and max in ms.
    std::vector<double> Figures() const {
        std::vector<double> L = m_Lateness;
        if (L.empty()) {
            return {0, 0, 0};
        }
        std::sort(L.begin(), L.end());
        return {L[L.size() / 2], L[std::min(L.size() - 1, L.size() * 99 / 100)], L.back()};
    }
    size_t Count() const { return m_Lateness.size(); }

private:
    void Arm() {
        m_Clock.start();
        m_Timer.start(m_iInterval);
    }
    int m_iInterval;
    QTimer m_Timer;
    QElapsedTimer m_Clock;
    std::vector<double> m_Lateness;
};

// Runs the event loop until ACond holds or ATimeoutMs passed.
bool RunUntil(const std::function<bool()>& ACond, int ATimeoutMs) {
    QElapsedTimer T;
    T.start();
    while (!ACond()) {
        if (T.elapsed() > ATimeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void RunFor(int AMs) {
    RunUntil([] { return false; }, AMs);
}

struct TCase {
    const char* Name;
    int Protocol;
    TContent Content;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication App(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const double Seconds = argc >= 2 ? std::max(0.5, std::atof(argv[1])) : 20.0;
    const int IntervalMs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 10;

    InitMainThread();
    SetWakeMainThread([] {
        QMetaObject::invokeMethod(
            qApp, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });
    // Settings of its own, so that no stored session changes what runs.
    QTemporaryDir Dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Dir.path());

    auto Main = std::make_unique<TMainForm>();
    MainForm = Main.get();
    Main->show();
    RunFor(300);
    const long RssBefore = RssKb();

    const TCase Cases[] = {
        {"DNP3, random bytes", protoDNP, TContent::Random},
        {"DNP3, valid link frames", protoDNP, TContent::DnpFrames},
        {"Modbus/TCP, random bytes", protoMB, TContent::Random},
        {"Modbus/TCP, valid MBAP responses", protoMB, TContent::ModbusFrames},
    };
    std::printf("flood %.1f s per case, timer every %d ms, platform %s\n", Seconds, IntervalMs,
                qgetenv("QT_QPA_PLATFORM").constData());
    int Missing = 0;
    for (const TCase& C : Cases) {
        // A fresh traffic log per case, shown as a user watching it would have it.
        auto Parser = std::make_unique<TParserForm>();
        ParserForm = Parser.get();
        Main->SetParserForm(Parser.get());
        Parser->show();

        auto* Proto = Main->findChild<QComboBox*>(QStringLiteral("ProtocolCB"));
        Proto->setCurrentIndex(C.Protocol);
        Main->ProtocolCBChange();
        Main->findChild<TRadioGroup*>(QStringLiteral("ConnTypeRG"))->SetItemIndex(connTCP);
        Main->findChild<TIPEdit*>(QStringLiteral("HostIPE"))->SetText(QStringLiteral("127.0.0.1"));

        TFloodPeer Peer(C.Content, Seconds);
        Main->findChild<QSpinBox*>(QStringLiteral("IPPortSE"))->setValue(Peer.Port());
        Main->GoActionExecute();
        if (!RunUntil([&] { return !Main->Connecting(); }, 10000) || !Main->Connected()) {
            std::printf("%s: Go failed\n", C.Name);
            return 1;
        }
        TLatencyProbe Probe(IntervalMs);
        Probe.Start();
        QElapsedTimer T;
        T.start();
        RunUntil([&] { return Peer.FloodDone(); }, static_cast<int>(Seconds * 1000) + 60000);
        const double FloodSec = static_cast<double>(T.elapsed()) / 1000.0;
        Probe.Stop();
        // The last bytes: what the system still buffers is read until the log stops growing,
        // and the master's pause passes, as for a device that falls silent; then Stop closes
        // whatever is still held. Bytes left unread in the socket at Stop never reached the
        // window, so Stop must not come before they are taken.
        TParserFile& Store = Parser->ParserView->DataFile();
        int64_t Lines = -1;
        QElapsedTimer Quiet;
        QElapsedTimer Limit;
        Limit.start();
        while (Limit.elapsed() < 120000) {
            if (Store.GetLinesNum() != Lines) {
                Lines = Store.GetLinesNum();
                Quiet.start();
            } else if (Quiet.elapsed() >= 1500) {
                break;
            }
            RunFor(100);
        }
        Main->StopActionExecute();
        RunFor(200);
        const uint64_t Sent = Peer.Sent();
        const uint64_t SentHash = Peer.Hash();
        const TLogged Log = ReadLog(*Parser, Dir.path() + QStringLiteral("/log.txt"));
        QFile::remove(Dir.path() + QStringLiteral("/log.txt"));
        const std::vector<double> L = Probe.Figures();
        const long long Diff = static_cast<long long>(Sent) - static_cast<long long>(Log.Bytes);
        Missing += Diff != 0 || SentHash != Log.Hash.H ? 1 : 0;
        std::printf("%s: sent %llu bytes in %.1f s (%.2f MB/s), logged %llu in %llu frames "
                    "(%llu error lines), missing %lld, stream %s; master sent %llu frames; "
                    "timer lateness ms: median %.2f p99 %.2f max %.2f (%zu ticks)\n",
                    C.Name, static_cast<unsigned long long>(Sent), FloodSec,
                    static_cast<double>(Sent) / 1e6 / FloodSec,
                    static_cast<unsigned long long>(Log.Bytes),
                    static_cast<unsigned long long>(Log.Frames),
                    static_cast<unsigned long long>(Log.Errors), Diff,
                    SentHash == Log.Hash.H ? "identical" : "DIFFERS",
                    static_cast<unsigned long long>(Log.Requests), L[0], L[1], L[2], Probe.Count());
        std::fflush(stdout);
        Main->SetParserForm(nullptr);
        ParserForm = nullptr;
        Parser.reset();
    }
    RunFor(300);
    const long RssAfter = RssKb();
    std::printf("RSS before %.1f MB, after %.1f MB (%+.1f MB)\n", RssBefore / 1024.0,
                RssAfter / 1024.0, (RssAfter - RssBefore) / 1024.0);
    Main.reset();
    MainForm = nullptr;
    SetWakeMainThread({});
    return Missing == 0 ? 0 : 1;
}
