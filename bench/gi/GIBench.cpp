// A general interrogation of N points through the IEC 60870-5-101 or IEC 60870-5-103 master and
// its device thread, on the injectable clock, against a controlled station inside this program
// over a simulated serial line: every byte takes its time on the line (11 bits a character: start,
// 8 data bits, even parity, stop), one direction at a time. The station answers as soon as a frame
// has arrived. The 101 station queues its confirmation as class 1 data and the interrogation data
// and termination as class 2 data, as a widely used 101 library does by default; the 103 relay
// queues the interrogation's ASDUs and its termination (ASDU 8) as class 1 data (IEC 60870-5-103
// clause 7.4.3), with ACD set while any wait.
//
// The loop runs what the program runs, millisecond by millisecond: the device thread's pass every
// 10 ms (its loop's sleep), the window's poll timer every 750 ms, the received bytes handed to the
// master as they arrive, and the master's frames written to the line either at once or at the
// pace of the window's sender (its own TSendPacer: frames an interval apart, a frame for an idle
// sender at once).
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
// Usage: gi_bench [points] [baud]   (defaults 600 and 9600)
#include "core/Clock.h"
#include "core/SendPacer.h"
#include "core/Thread.h"
#include "protocols/common/MasterServices.h"
#include "protocols/iec101/IEC101Master.h"
#include "protocols/iec103/IEC103Master.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// The controlled station's link: FT1.2 frames (IEC 60870-5-1) with a link address of AAddrLen
// bytes (address 1), served as a secondary station in unbalanced transmission (IEC 60870-5-2).
// Written from those standards, not from the masters' codecs. The application's part (what a
// user-data frame queues as class 1 or class 2 data) is the derived station's.

class TStation {
public:
    explicit TStation(int AAddrLen) : m_iAddrLen(AAddrLen) {}
    virtual ~TStation() = default;
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    // A whole primary frame from the line; the reply to send, empty for none.
    TBytes Frame(const TBytes& F) {
        const size_t FixedLen = static_cast<size_t>(4 + m_iAddrLen);
        const size_t AsduAt = static_cast<size_t>(5 + m_iAddrLen);
        uint8_t C = 0;
        TBytes Asdu;
        if (F.size() == FixedLen && F[0] == 0x10) {
            C = F[1];
        } else if (F.size() >= AsduAt + 2 && F[0] == 0x68) {
            C = F[4];
            Asdu.assign(F.begin() + static_cast<std::ptrdiff_t>(AsduAt), F.end() - 2);
        } else {
            return {};
        }
        switch (C & 0x0F) {
        case 0: // reset of remote link
        case 7: // reset of frame count bit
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

protected:
    // An ASDU of user data with confirmation.
    virtual void UserData(const TBytes& A) = 0;

    std::deque<TBytes> m_Class1;
    std::deque<TBytes> m_Class2;

private:
    // C with ACD while class 1 data wait, then the address; their sum is the checksum.
    TBytes Head(uint8_t AFn) const {
        TBytes H{static_cast<uint8_t>(AFn | (m_Class1.empty() ? 0 : 0x20)), 0x01};
        H.resize(static_cast<size_t>(1 + m_iAddrLen), 0x00);
        return H;
    }
    static void Close(TBytes& F, size_t AFrom) {
        uint8_t Sum = 0;
        for (size_t I = AFrom; I < F.size(); ++I) {
            Sum = static_cast<uint8_t>(Sum + F[I]);
        }
        F.push_back(Sum);
        F.push_back(0x16);
    }
    TBytes Fixed(uint8_t AFn) const {
        TBytes F{0x10};
        const TBytes H = Head(AFn);
        F.insert(F.end(), H.begin(), H.end());
        Close(F, 1);
        return F;
    }
    TBytes Data(std::deque<TBytes>& AQueue) {
        if (AQueue.empty()) {
            return Fixed(9);
        }
        const TBytes A = AQueue.front();
        AQueue.pop_front();
        ++m_iAsdus;
        const TBytes H = Head(8);
        const auto L = static_cast<uint8_t>(H.size() + A.size());
        TBytes F{0x68, L, L, 0x68};
        F.insert(F.end(), H.begin(), H.end());
        F.insert(F.end(), A.begin(), A.end());
        Close(F, 4);
        return F;
    }

    int m_iAddrLen;
    int m_iAsdus = 0;
};

// The IEC 60870-5-101 station: common address of 2 bytes, object addresses of 2 bytes, the
// points as M_SP_NA_1 with APerAsdu to an ASDU.
class TStation101 final : public TStation {
public:
    TStation101(int APoints, int APerAsdu)
        : TStation(2), m_iPoints(APoints), m_iPerAsdu(APerAsdu) {}

private:
    void UserData(const TBytes& A) override {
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
};

// The IEC 60870-5-103 relay, common address 1. A point is one ASDU 1 (a double-point state with
// its time, COT 9) when APerAsdu is 1; otherwise APerAsdu measurands to an ASDU 9 (COT 9): 9 is
// the compatible range's ASDU 9 (FUN 160, INF 148), more a private-range one (VSQ up to 127).
// Every ASDU of the interrogation and its termination (ASDU 8 with the scan number) is class 1
// data (IEC 60870-5-103 clause 7.4.3).
class TStation103 final : public TStation {
public:
    TStation103(int APoints, int APerAsdu)
        : TStation(1), m_iPoints(APoints), m_iPerAsdu(APerAsdu) {}

private:
    void UserData(const TBytes& A) override {
        if (A.size() != 7 || A[0] != 7) { // ASDU 7: head and scan number
            return;                       // only the general interrogation is served here
        }
        const uint8_t SCN = A[6];
        for (int First = 0; First < m_iPoints; First += m_iPerAsdu) {
            const int N = std::min(m_iPerAsdu, m_iPoints - First);
            if (m_iPerAsdu == 1) {
                const auto INF = static_cast<uint8_t>(First % 256);
                // TYP 1, VSQ 81, COT 9, CA, FUN 160, INF, DPI 1 (OFF), CP32Time2a, SIN = SCN.
                m_Class1.push_back({1, 0x81, 9, 0x01, 160, INF, 1, 0x10, 0x27, 0x05, 0x0C, SCN});
            } else {
                TBytes D{9,   static_cast<uint8_t>(N),
                         9,   0x01,
                         160, static_cast<uint8_t>(m_iPerAsdu <= 9 ? 148 : 240)};
                for (int I = 0; I < N; ++I) {
                    const int Raw = (First + I) % 4096; // 13-bit value, OV and ER clear
                    D.push_back(static_cast<uint8_t>(Raw << 3));
                    D.push_back(static_cast<uint8_t>(Raw >> 5));
                }
                m_Class1.push_back(D);
            }
        }
        // TYP 8, VSQ 81, COT 10, CA, FUN 255, INF 0, SCN.
        m_Class1.push_back({8, 0x81, 10, 0x01, 255, 0, SCN});
    }

    int m_iPoints;
    int m_iPerAsdu;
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

class TView101 : public TIEC101View {
public:
    void ShowGICIStatus(const QString& AText) override { GI = AText.toStdString(); }
    void ShowReadValue(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEventLine(const QString&) override { ++Lines; }

    std::string GI;
    int Lines = 0;
};

class TView103 final : public TIEC103View {
public:
    void SetGIStatus(const QString& AText) override { GI = AText.toStdString(); }
    void SetReadStatus(const QString&) override {}
    void SetReadValue(const QString&) override {}
    void SetWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override { ++Lines; }
    void SetMeasurement(int, const QString&, const QString&, const QString&) override {}
    bool LogMeasurements() override { return true; }
    int ReadValueIndex() override { return 0; }

    std::string GI;
    int Lines = 0;
};

struct TResult {
    bool Done = false;
    uint32_t TakenMs = 0;
    uint64_t Bytes = 0;
    int Asdus = 0;
    bool AllShown = false; // every point the master shows an event line for has one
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

// The simulated time and the window's services a master is made with.
struct TRig {
    TFakeClock Clock{1000};
    TScopedTickClock Scope{Clock};
    TServices Services;
};

// One interrogation of AMaster against AStation, all in simulated time; the master has been made
// on ARig, its thread not started.
template <class TMaster>
TResult RunOnLine(const TRunParams& AP, TRig& ARig, TMaster& AMaster, TStation& AStation) {
    TFakeClock& AClock = ARig.Clock;
    TServices& AServices = ARig.Services;
    const double ByteMs = 11.0 * 1000.0 / AP.Baud;
    // The link is up and idle well before: two ticks in.
    const uint32_t Start = 2 * PollTickMs + AP.PhaseMs;
    AMaster.Thread()->Configure();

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
        if (!AServices.Queue.empty() && Now >= LineFreeAt &&
            (!AP.Paced || Pacer.DueInMs(AClock.GetTickCount()) == 0)) {
            ToStation = AServices.Queue.front();
            AServices.Queue.pop_front();
            Pacer.Sent(AClock.GetTickCount());
            // The window tells the master once it has written a frame.
            AMaster.Written(static_cast<int>(ToStation.size()));
            ToStationAt = Now + ByteMs * static_cast<double>(ToStation.size());
            LineFreeAt = ToStationAt;
            Bytes += Counting ? ToStation.size() : 0;
        }
        // The station answers a frame as soon as it has arrived.
        if (ToStationAt >= 0 && Now >= ToStationAt) {
            Reply = AStation.Frame(ToStation);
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
        // The thread's pass: every 10 ms, and at once when it is woken (bytes handed in, which
        // may complete a reply, a poll asked for, a request queued).
        bool Woken = false;
        if (Arrived > ReplyGiven) {
            AMaster.ProcessBytes(
                QByteArray(reinterpret_cast<const char*>(Reply.data() + ReplyGiven),
                           static_cast<int>(Arrived - ReplyGiven)));
            ReplyGiven = Arrived;
            Woken = true;
        }
        if (T % PollTickMs == 0) {
            AMaster.PollForEvents();
            Woken = true;
        }
        if (T == Start) {
            AMaster.GeneralInterrogation();
            Counting = true;
            GIStart = T;
            Woken = true;
        }
        if (T % 10 == 0 || Woken) {
            AMaster.Thread()->Step();
        }
        if (Counting && !AMaster.GIPending()) {
            R.TakenMs = T - GIStart;
            break;
        }
        AClock.Advance(1);
    }
    R.Bytes = Bytes;
    R.Asdus = AStation.AsdusSent();
    return R;
}

TResult RunIEC101(const TRunParams& AP) {
    TRig Rig;
    TView101 View;
    TStation101 Station(AP.Points, AP.PerAsdu);
    TIEC101Master M(Rig.Services, View, 1, 1, 2, 2, 2, false, AP.Baud);
    TResult R = RunOnLine(AP, Rig, M, Station);
    R.Done = View.GI == "GI is done";
    R.AllShown = View.Lines == AP.Points;
    return R;
}

TResult RunIEC103(const TRunParams& AP) {
    TRig Rig;
    TView103 View;
    TStation103 Station(AP.Points, AP.PerAsdu);
    TIEC103Master M(Rig.Services, 1, View, false, AP.Baud);
    TResult R = RunOnLine(AP, Rig, M, Station);
    R.Done = View.GI == "Done";
    // An ASDU 9 shows at most 9 measurand lines (its compatible-range layout).
    int Shown = 0;
    for (int First = 0; First < AP.Points; First += AP.PerAsdu) {
        Shown += std::min({AP.PerAsdu, AP.Points - First, 9});
    }
    R.AllShown = View.Lines == Shown;
    return R;
}

// The masters benched, each on the same simulated line.
struct TBenchCase {
    const char* Name;
    const char* Points; // what a point is
    TResult (*Run)(const TRunParams&);
    std::vector<int> PerAsdu; // the packings run
};
const TBenchCase BenchCases[] = {
    {"IEC 60870-5-101", "single points", RunIEC101, {1, 10, 40, 80}},
    {"IEC 60870-5-103",
     "points (1 an ASDU 1, more measurands to an ASDU 9)",
     RunIEC103,
     {1, 9, 10, 40, 80}},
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
        std::printf("%s general interrogation of %d %s at %d baud, started at %d "
                    "phases of the %u ms poll tick\n",
                    Case.Name, Points, Case.Points, Baud, Phases, PollTickMs);
        std::printf("%-9s %-8s %6s %7s %8s %10s %10s %7s %7s %6s %s\n", "per ASDU", "sender",
                    "ASDUs", "bytes", "line ms", "best ms", "worst ms", "median", "worst", "phase",
                    "result");
        for (const int PerAsdu : Case.PerAsdu) {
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
                    Whole = Whole && R.Done && R.AllShown;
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
