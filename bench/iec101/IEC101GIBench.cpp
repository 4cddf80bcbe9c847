// A general interrogation of N points through the IEC 60870-5-101 master and its device thread,
// on the injectable clock, against a controlled station inside this program over a simulated
// serial line: every byte takes its time on the line (11 bits a character: start, 8 data bits,
// even parity, stop), one direction at a time. The station queues its confirmation as class 1
// data and the interrogation data and termination as class 2 data, as a widely used 101 library
// does by default; it answers as soon as a frame has arrived.
//
// The loop runs what the program runs, millisecond by millisecond: the device thread's pass every
// 10 ms (its loop's sleep), the window's poll timer every 750 ms, the received bytes handed to the
// master as they arrive, and the master's frames written to the line either at once or at the
// pace of the window's sender (its own TSendPacer: frames an interval apart, a frame for an idle
// sender at once), the master told of each frame written as the window tells it.
//
// Per case it reports the time from the interrogation's request to "GI is done" against the time
// that the bytes exchanged meanwhile (both directions) take on the line. The interrogation starts
// at several points of the poll tick's phase (every 75 ms of the 750 ms tick); the worst and the
// median ratio of the phases are reported. Target: at most 1.2 at 10 or more points an ASDU, worst
// phase.
//
// Each protocol is a bench case (a name and a run of one interrogation), so that another master
// on the same simulated line is one more entry in BenchCases.
//
// Usage: iec101_gi_bench [points] [baud]   (defaults 600 and 9600)
#include "core/Clock.h"
#include "core/SendPacer.h"
#include "core/Thread.h"
#include "protocols/common/MasterServices.h"
#include "protocols/iec101/IEC101Master.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// The controlled station: link address 1 and common address 1 (2 bytes each), object addresses
// of 2 bytes. Written from IEC 60870-5-1 (FT1.2), IEC 60870-5-2 (unbalanced transmission,
// secondary station) and IEC 60870-5-101, not from the master's codec.

class TStation {
public:
    TStation(int APoints, int APerAsdu) : m_iPoints(APoints), m_iPerAsdu(APerAsdu) {}

    // A whole primary frame from the line; the reply to send, empty for none.
    TBytes Frame(const TBytes& F) {
        uint8_t C = 0;
        TBytes Asdu;
        if (F.size() == 6 && F[0] == 0x10) {
            C = F[1];
        } else if (F.size() >= 9 && F[0] == 0x68) {
            C = F[4];
            Asdu.assign(F.begin() + 7, F.end() - 2);
        } else {
            return {};
        }
        switch (C & 0x0F) {
        case 0: // reset of remote link
            return Fixed(0);
        case 3: // user data with confirmation
            UserData(Asdu);
            return Fixed(0);
        case 9: // request status of link
            return Fixed(11);
        case 10:
            return Data(m_Class1);
        case 11:
            return Data(m_Class2);
        default:
            return Fixed(15);
        }
    }
    int AsdusSent() const { return m_iAsdus; }

private:
    TBytes Fixed(uint8_t AFn) const {
        const uint8_t C = static_cast<uint8_t>(AFn | (m_Class1.empty() ? 0 : 0x20));
        return {0x10, C, 0x01, 0x00, static_cast<uint8_t>(C + 0x01), 0x16};
    }
    TBytes Data(std::deque<TBytes>& AQueue) {
        if (AQueue.empty()) {
            return Fixed(9);
        }
        const TBytes A = AQueue.front();
        AQueue.pop_front();
        ++m_iAsdus;
        const uint8_t C = static_cast<uint8_t>(8 | (m_Class1.empty() ? 0 : 0x20));
        TBytes F{0x68,
                 static_cast<uint8_t>(A.size() + 3),
                 static_cast<uint8_t>(A.size() + 3),
                 0x68,
                 C,
                 0x01,
                 0x00};
        F.insert(F.end(), A.begin(), A.end());
        uint8_t Sum = 0;
        for (size_t I = 4; I < F.size(); ++I) {
            Sum = static_cast<uint8_t>(Sum + F[I]);
        }
        F.push_back(Sum);
        F.push_back(0x16);
        return F;
    }
    void UserData(const TBytes& A) {
        if (A.size() != 8 || A[0] != 100) { // C_IC_NA_1: header, IOA 0, QOI
            return;                         // only the station interrogation is served here
        }
        TBytes Con = A;
        Con[2] = 7; // activation confirmation
        m_Class1.push_back(Con);
        for (int First = 0; First < m_iPoints; First += m_iPerAsdu) {
            const int N = std::min(m_iPerAsdu, m_iPoints - First);
            TBytes D{1, static_cast<uint8_t>(N), 20, 0x01, 0x00}; // M_SP_NA_1, interrogated
            for (int I = 0; I < N; ++I) {
                const int IOA = 1 + First + I;
                D.push_back(static_cast<uint8_t>(IOA));
                D.push_back(static_cast<uint8_t>(IOA >> 8));
                D.push_back(static_cast<uint8_t>(IOA & 1));
            }
            m_Class2.push_back(D);
        }
        TBytes Term = A;
        Term[2] = 10; // activation termination
        m_Class2.push_back(Term);
    }

    int m_iPoints;
    int m_iPerAsdu;
    int m_iAsdus = 0;
    std::deque<TBytes> m_Class1;
    std::deque<TBytes> m_Class2;
};

// ---------------------------------------------------------------------------------------------
// The window's services: frames go to the send queue; nothing is shown.

class TServices : public TMasterServices {
public:
    void SendFrame(const TProtoFrame& Frame) override {
        Queue.emplace_back(Frame.m_aData, Frame.m_aData + Frame.Size());
    }
    void SetConStatus(const QString&) override {}
    void LogFrame(const TProtoFrame&, int, std::string_view) override {}
    void AddEvent(QListWidget*, const QString&) override {}
    void IOGuiUpdate(bool) override {}
    bool SendDatagram(const QByteArray&, quint16) override { return false; }
    QWidget* ControlRoot() override { return nullptr; }
    TDateTime NowTime() override { return Now(); }
    bool DaylightNow() override { return false; }

    std::deque<TBytes> Queue;
};

class TView : public TIEC101View {
public:
    void ShowGICIStatus(const QString& AText) override { GICI = AText.toStdString(); }
    void ShowReadValue(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEventLine(const QString&) override { ++Lines; }

    std::string GICI;
    int Lines = 0;
};

struct TResult {
    bool Done = false;
    uint32_t TakenMs = 0;
    uint64_t Bytes = 0;
    int Asdus = 0;
    int Lines = 0;
};

// One run: APoints points, APerAsdu to an ASDU, at ABaud, the master's frames paced or at once,
// the interrogation started APhaseMs after a poll tick.
struct TRunParams {
    int Points;
    int PerAsdu;
    int Baud;
    bool Paced;
    uint32_t PhaseMs;
};

constexpr uint32_t PollTickMs = 750; // the window's poll timer

// One interrogation of the IEC 60870-5-101 master, all in simulated time.
TResult RunIEC101(const TRunParams& AP) {
    const int APoints = AP.Points;
    const int ABaud = AP.Baud;
    const bool APaced = AP.Paced;
    const double ByteMs = 11.0 * 1000.0 / ABaud;
    TFakeClock Clock(1000);
    TScopedTickClock Scope(Clock);
    TServices Services;
    TView View;
    TStation Station(APoints, AP.PerAsdu);
    // The link is up and idle well before: two ticks in.
    const uint32_t Start = 2 * PollTickMs + AP.PhaseMs;
    TIEC101Master M(Services, View, 1, 1, 2, 2, 2, false, ABaud);
    M.Thread()->Configure();

    // The line: one frame at a time. The master's frame reaches the station whole at its end;
    // the station's reply reaches the master byte by byte.
    double LineFreeAt = 0;
    double ToStationAt = -1;
    TBytes ToStation;
    double ReplyStart = 0;
    TBytes Reply;
    size_t ReplyGiven = 0;
    TSendPacer Pacer;

    uint64_t Bytes = 0;
    bool Counting = false;
    uint32_t GIStart = 0;
    TResult R;
    for (uint32_t T = 0; T < 600000; ++T) {
        const double Now = T;
        // The window's send queue.
        if (!Services.Queue.empty() && Now >= LineFreeAt &&
            (!APaced || Pacer.DueInMs(Clock.GetTickCount()) == 0)) {
            ToStation = Services.Queue.front();
            Services.Queue.pop_front();
            Pacer.Sent(Clock.GetTickCount());
            // The window tells the master once it has written a frame.
            M.Written(static_cast<int>(ToStation.size()));
            ToStationAt = Now + ByteMs * static_cast<double>(ToStation.size());
            LineFreeAt = ToStationAt;
            Bytes += Counting ? ToStation.size() : 0;
        }
        // The station answers a frame as soon as it has arrived.
        if (ToStationAt >= 0 && Now >= ToStationAt) {
            Reply = Station.Frame(ToStation);
            ReplyGiven = 0;
            ReplyStart = ToStationAt;
            LineFreeAt = ReplyStart + ByteMs * static_cast<double>(Reply.size());
            Bytes += Counting ? Reply.size() : 0;
            ToStationAt = -1;
        }
        // The reply's bytes that have arrived by now.
        size_t Arrived = ReplyGiven;
        while (Arrived < Reply.size() &&
               ReplyStart + ByteMs * static_cast<double>(Arrived + 1) <= Now) {
            ++Arrived;
        }
        if (Arrived > ReplyGiven) {
            M.ProcessBytes(QByteArray(reinterpret_cast<const char*>(Reply.data() + ReplyGiven),
                                      static_cast<int>(Arrived - ReplyGiven)));
            ReplyGiven = Arrived;
        }
        if (T % PollTickMs == 0) {
            M.PollForEvents();
        }
        if (T % 10 == 0) {
            M.Thread()->Step();
        }
        if (T == Start) {
            M.GeneralInterrogation();
            Counting = true;
            GIStart = T;
        }
        if (Counting && !M.GIPending()) {
            R.Done = View.GICI == "GI is done";
            R.TakenMs = T - GIStart;
            break;
        }
        Clock.Advance(1);
    }
    R.Bytes = Bytes;
    R.Asdus = Station.AsdusSent();
    R.Lines = View.Lines;
    return R;
}

// The masters benched, each on the same simulated line.
struct TBenchCase {
    const char* Name;
    TResult (*Run)(const TRunParams&);
};
const TBenchCase BenchCases[] = {
    {"IEC 60870-5-101", RunIEC101},
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    InitMainThread();
    const int Points = argc > 1 ? std::atoi(argv[1]) : 600;
    const int Baud = argc > 2 ? std::atoi(argv[2]) : 9600;
    constexpr int Phases = 10;
    constexpr double Target = 1.2;
    bool AllMet = true;
    for (const TBenchCase& Case : BenchCases) {
        std::printf("%s general interrogation of %d single points at %d baud, started at %d "
                    "phases of the %u ms poll tick\n",
                    Case.Name, Points, Baud, Phases, PollTickMs);
        std::printf("%-9s %-8s %6s %7s %8s %10s %10s %7s %7s %6s %s\n", "per ASDU", "sender",
                    "ASDUs", "bytes", "line ms", "best ms", "worst ms", "median", "worst", "phase",
                    "result");
        for (const int PerAsdu : {1, 10, 40, 80}) {
            for (const bool Paced : {false, true}) {
                std::vector<double> Ratios;
                bool Whole = true;
                uint32_t Best = ~0u, Worst = 0, WorstPhase = 0;
                double WorstRatio = 0, LineMs = 0;
                TResult R;
                for (int I = 0; I < Phases; ++I) {
                    const uint32_t Phase = PollTickMs * static_cast<uint32_t>(I) / Phases;
                    R = Case.Run({Points, PerAsdu, Baud, Paced, Phase});
                    LineMs = static_cast<double>(R.Bytes) * 11.0 * 1000.0 / Baud;
                    const double Ratio = LineMs > 0 ? R.TakenMs / LineMs : 0;
                    Whole = Whole && R.Done && R.Lines == Points;
                    Ratios.push_back(Ratio);
                    Best = std::min(Best, R.TakenMs);
                    Worst = std::max(Worst, R.TakenMs);
                    if (Ratio > WorstRatio) {
                        WorstRatio = Ratio;
                        WorstPhase = Phase;
                    }
                }
                std::sort(Ratios.begin(), Ratios.end());
                const double Median = (Ratios[Phases / 2 - 1] + Ratios[Phases / 2]) / 2;
                const bool Targeted = PerAsdu >= 10;
                const bool Met = Whole && (!Targeted || WorstRatio <= Target);
                AllMet = AllMet && Met;
                std::printf("%-9d %-8s %6d %7llu %8.0f %10u %10u %7.2f %7.2f %6u %s\n", PerAsdu,
                            Paced ? "paced" : "at once", R.Asdus,
                            static_cast<unsigned long long>(R.Bytes), LineMs, Best, Worst, Median,
                            WorstRatio, WorstPhase,
                            !Whole      ? "NOT DONE OR POINTS MISSING"
                            : !Targeted ? "(no target)"
                            : Met       ? "met (<= 1.2)"
                                        : "over 1.2");
            }
        }
    }
    return AllMet ? 0 : 1;
}
