// The Modbus device thread: one request outstanding, the timeout and its repeats, replies bound
// to the request they answer and the queue bound. The loop body is driven pass by pass
// with a fake clock; one test runs the real thread.
#include "protocols/modbus/MBDeviceThread.h"

#include "core/Clock.h"
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace MBUnit;

namespace {

// Records what the thread asks of its master, in order, as short texts ("send 3", "ok 3 <- 3",
// "notok 1"), with the tick count of each send. With NextTransId set it numbers
// its sends the way an MBAP link does.
class TRecordingOwner : public TMBDeviceOwner {
public:
    TLinkSettings Settings{1, 1000, 0};
    std::vector<std::string> Calls;
    std::vector<uint32_t> SendTicks;
    std::function<void()> OnSend;
    int NextTransId = -1;

    TLinkSettings LinkSettings() const override { return Settings; }
    void SendRequest(TMBQuery& Q) override {
        Calls.push_back("send " + std::to_string(Q.m_bFunction));
        SendTicks.push_back(GetTickCount());
        if (OnSend) {
            OnSend();
        }
        Q.m_iTransId = NextTransId < 0 ? -1 : NextTransId++;
    }
    void UpdateOK(const TMBQuery& Q, const TMBResponse& R) override {
        Calls.push_back("ok " + std::to_string(Q.m_bFunction) + " <- " +
                        std::to_string(R.m_bFunction));
    }
    void UpdateNotOK(const TMBQuery& Q) override {
        Calls.push_back("notok " + std::to_string(Q.m_bFunction));
    }
};

TMBQuery Request(uint8_t Function, uint8_t Slave = 1) {
    TMBQuery Q;
    Q.m_bSlaveId = Slave;
    Q.m_bFunction = Function;
    return Q;
}

TMBResponse Reply(uint8_t Function, uint8_t Slave = 1, int TransId = -1) {
    TMBResponse R;
    R.m_bSlaveId = Slave;
    R.m_bFunction = Function;
    R.m_iTransId = TransId;
    return R;
}

class DeviceThreadSteps : public ::testing::Test {
protected:
    DeviceThreadSteps() : m_Scope(m_Clock) {
        InitMainThread(); // the test thread serves the synchronous calls inline
    }
    void Configure() { T->Configure(); }
    // Passes of the loop as the running thread makes them: a pass, then 10 ms.
    void Passes(int N) {
        for (int i = 0; i < N; ++i) {
            T->Step();
            m_Clock.Advance(TMBDeviceThread::LoopSleepMs);
        }
    }

    TFakeClock m_Clock{5000};
    TScopedTickClock m_Scope;
    TRecordingOwner Owner;
    std::unique_ptr<TMBDeviceThread> T = std::make_unique<TMBDeviceThread>(Owner);
};

TEST_F(DeviceThreadSteps, QueuedRequestsGoOutOneByOneEachAfterThePreviousEnded) {
    Configure();
    T->APLFrameIn(Request(3));
    T->APLFrameIn(Request(5));
    T->APLFrameIn(Request(6));
    Passes(3);
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3"}));

    T->DLLFrameIn(Reply(3));
    Passes(1); // the reply ends the read and lets the next request go in the same pass
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3", "ok 3 <- 3", "send 5"}));

    Passes(101); // the write coil gets no answer: it ends by its timeout, then the last goes
    EXPECT_EQ(Owner.Calls,
              (std::vector<std::string>{"send 3", "ok 3 <- 3", "send 5", "notok 5", "send 6"}));
    EXPECT_EQ(T->QueuedCount(), 0u);
}

TEST_F(DeviceThreadSteps, NoAnswerEndsEachRequestOnceJustAfterTheTimeout) {
    Configure();
    T->APLFrameIn(Request(3));
    T->APLFrameIn(Request(4));
    T->Step(); // sent at 5000
    m_Clock.Set(5000 + 1000);
    T->Step(); // exactly the timeout: still waiting
    EXPECT_EQ(Owner.Calls.size(), 1u);
    m_Clock.Set(5000 + 1001);
    T->Step();
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3", "notok 3", "send 4"}));
    m_Clock.Set(5000 + 1001 + 1001);
    T->Step();
    m_Clock.Advance(100000);
    T->Step();
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3", "notok 3", "send 4", "notok 4"}));
}

TEST_F(DeviceThreadSteps, RepeatsTheRequestAfterEachTimeoutWhileRepeatsAreLeft) {
    Owner.Settings.m_iRetries = 2;
    Configure();
    T->APLFrameIn(Request(1));
    Passes(400);
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 1", "send 1", "send 1", "notok 1"}));
    ASSERT_EQ(Owner.SendTicks.size(), 3u);
    EXPECT_GT(Owner.SendTicks[1] - Owner.SendTicks[0], 1000u);
    EXPECT_GT(Owner.SendTicks[2] - Owner.SendTicks[1], 1000u);
}

TEST_F(DeviceThreadSteps, TimeoutIsMeasuredAcrossTheTickCounterWrap) {
    m_Clock.Set(0xFFFFFF00u);
    Configure();
    T->APLFrameIn(Request(3));
    Passes(50); // 500 ms, crossing zero
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3"}));
    Passes(60);
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3", "notok 3"}));
}

// A reply is credited only to the request it answers: same slave, same function code (with or
// without the exception bit) and, on an MBAP link, the transaction id the request went out
// with. Anything else is dropped and the request waits on.
struct MatchCase {
    const char* Name;
    uint8_t ReplyFunction;
    uint8_t ReplySlave;
    int SentTransId; // -1: the serial line
    int ReplyTransId;
    bool Answers;
};

void PrintTo(const MatchCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DeviceThreadMatch : public DeviceThreadSteps,
                          public ::testing::WithParamInterface<MatchCase> {};

TEST_P(DeviceThreadMatch, OnlyTheAnsweringReplyEndsTheRequest) {
    Owner.NextTransId = GetParam().SentTransId;
    Configure();
    T->APLFrameIn(Request(3));
    Passes(1);
    T->DLLFrameIn(Reply(GetParam().ReplyFunction, GetParam().ReplySlave, GetParam().ReplyTransId));
    Passes(1);
    if (GetParam().Answers) {
        EXPECT_EQ(Owner.Calls.back(), "ok 3 <- " + std::to_string(GetParam().ReplyFunction));
        EXPECT_FALSE(T->Outstanding());
    } else {
        EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3"}));
        EXPECT_TRUE(T->Outstanding());
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, DeviceThreadMatch,
                         ::testing::Values(MatchCase{"SameFunction", 3, 1, -1, -1, true},
                                           MatchCase{"Exception", 0x83, 1, -1, -1, true},
                                           MatchCase{"OtherFunction", 1, 1, -1, -1, false},
                                           MatchCase{"OtherException", 0x81, 1, -1, -1, false},
                                           MatchCase{"OtherSlave", 3, 2, -1, -1, false},
                                           MatchCase{"SameTransaction", 3, 1, 7, 7, true},
                                           MatchCase{"OtherTransaction", 3, 1, 7, 6, false},
                                           MatchCase{"ExceptionOtherTransaction", 0x83, 1, 7, 8,
                                                     false}),
                         [](const auto& I) { return std::string(I.param.Name); });

TEST_F(DeviceThreadSteps, LateReplyOfATimedOutReadIsNotTakenForTheNextRequest) {
    Configure();
    T->APLFrameIn(Request(3)); // a read
    T->APLFrameIn(Request(1)); // then a coil read
    Passes(102);               // the first times out, the second goes out
    ASSERT_EQ(Owner.Calls, (std::vector<std::string>{"send 3", "notok 3", "send 1"}));
    T->DLLFrameIn(Reply(3)); // the late answer to the first
    Passes(1);
    EXPECT_EQ(Owner.Calls.size(), 3u);
    T->DLLFrameIn(Reply(1));
    Passes(1);
    EXPECT_EQ(Owner.Calls.back(), "ok 1 <- 1");
}

// Where the function code alone cannot tell: an event poll (five registers at 2100) is answered
// only by a whole record, and a write (at 2507) only by the echo of its own register; an
// exception, which carries neither, answers both.
TEST_F(DeviceThreadSteps, APollOrAWriteIsAnsweredOnlyByAReplyThatFitsIt) {
    struct {
        int Kind;
        uint8_t Function, ByteCount;
        uint16_t EchoAddress;
        bool Answers;
    } const Cases[] = {
        {rkPoll, 3, 4, 0, false},    {rkPoll, 3, 12, 0, false},  {rkPoll, 0x83, 2, 0, true},
        {rkPoll, 3, 10, 0, true},    {rkWrite, 6, 0, 99, false}, {rkWrite, 0x86, 2, 0, true},
        {rkWrite, 6, 0, 2507, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << C.Kind << " function " << int(C.Function) << " byte count "
                     << int(C.ByteCount) << " echo " << C.EchoAddress);
        T = std::make_unique<TMBDeviceThread>(Owner);
        Configure();
        TMBQuery Q = Request(C.Kind == rkPoll ? 3 : 6);
        Q.m_iKind = C.Kind;
        Q.m_wStartAddr = C.Kind == rkPoll ? 2100 : 2507;
        Q.m_wQuantity = C.Kind == rkPoll ? 5 : 1;
        T->APLFrameIn(Q);
        Passes(1);
        TMBResponse R = Reply(C.Function);
        R.m_bByteCount = C.ByteCount;
        R.m_wAddress = C.EchoAddress;
        T->DLLFrameIn(R);
        Passes(1);
        EXPECT_EQ(T->Outstanding(), !C.Answers);
    }
}

// With repeats on an MBAP link, each send has its own transaction id; the reply to a send that
// was already repeated is late, and only the reply to the repeat ends the request.
TEST_F(DeviceThreadSteps, AfterARepeatOnlyTheReplyToTheRepeatAnswers) {
    Owner.Settings.m_iRetries = 1;
    Owner.NextTransId = 40;
    Configure();
    T->APLFrameIn(Request(3));
    Passes(102);
    ASSERT_EQ(Owner.Calls, (std::vector<std::string>{"send 3", "send 3"}));
    T->DLLFrameIn(Reply(3, 1, 40));
    Passes(1);
    EXPECT_TRUE(T->Outstanding());
    T->DLLFrameIn(Reply(3, 1, 41));
    Passes(1);
    EXPECT_EQ(Owner.Calls.back(), "ok 3 <- 3");
    EXPECT_FALSE(T->Outstanding());
}

TEST_F(DeviceThreadSteps, ReplyWithNothingOutstandingIsDropped) {
    Configure();
    T->DLLFrameIn(Reply(3));
    Passes(3);
    EXPECT_TRUE(Owner.Calls.empty());
    // And it does not linger to be taken for a request sent later.
    T->APLFrameIn(Request(3));
    Passes(2);
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3"}));
}

TEST_F(DeviceThreadSteps, TwoRepliesBeforeOnePassEndTheRequestOnce) {
    Configure();
    T->APLFrameIn(Request(3));
    Passes(1);
    T->DLLFrameIn(Reply(1)); // stray first, then the answer, then a repeat of it
    T->DLLFrameIn(Reply(3));
    T->DLLFrameIn(Reply(3));
    Passes(1);
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3", "ok 3 <- 3"}));
}

TEST_F(DeviceThreadSteps, ReplyWaitingWhenTheTimeoutIsNoticedWins) {
    Configure();
    T->APLFrameIn(Request(6));
    T->Step();
    m_Clock.Advance(1005);
    T->DLLFrameIn(Reply(6));
    T->Step();
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 6", "ok 6 <- 6"}));
}

TEST_F(DeviceThreadSteps, QueueIsBoundedAndRefusesBeyondIt) {
    Configure();
    for (size_t i = 0; i < TMBDeviceThread::MaxQueuedRequests; ++i) {
        ASSERT_TRUE(T->APLFrameIn(Request(3)));
    }
    EXPECT_FALSE(T->APLFrameIn(Request(3)));
    EXPECT_EQ(T->QueuedCount(), TMBDeviceThread::MaxQueuedRequests);
    Passes(1); // one leaves the queue: there is room again
    EXPECT_TRUE(T->APLFrameIn(Request(3)));
}

TEST_F(DeviceThreadSteps, RequestsQueuedBeforeTheFirstConfigureAreKept) {
    T->APLFrameIn(Request(3));
    Configure();
    Passes(1);
    EXPECT_EQ(Owner.Calls, (std::vector<std::string>{"send 3"}));
}

// The real thread against a "device" that answers from inside the send call, as a reply would
// arrive on the GUI thread; then freed while it may be in a synchronous call.
TEST(DeviceThreadRunning, AnswersArriveAndFreeingNeverDeadlocks) {
    InitMainThread();
    for (int Round = 0; Round < 20; ++Round) {
        TRecordingOwner Owner;
        auto T = std::make_unique<TMBDeviceThread>(Owner);
        std::atomic<int> Sent{0};
        Owner.OnSend = [&] {
            ++Sent;
            T->DLLFrameIn(Reply(3));
        };
        T->Start();
        for (int i = 0; i < 5; ++i) {
            T->APLFrameIn(Request(3));
        }
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Sent.load() < 5 && std::chrono::steady_clock::now() < Deadline) {
            CheckSynchronize(5);
        }
        // Let a few outcomes run, then free it with calls possibly pending.
        CheckSynchronize(Round % 3);
        T.reset();
        EXPECT_EQ(Sent.load(), 5);
        int Ok = 0;
        for (const std::string& C : Owner.Calls) {
            Ok += C == "ok 3 <- 3";
        }
        EXPECT_GE(Ok, 4); // the last outcome may be dropped by the stop
    }
}

} // namespace
