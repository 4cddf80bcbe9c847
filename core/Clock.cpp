#include "core/Clock.h"

#include <chrono>
#include <thread>

namespace {

class TSystemTickClock final : public TTickClock {
public:
    uint32_t GetTickCount() override {
        using namespace std::chrono;
        const auto Ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
        return static_cast<uint32_t>(Ms.count());
    }
    void Sleep(uint32_t Ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }
    void SleepUnlessWoken(uint32_t Ms, TWakeEvent& AWake) override { AWake.Wait(Ms); }
};

std::atomic<TTickClock*> g_Clock{nullptr};

} // namespace

void TWakeEvent::Signal() {
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_bSignalled = true;
    }
    m_Cond.notify_one();
}

void TWakeEvent::Wait(uint32_t AMs) {
    std::unique_lock<std::mutex> Lock(m_Lock);
    m_Cond.wait_for(Lock, std::chrono::milliseconds(AMs), [this] { return m_bSignalled; });
    m_bSignalled = false;
}

void TWakeEvent::Clear() {
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_bSignalled = false;
}

TTickClock& SystemTickClock() {
    static TSystemTickClock Clock;
    return Clock;
}

TTickClock& TickClock() {
    TTickClock* C = g_Clock.load();
    return C != nullptr ? *C : SystemTickClock();
}

TTickClock* SetTickClock(TTickClock* AClock) {
    return g_Clock.exchange(AClock);
}
