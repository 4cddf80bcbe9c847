// A clock for a device thread that runs for real: its tick stands still (so no timeout of the
// thread ever comes due), and the loop's sleep between passes ends only when the loop is woken,
// or after a minute. A thread that is not woken when work is handed to it then makes no pass for
// that work within a test's bound, where on the system clock the work would merely wait up to one
// sleep. C++ standard library only.
#pragma once

#include "core/Clock.h"
#include "core/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class TWakeOnlyClock : public TTickClock {
public:
    uint32_t GetTickCount() override { return 1000; }
    void Sleep(uint32_t) override {}
    void SleepUnlessWoken(uint32_t, TWakeEvent& AWake) override {
        m_bAsleep.store(true);
        AWake.Wait(60000);
        m_bAsleep.store(false);
    }
    // The thread has ended its pass and sleeps (or is about to).
    bool Asleep() const { return m_bAsleep.load(); }

private:
    std::atomic<bool> m_bAsleep{false};
};

// Runs the synchronous calls of the thread on this (the GUI) thread until ADone holds, for at
// most AMs; returns whether it came to hold.
// ACalls, when given, counts the synchronous calls served (one thread makes one at a time).
inline bool ServeUntil(const std::function<bool()>& ADone, int AMs = 10000, int* ACalls = nullptr) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
    while (!ADone()) {
        if (std::chrono::steady_clock::now() >= End) {
            return false;
        }
        if (CheckSynchronize(10) && ACalls != nullptr) {
            ++*ACalls;
        }
    }
    return true;
}
