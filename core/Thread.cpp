#include "core/Thread.h"

#include "core/Common.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>

namespace {

struct TSyncCall {
    const std::function<void()>* Method = nullptr;
    std::exception_ptr Error;
    bool Done = false;
};

// One lock guards the queue of synchronous calls, their Done flags and every thread's end, so
// that the GUI thread can wait for "a call arrived or the thread ended" on one condition.
std::mutex g_SyncLock;
std::condition_variable g_GuiWake;  // a call was queued, or a thread ended
std::condition_variable g_CallDone; // a call has run
std::deque<TSyncCall*> g_SyncQueue;
std::function<void()> g_WakeMainThread;
std::atomic<std::thread::id> g_MainThreadId{};

// Runs every queued call. Called on the GUI thread with the lock held; releases it while a call
// runs, since the call may itself use threads (free a master, start a worker).
bool RunQueued(std::unique_lock<std::mutex>& Lock) {
    bool RanAny = false;
    while (!g_SyncQueue.empty()) {
        TSyncCall* Call = g_SyncQueue.front();
        g_SyncQueue.pop_front();
        Lock.unlock();
        try {
            (*Call->Method)();
        } catch (...) {
            Call->Error = std::current_exception();
        }
        Lock.lock();
        Call->Done = true;
        RanAny = true;
        g_CallDone.notify_all();
    }
    return RanAny;
}

} // namespace

void InitMainThread() {
    g_MainThreadId.store(std::this_thread::get_id());
}

bool IsMainThread() {
    return std::this_thread::get_id() == g_MainThreadId.load();
}

void SetWakeMainThread(std::function<void()> AWake) {
    std::lock_guard<std::mutex> Guard(g_SyncLock);
    g_WakeMainThread = std::move(AWake);
}

bool CheckSynchronize(int TimeoutMs) {
    if (!IsMainThread()) {
        return false;
    }
    std::unique_lock<std::mutex> Lock(g_SyncLock);
    if (g_SyncQueue.empty() && TimeoutMs > 0) {
        g_GuiWake.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                           [] { return !g_SyncQueue.empty(); });
    }
    return RunQueued(Lock);
}

void TThread::Synchronize(const std::function<void()>& AMethod) {
    if (IsMainThread()) {
        AMethod();
        return;
    }
    TSyncCall Call;
    Call.Method = &AMethod;
    std::function<void()> Wake;
    {
        std::lock_guard<std::mutex> Guard(g_SyncLock);
        g_SyncQueue.push_back(&Call);
        Wake = g_WakeMainThread;
    }
    g_GuiWake.notify_all();
    if (Wake) {
        Wake();
    }
    {
        std::unique_lock<std::mutex> Lock(g_SyncLock);
        g_CallDone.wait(Lock, [&] { return Call.Done; });
    }
    if (Call.Error) {
        std::rethrow_exception(Call.Error);
    }
}

TThread::~TThread() {
    if (m_Thread.joinable()) {
        Terminate();
        WaitFor();
    }
}

void TThread::Start() {
    if (Started()) {
        return;
    }
    m_Thread = std::thread([this] { Run(); });
}

void LogThreadError(const std::string& AWhat) {
    const std::string Line =
        FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Now()) + " Korbex: " + AWhat + "\n";
    std::fputs(Line.c_str(), stderr);
    std::fflush(stderr);
}

void TThread::Run() {
    // A device thread's loop must not take the process down: it ends, and says why.
    try {
        Execute();
    } catch (const std::exception& E) {
        LogThreadError(std::string("thread ended by an exception: ") + E.what());
    } catch (...) {
        LogThreadError("thread ended by an unknown exception");
    }
    {
        std::lock_guard<std::mutex> Guard(g_SyncLock);
        m_bFinished.store(true);
    }
    g_GuiWake.notify_all();
}

void TThread::WaitFor() {
    if (!m_Thread.joinable()) {
        return;
    }
    if (IsMainThread()) {
        std::unique_lock<std::mutex> Lock(g_SyncLock);
        for (;;) {
            RunQueued(Lock);
            if (m_bFinished.load()) {
                break;
            }
            g_GuiWake.wait(Lock, [this] { return !g_SyncQueue.empty() || m_bFinished.load(); });
        }
    }
    m_Thread.join();
}
