// The master's turnaround on the real path: the program's windows (offscreen), its serial link and
// the real device thread, over socat pseudo-terminal pairs with a relay between them that passes
// each byte at the pace of a real line, against the station simulators of tests/sim.
//
//   turnaround_bench [points] [runs] [protocol] [per ASDU] [spacing ms]
//
// defaults: 600 points, 10 runs (phases) a case, both protocols ("101" or "103" for one), 10 and
// 40 points an ASDU (or the one given), the paced sender's 50 ms spacing of consecutive frames
// (another shows what the spacing costs; at least 1).
//
//   master pty == socat == relay pty | relay thread | relay pty == socat == station pty
//
// The relay (a thread of this process) passes every byte on once its character has gone over the
// line: 11 bits a character at 9600 baud (8E1), one line for each direction. It sees both
// directions, so it times what a real line would show: from the last byte of a reply handed to
// the master to the first byte of the next request coming back (the master's turnaround), and
// from the last byte of a request handed to the station to the first byte of its answer (the
// simulator's turnaround). A general interrogation is started by a click on the panel's button at
// evenly spread phases of the window's poll tick; its time runs from the click to its status
// field's final text, against the line time of the bytes that went over the line meanwhile.
#include "app/Main.h"
#include "app/MainControls.h"
#include "app/Program.h"
#include "core/Common.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Baud = 9600;
constexpr double CharMs = 11.0 * 1000.0 / Baud; // start, 8 data, parity, stop

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The rig stands for hardware: a line that passes each character on time and a station that
// answers within a millisecond. Where the system allows it, its processes and threads (socat, the
// relay, the simulator, the stand-ins) run with a real-time priority, so that the load of the
// machine delays only what is measured: the program, which runs at its normal priority.
constexpr int RigPriority = 20;
bool g_bRigRealTime = false;

void RigThread() {
    if (g_bRigRealTime) {
        sched_param P{};
        P.sched_priority = RigPriority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &P);
    }
}

// AProgram with AArgs, at the rig's priority where allowed.
void StartRigProcess(QProcess& AProc, const QString& AProgram, const QStringList& AArgs) {
    if (g_bRigRealTime) {
        AProc.start(QStringLiteral("chrt"),
                    QStringList{QStringLiteral("-f"), QString::number(RigPriority), AProgram} +
                        AArgs);
    } else {
        AProc.start(AProgram, AArgs);
    }
}

// Ends a process of the rig once AAsk (a signal, or the end of its input) has told it to; kills it
// if it has not ended within 3 s.
void EndRigProcess(QProcess& AProc, const std::function<void()>& AAsk) {
    AAsk();
    if (!AProc.waitForFinished(3000)) {
        AProc.kill();
        AProc.waitForFinished(3000);
    }
}

// Runs the event loop until ADone holds or AMs have passed.
bool RunUntil(const std::function<bool()>& ADone, int AMs) {
    QElapsedTimer T;
    T.start();
    while (!ADone()) {
        if (T.elapsed() > AMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A connected pair of pseudo-terminals made by socat: what is written to one end is read at the
// other.
class TSocatPair {
public:
    TSocatPair(const QString& ADir, const QString& AName)
        : m_sA(ADir + "/" + AName + "-a"), m_sB(ADir + "/" + AName + "-b") {
        m_Socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        StartRigProcess(m_Socat, QStringLiteral("socat"),
                        {QStringLiteral("pty,raw,echo=0,link=") + m_sA,
                         QStringLiteral("pty,raw,echo=0,link=") + m_sB});
        m_bOk = m_Socat.waitForStarted(5000) &&
                RunUntil([&] { return QFileInfo::exists(m_sA) && QFileInfo::exists(m_sB); }, 5000);
    }
    ~TSocatPair() {
        EndRigProcess(m_Socat, [this] { m_Socat.terminate(); });
    }
    TSocatPair(const TSocatPair&) = delete;
    TSocatPair& operator=(const TSocatPair&) = delete;
    bool Ok() const { return m_bOk; }
    const QString& A() const { return m_sA; }
    const QString& B() const { return m_sB; }

private:
    QString m_sA, m_sB;
    QProcess m_Socat;
    bool m_bOk = false;
};

int OpenRaw(const QString& APath) {
    const int Fd = ::open(APath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) {
        return -1;
    }
    termios T{};
    if (tcgetattr(Fd, &T) == 0) {
        cfmakeraw(&T);
        tcsetattr(Fd, TCSANOW, &T);
    }
    return Fd;
}

// What the relay measured while counting.
struct TLineFigures {
    uint64_t Bytes = 0;               // both directions
    std::vector<double> MasterTurns;  // ms, last reply byte handed on -> next request byte in
    std::vector<double> StationTurns; // ms, last request byte handed on -> first answer byte in
};

// Passes bytes between the master's side and the station's side, each byte once its character
// has gone over the line; each direction is a line of its own, and a character starts when the
// one before it on that line has ended.
class TLineRelay {
public:
    TLineRelay(const QString& AMasterSide, const QString& AStationSide)
        : m_iMasterFd(OpenRaw(AMasterSide)), m_iStationFd(OpenRaw(AStationSide)) {}
    ~TLineRelay() {
        m_bStop = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        for (int Fd : {m_iMasterFd, m_iStationFd}) {
            if (Fd >= 0) {
                ::close(Fd);
            }
        }
    }
    TLineRelay(const TLineRelay&) = delete;
    TLineRelay& operator=(const TLineRelay&) = delete;

    bool Ok() const { return m_iMasterFd >= 0 && m_iStationFd >= 0; }
    void Start() {
        m_Thread = std::thread([this] { Run(); });
    }
    void BeginCount() {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_Figures = TLineFigures();
        m_bCounting = true;
        m_dCountFrom = NowMs();
    }
    TLineFigures EndCount() {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_bCounting = false;
        return m_Figures;
    }

private:
    struct TLine {
        int From = -1, To = -1;
        std::deque<std::pair<double, uint8_t>> Due; // when each byte has arrived at the far end
        double FreeAt = 0;                          // when the character on the line ends
        double HandedAt = -1; // the line fell idle: its last byte was handed on then
    };

    void Take(TLine& ALine, TLine& AOther, double ANow, bool AFromMaster) {
        uint8_t Buf[4096];
        const ssize_t N = ::read(ALine.From, Buf, sizeof Buf);
        if (N <= 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> Guard(m_Lock);
            if (m_bCounting) {
                m_Figures.Bytes += static_cast<uint64_t>(N);
                // The first byte after the other side's whole frame: a turnaround (a frame
                // handed on before the count began ended an idle spell, not an exchange).
                if (ALine.Due.empty() && AOther.Due.empty() && AOther.HandedAt >= m_dCountFrom) {
                    (AFromMaster ? m_Figures.MasterTurns : m_Figures.StationTurns)
                        .push_back(ANow - AOther.HandedAt);
                }
            }
        }
        AOther.HandedAt = -1;
        for (ssize_t I = 0; I < N; ++I) {
            ALine.FreeAt = std::max(ANow, ALine.FreeAt) + CharMs;
            ALine.Due.emplace_back(ALine.FreeAt, Buf[I]);
        }
    }

    void HandOn(TLine& ALine, double ANow) {
        uint8_t Buf[4096];
        size_t N = 0;
        while (!ALine.Due.empty() && ALine.Due.front().first <= ANow && N < sizeof Buf) {
            Buf[N++] = ALine.Due.front().second;
            ALine.Due.pop_front();
        }
        size_t Done = 0;
        while (Done < N) {
            const ssize_t W = ::write(ALine.To, Buf + Done, N - Done);
            if (W < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
            Done += W > 0 ? static_cast<size_t>(W) : 0;
        }
        if (N > 0 && ALine.Due.empty()) {
            ALine.HandedAt = NowMs();
        }
    }

    void Run() {
        RigThread();
        TLine ToStation, ToMaster;
        ToStation.From = m_iMasterFd;
        ToStation.To = m_iStationFd;
        ToMaster.From = m_iStationFd;
        ToMaster.To = m_iMasterFd;
        while (!m_bStop) {
            double Now = NowMs();
            HandOn(ToStation, Now);
            HandOn(ToMaster, Now);
            double Wait = 50;
            for (const TLine* L : {&ToStation, &ToMaster}) {
                if (!L->Due.empty()) {
                    Wait = std::min(Wait, std::max(0.0, L->Due.front().first - Now));
                }
            }
            pollfd Fds[2] = {{m_iMasterFd, POLLIN, 0}, {m_iStationFd, POLLIN, 0}};
            const auto Ns = static_cast<long>(Wait * 1e6);
            timespec Timeout{Ns / 1000000000L, Ns % 1000000000L};
            if (::ppoll(Fds, 2, &Timeout, nullptr) <= 0) {
                continue;
            }
            Now = NowMs();
            if ((Fds[0].revents & POLLIN) != 0) {
                Take(ToStation, ToMaster, Now, true);
            }
            if ((Fds[1].revents & POLLIN) != 0) {
                Take(ToMaster, ToStation, Now, false);
            }
            if (((Fds[0].revents | Fds[1].revents) & (POLLHUP | POLLERR)) != 0) {
                QThread::msleep(1); // an end not open yet: do not spin
            }
        }
    }

    int m_iMasterFd, m_iStationFd;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::mutex m_Lock;
    bool m_bCounting = false;
    double m_dCountFrom = 0;
    TLineFigures m_Figures;
};

// A station simulator of tests/sim on the station's end of the line; its reports are read and
// dropped, so that its output never blocks it.
class TSimulator {
public:
    TSimulator(const QString& AScript, const QStringList& AArgs) {
        m_Proc.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_Proc, &QProcess::readyReadStandardOutput, [this] {
            m_Out += m_Proc.readAllStandardOutput();
            int Nl;
            while ((Nl = m_Out.indexOf('\n')) >= 0) {
                const QByteArray Line = m_Out.left(Nl).trimmed();
                m_Out.remove(0, Nl + 1);
                if (Line.startsWith("READY") || Line.startsWith("OK ") || Line.startsWith("ERR")) {
                    m_Answers << QString::fromLatin1(Line);
                }
            }
        });
        StartRigProcess(m_Proc, QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(KORBEX_SOURCE_DIR "/tests/sim/") + AScript} +
                            AArgs);
        m_bOk = m_Proc.waitForStarted(5000) && Wait(QStringLiteral("READY"));
    }
    ~TSimulator() {
        EndRigProcess(m_Proc, [this] { m_Proc.closeWriteChannel(); });
    }
    TSimulator(const TSimulator&) = delete;
    TSimulator& operator=(const TSimulator&) = delete;
    bool Ok() const { return m_bOk; }
    bool Command(const QString& ALine) {
        m_Proc.write((ALine + "\n").toLatin1());
        return Wait("OK " + ALine);
    }

private:
    bool Wait(const QString& APrefix) {
        return RunUntil(
            [&] {
                return std::any_of(m_Answers.begin(), m_Answers.end(),
                                   [&](const QString& L) { return L.startsWith(APrefix); });
            },
            5000);
    }
    QProcess m_Proc;
    QByteArray m_Out;
    QStringList m_Answers;
    bool m_bOk = false;
};

// The rig's own share: two stand-ins in place of the master and the station, each a thread that
// answers as soon as the other's whole frame has come (ARequest bytes one way, AReply bytes the
// other). What the relay then times as their turnarounds is the pseudo-terminals', socat's and a
// thread's wake-up on this machine at this moment, the floor under every figure of the program.
TLineFigures RigFloor(TLineRelay& ARelay, const QString& AMasterEnd, const QString& AStationEnd,
                      int AExchanges, int ARequest, int AReply) {
    const int MasterFd = OpenRaw(AMasterEnd);
    const int StationFd = OpenRaw(AStationEnd);
    // Reads exactly AN bytes (blocking in poll), false on an error or after 5 s of silence.
    auto ReadN = [](int AFd, int AN) {
        uint8_t Buf[4096];
        int Got = 0;
        while (Got < AN) {
            pollfd P{AFd, POLLIN, 0};
            if (::poll(&P, 1, 5000) <= 0) {
                return false;
            }
            const ssize_t N = ::read(AFd, Buf, static_cast<size_t>(std::min(AN - Got, 4096)));
            Got += N > 0 ? static_cast<int>(N) : 0;
        }
        return true;
    };
    const std::vector<uint8_t> Request(static_cast<size_t>(ARequest), 0x10);
    const std::vector<uint8_t> Reply(static_cast<size_t>(AReply), 0x68);
    std::thread Station([&] {
        RigThread();
        for (int I = 0; I < AExchanges && ReadN(StationFd, ARequest); ++I) {
            if (::write(StationFd, Reply.data(), Reply.size()) < 0) {
                return;
            }
        }
    });
    ARelay.BeginCount();
    std::thread Master([&] {
        RigThread();
        for (int I = 0; I < AExchanges; ++I) {
            if (::write(MasterFd, Request.data(), Request.size()) < 0 || !ReadN(MasterFd, AReply)) {
                break;
            }
        }
    });
    Master.join();
    const TLineFigures F = ARelay.EndCount();
    Station.join();
    ::close(MasterFd);
    ::close(StationFd);
    return F;
}

struct TCase {
    const char* Name;
    int Protocol;
    const char* Script;
    QStringList Args;
    // The commands that make the station answer an interrogation of APoints points, APerAsdu to
    // an ASDU.
    std::function<QStringList(int APoints, int APerAsdu)> Setup;
    const char* Button;   // the panel's GI button
    const char* Status;   // its status field
    const char* DoneText; // the status of an interrogation that has ended well
    std::vector<int> Packings;
    std::vector<std::pair<const char*, int>> Panel; // the panel's settings that match the station
};

double Median(std::vector<double> V) {
    if (V.empty()) {
        return 0;
    }
    std::sort(V.begin(), V.end());
    const size_t N = V.size();
    return N % 2 != 0 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

double Max(const std::vector<double>& V) {
    return V.empty() ? 0 : *std::max_element(V.begin(), V.end());
}

double Quantile(std::vector<double> V, double Q) {
    if (V.empty()) {
        return 0;
    }
    std::sort(V.begin(), V.end());
    return V[static_cast<size_t>(Q * static_cast<double>(V.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    // The bench's own settings folder: a user's stored settings never change what is measured.
    QTemporaryDir ConfigDir;
    qputenv("XDG_CONFIG_HOME", ConfigDir.path().toLocal8Bit());
    QApplication App(argc, argv);
    const int Points = argc > 1 ? std::atoi(argv[1]) : 600;
    const int Runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const QString Only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    const int OnlyPacking = argc > 4 ? std::atoi(argv[4]) : 0;
    TMainFormOptions Options;
    if (argc > 5) {
        Options.SendIntervalMs = static_cast<uint32_t>(std::max(1, std::atoi(argv[5])));
    }
    constexpr double Target = 1.1;

    g_bRigRealTime = QProcess::execute(QStringLiteral("chrt"),
                                       {QStringLiteral("-f"), QString::number(RigPriority),
                                        QStringLiteral("true")}) == 0;
    QTemporaryDir PtyDir;
    TSocatPair MasterLine(PtyDir.path(), QStringLiteral("master"));
    TSocatPair StationLine(PtyDir.path(), QStringLiteral("station"));
    if (!MasterLine.Ok() || !StationLine.Ok()) {
        std::fprintf(stderr, "socat cannot make the pseudo-terminal pairs\n");
        return 2;
    }
    TLineRelay Relay(MasterLine.B(), StationLine.A());
    if (!Relay.Ok()) {
        std::fprintf(stderr, "cannot open the relay's ends\n");
        return 2;
    }
    Relay.Start();

    std::printf("Turnaround on the real path: 9600 baud 8E1 (%.3f ms a character), %d-point "
                "interrogations, %d phases of the poll tick, frames at least %u ms apart; the rig "
                "at %s\n",
                CharMs, Points, Runs, Options.SendIntervalMs,
                g_bRigRealTime ? "a real-time priority" : "normal priority (no real-time allowed)");
    {
        // The rig alone, with the line of a 103 exchange at 10 measurands an ASDU.
        const TLineFigures F = RigFloor(Relay, MasterLine.A(), StationLine.B(), 200, 5, 34);
        std::printf("\nThe rig alone (stand-ins answering at once, 200 exchanges): turnaround "
                    "median %.2f ms, p95 %.2f, worst %.2f (master side); median %.2f, worst "
                    "%.2f (station side)\n",
                    Median(F.MasterTurns), Quantile(F.MasterTurns, 0.95), Max(F.MasterTurns),
                    Median(F.StationTurns), Max(F.StationTurns));
    }

    TProgram Program(Options);
    TMainForm& Form = Program.Main();
    Form.show();
    Form.FinishStartUp();
    auto* PollTimer = Form.findChild<QTimer*>(QStringLiteral("PollTimer"));

    const std::vector<TCase> Cases = {
        {"IEC 60870-5-101",
         protoIEC101,
         "iec101_station.py",
         {"--ll-size", "2", "--ca-size", "2", "--ioa-size", "2"},
         [](int APoints, int APerAsdu) {
             // Data and termination as class 2 data, as a widely used 101 library queues them.
             return QStringList{"giclass 2", QStringLiteral("gisize %1").arg(APoints),
                                QStringLiteral("giper %1").arg(APerAsdu)};
         },
         "ICE101GIBTN",
         "GICIstatusE",
         "GI is done",
         {10, 40},
         {{"IEC101LLSlaveAddressSE", 1},
          {"IEC101LLsizeSE", 2},
          {"IEC101ALSlaveAddressSE", 1},
          {"IEC101ALsizeSE", 2},
          {"IEC101IOAsizeSE", 2}}},
        {"IEC 60870-5-103",
         protoIEC103,
         "iec103_relay.py",
         {},
         [](int APoints, int APerAsdu) {
             return QStringList{"nocyclic",
                                QStringLiteral("gimeas %1 %2").arg(APoints).arg(APerAsdu)};
         },
         "IEC103GIBB",
         "IEC103GIStatusE",
         "Done",
         {10, 40},
         {{"IEC103LLSlaveAddressSE", 1}}},
    };

    bool AllMet = true;
    for (const TCase& C : Cases) {
        if (!QString::fromLatin1(C.Name).contains(Only)) {
            continue;
        }
        TSimulator Sim(QString::fromLatin1(C.Script),
                       QStringList{"--link", "serial", "--device", StationLine.B()} + C.Args);
        if (!Sim.Ok()) {
            std::fprintf(stderr, "%s: the simulator did not start\n", C.Name);
            return 2;
        }
        auto* ProtocolCB = Form.findChild<QComboBox*>(QStringLiteral("ProtocolCB"));
        ProtocolCB->setCurrentIndex(C.Protocol);
        emit ProtocolCB->activated(C.Protocol);
        Form.findChild<TRadioGroup*>(QStringLiteral("ConnTypeRG"))->SetItemIndex(connSerial);
        Form.findChild<QComboBox*>(QStringLiteral("PortCB"))->setEditText(MasterLine.A());
        for (const auto& [Name, Value] : C.Panel) {
            Form.findChild<QSpinBox*>(QString::fromLatin1(Name))->setValue(Value);
        }
        Form.GoActionExecute();
        if (!RunUntil([&] { return Form.Connected(); }, 5000)) {
            std::fprintf(stderr, "%s: Go did not connect\n", C.Name);
            return 2;
        }
        auto* Status = Form.findChild<QLineEdit*>(QString::fromLatin1(C.Status));
        auto* Button = Form.findChild<QAbstractButton*>(QString::fromLatin1(C.Button));
        double TickAt = -1;
        const QMetaObject::Connection TickSeen =
            QObject::connect(PollTimer, &QTimer::timeout, [&] { TickAt = NowMs(); });
        // The link is reset and polled before the first interrogation.
        RunUntil([] { return false; }, 2000);

        std::printf("\n%s, %d-point general interrogation\n", C.Name, Points);
        std::printf("%-9s %6s %8s %8s %8s %7s %7s %6s | %-36s | %-26s | %s\n", "per ASDU", "bytes",
                    "line ms", "best ms", "worst ms", "median", "worst", "phase",
                    "master turnaround ms", "station turnaround ms", "result");
        std::printf("%-9s %6s %8s %8s %8s %7s %7s %6s | %8s %8s %9s %8s | %8s %8s %8s |\n", "", "",
                    "", "", "", "ratio", "ratio", "ms", "median", "p95", "worst", "sum/run",
                    "median", "worst", "sum/run");
        for (const int PerAsdu : OnlyPacking > 0 ? std::vector<int>{OnlyPacking} : C.Packings) {
            for (const QString& Cmd : C.Setup(Points, PerAsdu)) {
                if (!Sim.Command(Cmd)) {
                    std::fprintf(stderr, "%s: the simulator refused \"%s\"\n", C.Name,
                                 qPrintable(Cmd));
                    return 2;
                }
            }
            std::vector<double> Ratios, Turns, StationTurns;
            double Best = 1e9, Worst = 0, WorstRatio = 0, LineMs = 0;
            int WorstPhase = 0;
            uint64_t Bytes = 0;
            bool Whole = true;
            double MasterIdle = 0, StationIdle = 0; // the line's idle time a run, on average
            for (int Run = 0; Run < Runs; ++Run) {
                const int Interval = PollTimer->interval();
                const int Phase = Interval * Run / Runs;
                // Wait for a tick, then for the phase after it.
                TickAt = -1;
                RunUntil([&] { return TickAt >= 0; }, 5000);
                const double ClickAt = TickAt + Phase;
                RunUntil([&] { return NowMs() >= ClickAt - 2; }, 5000);
                while (NowMs() < ClickAt) {
                }
                Form.UpdateActions();
                if (!Button->isEnabled()) {
                    std::fprintf(stderr, "%s: the GI button is disabled\n", C.Name);
                    Whole = false;
                    break;
                }
                double EndAt = -1;
                const QMetaObject::Connection Ended =
                    QObject::connect(Status, &QLineEdit::textChanged, [&](const QString& AText) {
                        if (AText != QLatin1String("GI Pending") &&
                            AText != QLatin1String("Pending")) {
                            EndAt = NowMs();
                        }
                    });
                Relay.BeginCount();
                const double Start = NowMs();
                Button->click();
                const bool Ended_ = RunUntil([&] { return EndAt >= 0; }, 120000);
                const TLineFigures F = Relay.EndCount();
                QObject::disconnect(Ended);
                if (!Ended_ || Status->text() != QLatin1String(C.DoneText)) {
                    std::fprintf(stderr, "%s: the interrogation ended \"%s\"\n", C.Name,
                                 qPrintable(Status->text()));
                    Whole = false;
                }
                const double Taken = EndAt - Start;
                LineMs = static_cast<double>(F.Bytes) * CharMs;
                Bytes = F.Bytes;
                const double Ratio = Taken / LineMs;
                Ratios.push_back(Ratio);
                Best = std::min(Best, Taken);
                Worst = std::max(Worst, Taken);
                if (Ratio > WorstRatio) {
                    WorstRatio = Ratio;
                    WorstPhase = Phase;
                }
                for (double T : F.MasterTurns) {
                    MasterIdle += T / Runs;
                }
                for (double T : F.StationTurns) {
                    StationIdle += T / Runs;
                }
                Turns.insert(Turns.end(), F.MasterTurns.begin(), F.MasterTurns.end());
                StationTurns.insert(StationTurns.end(), F.StationTurns.begin(),
                                    F.StationTurns.end());
                // Let the line settle before the next run.
                RunUntil([] { return false; }, 300);
            }
            const bool Met = Whole && WorstRatio <= Target;
            AllMet = AllMet && Met;
            std::printf("%-9d %6llu %8.0f %8.0f %8.0f %7.3f %7.3f %6d | %8.2f %8.2f %9.2f %8.0f | "
                        "%8.2f %8.2f %8.0f | %s\n",
                        PerAsdu, static_cast<unsigned long long>(Bytes), LineMs, Best, Worst,
                        Median(Ratios), WorstRatio, WorstPhase, Median(Turns),
                        Quantile(Turns, 0.95), Max(Turns), MasterIdle, Median(StationTurns),
                        Max(StationTurns), StationIdle,
                        !Whole ? "NOT DONE"
                        : Met  ? "met (<= 1.1)"
                               : "over 1.1");
            std::fflush(stdout);
        }
        QObject::disconnect(TickSeen);
        Form.StopActionExecute();
    }
    return AllMet ? 0 : 1;
}
