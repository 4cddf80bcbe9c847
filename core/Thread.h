// A small thread class on std::thread with synchronous calls onto the GUI thread.
//
// The GUI thread (the one that called InitMainThread) runs every call a worker hands to
// Synchronize. It serves them from its event loop (WakeMainThread tells it to call
// CheckSynchronize) and from WaitFor, which keeps serving them until the awaited thread has
// ended; so a GUI thread that frees a worker never deadlocks with a worker that is blocked in
// Synchronize. C++ standard library only.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// Writes a worker thread's failure to the standard error stream with the local time of day, so
// that a thread that ends by an exception, or a device thread's pass that fails, leaves a trace.
void LogThreadError(const std::string& AWhat);

// Records the calling thread as the GUI thread. Call once at start-up, before any worker runs.
void InitMainThread();
bool IsMainThread();

// Runs the synchronous calls that are waiting, on the GUI thread. Waits up to TimeoutMs for the
// first one to arrive when none is waiting. Returns true if it ran any. Calls from any other
// thread do nothing and return false.
bool CheckSynchronize(int TimeoutMs = 0);

// Called (on the worker thread) each time a synchronous call is queued, to wake the GUI thread's
// event loop so that it calls CheckSynchronize. The application installs it; without it the calls
// are served by WaitFor and by explicit CheckSynchronize calls only.
void SetWakeMainThread(std::function<void()> AWake);

class TThread {
public:
    TThread() = default;
    // The thread must have ended (or never started): a derived class stops its thread in its own
    // destructor with Terminate() and WaitFor(), since Execute uses the derived object. As a last
    // guard this destructor terminates and waits too.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts Execute on a new thread. Does nothing if already started.
    void Start();
    // Asks Execute to end; Execute polls Terminated().
    void Terminate() { m_bTerminated.store(true); }
    bool Terminated() const { return m_bTerminated.load(); }
    bool Started() const { return m_Thread.joinable() || m_bFinished.load(); }
    bool Finished() const { return m_bFinished.load(); }

    // Waits until Execute has returned. On the GUI thread it keeps serving synchronous calls
    // (of any thread) while it waits. Must not be called from the thread itself.
    void WaitFor();

    // Runs AMethod on the GUI thread and returns when it has run. An exception that AMethod
    // throws is rethrown here. Called on the GUI thread, it runs AMethod at once.
    static void Synchronize(const std::function<void()>& AMethod);

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::thread m_Thread;
    std::atomic<bool> m_bTerminated{false};
    std::atomic<bool> m_bFinished{false};
};
