// The program: the application object, its three windows, the message loop.
#include "app/AboutUnit.h"
#include "app/Main.h"
#include "core/Thread.h"
#include "log/ParserWnd.h"

#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A termination request (SIGTERM at logout, SIGINT) closes the main window like its frame's
// close button, so that a running session is stopped and the settings are saved. The handler
// only writes a byte; the GUI thread does the rest.
int SignalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char Byte = 1;
    [[maybe_unused]] const ssize_t N = ::write(SignalPipe[0], &Byte, 1);
}

} // namespace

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

    // From here on a termination request waits in the pipe until the main window can take it.
    const bool HavePipe = ::socketpair(AF_UNIX, SOCK_STREAM, 0, SignalPipe) == 0;
    if (HavePipe) {
        struct sigaction Action = {};
        Action.sa_handler = OnTerminate;
        sigemptyset(&Action.sa_mask);
        Action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &Action, nullptr);
        sigaction(SIGINT, &Action, nullptr);
    }

    // The main window first (it becomes the global MainForm), then the About dialog, then the
    // traffic log window, hidden until the Parser action shows it.
    auto Main = std::make_unique<TMainForm>();
    MainForm = Main.get();
    auto* About = new TAboutBox(Main.get());
    Main->SetAboutBox(About);
    auto Parser = std::make_unique<TParserForm>();
    ParserForm = Parser.get();
    Main->SetParserForm(Parser.get());

    std::unique_ptr<QSocketNotifier> Terminate;
    if (HavePipe) {
        Terminate = std::make_unique<QSocketNotifier>(SignalPipe[1], QSocketNotifier::Read);
        QObject::connect(Terminate.get(), &QSocketNotifier::activated, Main.get(), [&Main] {
            char Byte = 0;
            [[maybe_unused]] const ssize_t N = ::read(SignalPipe[1], &Byte, 1);
            Main->close();
        });
    }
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
