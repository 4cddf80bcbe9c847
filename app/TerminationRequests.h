// The one place that deals with the system's signals: it listens for the requests to end the
// program, SIGTERM (logout, kill) and SIGINT (Ctrl+C) on POSIX systems; Ctrl+C, Ctrl+Break,
// closing the console, logoff and shutdown on Windows; and it keeps the file-size limit's signal
// from ending the program. Each request runs a handler on the GUI thread, so the program ends
// the way the user's close button ends it: a running session is stopped, the settings saved.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class TTerminationWatch;

// Installs the listener; AOnRequest runs on AContext's (the GUI) thread for each request. The
// listener stays installed while the returned object lives. Returns null when the system
// refused it (the program then ends on such a request as it would by default).
std::unique_ptr<TTerminationWatch> WatchTerminationRequests(QObject* AContext,
                                                            std::function<void()> AOnRequest);

// A write beyond the process's file-size limit (RLIMIT_FSIZE, set by an administrator or a
// quota) then fails with EFBIG, which every writer reports like a full disk, instead of raising
// SIGXFSZ, whose default action ends the program with all its unsaved log. Called once at
// start-up. Windows has no such signal.
void IgnoreFileSizeLimitSignal();

class TTerminationWatch {
public:
    virtual ~TTerminationWatch() = default;
};
