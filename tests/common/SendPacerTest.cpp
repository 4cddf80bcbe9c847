#include "core/SendPacer.h"
#include "core/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <vector>

namespace {

struct TDueCase {
    const char* Name;
    uint32_t LastSent;
    uint32_t Now;
    uint32_t Due;
};

// The case's name: a failing case is run again by it.
void PrintTo(const TDueCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class SendPacerDue : public ::testing::TestWithParam<TDueCase> {};

TEST_P(SendPacerDue, TheNextFrameIsDueOneIntervalAfterTheLast) {
    const TDueCase& C = GetParam();
    TSendPacer P;
    P.Sent(C.LastSent);
    EXPECT_EQ(P.DueInMs(C.Now), C.Due);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendPacerDue,
    ::testing::Values(TDueCase{"SameTick", 1000, 1000, 50}, TDueCase{"Soon", 1000, 1030, 20},
                      TDueCase{"OneMsShort", 1000, 1049, 1},
                      TDueCase{"ExactlyOneInterval", 1000, 1050, 0},
                      TDueCase{"LongIdle", 1000, 900000, 0},
                      // The tick wraps at 2^32 ms: 32 ms have passed, not four billion.
                      TDueCase{"AcrossTheWrap", 0xFFFFFFF0u, 0x10u, 18},
                      TDueCase{"AcrossTheWrapDue", 0xFFFFFFF0u, 0x40u, 0}),
    [](const ::testing::TestParamInfo<TDueCase>& I) { return std::string(I.param.Name); });

TEST(SendPacer, TheFirstFrameGoesAtOnce) {
    TSendPacer P;
    EXPECT_EQ(P.DueInMs(0), 0u);
    EXPECT_EQ(P.DueInMs(123456), 0u);
}

// A sender on the fake clock that writes the oldest queued frame whenever the pacer lets it, as
// the window does: frames arrive at the given ticks; returns the ticks at which each left.
std::vector<uint32_t> SendTimes(const std::vector<uint32_t>& AQueuedAt) {
    TFakeClock Clock(5000);
    TSendPacer P;
    std::deque<size_t> Queue;
    std::vector<uint32_t> Sent;
    size_t Next = 0;
    while (Sent.size() < AQueuedAt.size()) {
        while (Next < AQueuedAt.size() && AQueuedAt[Next] <= Clock.GetTickCount()) {
            Queue.push_back(Next++);
        }
        if (!Queue.empty() && P.DueInMs(Clock.GetTickCount()) == 0) {
            Queue.pop_front();
            P.Sent(Clock.GetTickCount());
            Sent.push_back(Clock.GetTickCount());
            continue;
        }
        Clock.Advance(1);
    }
    return Sent;
}

TEST(SendPacer, ABurstGoesOnePerIntervalAndAnIdleSenderWritesAtOnce) {
    // Three frames in one go, then one 30 ms after the last left (it waits for the interval),
    // then one 70 ms after the last left (it goes at once, not on a tick 100 ms later).
    EXPECT_EQ(SendTimes({5000, 5000, 5000, 5130, 5250}),
              (std::vector<uint32_t>{5000, 5050, 5100, 5150, 5250}));
    // An exchange of 62 ms costs 62 ms, not two intervals.
    EXPECT_EQ(SendTimes({5000, 5062, 5124}), (std::vector<uint32_t>{5000, 5062, 5124}));
}

TEST(SendPacer, TheIntervalIsTheOneGiven) {
    TSendPacer P(200);
    EXPECT_EQ(P.IntervalMs(), 200u);
    P.Sent(10);
    EXPECT_EQ(P.DueInMs(60), 150u);
    EXPECT_EQ(P.DueInMs(210), 0u);
}

} // namespace
