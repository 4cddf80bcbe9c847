// The start-up bench's baseline: a bare Qt main window of the main window's size and caption, in
// a program that links Qt Widgets only.
//
//   startup_bare <spawn-ms>
#include "FirstFrame.h"

#include <QMainWindow>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bare <spawn-ms> (started by startup_bench)\n");
        return 2;
    }
    const startupbench::TSpawnClock Clock(argv[1]);
    startupbench::TFirstFrameApp App(argc, argv, Clock);
    const double AppMs = Clock.Now();
    QMainWindow Window;
    Window.setWindowTitle(QStringLiteral("Korbex"));
    Window.resize(739, 578);
    const double BuiltMs = Clock.Now();
    App.Watch(&Window);
    Window.show();
    const double ShownMs = Clock.Now();
    QApplication::exec();
    PrintFigures(AppMs, BuiltMs, ShownMs, App);
    return 0;
}
