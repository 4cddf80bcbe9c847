// The polling device-thread base on a toy protocol: requests queued before the thread runs, the
// queue bound, a request queued ahead of the others, the reset that reports every dropped
// request (also the reset that drops at once what was queued when it was asked for), the timeout
// and its repeats, the mailbox bound with either policy, the pause after an outcome, and a
// failing pass that is reported and survived. A second toy protocol on the owner-free base, as a
// layered stack uses it: several frames per request, link answers that belong to no request, an
// answer reported part by part, confirms ahead of requests, settings handed over.
// The loop is driven pass by pass with a fake clock; one test runs the real thread.
#include "protocols/common/PollingDeviceThread.h"

#include "core/Clock.h"
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct TToyRequest {
    int m_iId = 0;
    int m_iSendCount = 0; // stamped by the owner on every send, as an MBAP id would be
};
struct TToyReply {
    int m_iId = 0;
    int m_iSendCount = 0;
};

using TToyOwnerBase = TPollingOwner<TToyRequest, TToyReply>;

// Records every call as a short text ("send 1", "ok 1", "notok 1", "dropped 2", "error ...").
class TRecordingOwner : public TToyOwnerBase {
public:
    TPollSettings Settings{1000, 0};
    std::vector<std::string> Calls;
    std::vector<uint32_t> SendTicks;
    std::function<void(TToyRequest&)> OnSend;
    int Sends = 0;

    TPollSettings LinkSettings() const override { return Settings; }
    void SendRequest(TToyRequest& R) override {
        R.m_iSendCount = ++Sends;
        Calls.push_back("send " + std::to_string(R.m_iId));
        SendTicks.push_back(GetTickCount());
        if (OnSend) {
            OnSend(R);
        }
    }
    void UpdateOK(const TToyRequest& Q, const TToyReply& R) override {
        Calls.push_back("ok " + std::to_string(Q.m_iId) + " <- " + std::to_string(R.m_iId));
    }
    void UpdateNotOK(const TToyRequest& Q) override {
        Calls.push_back("notok " + std::to_string(Q.m_iId));
    }
    void RequestDropped(const TToyRequest& Q) override {
        Calls.push_back("dropped " + std::to_string(Q.m_iId));
    }
    void ThreadError(const std::string& AWhat) override { Calls.push_back("error " + AWhat); }
};

// A reply answers when it names the request and, where it carries one, its latest send.
class TToyThread : public TPollingDeviceThread<TToyRequest, TToyReply> {
public:
    using TPollingDeviceThread::TPollingDeviceThread;
    ~TToyThread() override { Stop(); }

    uint32_t Pause = 0;
    std::vector<int> Unmatched;
    bool DropOnReset = false;
    bool Broken = false; // every pass throws

protected:
    void ProcessLL() override {
        if (Broken) {
            throw std::runtime_error("link layer broken");
        }
        TPollingDeviceThread::ProcessLL();
    }
    bool Answers(const TToyRequest& Q, const TToyReply& R) const override {
        return R.m_iId == Q.m_iId && (R.m_iSendCount == 0 || R.m_iSendCount == Q.m_iSendCount);
    }
    void OnUnmatchedReply(const TToyReply& R) override { Unmatched.push_back(R.m_iId); }
    uint32_t PauseAfterOutcome() const override { return Pause; }
    void OnReset() override {
        if (DropOnReset) {
            DropOutstanding();
        }
    }
};

TToyRequest Req(int Id) {
    return TToyRequest{Id, 0};
}
TToyReply Rep(int Id, int SendCount = 0) {
    return TToyReply{Id, SendCount};
}
using Texts = std::vector<std::string>;

class PollingSteps : public ::testing::Test {
protected:
    PollingSteps() : m_Scope(m_Clock) { InitMainThread(); }
    void Make(size_t AMaxQueued = 64, size_t AMaxMailbox = 16) {
        T = std::make_unique<TToyThread>(Owner, AMaxQueued, AMaxMailbox);
    }
    // Passes as the running loop makes them: a pass, then 10 ms.
    void Passes(int N) {
        for (int i = 0; i < N; ++i) {
            T->GuardedStep();
            m_Clock.Advance(TToyThread::LoopSleepMs);
        }
    }

    TFakeClock m_Clock{0xFFFFFF00u}; // the tick counter wraps during the tests
    TScopedTickClock m_Scope;
    TRecordingOwner Owner;
    std::unique_ptr<TToyThread> T = std::make_unique<TToyThread>(Owner);
};

TEST_F(PollingSteps, RequestsQueuedBeforeTheThreadRunsGoOutInOrderOneAtATime) {
    T->APLFrameIn(Req(1));
    T->APLFrameIn(Req(2));
    T->DLLFrameIn(Rep(7)); // a stray reply handed in before the first pass
    T->Configure();
    Passes(3);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1"}));
    EXPECT_EQ(T->Unmatched, (std::vector<int>{7}));
    T->DLLFrameIn(Rep(1));
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "ok 1 <- 1", "send 2"}));
}

TEST_F(PollingSteps, QueueRefusesBeyondItsCapAndTakesAgainOnceOneLeaves) {
    Make(3);
    T->Configure();
    EXPECT_TRUE(T->APLFrameIn(Req(1)));
    EXPECT_TRUE(T->APLFrameIn(Req(2)));
    EXPECT_TRUE(T->APLFrameIn(Req(3)));
    EXPECT_FALSE(T->APLFrameIn(Req(4)));
    EXPECT_EQ(T->QueuedCount(), 3u);
    Passes(1); // request 1 leaves the queue as the outstanding one
    EXPECT_TRUE(T->APLFrameIn(Req(5)));
    EXPECT_FALSE(T->APLFrameIn(Req(6)));
    T->Reset(0);
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "dropped 2", "dropped 3", "dropped 5"}));
}

TEST_F(PollingSteps, ResetAfterItsDelayReportsEveryDroppedRequestAndReadsTheSettingsAgain) {
    T->Configure();
    T->APLFrameIn(Req(1));
    Passes(1);
    T->APLFrameIn(Req(2));
    T->APLFrameIn(Req(3));
    Owner.Settings.m_iTimeout = 50;
    T->Reset(2);
    Passes(2); // the delay: nothing dropped yet
    EXPECT_EQ(Owner.Calls, (Texts{"send 1"}));
    EXPECT_EQ(T->Settings().m_iTimeout, 1000);
    T->APLFrameIn(Req(4)); // queued before the reset comes due: dropped with the others
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "dropped 2", "dropped 3", "dropped 4"}));
    EXPECT_EQ(T->Settings().m_iTimeout, 50);
    EXPECT_TRUE(T->Outstanding()); // the outstanding request ends by its reply or timeout
    T->DLLFrameIn(Rep(1));
    Passes(1);
    EXPECT_EQ(Owner.Calls.back(), "ok 1 <- 1");
}

TEST_F(PollingSteps, AProtocolResetMayDropTheOutstandingRequestToo) {
    T->DropOnReset = true;
    T->Configure();
    T->APLFrameIn(Req(1));
    T->APLFrameIn(Req(2));
    Passes(1);
    T->Reset(0);
    Passes(1);
    // The outstanding one is reported as dropped, then the queue (empty by now) moves on.
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "dropped 2", "dropped 1"}));
    EXPECT_FALSE(T->Outstanding());
    T->DLLFrameIn(Rep(1));
    Passes(1);
    EXPECT_EQ(T->Unmatched, (std::vector<int>{1}));
}

struct TimeoutCase {
    const char* Name;
    int Timeout;
    int Retries;
};

// The case's name: a failing case is run again by it.
void PrintTo(const TimeoutCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class PollingTimeout : public PollingSteps, public ::testing::WithParamInterface<TimeoutCase> {};

// Each send waits strictly longer than the timeout before the next one (or the outcome), across
// the wrap of the tick counter, and the request ends exactly once.
TEST_P(PollingTimeout, EachSendWaitsPastTheTimeoutThenTheRequestEndsOnce) {
    Owner.Settings = {GetParam().Timeout, GetParam().Retries};
    T->Configure();
    T->APLFrameIn(Req(1));
    const uint32_t Start = GetTickCount();
    Texts Want;
    for (int i = 0; i <= GetParam().Retries; ++i) {
        Want.push_back("send 1");
    }
    Want.push_back("notok 1");
    int Guard = 0;
    while (Owner.Calls.size() < Want.size() && ++Guard < 10000) {
        T->GuardedStep();
        m_Clock.Advance(1);
    }
    EXPECT_EQ(Owner.Calls, Want);
    ASSERT_EQ(Owner.SendTicks.size(), static_cast<size_t>(GetParam().Retries + 1));
    for (size_t i = 1; i < Owner.SendTicks.size(); ++i) {
        EXPECT_EQ(Owner.SendTicks[i] - Owner.SendTicks[i - 1], uint32_t(GetParam().Timeout + 1));
    }
    EXPECT_EQ(GetTickCount() - Start,
              uint32_t((GetParam().Timeout + 1) * (GetParam().Retries + 1) + 1));
    Passes(500);
    EXPECT_EQ(Owner.Calls, Want);
}

INSTANTIATE_TEST_SUITE_P(Settings, PollingTimeout,
                         ::testing::Values(TimeoutCase{"NoRepeats", 100, 0},
                                           TimeoutCase{"TwoRepeats", 84, 2},
                                           TimeoutCase{"ZeroTimeout", 0, 1}),
                         [](const auto& I) { return std::string(I.param.Name); });

TEST_F(PollingSteps, AfterARepeatOnlyTheReplyToTheLatestSendAnswers) {
    Owner.Settings = {100, 1};
    T->Configure();
    T->APLFrameIn(Req(1));
    Passes(12); // sent, then repeated once 110 ms have passed
    ASSERT_EQ(Owner.Calls, (Texts{"send 1", "send 1"}));
    T->DLLFrameIn(Rep(1, 1)); // the late reply to the first send
    Passes(1);
    EXPECT_TRUE(T->Outstanding());
    T->DLLFrameIn(Rep(1, 2));
    Passes(1);
    EXPECT_EQ(Owner.Calls.back(), "ok 1 <- 1");
}

TEST_F(PollingSteps, RestartingTheTimeoutKeepsAReplyThatIsStillArrivingAlive) {
    Owner.Settings = {100, 0};
    T->Configure();
    T->APLFrameIn(Req(1));
    Passes(1);
    for (int i = 0; i < 5; ++i) {
        Passes(9);
        T->RestartTimeout(); // a byte of the reply came
    }
    Passes(11); // the timeout counts from the last restart: exactly 100 ms, still waiting
    EXPECT_EQ(Owner.Calls, (Texts{"send 1"}));
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "notok 1"}));
}

// A frame that waits in the window's send queue and then spends long on a slow line (17 bytes at
// 300 baud: some 620 ms) keeps the device's whole answer time after its last bit; a byte that
// arrives meanwhile (an echo, noise) does not cut it short; a repeat counts from its own write.
TEST_F(PollingSteps, TheTimeoutCountsFromTheWrittenFramesEndOnTheLine) {
    Owner.Settings = {100, 1};
    T->Configure();
    T->APLFrameIn(Req(1));
    Passes(10); // 100 ms in the send queue: counted from the send, it would be over now
    T->FrameWritten(620);
    Passes(5);
    T->RestartTimeout();
    Passes(68); // the last pass 720 ms after the write: 100 ms after the frame's end
    EXPECT_EQ(Owner.Calls, (Texts{"send 1"}));
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "send 1"}));
    T->FrameWritten(0);
    Passes(11);
    EXPECT_EQ(Owner.Calls.size(), 2u);
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "send 1", "notok 1"}));
}

TEST_F(PollingSteps, AReplyWaitingWhenTheTimeoutIsNoticedWins) {
    Owner.Settings = {100, 0};
    T->Configure();
    T->APLFrameIn(Req(1));
    Passes(1);
    m_Clock.Advance(500);
    T->DLLFrameIn(Rep(1));
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "ok 1 <- 1"}));
}

TEST_F(PollingSteps, MailboxKeepsTheNewestRepliesWithinItsBound) {
    Make(64, 3);
    T->Configure();
    T->APLFrameIn(Req(1));
    Passes(1);
    for (const int Id : {1, 2, 3, 4, 5}) {
        T->DLLFrameIn(Rep(Id));
    }
    EXPECT_EQ(T->MailboxCount(), 3u);
    Passes(1);
    // The answer was among the two oldest, pushed out: only 3, 4 and 5 were seen.
    EXPECT_EQ(T->Unmatched, (std::vector<int>{3, 4, 5}));
    EXPECT_TRUE(T->Outstanding());
}

TEST_F(PollingSteps, AMailboxThatRefusesTheNewestKeepsTheOldestInOrderAndSaysSo) {
    T = std::make_unique<TToyThread>(
        Owner, TPollingLimits{64, 3, TMailboxFull::RefuseNewest, TResetDrops::WhenDue});
    T->Configure();
    T->APLFrameIn(Req(1));
    Passes(1);
    std::vector<bool> Taken;
    for (const int Id : {1, 2, 3, 4, 5}) {
        Taken.push_back(T->DLLFrameIn(Rep(Id)));
    }
    EXPECT_EQ(Taken, (std::vector<bool>{true, true, true, false, false}));
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "ok 1 <- 1"}));
    EXPECT_EQ(T->Unmatched, (std::vector<int>{2, 3}));
    EXPECT_TRUE(T->DLLFrameIn(Rep(6))); // room again once the pass took them
}

TEST_F(PollingSteps, ARequestQueuedFirstGoesAheadOfTheQueuedOnes) {
    Make(3);
    T->Configure();
    T->APLFrameIn(Req(1));
    Passes(1);
    T->APLFrameIn(Req(2));
    T->APLFrameIn(Req(3));
    EXPECT_TRUE(T->APLFrameIn(Req(4), true));
    EXPECT_FALSE(T->APLFrameIn(Req(5), true)); // the bound holds for it too
    T->DLLFrameIn(Rep(1));
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "ok 1 <- 1", "send 4"}));
}

// A reset that drops what was queued when it was asked for (the master forgets those requests
// at that moment): a request queued after the ask is kept, and is not taken before the reset has
// run, which would otherwise forget it; the replies waiting when it was asked for go too.
TEST_F(PollingSteps, AResetThatDropsWhenAskedKeepsLaterRequestsForAfterItHasRun) {
    T = std::make_unique<TToyThread>(
        Owner, TPollingLimits{64, 16, TMailboxFull::PushOutOldest, TResetDrops::WhenAsked});
    Owner.Settings = {1000, 0};
    T->Configure();
    T->APLFrameIn(Req(1));
    Passes(1);
    T->APLFrameIn(Req(2));
    T->APLFrameIn(Req(3));
    T->DLLFrameIn(Rep(9));
    Owner.Settings.m_iTimeout = 50;
    T->Reset(2);
    EXPECT_EQ(T->QueuedCount(), 0u);
    EXPECT_EQ(T->MailboxCount(), 0u);
    T->APLFrameIn(Req(4));
    T->DLLFrameIn(Rep(1));
    Passes(2); // the delay: request 1 ends, request 4 waits for the reset
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "ok 1 <- 1"}));
    EXPECT_EQ(T->QueuedCount(), 1u);
    Passes(1);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "ok 1 <- 1", "dropped 2", "dropped 3", "send 4"}));
    EXPECT_EQ(T->Settings().m_iTimeout, 50);
    EXPECT_TRUE(T->Unmatched.empty());
}

TEST_F(PollingSteps, TheNextRequestWaitsOutThePauseAfterEachOutcome) {
    T->Pause = 50;
    Owner.Settings = {100, 0};
    T->Configure();
    T->APLFrameIn(Req(1));
    T->APLFrameIn(Req(2));
    T->APLFrameIn(Req(3));
    Passes(1);
    T->DLLFrameIn(Rep(1));
    Passes(1); // answered at t; request 2 waits until t + 50
    const uint32_t Answered = Owner.SendTicks[0] + 10;
    Passes(12); // the no-answer of request 2 is followed by the same pause
    ASSERT_GE(Owner.SendTicks.size(), 2u);
    EXPECT_EQ(Owner.SendTicks[1] - Answered, 50u);
    Passes(16);
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "ok 1 <- 1", "send 2", "notok 2", "send 3"}));
    EXPECT_EQ(Owner.SendTicks[2] - Owner.SendTicks[1], 110u + 50u);
}

TEST_F(PollingSteps, PassesThatFailAlikeAreReportedOnceAndTheLoopGoesOn) {
    T->Configure();
    T->Broken = true;
    Passes(5);
    EXPECT_EQ(Owner.Calls, (Texts{"error device thread pass failed: link layer broken"}));
    T->Broken = false;
    T->APLFrameIn(Req(1));
    Passes(1);
    EXPECT_EQ(Owner.Calls.back(), "send 1");
    T->Broken = true; // a new run of failures is reported again
    Passes(2);
    EXPECT_EQ(Owner.Calls.back(), "error device thread pass failed: link layer broken");
    EXPECT_EQ(Owner.Calls.size(), 3u);
}

TEST_F(PollingSteps, ARequestWhoseSendFailedEndsByItsTimeout) {
    Owner.Settings = {100, 0};
    T->Configure();
    bool Fail = true;
    Owner.OnSend = [&](TToyRequest&) {
        if (std::exchange(Fail, false)) {
            throw std::runtime_error("encoder out of memory");
        }
    };
    T->APLFrameIn(Req(1));
    T->APLFrameIn(Req(2));
    Passes(12);
    EXPECT_EQ(Owner.Calls,
              (Texts{"send 1", "error device thread pass failed: encoder out of memory", "notok 1",
                     "send 2"}));
}

// ---------------------------------------------------------------------------------------------
// The owner-free base under a layered toy protocol: the thread sends each request as several
// frames, one a pass, through a parent of its own; it answers a link service (a ping) at once;
// an answer comes in parts, each reported to the parent, whose answer says whether it was shown;
// a shown part that asks for it is confirmed, ahead of any queued request; unsolicited parts
// (id 0) answer no request.

struct TLayeredRequest {
    int m_iId = 0;
    int m_iFrames = 1;
};
struct TLayeredFrame {
    int m_iId = 0;           // the request it answers; 0: unsolicited
    bool m_bLast = true;     // the last part of the answer
    bool m_bConfirm = false; // asks for a confirm
    bool m_bPing = false;    // a link service
};

class TLayeredParent {
public:
    Texts Calls;
    bool Shown = true;
    bool FailNextFrame = false;

    void SendFrame(const std::string& AFrame) {
        if (std::exchange(FailNextFrame, false)) {
            throw std::runtime_error("line gone");
        }
        Calls.push_back(AFrame);
    }
    bool Part(const TLayeredFrame& F) {
        Calls.push_back(F.m_iId == 0
                            ? "unsolicited"
                            : "part " + std::to_string(F.m_iId) + (F.m_bLast ? " last" : ""));
        return Shown;
    }
    void NotOK(const TLayeredRequest& Q) { Calls.push_back("notok " + std::to_string(Q.m_iId)); }
    void Dropped(const TLayeredRequest& Q) {
        Calls.push_back("dropped " + std::to_string(Q.m_iId));
    }
    void ThreadError(const std::string& AWhat) { Calls.push_back("error " + AWhat); }
};

class TLayeredThread : public TPollingThreadBase<TLayeredRequest, TLayeredFrame> {
public:
    explicit TLayeredThread(TLayeredParent& AParent) : TPollingThreadBase({}), Parent(AParent) {}
    ~TLayeredThread() override { Stop(); }

protected:
    void ProcessPass() override {
        TLayeredFrame F;
        while (TakeOldestReply(F)) {
            Receive(F);
        }
        if (m_iFramesLeft > 0) {
            SendNextFrame();
            return;
        }
        if (Outstanding() && TimedOut()) {
            EndNotOK();
        }
        if (!m_Confirms.empty()) {
            Send("confirm " + std::to_string(m_Confirms.front()));
            m_Confirms.pop_front();
            return;
        }
        TLayeredRequest Next;
        if (!Outstanding() && TakeNextRequest(Next)) {
            StartOutstanding(Next);
            SendNextFrame();
        }
    }
    void SendRequest(TLayeredRequest& ARequest) override {
        m_Sending = ARequest;
        m_iFramesLeft = ARequest.m_iFrames;
    }
    void ReportNotOK(const TLayeredRequest& Q) override {
        TThread::Synchronize([&] { Parent.NotOK(Q); });
    }
    void ReportDropped(const TLayeredRequest& Q) override {
        TThread::Synchronize([&] { Parent.Dropped(Q); });
    }
    void ReportThreadError(const std::string& AText) override {
        TThread::Synchronize([&] { Parent.ThreadError(AText); });
    }

private:
    void Send(const std::string& AFrame) {
        TThread::Synchronize([&] { Parent.SendFrame(AFrame); });
    }
    void SendNextFrame() {
        const int K = m_Sending.m_iFrames - m_iFramesLeft-- + 1;
        Send("frame " + std::to_string(m_Sending.m_iId) + "." + std::to_string(K));
    }
    void Receive(const TLayeredFrame& F) {
        if (F.m_bPing) {
            Send("pong");
            return;
        }
        const bool Ours = Outstanding() && F.m_iId == OutstandingRequest().m_iId;
        if (F.m_iId != 0 && !Ours) {
            return; // late or stray
        }
        bool Shown = false;
        TThread::Synchronize([&] { Shown = Parent.Part(F); });
        if (Ours && F.m_bLast) {
            EndAnswered();
        } else if (Ours) {
            RestartTimeout();
        }
        if (Shown && F.m_bConfirm) {
            m_Confirms.push_back(F.m_iId);
        }
    }

    TLayeredParent& Parent;
    TLayeredRequest m_Sending;
    int m_iFramesLeft = 0;
    std::deque<int> m_Confirms;
};

class LayeredSteps : public ::testing::Test {
protected:
    LayeredSteps() : m_Scope(m_Clock) {
        InitMainThread();
        T.SetLinkSettings({100, 0});
        T.Configure();
    }
    void Passes(int N) {
        for (int i = 0; i < N; ++i) {
            T.GuardedStep();
            m_Clock.Advance(TLayeredThread::LoopSleepMs);
        }
    }

    TFakeClock m_Clock{0xFFFFFF00u};
    TScopedTickClock m_Scope;
    TLayeredParent Parent;
    TLayeredThread T{Parent};
};

TEST_F(LayeredSteps, ARequestGoesOutFrameByFrameWithLinkAnswersBetweenAndOneOutstanding) {
    T.APLFrameIn({1, 3});
    T.APLFrameIn({2, 1});
    Passes(1);
    T.DLLFrameIn({0, true, false, true}); // a ping while the request is going out
    Passes(3);
    EXPECT_EQ(Parent.Calls, (Texts{"frame 1.1", "pong", "frame 1.2", "frame 1.3"}));
    EXPECT_TRUE(T.Outstanding());
    EXPECT_EQ(T.QueuedCount(), 1u);
}

// The request's timeout counts from when it was taken, not from its last frame, and a part of
// the answer starts it again.
TEST_F(LayeredSteps, TheTimeoutCountsFromTheTakeAndEachPartOfTheAnswerRestartsIt) {
    T.APLFrameIn({1, 3});
    T.APLFrameIn({2, 1});
    Passes(11); // taken at t, frames until t + 20, the last pass at t + 100
    EXPECT_EQ(Parent.Calls, (Texts{"frame 1.1", "frame 1.2", "frame 1.3"}));
    Passes(1); // t + 110: past the timeout from the take (from the last frame: t + 130)
    EXPECT_EQ(Parent.Calls, (Texts{"frame 1.1", "frame 1.2", "frame 1.3", "notok 1", "frame 2.1"}));
    Passes(9); // request 2 was taken at t + 110; the clock is at t + 210
    T.DLLFrameIn({2, false});
    Passes(11); // the part at t + 210 starts the timeout again; the last pass at t + 310
    EXPECT_EQ(Parent.Calls.back(), "part 2");
    Passes(1);
    EXPECT_EQ(Parent.Calls.back(), "notok 2");
}

TEST_F(LayeredSteps, EachPartIsReportedOnlyShownOnesAreConfirmedAndConfirmsGoFirst) {
    T.APLFrameIn({1, 1});
    Passes(1);
    T.APLFrameIn({2, 1});
    T.APLFrameIn({3, 1});
    T.DLLFrameIn({1, false, true});
    T.DLLFrameIn({0, true, true}); // unsolicited, between the parts of an answer
    Passes(2);
    EXPECT_EQ(Parent.Calls,
              (Texts{"frame 1.1", "part 1", "unsolicited", "confirm 1", "confirm 0"}));
    Parent.Shown = false;
    T.DLLFrameIn({1, true, true}); // the last part: not shown, so not confirmed
    T.DLLFrameIn({1, true, true}); // a late repeat of it answers nothing
    Passes(1);
    Parent.Shown = true;
    T.DLLFrameIn({2, true, true});
    T.DLLFrameIn({0, true, true});
    Passes(3);
    EXPECT_EQ(Parent.Calls, (Texts{"frame 1.1", "part 1", "unsolicited", "confirm 1", "confirm 0",
                                   "part 1 last", "frame 2.1", "part 2 last", "unsolicited",
                                   "confirm 2", "confirm 0", "frame 3.1"}));
}

TEST_F(LayeredSteps, SettingsHandedOverAreCopiedAtConfigureAndAtEachResetOnly) {
    EXPECT_EQ(T.Settings().m_iTimeout, 100);
    T.SetLinkSettings({40, 0});
    Passes(1);
    EXPECT_EQ(T.Settings().m_iTimeout, 100);
    T.Reset(0);
    Passes(1);
    EXPECT_EQ(T.Settings().m_iTimeout, 40);
}

TEST_F(LayeredSteps, AFailingSendIsReportedToTheOwnParentOnceAndTheRequestEndsByItsTimeout) {
    Parent.FailNextFrame = true;
    T.APLFrameIn({1, 1});
    T.APLFrameIn({2, 1});
    Passes(12);
    EXPECT_EQ(Parent.Calls,
              (Texts{"error device thread pass failed: line gone", "notok 1", "frame 2.1"}));
}

// The real thread: queued before Start, answered, then freed with a request outstanding.
TEST(PollingRunning, RequestsQueuedBeforeStartGoOutAndFreeingNeverDeadlocks) {
    InitMainThread();
    TRecordingOwner Owner;
    Owner.Settings = {10000, 0};
    auto T = std::make_unique<TToyThread>(Owner);
    Owner.OnSend = [&](TToyRequest& R) { T->DLLFrameIn(Rep(R.m_iId)); };
    T->APLFrameIn(Req(1));
    T->APLFrameIn(Req(2));
    T->Start();
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Owner.Calls.size() < 4 && std::chrono::steady_clock::now() < Deadline) {
        CheckSynchronize(10);
    }
    EXPECT_EQ(Owner.Calls, (Texts{"send 1", "ok 1 <- 1", "send 2", "ok 2 <- 2"}));
    Owner.OnSend = nullptr;
    T->APLFrameIn(Req(3));
    while (Owner.Calls.size() < 5 && std::chrono::steady_clock::now() < Deadline) {
        CheckSynchronize(10);
    }
    T.reset(); // request 3 outstanding: WaitFor serves any call still pending
    EXPECT_EQ(Owner.Calls.back(), "send 3");
}

} // namespace
