// The EtherNet/IP device thread: one request outstanding, the response timeout without repeats,
// replies bound to the request they answer, the queue bound, and a queue that takes requests
// before the thread runs. The loop body is driven pass by pass with a fake clock; one test runs
// the real thread.
#include "protocols/cip/CIPDeviceThread.h"
#include "tests/cip/CIPTestTarget.h"

#include "core/Clock.h"
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace cip;
using namespace ciptest;

namespace {

// Records the thread's calls as "send <attr>", "ok <attr> <- <reply data hex>", "notok <attr>",
// with the tick of each.
class TRecordingOwner : public TCIPDeviceOwner {
public:
    std::vector<std::string> Calls;
    std::vector<uint32_t> Ticks;
    int Timeout = 1024;

    static std::string Attr(const TCIPRequest& R) {
        return std::to_string(R.m_Frame.m_aData[R.m_Frame.m_iLen - 1]);
    }
    TPollSettings LinkSettings() const override {
        TPollSettings S;
        S.m_iTimeout = Timeout;
        return S;
    }
    void SendRequest(TCIPRequest& R) override { Record("send " + Attr(R)); }
    void UpdateOK(const TCIPRequest& R, const TProtoFrame& Reply) override {
        Record("ok " + Attr(R) + " <- " + ToHex({Reply.m_aData + 44, Reply.Size() - 44}));
    }
    void UpdateNotOK(const TCIPRequest& R) override { Record("notok " + Attr(R)); }
    void RequestDropped(const TCIPRequest& R) override { Record("dropped " + Attr(R)); }

private:
    void Record(const std::string& S) {
        Calls.push_back(S);
        Ticks.push_back(GetTickCount());
    }
};

TCIPRequest Get(int Attr, uint32_t Session = 7) {
    return TCIPRequest{EncodeGetAttributeSingle(Session, 1024, 100, 1, Attr), rkRead};
}

class DeviceThreadSteps : public ::testing::Test {
protected:
    DeviceThreadSteps() : m_Scope(m_Clock) {
        InitMainThread();
        T.Configure();
    }
    // Passes as the running thread makes them: a pass, then 10 ms.
    void Passes(int N) {
        for (int i = 0; i < N; ++i) {
            T.Step();
            m_Clock.Advance(TCIPDeviceThread::LoopSleepMs);
        }
    }
    void Reply(const std::vector<uint8_t>& B) { T.DLLFrameIn(Frame(B)); }

    TFakeClock m_Clock{1000};
    TScopedTickClock m_Scope;
    TRecordingOwner Owner;
    TCIPDeviceThread T{Owner};
};

TEST_F(DeviceThreadSteps, OneRequestAtATimeTheNextLeavesInThePassOfTheReply) {
    ASSERT_TRUE(T.APLFrameIn(Get(0x93)));
    ASSERT_TRUE(T.APLFrameIn(Get(0x94)));
    Passes(5);
    EXPECT_EQ(Owner.Calls, std::vector<std::string>{"send 147"});
    EXPECT_TRUE(T.Outstanding());
    EXPECT_EQ(T.QueuedCount(), 1u);
    Reply(RRReply(7, 0x8E, 0, {0x34, 0x12}));
    T.Step();
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 147", "ok 147 <- 34 12", "send 148"}));
}

TEST_F(DeviceThreadSteps, SilentTargetGivesOneNoResponsePerRequestAfterTheTimeout) {
    T.APLFrameIn(Get(0x93));
    T.APLFrameIn(Get(0x94));
    T.Step(); // taken at 1000
    m_Clock.Set(1000 + 1024);
    T.Step();
    EXPECT_EQ(Owner.Calls, std::vector<std::string>{"send 147"}) << "not more than 1024 ms";
    m_Clock.Set(1000 + 1025);
    T.Step();
    // The next request leaves in the pass of the timeout; it is never a repeat of the first.
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 147", "notok 147", "send 148"}));
    EXPECT_EQ(Owner.Ticks[2], 1000u + 1025u);
    m_Clock.Advance(1100);
    T.Step();
    Passes(200);
    EXPECT_EQ(Owner.Calls,
              (std::vector<std::string>{"send 147", "notok 147", "send 148", "notok 148"}));
}

TEST_F(DeviceThreadSteps, OnlyTheReplyThatAnswersTheOutstandingRequestEndsIt) {
    // Each of these is dropped; then the real answer ends the request.
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } Foreign[] = {
        {"another service", RRReply(7, 0x90, 0, {})},
        {"the request's service without the reply bit", RRReply(7, 0x0E, 0, {1})},
        {"another session", RRReply(8, 0x8E, 0, {1})},
        {"another sender context", RRReply(7, 0x8E, 0, {1}, {}, 0, 5)},
        {"a RegisterSession reply", RegisterReply(7)},
        {"cut short",
         [] {
             std::vector<uint8_t> B = RRReply(7, 0x8E, 0, {1});
             B.resize(42);
             return B;
         }()},
    };
    T.APLFrameIn(Get(0x93));
    T.Step();
    for (const auto& F : Foreign) {
        Reply(F.Bytes);
        T.Step();
        EXPECT_EQ(Owner.Calls.size(), 1u) << F.Name;
        EXPECT_TRUE(T.Outstanding()) << F.Name;
    }
    Reply(RRReply(7, 0x8E, 0x14, {}));
    T.Step();
    EXPECT_EQ(Owner.Calls.back(), "ok 147 <- ");
}

TEST_F(DeviceThreadSteps, ReplyWhileNothingIsOutstandingIsNotAnOutcome) {
    // A late reply to a request that has timed out is no answer to anything.
    T.APLFrameIn(Get(0x93));
    T.Step();
    m_Clock.Advance(1100);
    T.Step();
    Reply(RRReply(7, 0x8E, 0, {9}));
    Passes(3);
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 147", "notok 147"}));
}

TEST_F(DeviceThreadSteps, TwoRepliesInOnePassAreBothSeen) {
    // One TCP block may carry a foreign reply and then the answer: the answer is not lost.
    T.APLFrameIn(Get(0x93));
    T.Step();
    Reply(RRReply(7, 0x90, 0, {}));
    Reply(RRReply(7, 0x8E, 0, {1}));
    T.Step();
    EXPECT_EQ(Owner.Calls.back(), "ok 147 <- 01");
}

TEST_F(DeviceThreadSteps, QueueIsBounded) {
    for (size_t i = 0; i < TCIPDeviceThread::MaxQueuedRequests; ++i) {
        ASSERT_TRUE(T.APLFrameIn(Get(1)));
    }
    EXPECT_FALSE(T.APLFrameIn(Get(2)));
    EXPECT_EQ(T.QueuedCount(), TCIPDeviceThread::MaxQueuedRequests);
}

TEST(DeviceThreadRunning, TakesRequestsAndRepliesBeforeItRunsAndStopsPromptly) {
    InitMainThread();
    TRecordingOwner Owner;
    Owner.Timeout = 5000;
    TCIPDeviceThread T(Owner);
    // Handed in before Start: the queue and lock exist from construction.
    T.APLFrameIn(Get(0x93));
    T.Start();
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Owner.Calls.empty() && std::chrono::steady_clock::now() < Deadline) {
        CheckSynchronize(10);
    }
    ASSERT_EQ(Owner.Calls, std::vector<std::string>{"send 147"});
    T.DLLFrameIn(Frame(RRReply(7, 0x8E, 0, {0x41, 0x01})));
    while (Owner.Calls.size() < 2 && std::chrono::steady_clock::now() < Deadline) {
        CheckSynchronize(10);
    }
    EXPECT_EQ(Owner.Calls.back(), "ok 147 <- 41 01");
    const auto Before = std::chrono::steady_clock::now();
    T.Terminate();
    T.WaitFor();
    EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::seconds(1));
}

} // namespace
