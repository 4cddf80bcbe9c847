// Start-up time of the main window against a bare Qt main window, in one run.
//
//   startup_bench [runs]     runs each kind of start-up (default 15 times each, after one
//                            warm-up round that is not counted), the kinds taking turns, and
//                            prints the median and spread of each and the ratios
//
// Kinds: "bare" is startup_bare, a program that links Qt Widgets only and shows an empty main
// window of the same size and caption; "korbex" starts the program's windows as the program does
// (TProgram) with no stored settings; "korbex-stored" the same with stored settings that select
// another protocol, a serial port and a TCP link.
//
// Each start-up is a process of its own, so that starting it and loading its libraries count.
// The time runs from just before the parent starts the child to the moment the first frame of
// the main window has been painted and handed to the window system (see FirstFrame.h). The
// platform is whatever QT_QPA_PLATFORM says: run the bench under xvfb-run for an X server, or
// with QT_QPA_PLATFORM=offscreen.
#include "FirstFrame.h"
#include "app/Program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace startupbench;

namespace {

int KorbexChild(int argc, char** argv, const char* ASpawnMs) {
    const TSpawnClock Clock(ASpawnMs);
    TFirstFrameApp App(argc, argv, Clock);
    const double AppMs = Clock.Now();
    double BuiltMs = 0, ShownMs = 0, ReadyMs = -1;
    {
        TProgram Program;
        BuiltMs = Clock.Now();
        App.Watch(&Program.Main());
        // The run goes on after the first frame until the window's start-up has finished.
        App.SetQuitAtFrame(false);
        QObject::connect(&Program.Main(), &TMainForm::StartUpDone, &App, [&] {
            ReadyMs = Clock.Now();
            QTimer::singleShot(0, &App, &QCoreApplication::quit);
        });
        Program.Main().show();
        ShownMs = Clock.Now();
        QApplication::exec();
    }
    PrintFigures(AppMs, BuiltMs, ShownMs, App, ReadyMs);
    return 0;
}

struct TFigures {
    // The first frame, then the phases by name.
    std::map<std::string, double> Ms;
    bool Ok = false;
};

// Settings folder of one start-up: empty, or holding what a run that ended with IEC 60870-5-103
// on /dev/ttyS0 over TCP stored.
void PrepareSettings(const QString& AFolder, bool AStored) {
    if (!AStored) {
        return;
    }
    QSettings S(AFolder + QStringLiteral("/KALO/Korbex.conf"), QSettings::IniFormat);
    S.setValue(QStringLiteral("Protocol"), QStringLiteral("IEC 60870-5-103"));
    S.setValue(QStringLiteral("Port"), QStringLiteral("/dev/ttyS0"));
    S.setValue(QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
    S.setValue(QStringLiteral("ConnType"), 1);
    S.setValue(QStringLiteral("IPPort"), 2404);
}

TFigures RunChild(const QString& AKind) {
    QTemporaryDir Config;
    PrepareSettings(Config.path(), AKind == QLatin1String("korbex-stored"));
    QProcess P;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("XDG_CONFIG_HOME"), Config.path());
    if (!Env.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
        // Where Qt wants it; without it every child warns.
        QDir(Config.path()).mkdir(QStringLiteral("runtime"));
        QFile::setPermissions(Config.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        Env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Config.filePath(QStringLiteral("runtime")));
    }
    P.setProcessEnvironment(Env);
    P.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString Spawn = QString::number(MonotonicMs(), 'f', 3);
    if (AKind == QLatin1String("bare")) {
        P.start(QCoreApplication::applicationDirPath() + QStringLiteral("/startup_bare"), {Spawn});
    } else {
        P.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), Spawn});
    }
    TFigures F;
    if (!P.waitForFinished(60000) || P.exitCode() != 0) {
        std::fprintf(stderr, "%s: the child failed\n", qPrintable(AKind));
        return F;
    }
    const QStringList Parts =
        QString::fromLatin1(P.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    F.Ms["frame"] = Parts.value(0).toDouble(&F.Ok);
    for (const QString& Part : Parts.mid(1)) {
        F.Ms[Part.section(QLatin1Char('='), 0, 0).toStdString()] =
            Part.section(QLatin1Char('='), 1).toDouble();
    }
    F.Ok = F.Ok && F.Ms["frame"] > 0;
    return F;
}

double Median(std::vector<double> A) {
    std::sort(A.begin(), A.end());
    if (A.empty()) {
        return 0;
    }
    const size_t N = A.size();
    return N % 2 == 1 ? A[N / 2] : (A[N / 2 - 1] + A[N / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        return KorbexChild(argc, argv, argv[2]);
    }
    QCoreApplication App(argc, argv);
    const int Runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 15;
    const QStringList Kinds = {QStringLiteral("bare"), QStringLiteral("korbex"),
                               QStringLiteral("korbex-stored")};
    std::map<QString, std::vector<TFigures>> Results;
    // Round 0 warms the file cache and is not counted; the kinds take turns at going first.
    for (int Round = 0; Round <= Runs; ++Round) {
        for (int k = 0; k < Kinds.size(); ++k) {
            const QString& Kind = Kinds[(Round + k) % Kinds.size()];
            TFigures F = RunChild(Kind);
            if (!F.Ok) {
                return 1;
            }
            if (Round > 0) {
                Results[Kind].push_back(F);
            }
        }
    }
#ifdef NDEBUG
    const char* Build = "optimised";
#else
    const char* Build = "NOT optimised (figures are not the program's)";
#endif
    const QByteArray Platform = qgetenv("QT_QPA_PLATFORM");
    std::printf("runs %d of each kind, platform %s, %s build\n", Runs,
                Platform.isEmpty() ? "default" : Platform.constData(), Build);
    std::printf("ms from process start to the first frame of the main window (median, min, max);\n"
                "phases: median ms from process start to the end of each (app: the application\n"
                "object made; built: the windows; shown: show() returned; paint: the first paint\n"
                "event began); start-up finished: the steps after the first frame have run\n");
    std::map<QString, double> Medians;
    for (const QString& Kind : Kinds) {
        std::vector<double> Frame;
        std::map<std::string, std::vector<double>> Phases;
        for (const TFigures& F : Results[Kind]) {
            Frame.push_back(F.Ms.at("frame"));
            for (const auto& [Name, Ms] : F.Ms) {
                Phases[Name].push_back(Ms);
            }
        }
        Medians[Kind] = Median(Frame);
        std::printf("%-14s %7.1f  (%.1f .. %.1f)   app %.1f, built %.1f, shown %.1f, paint %.1f",
                    qPrintable(Kind), Medians[Kind], *std::min_element(Frame.begin(), Frame.end()),
                    *std::max_element(Frame.begin(), Frame.end()), Median(Phases["app"]),
                    Median(Phases["built"]), Median(Phases["shown"]), Median(Phases["paint"]));
        if (Phases.count("ready") != 0) {
            std::printf("; start-up finished %.1f", Median(Phases["ready"]));
        }
        std::printf("\n");
    }
    const double Bare = Medians[QStringLiteral("bare")];
    std::printf("ratio korbex / bare        %.2f\n", Medians[QStringLiteral("korbex")] / Bare);
    std::printf("ratio korbex-stored / bare %.2f\n",
                Medians[QStringLiteral("korbex-stored")] / Bare);
    return 0;
}
