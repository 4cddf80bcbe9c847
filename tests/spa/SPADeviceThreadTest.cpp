// The SPA-bus device thread: one request outstanding, the timeout and its repeats, replies bound
// to the request they answer, the reset with its delay and the queue bound. The loop body is
// driven pass by pass with a fake clock; one test runs the real thread.
#include "protocols/spa/SPADeviceThread.h"

#include "core/Clock.h"
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace SPAUnit;

namespace {

// Names a request by function and category ("RI", "WV", "RL") and records what the thread asks
// of its master, in order: "send RI", "ok RI <- D", "notok RL", "dropped WV".
std::string Name(const TSPAQuery& Q) {
    return std::string(1, Q.m_cFunction) + Q.m_cType;
}

class TRecordingOwner : public TSPADeviceOwner {
public:
    TLinkSettings Settings{1, 500, 0};
    std::vector<std::string> Calls;
    std::vector<uint32_t> SendTicks;
    std::vector<TSPAQuery> Sent;
    std::function<void()> OnSend;

    TLinkSettings LinkSettings() const override { return Settings; }
    void SendRequest(TSPAQuery& Q) override {
        Calls.push_back("send " + Name(Q));
        SendTicks.push_back(GetTickCount());
        Sent.push_back(Q);
        if (OnSend) {
            OnSend();
        }
    }
    void UpdateOK(const TSPAQuery& Q, const TSPAResponse& R) override {
        Calls.push_back("ok " + Name(Q) + " <- " + R.m_cFunction + R.m_sValue);
    }
    void UpdateNotOK(const TSPAQuery& Q) override { Calls.push_back("notok " + Name(Q)); }
    void RequestDropped(const TSPAQuery& Q) override { Calls.push_back("dropped " + Name(Q)); }
};

TSPAQuery Request(char Function, char Type, int Slave = 1, std::string Value = "") {
    TSPAQuery Q;
    Q.m_iSlaveId = Slave;
    Q.m_cFunction = Function;
    Q.m_cType = Type;
    Q.m_iIdx = 1;
    Q.m_sValue = std::move(Value);
    Q.m_iKind = Type == 'L' || Type == 'B' ? rkPoll : Function == 'W' ? rkWrite : rkRead;
    return Q;
}

TSPAResponse Reply(char Function, std::string Value = "", int Slave = 1) {
    TSPAResponse R;
    R.m_iSlaveId = Slave;
    R.m_cFunction = Function;
    R.m_sValue = std::move(Value);
    return R;
}

class SPAThreadSteps : public ::testing::Test {
protected:
    SPAThreadSteps() : m_Scope(m_Clock) {
        InitMainThread(); // the test thread serves the synchronous calls inline
    }
    // Passes of the loop as the running thread makes them: a pass, then 10 ms.
    void Passes(int N) {
        for (int i = 0; i < N; ++i) {
            T->Step();
            m_Clock.Advance(TSPADeviceThread::LoopSleepMs);
        }
    }
    using Calls = std::vector<std::string>;

    TFakeClock m_Clock{5000};
    TScopedTickClock m_Scope;
    TRecordingOwner Owner;
    std::unique_ptr<TSPADeviceThread> T = std::make_unique<TSPADeviceThread>(Owner);
};

TEST_F(SPAThreadSteps, QueuedRequestsGoOutOneByOneEachAfterThePreviousEnded) {
    T->Configure();
    T->APLFrameIn(Request('R', 'I'));
    T->APLFrameIn(Request('W', 'V', 1, "5"));
    T->APLFrameIn(Request('R', 'L'));
    Passes(3);
    EXPECT_EQ(Owner.Calls, (Calls{"send RI"}));

    T->Offer(Reply('D', "1"));
    Passes(1); // the reply ends the read and lets the next request go in the same pass
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "ok RI <- D1", "send WV"}));
    // The write carries its value to the master's send, a copy of its own.
    EXPECT_EQ(Owner.Sent.back().m_sValue, "5");
    EXPECT_EQ(Owner.Sent.back().m_iKind, rkWrite);

    // The write gets no answer: it ends by its timeout, then the poll goes once the line has
    // been quiet for the timeout again.
    Passes(51 + 51);
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "ok RI <- D1", "send WV", "notok WV", "send RL"}));
    EXPECT_EQ(T->QueuedCount(), 0u);
}

TEST_F(SPAThreadSteps, NoAnswerEndsTheRequestOnceJustAfterTheTimeout) {
    T->Configure();
    T->APLFrameIn(Request('R', 'I'));
    T->Step(); // sent at 5000
    m_Clock.Set(5000 + 500);
    T->Step(); // exactly the timeout: still waiting
    EXPECT_EQ(Owner.Calls, (Calls{"send RI"}));
    m_Clock.Set(5000 + 501);
    T->Step();
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "notok RI"}));
    m_Clock.Advance(100000);
    T->Step();
    EXPECT_EQ(Owner.Calls.size(), 2u); // once only
}

TEST_F(SPAThreadSteps, RepeatsTheRequestAfterEachTimeoutWhileRepeatsAreLeft) {
    Owner.Settings.m_iRetries = 2;
    T->Configure();
    T->APLFrameIn(Request('R', 'V'));
    Passes(200);
    EXPECT_EQ(Owner.Calls, (Calls{"send RV", "send RV", "send RV", "notok RV"}));
    ASSERT_EQ(Owner.SendTicks.size(), 3u);
    EXPECT_GT(Owner.SendTicks[1] - Owner.SendTicks[0], 500u);
    EXPECT_GT(Owner.SendTicks[2] - Owner.SendTicks[1], 500u);

    // A reply to a repeat ends the request; the repeats start afresh for the next one.
    T->APLFrameIn(Request('R', 'V'));
    Passes(60);
    T->Offer(Reply('D', "7"));
    Passes(1);
    EXPECT_EQ(Owner.Calls.back(), "ok RV <- D7");
    EXPECT_EQ(T->RetriesLeft(), 1);
}

TEST_F(SPAThreadSteps, TimeoutIsMeasuredAcrossTheTickCounterWrap) {
    m_Clock.Set(0xFFFFFF00u);
    T->Configure();
    T->APLFrameIn(Request('R', 'I'));
    Passes(40); // 400 ms, crossing zero
    EXPECT_EQ(Owner.Calls, (Calls{"send RI"}));
    Passes(20);
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "notok RI"}));
}

// A reply ends the outstanding request only when it answers it: from its slave, and with a
// letter that answers what was asked (data, negative acknowledge or, from a relay with nothing
// to return, acknowledge for a read; data or negative acknowledge for an event poll;
// acknowledge or negative acknowledge for a write).
TEST_F(SPAThreadSteps, OnlyAReplyThatAnswersTheRequestEndsIt) {
    struct Case {
        TSPAQuery Q;
        TSPAResponse R;
        bool Answers;
    };
    const Case Cases[] = {
        {Request('R', 'I'), Reply('D', "1"), true},
        {Request('R', 'I'), Reply('N', "6"), true},
        {Request('R', 'I'), Reply('A'), true},
        {Request('R', 'I'), Reply('D', "1", 2), false},
        {Request('R', 'L'), Reply('D', "45.678 1E1/45.700 2E3"), true},
        {Request('R', 'B'), Reply('D', "33.331 4 E7"), true},
        {Request('R', 'L'), Reply('D', ""), true}, // no events
        {Request('R', 'L'), Reply('A'), false},
        // SPA-bus event reading: a single value is not an event, nor events a read's value.
        {Request('R', 'L'), Reply('D', "17.5"), false},
        {Request('R', 'B'), Reply('D', "12/34"), false},
        {Request('R', 'L'), Reply('D', "45.678 1E1/17.5"), false},
        {Request('R', 'L'), Reply('D', "SPA-SIM 1"), false},
        {Request('R', 'I'), Reply('D', "33.331 4 E7"), false},
        {Request('R', 'I'), Reply('D', "45.678 1E1/45.7&\r\n00 2E3"), false},
        {Request('R', 'I'), Reply('D', ""), true},
        {Request('R', 'F'), Reply('D', "SPA-SIM 1"), true},
        {Request('R', 'T'), Reply('D', "33.331"), true},
        {Request('R', 'I'), Reply('D', "1.5E3"), true},
        {Request('W', 'V', 1, "1"), Reply('A'), true},
        {Request('W', 'V', 1, "1"), Reply('N', "7"), true},
        {Request('W', 'V', 1, "1"), Reply('D', "1"), false},
        {Request('W', 'T', 7, "1"), Reply('A', "", 7), true},
        {Request('W', 'T', 7, "1"), Reply('A', "", 1), false},
        // A continuation may split an event anywhere: inside its channel and code, or right
        // after the "/" that joins it to the one before.
        {Request('R', 'L'), Reply('D', "45.678 1E&\r\n1/45.700 2E3"), true},
        {Request('R', 'L'), Reply('D', "45.678 1&\r\nE1"), true},
        {Request('R', 'B'), Reply('D', "45.678 1E1/&\r\n45.700 2E3"), true},
        {Request('R', 'I'), Reply('D', "45.678 1E&\r\n1"), false},
        {Request('R', 'I'), Reply('D', "45.678 1&\r\nE1"), false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Name(C.Q) + " to " + std::to_string(C.Q.m_iSlaveId) + " answered by " +
                     std::to_string(C.R.m_iSlaveId) + C.R.m_cFunction + " " + C.R.m_sValue);
        Owner.Calls.clear();
        T = std::make_unique<TSPADeviceThread>(Owner);
        T->Configure();
        T->APLFrameIn(C.Q);
        Passes(1);
        // The reply is judged as it arrives; the note says why it is dropped.
        EXPECT_EQ(T->Offer(C.R).empty(), C.Answers);
        Passes(1);
        EXPECT_EQ(T->Outstanding(), !C.Answers);
        EXPECT_EQ(Owner.Calls.size(), C.Answers ? 2u : 1u);
    }
}

// The note on a reply that answers no request names why, as the thread then drops it: what is
// outstanding and the reply's form, or that nothing waits for a reply.
TEST_F(SPAThreadSteps, AReplyThatAnswersNoRequestGetsItsReason) {
    struct Case {
        const char* Name;
        std::vector<TSPAQuery> Queue; // sent one after the other as each ends
        int TimeOuts;                 // passes before the reply
        TSPAResponse R;
        std::string Note;
    };
    const Case Cases[] = {
        {"nothing sent", {}, 0, Reply('D', "1"), "answers no request: none outstanding"},
        {"another relay",
         {Request('R', 'I')},
         1,
         Reply('D', "1", 2),
         "answers no request: another slave's reply"},
        {"events to a read",
         {Request('R', 'I')},
         1,
         Reply('D', "33.331 4 E7"),
         "answers no request: an event list to a read"},
        {"a value to a poll",
         {Request('R', 'L')},
         1,
         Reply('D', "17.5"),
         "answers no request: a value to an event poll"},
        {"data to a write",
         {Request('W', 'V', 1, "1")},
         1,
         Reply('D', "1"),
         "answers no request: data to a write"},
        {"an acknowledge to a poll",
         {Request('R', 'B')},
         1,
         Reply('A'),
         "answers no request: an acknowledge to an event poll"},
        {"in the quiet gap",
         {Request('R', 'I')},
         52,
         Reply('D', "1"),
         "late reply: answers no request"},
        {"another relay in the quiet gap",
         {Request('R', 'I')},
         52,
         Reply('D', "1", 3),
         "answers no request: another slave's reply"},
        // Nothing was sent since the read was given up: still its late answer.
        {"after the gap",
         {Request('R', 'I')},
         52 + 60,
         Reply('D', "1"),
         "late reply: answers no request"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Owner.Calls.clear();
        T = std::make_unique<TSPADeviceThread>(Owner);
        T->Configure();
        for (const TSPAQuery& Q : C.Queue) {
            T->APLFrameIn(Q);
        }
        Passes(C.TimeOuts);
        EXPECT_EQ(T->Offer(C.R), C.Note);
        const size_t Calls = Owner.Calls.size();
        Passes(1);
        EXPECT_EQ(Owner.Calls.size(), Calls) << "dropped: no outcome";
    }
    // A second reply to a request that has its answer answers nothing.
    T = std::make_unique<TSPADeviceThread>(Owner);
    T->Configure();
    T->APLFrameIn(Request('R', 'I'));
    Passes(1);
    EXPECT_EQ(T->Offer(Reply('D', "1")), "");
    EXPECT_EQ(T->Offer(Reply('D', "1")), "answers no request: already answered");
    Passes(1);
    EXPECT_EQ(T->Offer(Reply('D', "1")), "answers no request: none outstanding");
}

// The late data of a read that timed out arrives while the write sent after it is outstanding:
// it is not taken for the write's acknowledge.
TEST_F(SPAThreadSteps, LateDataOfATimedOutReadIsNotTakenForTheNextWrite) {
    T->Configure();
    T->APLFrameIn(Request('R', 'I'));
    T->APLFrameIn(Request('W', 'V', 1, "1"));
    Passes(52 + 51);
    ASSERT_EQ(Owner.Calls, (Calls{"send RI", "notok RI", "send WV"}));
    T->Offer(Reply('D', "1"));
    Passes(1);
    EXPECT_TRUE(T->Outstanding());
    T->Offer(Reply('A'));
    Passes(1);
    EXPECT_EQ(Owner.Calls.back(), "ok WV <- A");
}

// After a timeout the next request waits until the line has been quiet for the timeout, counted
// from the timeout and from every byte since; a reply handed in meanwhile answers nothing. After
// an answered request the next one goes at once.
TEST_F(SPAThreadSteps, AfterATimeoutTheNextRequestWaitsForAQuietLine) {
    T->Configure();
    T->APLFrameIn(Request('R', 'I'));
    T->APLFrameIn(Request('R', 'L'));
    T->Step(); // sent at 5000
    m_Clock.Set(5501);
    T->Step();
    ASSERT_EQ(Owner.Calls, (Calls{"send RI", "notok RI"}));
    EXPECT_TRUE(T->InQuietGap());
    m_Clock.Set(5800);
    T->LineActive();
    EXPECT_EQ(T->Offer(Reply('D', "45.678 1E1")), LateReplyText); // would fit the poll
    m_Clock.Set(6299);
    T->Step();
    EXPECT_EQ(Owner.Calls.size(), 2u);
    EXPECT_EQ(T->MailboxCount(), 0u);
    m_Clock.Set(6300);
    T->Step();
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "notok RI", "send RL"}));
    EXPECT_FALSE(T->InQuietGap());
    EXPECT_EQ(T->Offer(Reply('D', "")), "");
    T->APLFrameIn(Request('R', 'I'));
    T->Step();
    EXPECT_EQ(Owner.Calls.back(), "send RI");
}

// The quiet gap has a bound: on a line that is never quiet (noise, another talker) the next
// request goes once the longest reply (256 characters of 10 bits: start, 7 data, parity, stop)
// could have ended on the line, plus one response time, after the timeout. A network link's
// relay answers on a line of unknown rate: the slowest offered, 1200 baud, is taken.
TEST_F(SPAThreadSteps, OnALineThatIsNeverQuietTheNextRequestGoesAtTheGapsBound) {
    const struct {
        int Baud;
        uint32_t Bound; // ms from the timeout
    } Cases[] = {{19200, 134 + 500}, {9600, 267 + 500}, {1200, 2134 + 500}, {0, 2134 + 500}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Baud);
        Owner.Calls.clear();
        Owner.SendTicks.clear();
        Owner.Settings.m_iLineBaud = C.Baud;
        m_Clock.Set(5000);
        T = std::make_unique<TSPADeviceThread>(Owner);
        T->Configure();
        EXPECT_EQ(TSPADeviceThread::QuietGapBoundMs(T->Settings()), C.Bound);
        T->APLFrameIn(Request('R', 'I'));
        T->Step(); // sent at 5000
        m_Clock.Set(5501);
        T->Step(); // given up at 5501
        ASSERT_EQ(Owner.Calls, (Calls{"send RI", "notok RI"}));
        T->APLFrameIn(Request('R', 'I'));
        // A byte every 100 ms, and a pass every 10 ms, for 10 s.
        for (int ms = 0; ms < 10000 && Owner.SendTicks.size() < 2; ms += 10) {
            if (ms % 100 == 0) {
                T->LineActive();
            }
            T->Step();
            m_Clock.Advance(10);
        }
        ASSERT_EQ(Owner.SendTicks.size(), 2u);
        EXPECT_GE(Owner.SendTicks[1] - 5501, C.Bound);
        EXPECT_LT(Owner.SendTicks[1] - 5501, C.Bound + 10);
        // It waits for its own reply as any request does.
        EXPECT_FALSE(T->InQuietGap());
        EXPECT_EQ(T->Offer(Reply('D', "1")), "");
    }
}

// Bytes that stop before the bound: the next request goes a response time after the last.
TEST_F(SPAThreadSteps, BytesInTheGapHoldItOnlyUntilTheLineIsQuiet) {
    Owner.Settings.m_iLineBaud = 1200;
    T->Configure();
    T->APLFrameIn(Request('R', 'I'));
    T->Step(); // sent at 5000
    m_Clock.Set(5501);
    T->Step();
    T->APLFrameIn(Request('W', 'V', 1, "1"));
    m_Clock.Set(6400);
    T->LineActive(); // the last byte
    m_Clock.Set(6899);
    T->Step();
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "notok RI"}));
    m_Clock.Set(6900);
    T->Step();
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "notok RI", "send WV"}));
}

// A reply bound as it arrives is the request's answer, whatever the pass that runs next finds: one
// that arrives after the pass took the replies but before it asks whether the time is up (the
// GUI thread runs beside the device thread) stops the timeout, and the next pass ends the request
// with it, as its log line said.
class TSPAThreadProbe : public TSPADeviceThread {
public:
    using TSPADeviceThread::TimeIsUp;
    using TSPADeviceThread::TSPADeviceThread;
};

TEST_F(SPAThreadSteps, AReplyBoundBeforeThePassAsksForTheTimeoutEndsTheRequest) {
    auto P = std::make_unique<TSPAThreadProbe>(Owner);
    P->Configure();
    P->APLFrameIn(Request('R', 'I'));
    P->Step(); // sent at 5000
    m_Clock.Set(5600);
    ASSERT_EQ(P->Offer(Reply('D', "1")), "");
    EXPECT_FALSE(P->TimeIsUp());
    P->Step();
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "ok RI <- D1"}));
    // Unbound, the same moment gives the request up, and a reply after that is late.
    P->APLFrameIn(Request('R', 'I'));
    P->Step(); // sent at 5600
    m_Clock.Set(6200);
    EXPECT_TRUE(P->TimeIsUp());
    EXPECT_EQ(P->Offer(Reply('D', "1")), LateReplyText);
}

TEST_F(SPAThreadSteps, AReplyWithNothingOutstandingIsDroppedAndDoesNotLinger) {
    T->Configure();
    T->Offer(Reply('D', "1"));
    Passes(3);
    EXPECT_TRUE(Owner.Calls.empty());
    T->APLFrameIn(Request('R', 'L'));
    Passes(2);
    EXPECT_EQ(Owner.Calls, (Calls{"send RL"}));
    EXPECT_TRUE(T->Outstanding());
}

TEST_F(SPAThreadSteps, SeveralRepliesBeforeOnePassEndTheRequestOnceWithTheFirstThatAnswers) {
    T->Configure();
    T->APLFrameIn(Request('R', 'I'));
    Passes(1);
    T->Offer(Reply('D', "1", 2)); // another relay's
    T->Offer(Reply('D', "1"));    // the answer
    T->Offer(Reply('D', "2"));    // nothing outstanding any more
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "ok RI <- D1"}));
}

TEST_F(SPAThreadSteps, AReplyWaitingWhenTheTimeoutIsNoticedWins) {
    T->Configure();
    T->APLFrameIn(Request('W', 'V', 1, "1"));
    T->Step();
    m_Clock.Advance(505);
    T->Offer(Reply('A'));
    T->Step();
    EXPECT_EQ(Owner.Calls, (Calls{"send WV", "ok WV <- A"}));
}

TEST_F(SPAThreadSteps, ResetAfterItsDelayDropsTheQueueButNotTheOutstandingRequest) {
    T->Configure();
    T->APLFrameIn(Request('R', 'I'));
    Passes(1);
    T->APLFrameIn(Request('W', 'V', 1, "1"));
    T->APLFrameIn(Request('R', 'L'));
    Owner.Settings.m_iTimeout = 200; // copied again by the reset
    Owner.Settings.m_iAddress = 9;
    T->Reset(2);
    Passes(2); // the delay counts down
    EXPECT_EQ(T->QueuedCount(), 2u);
    EXPECT_EQ(T->Settings().m_iTimeout, 500);
    Passes(1);
    EXPECT_EQ(T->QueuedCount(), 0u);
    EXPECT_EQ(Owner.Calls, (Calls{"send RI", "dropped WV", "dropped RL"}));
    EXPECT_TRUE(T->Outstanding());
    EXPECT_EQ(T->Settings().m_iTimeout, 200);
    EXPECT_EQ(T->Settings().m_iAddress, 9);
    T->Offer(Reply('D', "3"));
    Passes(1);
    EXPECT_EQ(Owner.Calls.back(), "ok RI <- D3");
}

TEST_F(SPAThreadSteps, TheQueueIsBoundedAndRefusesBeyondIt) {
    T->Configure();
    for (size_t i = 0; i < TSPADeviceThread::MaxQueuedRequests; ++i) {
        ASSERT_TRUE(T->APLFrameIn(Request('R', 'I')));
    }
    EXPECT_FALSE(T->APLFrameIn(Request('R', 'L')));
    EXPECT_EQ(T->QueuedCount(), TSPADeviceThread::MaxQueuedRequests);
    Passes(1); // one leaves the queue: there is room again
    EXPECT_TRUE(T->APLFrameIn(Request('R', 'L')));
}

// The real thread against a "relay" that answers from inside the send call, as a reply would
// arrive on the GUI thread; then freed while it may be in a synchronous call. Queued requests
// and their texts are released (the ASan build checks that nothing leaks).
TEST(SPAThreadRunning, AnswersArriveAndFreeingNeverDeadlocks) {
    InitMainThread();
    for (int Round = 0; Round < 20; ++Round) {
        TRecordingOwner Owner;
        auto T = std::make_unique<TSPADeviceThread>(Owner);
        std::atomic<int> Sent{0};
        Owner.OnSend = [&] {
            ++Sent;
            T->Offer(Reply('A'));
        };
        T->Start();
        for (int i = 0; i < 5; ++i) {
            T->APLFrameIn(Request('W', 'V', 1, std::string(200, 'v')));
        }
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Sent.load() < 5 && std::chrono::steady_clock::now() < Deadline) {
            CheckSynchronize(5);
        }
        CheckSynchronize(Round % 3);
        T->APLFrameIn(Request('R', 'L')); // left in the queue by the stop
        T.reset();
        EXPECT_EQ(Sent.load(), 5);
        int Ok = 0;
        for (const std::string& C : Owner.Calls) {
            Ok += C == "ok WV <- A";
        }
        EXPECT_GE(Ok, 4); // the last outcome may be dropped by the stop
    }
}

} // namespace
