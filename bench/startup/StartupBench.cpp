// Start-up time of the main window against a bare Qt main window, in one run.
//
//   startup_bench [runs]        runs both kinds alternately (default 15 each) and prints the
//                               median and spread of each and their ratio
//   startup_bench --child bare|korbex
//                               one start-up: prints the milliseconds from the process's start
//                               to the window's first paint, and the phases before it
//
// Each start-up is a process of its own, so that loading the libraries counts. The time runs from
// the process's start (as the kernel recorded it) to the first paint of the main window. The
// platform is whatever QT_QPA_PLATFORM says: run it under xvfb-run for an X server, or with
// QT_QPA_PLATFORM=offscreen.
#include "app/AboutUnit.h"
#include "app/Main.h"
#include "log/ParserWnd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Milliseconds since this process started, from /proc/self/stat (field 22, in clock ticks since
// boot) and CLOCK_BOOTTIME.
double MsSinceProcessStart() {
    QFile F(QStringLiteral("/proc/self/stat"));
    if (!F.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray Stat = F.readAll();
    // The command name may hold blanks: the fields start after its closing parenthesis.
    const QList<QByteArray> Fields = Stat.mid(Stat.lastIndexOf(')') + 2).split(' ');
    const double StartTicks = Fields.value(19).toDouble();
    timespec Now{};
    clock_gettime(CLOCK_BOOTTIME, &Now);
    const double NowMs = static_cast<double>(Now.tv_sec) * 1000.0 + Now.tv_nsec / 1e6;
    return NowMs - StartTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Quits at the window's first paint and notes when it came.
class TFirstPaint : public QObject {
public:
    double PaintedMs = -1;

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Paint && PaintedMs < 0) {
            PaintedMs = MsSinceProcessStart();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(AObject, AEvent);
    }
};

int Child(int argc, char** argv, bool AKorbex) {
    QApplication App(argc, argv);
    const double AppMs = MsSinceProcessStart();
    TFirstPaint Paint;
    QElapsedTimer T;
    T.start();
    std::unique_ptr<QMainWindow> Window;
    std::unique_ptr<TParserForm> Parser;
    double FormMs = 0, AboutMs = 0, ParserMs = 0;
    QTemporaryDir Settings;
    if (AKorbex) {
        // Settings of its own, so that no stored session changes what is built.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Settings.path());
        auto Main = std::make_unique<TMainForm>();
        FormMs = static_cast<double>(T.nsecsElapsed()) / 1e6;
        T.restart();
        Main->SetAboutBox(new TAboutBox(Main.get()));
        AboutMs = static_cast<double>(T.nsecsElapsed()) / 1e6;
        T.restart();
        Parser = std::make_unique<TParserForm>();
        Main->SetParserForm(Parser.get());
        ParserMs = static_cast<double>(T.nsecsElapsed()) / 1e6;
        Window = std::move(Main);
    } else {
        Window = std::make_unique<QMainWindow>();
        Window->setWindowTitle(QStringLiteral("Korbex"));
        Window->resize(739, 578);
    }
    Window->installEventFilter(&Paint);
    T.restart();
    Window->show();
    QApplication::exec();
    std::printf("%.2f app=%.2f form=%.2f about=%.2f parser=%.2f show=%.2f\n", Paint.PaintedMs,
                AppMs, FormMs, AboutMs, ParserMs, static_cast<double>(T.nsecsElapsed()) / 1e6);
    Window.reset();
    return 0;
}

struct TRun {
    double Total = 0;
    QString Line;
};

TRun RunChild(const QString& AKind) {
    QProcess P;
    P.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), AKind});
    P.waitForFinished(30000);
    const QString Line = QString::fromLatin1(P.readAllStandardOutput()).trimmed();
    return {Line.section(QLatin1Char(' '), 0, 0).toDouble(), Line};
}

double Median(std::vector<double> A) {
    std::sort(A.begin(), A.end());
    return A.empty() ? 0 : A[A.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        return Child(argc, argv, std::string(argv[2]) == "korbex");
    }
    QCoreApplication App(argc, argv);
    const int Runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<double> Bare, Korbex;
    QString LastKorbex;
    for (int i = 0; i < Runs; ++i) {
        Bare.push_back(RunChild(QStringLiteral("bare")).Total);
        const TRun K = RunChild(QStringLiteral("korbex"));
        Korbex.push_back(K.Total);
        LastKorbex = K.Line;
    }
    const double B = Median(Bare), K = Median(Korbex);
    std::printf("runs %d each, platform %s\n", Runs, qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("bare Qt main window: median %.1f ms (min %.1f, max %.1f)\n", B,
                *std::min_element(Bare.begin(), Bare.end()),
                *std::max_element(Bare.begin(), Bare.end()));
    std::printf("Korbex main window:  median %.1f ms (min %.1f, max %.1f)\n", K,
                *std::min_element(Korbex.begin(), Korbex.end()),
                *std::max_element(Korbex.begin(), Korbex.end()));
    std::printf("ratio %.2f\n", B > 0 ? K / B : 0.0);
    std::printf("last Korbex run, ms: total %s\n", LastKorbex.toLatin1().constData());
    return 0;
}
