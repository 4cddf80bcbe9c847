#include "core/Thread.h"
#include "core/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct MainThreadFixture : ::testing::Test {
    void SetUp() override { InitMainThread(); }
};

// A worker that makes synchronous calls in a tight loop until told to stop, the way a device
// thread reports to the GUI thread.
class TBusyThread : public TThread {
public:
    explicit TBusyThread(std::atomic<int>& ACounter) : m_Counter(ACounter) {}
    ~TBusyThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        while (!Terminated()) {
            Synchronize([this] { m_Counter.fetch_add(1); });
        }
    }

private:
    std::atomic<int>& m_Counter;
};

using ThreadTest = MainThreadFixture;

TEST_F(ThreadTest, FreeingThreadsThatSynchronizeInATightLoopNeverDeadlocks) {
    std::atomic<int> Calls{0};
    for (int Round = 0; Round < 300; ++Round) {
        auto T = std::make_unique<TBusyThread>(Calls);
        T->Start();
        // Serve a few calls now and then, as the event loop would, before freeing the thread.
        if (Round % 3 == 0) {
            CheckSynchronize(1);
        }
        T.reset(); // Terminate + WaitFor inside; must return
    }
    EXPECT_GT(Calls.load(), 0);
}

TEST_F(ThreadTest, WaitForServesCallsOfOtherThreadsToo) {
    std::atomic<int> A{0}, B{0};
    auto T1 = std::make_unique<TBusyThread>(A);
    auto T2 = std::make_unique<TBusyThread>(B);
    T1->Start();
    T2->Start();
    // Freeing T1 while T2 also waits in Synchronize must not deadlock.
    T1.reset();
    T2.reset();
    SUCCEED();
}

class TSyncOnceThread : public TThread {
public:
    std::function<void()> Body;
    ~TSyncOnceThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { Body(); }
};

TEST_F(ThreadTest, SynchronizeRunsOnTheGuiThreadAndPassesExceptionsBack) {
    TSyncOnceThread T;
    std::atomic<bool> RanOnMain{false};
    std::atomic<bool> Caught{false};
    T.Body = [&] {
        TThread::Synchronize([&] { RanOnMain = IsMainThread(); });
        try {
            TThread::Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            Caught = true;
        }
    };
    T.Start();
    T.WaitFor();
    EXPECT_TRUE(RanOnMain);
    EXPECT_TRUE(Caught);
    EXPECT_TRUE(T.Finished());
}

TEST_F(ThreadTest, SynchronizeOnTheGuiThreadRunsAtOnce) {
    int Ran = 0;
    TThread::Synchronize([&] { ++Ran; });
    EXPECT_EQ(Ran, 1);
}

TEST_F(ThreadTest, CheckSynchronizeWakesUpForAQueuedCall) {
    TSyncOnceThread T;
    std::atomic<int> Ran{0};
    T.Body = [&] { TThread::Synchronize([&] { ++Ran; }); };
    T.Start();
    int Served = 0;
    for (int i = 0; i < 500 && Ran.load() == 0; ++i) {
        Served += CheckSynchronize(10) ? 1 : 0;
    }
    EXPECT_EQ(Ran.load(), 1);
    EXPECT_EQ(Served, 1);
    T.WaitFor();
}

TEST_F(ThreadTest, AnExceptionInExecuteEndsTheThreadAndIsLogged) {
    TSyncOnceThread T;
    T.Body = [] { throw std::runtime_error("device thread failed"); };
    testing::internal::CaptureStderr();
    T.Start();
    T.WaitFor();
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(T.Finished());
    EXPECT_NE(Err.find("thread ended by an exception: device thread failed"), std::string::npos)
        << Err;
}

TEST(ClockTest, FakeClockAdvancesOnlyWhenTold) {
    TFakeClock Fake(0xFFFFFFF0u);
    TScopedTickClock Use(Fake);
    const uint32_t Start = GetTickCount();
    SleepMs(0x20);
    // The counter wraps; unsigned differences stay right across the wrap.
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(static_cast<uint32_t>(GetTickCount() - Start), 0x20u);
}

TEST(ClockTest, ScopedClockRestoresTheSystemClock) {
    {
        TFakeClock Fake(5);
        TScopedTickClock Use(Fake);
        EXPECT_EQ(&TickClock(), &Fake);
    }
    EXPECT_EQ(&TickClock(), &SystemTickClock());
}

} // namespace
