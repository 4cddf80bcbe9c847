// The program: the application object, its windows, the message loop.
#include "app/Program.h"
#include "app/TerminationRequests.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    TProgram Program;
    TMainForm& Main = Program.Main();

    // A termination request (logout, Ctrl+C) closes the main window like its frame's close
    // button, so that a running session is stopped and the settings are saved.
    auto Terminate = WatchTerminationRequests(&Main, [&Main] { Main.close(); });
    Main.show();

    const int Rc = QApplication::exec();
    Terminate.reset();
    return Rc;
}
