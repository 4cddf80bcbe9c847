// The one place that listens for the system's requests to end the program: SIGTERM (logout,
// kill) and SIGINT (Ctrl+C) on POSIX systems; Ctrl+C, Ctrl+Break, closing the console, logoff
// and shutdown on Windows. Each request runs a handler on the GUI thread, so the program ends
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

class TTerminationWatch {
public:
    virtual ~TTerminationWatch() = default;
};
