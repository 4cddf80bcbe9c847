#include "app/TerminationRequests.h"

#include <QMetaObject>
#include <QPointer>

#if defined(Q_OS_WIN)

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The console control handler runs on a thread of its own, and for a console close, logoff or
// shutdown Windows ends the process as soon as the handler returns: it hands the request to
// the GUI thread and waits (bounded) until the handler there has run.
class TWindowsWatch : public TTerminationWatch {
public:
    TWindowsWatch(QObject* AContext, std::function<void()> AOnRequest)
        : m_Context(AContext), m_OnRequest(std::move(AOnRequest)) {
        Active = this;
        m_bInstalled = SetConsoleCtrlHandler(&TWindowsWatch::Handler, TRUE) != 0;
    }
    ~TWindowsWatch() override {
        if (m_bInstalled) {
            SetConsoleCtrlHandler(&TWindowsWatch::Handler, FALSE);
        }
        std::lock_guard Lock(m_Lock);
        Active = nullptr;
    }
    bool Installed() const { return m_bInstalled; }

private:
    static BOOL WINAPI Handler(DWORD AEvent) {
        TWindowsWatch* Self = Active;
        if (Self == nullptr) {
            return FALSE;
        }
        Self->Request(AEvent != CTRL_C_EVENT && AEvent != CTRL_BREAK_EVENT);
        return TRUE;
    }

    void Request(bool AWait) {
        std::unique_lock Lock(m_Lock);
        const unsigned Ticket = ++m_uAsked;
        QMetaObject::invokeMethod(
            m_Context,
            [this, Ticket] {
                m_OnRequest();
                std::lock_guard Done(m_Lock);
                m_uDone = Ticket;
                m_Cond.notify_all();
            },
            Qt::QueuedConnection);
        if (AWait) {
            m_Cond.wait_for(Lock, std::chrono::seconds(4), [&] { return m_uDone >= Ticket; });
        }
    }

    static inline TWindowsWatch* Active = nullptr;
    QPointer<QObject> m_Context;
    std::function<void()> m_OnRequest;
    bool m_bInstalled = false;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    unsigned m_uAsked = 0;
    unsigned m_uDone = 0;
};

} // namespace

void IgnoreFileSizeLimitSignal() {}

std::unique_ptr<TTerminationWatch> WatchTerminationRequests(QObject* AContext,
                                                            std::function<void()> AOnRequest) {
    auto Watch = std::make_unique<TWindowsWatch>(AContext, std::move(AOnRequest));
    if (!Watch->Installed()) {
        return nullptr;
    }
    return Watch;
}

#else

#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler only writes a byte into a socket pair; the GUI thread reads it there and
// does the rest, since almost nothing is safe to call inside a signal handler.
int SignalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char Byte = 1;
    [[maybe_unused]] const ssize_t N = ::write(SignalPipe[0], &Byte, 1);
}

class TPosixWatch : public TTerminationWatch {
public:
    TPosixWatch(QObject* AContext, std::function<void()> AOnRequest)
        : m_Notifier(SignalPipe[1], QSocketNotifier::Read) {
        QObject::connect(&m_Notifier, &QSocketNotifier::activated, AContext,
                         [OnRequest = std::move(AOnRequest)] {
                             char Byte = 0;
                             [[maybe_unused]] const ssize_t N = ::read(SignalPipe[1], &Byte, 1);
                             OnRequest();
                         });
        struct sigaction Action = {};
        Action.sa_handler = OnTerminate;
        sigemptyset(&Action.sa_mask);
        Action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &Action, nullptr);
        sigaction(SIGINT, &Action, nullptr);
    }
    ~TPosixWatch() override {
        // A request after this point ends the program as the system's default would.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    }

private:
    QSocketNotifier m_Notifier;
};

} // namespace

void IgnoreFileSizeLimitSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<TTerminationWatch> WatchTerminationRequests(QObject* AContext,
                                                            std::function<void()> AOnRequest) {
    if (SignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, SignalPipe) != 0) {
        SignalPipe[0] = SignalPipe[1] = -1;
        return nullptr;
    }
    return std::make_unique<TPosixWatch>(AContext, std::move(AOnRequest));
}

#endif
