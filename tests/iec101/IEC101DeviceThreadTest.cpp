// The IEC 60870-5-101 device thread, driven pass by pass on a fake clock: reset of the remote
// link, FCB toggling and repeats, give-up, DFC and link status, E5, one request outstanding with
// its timeout, class 1 and class 2 polling. One test runs the real thread.
#include "protocols/iec101/IEC101DeviceThread.h"

#include "core/Clock.h"
#include "core/Thread.h"
#include "tests/support/WakeOnlyClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace iec101;

namespace {

using TBytes = std::vector<uint8_t>;

std::string Frame(const TIEC101LLPDU& P);

class TRecordingParent : public TIEC101DeviceOwner {
public:
    TIEC101LinkSettings LinkSettings() const override { return Settings; }
    void SendDLresponse(const TIEC101LLPDU& PDU) override {
        if (PortBroken) {
            throw std::runtime_error("port closed");
        }
        Sent.push_back(PDU);
        Order.push_back("frame " + Frame(PDU));
        if (OnSend) {
            OnSend();
        }
    }
    TIEC101Answer ASDUIn(const TIEC101ALPDU& PDU, const TIEC101ALPDU* ARequest) override {
        OK.push_back(PDU);
        Live.push_back(ARequest != nullptr);
        Order.push_back(ARequest != nullptr ? "asdu for the request" : "asdu");
        return Verdict;
    }
    void UpdateNotOK(const TIEC101ALPDU& PDU) override { NotOK.push_back(PDU); }
    void LinkNotOK() override { ++LinkFailures; }
    void PollUpdate() override { ++PollUpdates; }
    void ThreadError(const std::string& AWhat) override { Errors.push_back(AWhat); }

    TIEC101LinkSettings Settings;
    bool PortBroken = false;      // SendDLresponse throws
    std::function<void()> OnSend; // runs as each frame is sent, while the thread waits
    std::vector<std::string> Errors;
    std::vector<TIEC101LLPDU> Sent;
    std::vector<TIEC101ALPDU> OK;
    std::vector<TIEC101ALPDU> NotOK;
    std::vector<bool> Live;         // per ASDU: whether a request under way was handed with it
    std::vector<std::string> Order; // "frame F V B" and "asdu ...", as they came
    TIEC101Answer Verdict = TIEC101Answer::Final;
    int PollUpdates = 0;
    int LinkFailures = 0;
};

// A secondary frame as the master's decoder hands it on.
TIEC101LLPDU Reply(uint8_t AFn, bool ADfc = false, const TBytes& AAsdu = {}) {
    TIEC101LLPDU P;
    P.m_byFunction = AFn;
    P.m_bFCV = ADfc;
    P.m_wAddress = 1;
    std::copy(AAsdu.begin(), AAsdu.end(), P.m_aData.begin());
    P.m_byLength = static_cast<uint8_t>(AAsdu.size());
    return P;
}

TIEC101LLPDU E5() {
    TIEC101LLPDU P;
    P.m_bSingleChar = true;
    return P;
}

// A request with one object (IOA 0, 1-byte common address).
TIEC101ALPDU Request(uint8_t ATYP, uint8_t AElement) {
    return MakeRequest(ATYP, cotActivation, 1, 1, 0, 2, &AElement, 1);
}

// "Fn FCV FCB" of a sent frame, e.g. "3 1 0".
std::string Frame(const TIEC101LLPDU& P) {
    return std::to_string(P.m_byFunction) + " " + std::to_string(P.m_bFCV) + " " +
           std::to_string(P.m_bFCB);
}

class IEC101DeviceThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMainThread(); // synchronous calls made on this thread run at once
        TIEC101LinkSettings S;
        S.m_wLLSlaveAddress = 1;
        S.m_iLLAddressSize = 1;
        S.m_iALAddressSize = 1;
        Parent.Settings = S;
        Thread.Configure();
    }

    void Step() { Thread.Step(); }
    // The frames sent since the last call.
    std::vector<std::string> NewFrames() {
        std::vector<std::string> Out;
        for (; Seen < Parent.Sent.size(); ++Seen) {
            Out.push_back(Frame(Parent.Sent[Seen]));
        }
        return Out;
    }
    void Answer(const TIEC101LLPDU& P) {
        Thread.DLLFrameIn(P);
        Step();
    }
    // Reset acknowledged: the link is up.
    void LinkUp() {
        Step();
        ASSERT_EQ(NewFrames(), std::vector<std::string>{"0 0 0"});
        Answer(Reply(lfAck));
        ASSERT_TRUE(Thread.LLState().m_bFCVOut);
    }
    // Past a timeout (strictly greater).
    void After(uint32_t Ms) {
        Clock.Advance(Ms + 1);
        Step();
    }

    TFakeClock Clock{5000};
    TScopedTickClock ScopedClock{Clock};
    TRecordingParent Parent;
    TIEC101DeviceThread Thread{Parent};
    size_t Seen = 0;
};

TEST_F(IEC101DeviceThreadTest, ResetFirstThenFrameCountBitAlternates) {
    LinkUp();
    Thread.PollForData();
    Step();
    Answer(Reply(lfNoData));
    Thread.APLFrameIn(Request(C_IC_NA_1, 20));
    Step();
    Answer(Reply(lfAck));
    Thread.PollForData();
    Step();
    EXPECT_EQ(NewFrames(), (std::vector<std::string>{"11 1 1", "3 1 0", "11 1 1"}));
    // The user data carry the packed ASDU.
    const TIEC101LLPDU& UD = Parent.Sent[2];
    EXPECT_EQ(TBytes(UD.m_aData.begin(), UD.m_aData.begin() + UD.m_byLength),
              (TBytes{0x64, 0x01, 0x06, 0x01, 0x00, 0x00, 0x14}));
}

TEST_F(IEC101DeviceThreadTest, RepeatsKeepTheirFcbAndGiveUpAfterTheThirdSend) {
    LinkUp();
    Thread.PollForData();
    Step();
    EXPECT_EQ(NewFrames(), std::vector<std::string>{"11 1 1"});
    Clock.Advance(1000); // not yet: the timeout is strictly exceeded
    Step();
    EXPECT_TRUE(NewFrames().empty());
    After(0);
    After(1000);
    EXPECT_EQ(NewFrames(), (std::vector<std::string>{"11 1 1", "11 1 1"}));
    EXPECT_EQ(Parent.LinkFailures, 0);
    After(1000);
    EXPECT_EQ(Parent.LinkFailures, 1);
    EXPECT_TRUE(Parent.NotOK.empty());
    // The link must be reset again; after that the FCB starts at 1 again.
    EXPECT_EQ(NewFrames(), std::vector<std::string>{"0 0 0"});
    Answer(Reply(lfAck));
    Thread.PollForData();
    Step();
    EXPECT_EQ(NewFrames(), std::vector<std::string>{"11 1 1"});
}

// A station that signals data flow control is busy, not silent: each status reply with DFC set
// ends its exchange, the status is asked again once per poll tick, the link is never given up,
// and the request held meanwhile goes out once DFC clears.
TEST_F(IEC101DeviceThreadTest, ABusyStationIsAskedForItsStatusPerTickUntilDfcClears) {
    Step();
    Answer(Reply(lfAck, true)); // the reset is taken, but the station's buffers are full
    Thread.APLFrameIn(Request(C_IC_NA_1, 20));
    Step();
    EXPECT_EQ(NewFrames(), (std::vector<std::string>{"0 0 0", "9 0 0"}));
    for (int I = 0; I < 10; ++I) {
        const int Polls = Parent.PollUpdates;
        Answer(Reply(lfLinkStatus, true));
        EXPECT_GT(Parent.PollUpdates, Polls) << I; // the link answers
        EXPECT_FALSE(Thread.FrameOutstanding()) << I;
        After(1500); // longer than a link timeout: nothing is outstanding, nothing is due
        EXPECT_TRUE(NewFrames().empty()) << I;
        Thread.PollForData();
        Step();
        EXPECT_EQ(NewFrames(), std::vector<std::string>{"9 0 0"}) << I;
    }
    Answer(Reply(lfLinkStatus, false));
    EXPECT_EQ(NewFrames(), std::vector<std::string>{"3 1 1"});
    EXPECT_EQ(Parent.Sent.back().m_aData[0], C_IC_NA_1);
    EXPECT_EQ(Parent.LinkFailures, 0);
    EXPECT_TRUE(Parent.NotOK.empty());
}

TEST_F(IEC101DeviceThreadTest, SingleCharacterAnswersAsAckOrNoData) {
    // E5 acknowledges the reset.
    Step();
    Answer(E5());
    EXPECT_TRUE(Thread.LLState().m_bFCVOut);
    // E5 answers a class 1 poll: no data, the exchange ends.
    Thread.PollForData();
    Step();
    Answer(E5());
    EXPECT_FALSE(Thread.FrameOutstanding());
    // E5 acknowledges user data.
    Thread.APLFrameIn(Request(C_IC_NA_1, 20));
    Step();
    Answer(E5());
    EXPECT_FALSE(Thread.FrameOutstanding());
    EXPECT_EQ(NewFrames(), (std::vector<std::string>{"0 0 0", "11 1 1", "3 1 0"}));
    EXPECT_TRUE(Parent.NotOK.empty());
}

TEST_F(IEC101DeviceThreadTest, OneRequestAtATimeAndAFailedOneIsNeverSentAgain) {
    LinkUp();
    Thread.APLFrameIn(Request(C_IC_NA_1, 20));
    Thread.APLFrameIn(Request(C_CI_NA_1, 0x45));
    Step();
    EXPECT_EQ(NewFrames(), std::vector<std::string>{"3 1 1"});
    Answer(Reply(lfAck));
    // The link answers every poll, but no ASDU comes: the first request fails after 5000 ms.
    for (int I = 0; I < 5; ++I) {
        Clock.Advance(1000);
        Thread.PollForData();
        Step();
        Answer(Reply(lfNoData));
    }
    EXPECT_TRUE(Parent.NotOK.empty());
    After(0);
    ASSERT_EQ(Parent.NotOK.size(), 1u);
    EXPECT_EQ(Parent.NotOK[0].m_aData[0], C_IC_NA_1);
    // Only the next request goes out; the failed one never again.
    for (int I = 0; I < 3; ++I) {
        Clock.Advance(10);
        Step();
        Answer(Reply(lfAck));
    }
    std::vector<std::string> Frames = NewFrames();
    EXPECT_EQ(Frames, (std::vector<std::string>{"11 1 0", "11 1 1", "11 1 0", "11 1 1", "11 1 0",
                                                "3 1 1"}));
    EXPECT_EQ(Parent.Sent.back().m_aData[0], C_CI_NA_1);
}

// A reply's ASDU reaches the master only after the next frame has gone out, so that the master's
// handling of it (showing the points) never holds up the line; whether it can answer the request
// under way is decided as it comes: an ASDU that came before a request's activation went out does
// not answer that request, even when it reaches the master after the activation.
TEST_F(IEC101DeviceThreadTest, TheNextFrameGoesOutBeforeTheMasterGetsTheAsdu) {
    const TBytes Event{0x01, 0x01, 0x03, 0x01, 0x05, 0x00, 0x01}; // a single point, spontaneous
    LinkUp();
    Thread.PollForData();
    Step(); // class 2 outstanding
    Thread.APLFrameIn(Request(C_IC_NA_1, 20));
    Step(); // the request waits for the link
    Parent.Order.clear();
    Answer(Reply(lfUserData, false, Event));
    EXPECT_EQ(Parent.Order, (std::vector<std::string>{"frame 3 1 0", "asdu"}));
    Parent.Order.clear();
    Answer(Reply(lfAck)); // class 2 again at once: the station may hold more
    // Data that came after the activation went out may answer it; the class 2 request that
    // follows them goes first again.
    Answer(Reply(lfUserData, false, Event));
    EXPECT_EQ(Parent.Order,
              (std::vector<std::string>{"frame 11 1 1", "frame 11 1 0", "asdu for the request"}));
}

// The master says what each ASDU did to the request under way: only its end frees the way for
// the next request, its progress restarts the timeout, and anything else leaves both alone.
TEST_F(IEC101DeviceThreadTest, OnlyTheAnswerTheMasterFindsEndsTheRequest) {
    const TBytes Asdu{0x64, 0x01, 0x07, 0x01, 0x00, 0x00, 0x14};
    LinkUp();
    // Delivered before any request went out: none is handed with it.
    Thread.PollForData();
    Step();
    Answer(Reply(lfUserData, false, Asdu));
    Answer(Reply(lfNoData)); // the class 2 request that followed the data at once
    Thread.APLFrameIn(Request(C_IC_NA_1, 20));
    Thread.APLFrameIn(Request(C_CI_NA_1, 0x45));
    Step();
    Answer(Reply(lfAck, false));
    EXPECT_EQ(NewFrames(), (std::vector<std::string>{"11 1 1", "11 1 0", "3 1 1"}));

    struct TStep {
        TIEC101Answer Verdict;
        uint32_t Ms; // the time before it
    } Steps[] = {
        {TIEC101Answer::None, 3000},     // an event: the timeout runs on
        {TIEC101Answer::Progress, 1500}, // the confirmation: it counts afresh from here
        {TIEC101Answer::None, 4500},     // 9000 ms after the request went out
    };
    for (const TStep& S : Steps) {
        Parent.Verdict = S.Verdict;
        Clock.Advance(S.Ms);
        Thread.PollForData();
        Step();
        Answer(Reply(lfUserData, false, Asdu));
        Answer(Reply(lfNoData));
    }
    EXPECT_TRUE(Parent.NotOK.empty());
    EXPECT_EQ(Parent.Live, (std::vector<bool>{false, true, true, true}));
    Clock.Advance(600);
    Step();
    ASSERT_EQ(Parent.NotOK.size(), 1u);
    EXPECT_EQ(Parent.NotOK[0].m_byTYP, C_IC_NA_1);
    // The next request went out in the same pass; the master's final answer ends it at once.
    EXPECT_EQ(Parent.Sent.back().m_byFunction, lfUserDataConfirm);
    EXPECT_EQ(Parent.Sent.back().m_aData[0], C_CI_NA_1);
    Answer(Reply(lfAck));
    Parent.Verdict = TIEC101Answer::Final;
    Thread.PollForData();
    Step();
    Answer(Reply(lfUserData, false, Asdu));
    Clock.Advance(10000);
    Answer(Reply(lfNoData));
    EXPECT_EQ(Parent.NotOK.size(), 1u);
    // An ASDU shorter than its header ends the exchange but reaches nobody.
    const size_t Delivered = Parent.OK.size();
    Thread.PollForData();
    Step();
    Answer(Reply(lfUserData, false, {0x64, 0x01}));
    EXPECT_EQ(Parent.OK.size(), Delivered);
}

// Class 2 on the poll ticks and at once again while it brings data; class 1 at once while ACD
// is set, but not for ever when the station sets ACD without class 1 data.
TEST_F(IEC101DeviceThreadTest, Class2OnTheTicksClass1WhileTheStationSetsAcd) {
    const TBytes Asdu{0x01, 0x01, 0x14, 0x01, 0x01, 0x00, 0x01};
    auto Acd = [](TIEC101LLPDU P) {
        P.m_bFCB = true; // read as ACD in a secondary frame
        return P;
    };
    LinkUp();
    Step();
    EXPECT_TRUE(NewFrames().empty()); // nothing is due without a tick or ACD
    Thread.PollForData();
    Step();
    Answer(Reply(lfUserData, false, Asdu));
    Answer(Reply(lfUserData, false, Asdu));
    Answer(Acd(Reply(lfNoData))); // no more class 2 data; class 1 waits
    Answer(Acd(Reply(lfUserData, false, Asdu)));
    // The last class 1 data (a confirmation, say): class 2 is asked at once, not at the next
    // tick, since what follows a confirmation may wait there.
    Answer(Reply(lfUserData, false, Asdu));
    EXPECT_EQ(NewFrames(), (std::vector<std::string>{"11 1 1", "11 1 0", "11 1 1", "10 1 0",
                                                     "10 1 1", "11 1 0"}));
    Answer(Reply(lfNoData));
    Step();
    EXPECT_TRUE(NewFrames().empty());
    // A station that keeps ACD set with no class 1 data: class 2 goes between.
    Thread.PollForData();
    Step();
    Answer(Acd(Reply(lfUserData, false, Asdu)));
    Answer(Acd(Reply(lfNoData)));
    Answer(Acd(Reply(lfUserData, false, Asdu)));
    Answer(Acd(Reply(lfNoData)));
    EXPECT_EQ(NewFrames(),
              (std::vector<std::string>{"11 1 1", "10 1 0", "11 1 1", "10 1 0", "11 1 1"}));
    EXPECT_EQ(Parent.OK.size(), 6u);
}

TEST_F(IEC101DeviceThreadTest, ALinkFailureEndsEveryQueuedRequest) {
    // The station is silent: the reset fails and the user is told that every request failed.
    Thread.APLFrameIn(Request(C_IC_NA_1, 20));
    Thread.APLFrameIn(Request(C_CI_NA_1, 0x45));
    Step();
    After(1000);
    After(1000);
    After(1000);
    ASSERT_EQ(Parent.LinkFailures, 1);
    EXPECT_EQ(Thread.QueuedRequests(), 0u);
    // When the station answers again, nothing the user was told failed is sent.
    Answer(Reply(lfAck));
    for (int I = 0; I < 600; ++I) {
        Clock.Advance(10);
        Step();
    }
    EXPECT_EQ(NewFrames(), (std::vector<std::string>{"0 0 0", "0 0 0", "0 0 0", "0 0 0"}));
    EXPECT_EQ(Parent.LinkFailures, 1); // and no second report 5 s later
    EXPECT_TRUE(Parent.NotOK.empty());
}

TEST_F(IEC101DeviceThreadTest, RepliesThatCannotAnswerTheFrameAreNotTakenForItsAnswer) {
    Step();
    // User data in reply to a reset (a late frame of an earlier exchange) are not its ACK.
    Answer(Reply(lfUserData, false, {0x01, 0x01, 0x03, 0x01, 0x05, 0x00, 0x01}));
    EXPECT_TRUE(Thread.FrameOutstanding());
    EXPECT_FALSE(Thread.LLState().m_bFCVOut);
    EXPECT_TRUE(Parent.OK.empty());
    Answer(Reply(lfAck));
    EXPECT_TRUE(Thread.LLState().m_bFCVOut);
    // A status reply that came while nothing was outstanding does not answer the next poll.
    Thread.DLLFrameIn(Reply(lfNoData));
    Thread.PollForData();
    Step();
    EXPECT_TRUE(Thread.FrameOutstanding());
    Answer(Reply(lfNoData));
    EXPECT_FALSE(Thread.FrameOutstanding());
}

TEST_F(IEC101DeviceThreadTest, AFailedPassReachesTheMasterAndTheLinkGoesOn) {
    Parent.PortBroken = true;
    Thread.GuardedStep();
    EXPECT_EQ(Parent.Errors, std::vector<std::string>{"device thread pass failed: port closed"});
    EXPECT_TRUE(NewFrames().empty());
    // The reset of the link stays outstanding and is repeated after its timeout.
    Parent.PortBroken = false;
    Clock.Advance(Parent.Settings.m_iLLTimeout + 1);
    Thread.GuardedStep();
    EXPECT_EQ(NewFrames(), std::vector<std::string>{"0 0 0"});
    Answer(Reply(lfAck));
    EXPECT_TRUE(Thread.LLState().m_bFCVOut);
    EXPECT_EQ(Parent.Errors.size(), 1u);
}

// The real thread: requests and replies handed in before the thread runs do no harm (its queue
// and lock exist from construction), and Stop ends it promptly.
class TRealTimeParent : public TIEC101DeviceOwner {
public:
    TIEC101LinkSettings LinkSettings() const override { return {}; }
    void SendDLresponse(const TIEC101LLPDU&) override { ++Sent; }
    TIEC101Answer ASDUIn(const TIEC101ALPDU&, const TIEC101ALPDU*) override {
        return TIEC101Answer::None;
    }
    void UpdateNotOK(const TIEC101ALPDU&) override {}
    void LinkNotOK() override {}
    void PollUpdate() override {}
    std::atomic<int> Sent{0};
};

TEST(IEC101DeviceThreadRunTest, WhatWasHandedInBeforeItRanIsSentAndStopIsPrompt) {
    InitMainThread();
    TRealTimeParent Parent;
    auto Thread = std::make_unique<TIEC101DeviceThread>(Parent);
    Thread->APLFrameIn(Request(C_IC_NA_1, 20));
    Thread->DLLFrameIn(Reply(lfAck));
    EXPECT_EQ(Thread->QueuedRequests(), 1u);
    Thread->Start();
    for (int I = 0; I < 500 && Parent.Sent == 0; ++I) {
        CheckSynchronize(10);
    }
    EXPECT_GT(Parent.Sent, 0);
    const auto Start = std::chrono::steady_clock::now();
    Thread->Terminate();
    Thread->WaitFor();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
}

// The real thread, started on a clock whose sleeps only a wake-up ends.
class IEC101DeviceThreadWakeTest : public ::testing::Test {
protected:
    IEC101DeviceThreadWakeTest() {
        InitMainThread();
        Thread->Start();
    }

    TWakeOnlyClock Clock;
    TScopedTickClock UseClock{Clock};
    TRecordingParent Parent;
    std::unique_ptr<TIEC101DeviceThread> Thread = std::make_unique<TIEC101DeviceThread>(Parent);
};

// The real thread sleeps between passes until there is work for it: a reply handed in, a request
// queued and a poll asked for each end the sleep, also a reply that came while the thread was in
// the middle of a pass (as the frame it answers went out), so that the next frame follows the
// last reply at once. On this clock a sleep that is not ended by a wake-up lasts a minute.
TEST_F(IEC101DeviceThreadWakeTest, WorkHandedInEndsTheSleepBetweenPasses) {
    ASSERT_TRUE(ServeUntil([&] { return Parent.Sent.size() == 1; }));
    EXPECT_EQ(Frame(Parent.Sent[0]), "0 0 0");

    ASSERT_TRUE(ServeUntil([&] { return Clock.Asleep(); }));
    Thread->DLLFrameIn(Reply(lfAck));
    ASSERT_TRUE(ServeUntil([&] { return Parent.PollUpdates == 1; }))
        << "the acknowledgement of the reset waited for the sleep to end";

    Parent.OnSend = [&] { Thread->DLLFrameIn(Reply(lfAck)); };
    ASSERT_TRUE(ServeUntil([&] { return Clock.Asleep(); }));
    Thread->APLFrameIn(Request(C_IC_NA_1, 20));
    ASSERT_TRUE(ServeUntil([&] { return Parent.Sent.size() == 2; }))
        << "the queued request waited for the sleep to end";
    EXPECT_EQ(Frame(Parent.Sent[1]), "3 1 1");
    Parent.OnSend = nullptr;
    ASSERT_TRUE(ServeUntil([&] { return Parent.PollUpdates == 2; }))
        << "the acknowledgement handed in during the pass waited for the next sleep to end";

    ASSERT_TRUE(ServeUntil([&] { return Clock.Asleep(); }));
    Thread->PollForData();
    ASSERT_TRUE(ServeUntil([&] { return Parent.Sent.size() == 3; }))
        << "the poll waited for the sleep to end";
    EXPECT_EQ(Frame(Parent.Sent[2]), "11 1 0");
    Thread.reset(); // its Stop wakes it as well
}

// Between a reply and the next frame the thread makes one synchronous call: the end of the
// exchange (for the status bar) goes with the frame, so the GUI thread and the device thread each
// wake once, not twice, before the frame can be written.
TEST_F(IEC101DeviceThreadWakeTest, TheEndOfAnExchangeGoesWithTheNextFrameInOneCall) {
    ASSERT_TRUE(ServeUntil([&] { return Parent.Sent.size() == 1 && Clock.Asleep(); }));
    Thread->APLFrameIn(Request(C_IC_NA_1, 20)); // waits for the link to be reset
    ASSERT_TRUE(ServeUntil([&] { return Clock.Asleep(); }));
    int Calls = 0;
    Thread->DLLFrameIn(Reply(lfAck));
    ASSERT_TRUE(ServeUntil([&] { return Parent.Sent.size() == 2; }, 10000, &Calls));
    EXPECT_EQ(Parent.PollUpdates, 1);
    EXPECT_EQ(Frame(Parent.Sent[1]), "3 1 1");
    EXPECT_EQ(Calls, 1);
    Thread.reset();
}

} // namespace
