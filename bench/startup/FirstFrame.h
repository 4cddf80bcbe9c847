// What the start-up bench's two child programs share: the clock the parent started them by, and
// an application object that notes when the first frame of a window has been painted and handed
// to the window system, then ends the event loop.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace startupbench {

// CLOCK_MONOTONIC in milliseconds: one clock for the parent and its children.
inline double MonotonicMs() {
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<double>(Now.tv_sec) * 1000.0 + static_cast<double>(Now.tv_nsec) / 1e6;
}

// The parent passes the clock reading it took just before it started the child; every figure
// of a child counts from there, so that starting the process and loading its libraries count.
class TSpawnClock {
public:
    explicit TSpawnClock(const char* ASpawnMs) : m_SpawnMs(std::atof(ASpawnMs)) {}
    double Now() const { return MonotonicMs() - m_SpawnMs; }

private:
    double m_SpawnMs;
};

// The first frame of the watched window is out when the outermost event whose handling painted
// it (the expose or update request; painting and flushing run inside it) has been handled.
class TFirstFrameApp : public QApplication {
public:
    TFirstFrameApp(int& argc, char** argv, const TSpawnClock& AClock)
        : QApplication(argc, argv), m_Clock(AClock) {}

    void Watch(const QWidget* AWindow) { m_Window = AWindow; }
    // Whether the event loop ends with the first frame (else the caller ends it).
    void SetQuitAtFrame(bool AQuit) { m_bQuitAtFrame = AQuit; }
    // From the spawn: the window's first paint event began, and the frame was out.
    double PaintMs() const { return m_PaintMs; }
    double FrameMs() const { return m_FrameMs; }

    bool notify(QObject* AReceiver, QEvent* AEvent) override {
        if (m_PaintMs < 0 && AEvent->type() == QEvent::Paint && AReceiver == m_Window) {
            m_PaintMs = m_Clock.Now();
        }
        ++m_Depth;
        const bool Result = QApplication::notify(AReceiver, AEvent);
        --m_Depth;
        if (m_Depth == 0 && m_PaintMs >= 0 && m_FrameMs < 0) {
            m_FrameMs = m_Clock.Now();
            if (m_bQuitAtFrame) {
                QTimer::singleShot(0, this, &QCoreApplication::quit);
            }
        }
        return Result;
    }

private:
    const TSpawnClock& m_Clock;
    const QWidget* m_Window = nullptr;
    bool m_bQuitAtFrame = true;
    int m_Depth = 0;
    double m_PaintMs = -1;
    double m_FrameMs = -1;
};

// The line a child prints: the first frame first (the figure), then the phases before it, and
// when the start-up had finished after it (AReadyMs, when the child knows).
inline void PrintFigures(double AAppMs, double ABuiltMs, double AShownMs,
                         const TFirstFrameApp& AApp, double AReadyMs = -1) {
    std::printf("%.2f app=%.2f built=%.2f shown=%.2f paint=%.2f", AApp.FrameMs(), AAppMs, ABuiltMs,
                AShownMs, AApp.PaintMs());
    if (AReadyMs >= 0) {
        std::printf(" ready=%.2f", AReadyMs);
    }
    std::printf("\n");
}

} // namespace startupbench
