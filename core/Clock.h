// The millisecond tick counter and sleep that device threads and receive framers use, behind an
// injectable clock so that tests can drive time by hand. C++ standard library only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Ends the sleep of a loop between its passes early, when there is work for its next pass (a
// reply handed in, a request queued), so that the work waits for no more than the wake-up rather
// than for the rest of the sleep. A signal that comes while the loop is not asleep (in the middle
// of a pass) is kept: the next sleep ends at once.
class TWakeEvent {
public:
    // Any thread.
    void Signal();
    // The sleeping thread: sleeps on the system clock until signalled or AMs have passed, and
    // clears the signal.
    void Wait(uint32_t AMs);
    // Clears the signal without sleeping.
    void Clear();

private:
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    bool m_bSignalled = false;
};

class TTickClock {
public:
    virtual ~TTickClock() = default;
    // Milliseconds since an arbitrary start; wraps at 2^32 (compare with unsigned differences).
    virtual uint32_t GetTickCount() = 0;
    virtual void Sleep(uint32_t Ms) = 0;
    // Sleeps Ms, or less once AWake is signalled. The system clock ends the sleep at the signal;
    // by default (a clock of a test) it is the plain Sleep, so that a loop run on such a clock
    // moves on the clock exactly as it did without a wake-up.
    virtual void SleepUnlessWoken(uint32_t Ms, TWakeEvent& AWake) {
        AWake.Clear();
        Sleep(Ms);
    }
};

// The steady clock of the machine.
TTickClock& SystemTickClock();

// The clock that GetTickCount and SleepMs use: the system clock unless a test installed another.
TTickClock& TickClock();
// Installs a clock (null restores the system clock). Returns the previous one.
TTickClock* SetTickClock(TTickClock* AClock);

inline uint32_t GetTickCount() {
    return TickClock().GetTickCount();
}
inline void SleepMs(uint32_t Ms) {
    TickClock().Sleep(Ms);
}
inline void SleepMs(uint32_t Ms, TWakeEvent& AWake) {
    TickClock().SleepUnlessWoken(Ms, AWake);
}

// A clock that moves only when told to. Sleep advances it at once, so a loop that sleeps never
// blocks. Safe to read from several threads.
class TFakeClock : public TTickClock {
public:
    explicit TFakeClock(uint32_t Start = 0) : m_uNow(Start) {}
    uint32_t GetTickCount() override { return m_uNow.load(); }
    void Sleep(uint32_t Ms) override { m_uNow.fetch_add(Ms); }
    void Advance(uint32_t Ms) { m_uNow.fetch_add(Ms); }
    void Set(uint32_t Now) { m_uNow.store(Now); }

private:
    std::atomic<uint32_t> m_uNow;
};

// Installs a clock for the lifetime of a scope.
class TScopedTickClock {
public:
    explicit TScopedTickClock(TTickClock& AClock) : m_Prev(SetTickClock(&AClock)) {}
    ~TScopedTickClock() { SetTickClock(m_Prev); }
    TScopedTickClock(const TScopedTickClock&) = delete;
    TScopedTickClock& operator=(const TScopedTickClock&) = delete;

private:
    TTickClock* m_Prev;
};

// The time ABytes characters take on a serial line at ABaud, in whole milliseconds rounded up,
// at 11 bits a character (a start bit, 8 data bits, a parity bit and a stop bit: the longest
// character any of the links uses); 0 for a rate of 0 or less, which stands for a network link.
inline uint32_t SerialLineTimeMs(int ABytes, int ABaud) {
    if (ABaud <= 0 || ABytes <= 0) {
        return 0;
    }
    const uint64_t Bits = static_cast<uint64_t>(ABytes) * 11 * 1000;
    return static_cast<uint32_t>((Bits + static_cast<uint64_t>(ABaud) - 1) /
                                 static_cast<uint64_t>(ABaud));
}
