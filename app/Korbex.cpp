// The program: the application object, its three windows, the message loop.
#include "app/AboutUnit.h"
#include "app/Main.h"
#include "app/TerminationRequests.h"
#include "core/Thread.h"
#include "log/ParserWnd.h"

#include <QApplication>
#include <QMetaObject>

#include <memory>

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korbex"));
    QApplication::setOrganizationName(QStringLiteral("KALO"));
    // Closing the main window ends the run; the traffic log window may still be open then.
    QApplication::setQuitOnLastWindowClosed(false);
    InitMainThread();
    SetWakeMainThread([] {
        QMetaObject::invokeMethod(
            qApp, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });

    // The main window first (it becomes the global MainForm), then the About dialog, then the
    // traffic log window, hidden until the Parser action shows it.
    auto Main = std::make_unique<TMainForm>();
    MainForm = Main.get();
    auto* About = new TAboutBox(Main.get());
    Main->SetAboutBox(About);
    auto Parser = std::make_unique<TParserForm>();
    ParserForm = Parser.get();
    Main->SetParserForm(Parser.get());

    // A termination request (logout, Ctrl+C) closes the main window like its frame's close
    // button, so that a running session is stopped and the settings are saved.
    auto Terminate = WatchTerminationRequests(Main.get(), [&Main] { Main->close(); });
    Main->show();

    const int Rc = QApplication::exec();
    Terminate.reset();

    // The main window goes before the traffic log, so that what a last Stop logs still reaches
    // it; the About dialog goes with the main window.
    Main.reset();
    ParserForm = nullptr;
    Parser.reset();
    SetWakeMainThread({});
    return Rc;
}
