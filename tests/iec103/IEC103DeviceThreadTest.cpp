// The IEC 60870-5-103 device thread: link reset, FCB over user data and class requests, ACD-driven
// class polls, DFC, repeats and give-up, the application timeout, the reset, and answers that
// cannot be placed. The loop is driven pass by pass on a fake clock; one test runs the thread.
#include "protocols/iec103/IEC103DeviceThread.h"

#include "core/Clock.h"
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace iec103;

namespace {

// Records what the thread asks of its master as short texts: "reset", "status", "data fcb=1",
// "class1 fcb=0", "class2 fcb=1", "ok typ=8", "notok", "poll".
class TRecordingParent : public TIEC103ThreadParent {
public:
    TLinkSettings Settings;
    std::vector<std::string> Calls;
    std::vector<TIEC103LLPDU> Sent;
    std::atomic<int> SentCount{0};

    TLinkSettings LinkSettings() override { return Settings; }
    void SendDLresponse(const TIEC103LLPDU& F) override {
        std::string S;
        switch (F.m_bFunction) {
        case pfResetRemoteLink:
            S = "reset";
            break;
        case pfRequestLinkStatus:
            S = "status";
            break;
        case pfUserDataConfirm:
            S = "data";
            break;
        case pfRequestClass1:
            S = "class1";
            break;
        case pfRequestClass2:
            S = "class2";
            break;
        default:
            S = "fn" + std::to_string(F.m_bFunction);
        }
        if (F.m_bFCV) {
            S += F.m_bFCB ? " fcb=1" : " fcb=0";
        } else if (F.m_bFCB) {
            S += " FCB WITHOUT FCV";
        }
        Calls.push_back(S);
        Sent.push_back(F);
        ++SentCount;
    }
    void UpdateOK(const TIEC103ALPDU& A) override {
        Calls.push_back("ok typ=" + std::to_string(A.m_wTYP));
    }
    void UpdateNotOK(const TIEC103ALPDU&) override { Calls.push_back("notok"); }
    void PollUpdate() override { Calls.push_back("poll"); }

    // The calls since the last look, without the "poll" lines unless asked.
    std::vector<std::string> Take(bool AWithPolls = false) {
        std::vector<std::string> Out;
        for (const std::string& C : Calls) {
            if (AWithPolls || C != "poll") {
                Out.push_back(C);
            }
        }
        Calls.clear();
        return Out;
    }
};

TIEC103LLPDU Answer(uint8_t AFunction, bool AACD = false, bool ADFC = false) {
    TIEC103LLPDU F;
    F.m_bFunction = AFunction;
    F.m_wAddress = 1;
    F.m_bACD = AACD;
    F.m_bDFC = ADFC;
    return F;
}

TIEC103LLPDU UserData(const std::vector<uint8_t>& AAsdu, bool AACD = false) {
    TIEC103LLPDU F = Answer(sfUserData, AACD);
    for (size_t i = 0; i < AAsdu.size(); ++i) {
        F.m_aData[i] = AAsdu[i];
    }
    F.m_wLength = static_cast<uint8_t>(AAsdu.size());
    return F;
}

TIEC103ALPDU GI(uint8_t AScan) {
    TIEC103ALPDU A;
    A.m_wTYP = tyGI;
    A.m_wVSQ = 0x81;
    A.m_wCOT = cotGI;
    A.m_wCAA = 1;
    A.m_wFUN = 255;
    A.m_aData[0] = AScan;
    A.m_wLength = 1;
    return A;
}

const std::vector<uint8_t> Termination = {0x08, 0x81, 0x0A, 0x01, 0xFF, 0x00, 0x00};

class IEC103DeviceThreadTest : public ::testing::Test {
protected:
    IEC103DeviceThreadTest() : m_Scope(m_Clock) {
        InitMainThread(); // synchronous calls made on this thread run at once
        P.Settings.m_wAddress = 1;
        T.Configure();
    }
    // Passes of the loop as the running thread makes them: a pass, then 10 ms.
    void Passes(int N) {
        for (int i = 0; i < N; ++i) {
            T.Step();
            m_Clock.Advance(TIEC103DeviceThread::LoopSleepMs);
        }
    }
    // One pass with an answer waiting in the slot.
    void Answered(const TIEC103LLPDU& A) {
        T.DLLFrameIn(A);
        Passes(1);
    }
    // Brings the link up: reset sent and acknowledged.
    void LinkUp() {
        Passes(1);
        Answered(Answer(sfAck));
        P.Take();
    }

    TFakeClock m_Clock{1000};
    TScopedTickClock m_Scope;
    TRecordingParent P;
    TIEC103DeviceThread T{P};
};

std::vector<uint8_t> AsduOf(const TIEC103LLPDU& F) {
    return std::vector<uint8_t>(F.m_aData.begin(), F.m_aData.begin() + F.m_wLength);
}

TEST_F(IEC103DeviceThreadTest, FirstFrameIsALinkResetAndFcbAlternatesOverDataAndPolls) {
    T.APLFrameIn(GI(0));
    Passes(3);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"reset"}))
        << "one reset before anything else, awaiting its answer";
    EXPECT_EQ(P.Sent[0].m_wLength, 0);
    Answered(Answer(sfAck));
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=1"}));
    EXPECT_EQ(AsduOf(P.Sent.back()),
              (std::vector<uint8_t>{0x07, 0x81, 0x09, 0x01, 0xFF, 0x00, 0x00}));
    Answered(Answer(sfAck, true));
    T.PollForData();
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class1 fcb=0"}));
    Answered(UserData(Termination));
    T.PollForData();
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"ok typ=8", "class2 fcb=1"}));
    Answered(Answer(sfNoData));
    T.APLFrameIn(GI(1));
    Passes(2);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=0"}));
}

TEST_F(IEC103DeviceThreadTest, ClassRequestFollowsTheAcdOfTheLastAnswer) {
    struct TCase {
        const char* Name;
        TIEC103LLPDU Last;
        const char* Poll;
    };
    const TCase Cases[] = {
        {"ACK with ACD", Answer(sfAck, true), "class1"},
        {"ACK without ACD", Answer(sfAck, false), "class2"},
        {"no data with ACD", Answer(sfNoData, true), "class1"},
        {"user data with ACD", UserData(Termination, true), "class1"},
        {"user data without ACD", UserData(Termination, false), "class2"},
        {"NACK with ACD", Answer(sfNack, true), "class1"},
    };
    for (const TCase& C : Cases) {
        LinkUp();
        T.PollForData();
        Passes(1);
        Answered(C.Last);
        P.Take();
        T.PollForData();
        Passes(1);
        const std::vector<std::string> Calls = P.Take();
        ASSERT_EQ(Calls.size(), 1u) << C.Name;
        EXPECT_EQ(Calls[0].substr(0, 6), C.Poll) << C.Name;
        T.Reset();
        Passes(1);
    }
}

TEST_F(IEC103DeviceThreadTest, PollUpdateRunsBeforeTheClassRequestAndOnEveryLinkAnswer) {
    LinkUp();
    T.PollForData();
    Passes(1);
    EXPECT_EQ(P.Take(true), (std::vector<std::string>{"poll", "class2 fcb=1"}));
    Answered(Answer(sfNoData));
    EXPECT_EQ(P.Take(true), (std::vector<std::string>{"poll"}));
}

TEST_F(IEC103DeviceThreadTest, UnansweredFrameGoesOutThreeTimesWithItsFcbThenTheLinkIsResetAgain) {
    LinkUp();
    T.APLFrameIn(GI(0));
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=1"}));
    // Not before the timeout has passed.
    m_Clock.Advance(290);
    Passes(1);
    EXPECT_TRUE(P.Take().empty());
    m_Clock.Advance(10);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=1"})) << "a repeat keeps its FCB";
    m_Clock.Advance(301);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=1"}));
    m_Clock.Advance(301);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"notok", "reset"}));
    // The request under way waits for its application timeout: the link is up again, the
    // request is not sent a second time.
    Answered(Answer(sfAck));
    Passes(5);
    EXPECT_TRUE(P.Take().empty());
}

TEST_F(IEC103DeviceThreadTest, GiveUpDropsAWantedPoll) {
    LinkUp();
    T.APLFrameIn(GI(0));
    Passes(1);
    T.PollForData();
    m_Clock.Advance(301);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=1", "data fcb=1"}));
    Answered(Answer(sfAck));
    EXPECT_TRUE(P.Take().empty()) << "the poll wanted during the exchange was dropped";
}

TEST_F(IEC103DeviceThreadTest, DataFlowControlAsksForLinkStatusUntilDfcClears) {
    LinkUp();
    T.APLFrameIn(GI(0));
    Passes(1);
    Answered(Answer(sfAck, false, true));
    T.PollForData();
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=1", "status"}))
        << "the status request goes before the wanted poll";
    // A status answer with DFC = 1 leaves the request outstanding until it times out.
    Answered(Answer(sfLinkStatus, false, true));
    Passes(3);
    EXPECT_TRUE(P.Take().empty());
    EXPECT_TRUE(T.Outstanding());
    m_Clock.Advance(301);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"status"}));
    T.PollForData(); // the timeout dropped the earlier wish
    Answered(Answer(sfLinkStatus));
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=0"}));
}

TEST_F(IEC103DeviceThreadTest, AnswersThatCannotBePlacedAreDroppedAndFetchedByTheRepeat) {
    LinkUp();
    // A user data answer too short for an ASDU head.
    T.PollForData();
    Passes(1);
    Answered(UserData({0x08, 0x81, 0x0A, 0x01, 0xFF}));
    EXPECT_TRUE(T.Outstanding());
    P.Take();
    m_Clock.Advance(301);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=1"}));
    Answered(UserData(Termination));
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"ok typ=8"}));

    // The application slot still full: the link side alone takes one answer, sends the next
    // frame, and drops the answer to it.
    T.PollForData();
    T.ProcessLL();
    T.DLLFrameIn(UserData(Termination));
    T.PollForData();
    T.ProcessLL();
    T.DLLFrameIn(UserData(Termination));
    T.ProcessLL();
    EXPECT_TRUE(T.Outstanding()) << "dropped while the slot is full";
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=0", "class2 fcb=1"}));
    T.ProcessAL();
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"ok typ=8"}));
    m_Clock.Advance(301);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=1"}));
}

TEST_F(IEC103DeviceThreadTest, PrimaryFramesAreDiscardedAndLateAnswersAnswerTheNextFrame) {
    LinkUp();
    T.PollForData();
    Passes(1);
    TIEC103LLPDU Primary = UserData(Termination);
    Primary.m_bPRM = true;
    Answered(Primary);
    EXPECT_TRUE(T.Outstanding());
    Answered(UserData(Termination));
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=1", "ok typ=8"}));

    // A frame that arrives while nothing is outstanding waits in the slot for the next frame.
    T.DLLFrameIn(Answer(sfNoData, true));
    Passes(2);
    EXPECT_FALSE(T.Outstanding());
    T.PollForData();
    Passes(1);
    EXPECT_FALSE(T.Outstanding()) << "the waiting answer ended the class request at once";
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=0"}));
    T.PollForData();
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class1 fcb=1"}));
}

TEST_F(IEC103DeviceThreadTest, NotImplementedAndNackEndTheFrame) {
    for (uint8_t F : {sfNack, sfNotImplemented}) {
        LinkUp();
        T.PollForData();
        Passes(1);
        Answered(Answer(F));
        EXPECT_FALSE(T.Outstanding()) << int(F);
        T.Reset();
        Passes(1);
    }
    // An unknown function code leaves the frame outstanding.
    LinkUp();
    T.PollForData();
    Passes(1);
    Answered(Answer(5));
    EXPECT_TRUE(T.Outstanding());
}

TEST_F(IEC103DeviceThreadTest, ApplicationTimeoutReportsOnceAndDoesNotSendTheRequestAgain) {
    LinkUp();
    T.APLFrameIn(GI(0));
    T.APLFrameIn(GI(1));
    Passes(1);
    Answered(Answer(sfAck)); // the link takes it; no ASDU comes back
    P.Take();
    m_Clock.Advance(2950);
    Passes(1);
    EXPECT_TRUE(P.Take().empty());
    m_Clock.Advance(100);
    Passes(1);
    // The give-up, then the next request goes out in the same pass.
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"notok", "data fcb=0"}));
    EXPECT_EQ(P.Sent.back().m_aData[6], 1) << "the second interrogation";
}

TEST_F(IEC103DeviceThreadTest, ApplicationRepeatSendsTheRequestAgain) {
    P.Settings.m_iALRetries = 1;
    T.Configure();
    LinkUp();
    T.APLFrameIn(GI(7));
    Passes(1);
    Answered(Answer(sfAck));
    m_Clock.Advance(3001);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=1", "data fcb=0"}));
    EXPECT_EQ(P.Sent.back().m_aData[6], 7);
    Answered(Answer(sfAck));
    m_Clock.Advance(3001);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"notok"}));
}

TEST_F(IEC103DeviceThreadTest, AnyAsduEndsTheRequestUnderWay) {
    LinkUp();
    T.APLFrameIn(GI(0));
    T.APLFrameIn(GI(1));
    Passes(1);
    Answered(Answer(sfAck, true));
    T.PollForData();
    Passes(1);
    Answered(UserData({0x05, 0x81, 0x04, 0x01, 0xA0, 0x03}));
    Passes(1);
    EXPECT_EQ(P.Take(),
              (std::vector<std::string>{"data fcb=1", "class1 fcb=0", "ok typ=5", "data fcb=1"}));
}

TEST_F(IEC103DeviceThreadTest,
       ResetDropsQueuedAndOutstandingRequestsWithoutReportAndResetsTheLink) {
    LinkUp();
    T.APLFrameIn(GI(0));
    T.APLFrameIn(GI(1));
    Passes(1);
    T.Reset();
    Passes(1);
    EXPECT_EQ(T.QueuedCount(), 0u);
    EXPECT_FALSE(T.Outstanding());
    m_Clock.Advance(5000);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=1", "reset"}));
    P.Settings.m_wAddress = 9;
    T.Reset();
    Passes(2);
    EXPECT_EQ(P.Sent.back().m_wAddress, 9) << "the settings are copied again";
}

TEST_F(IEC103DeviceThreadTest, QueueExistsFromConstructionAndIsBounded) {
    TRecordingParent Q;
    TIEC103DeviceThread Fresh(Q); // never started
    for (size_t i = 0; i < TIEC103DeviceThread::MaxQueuedRequests; ++i) {
        EXPECT_TRUE(Fresh.APLFrameIn(GI(0)));
    }
    EXPECT_FALSE(Fresh.APLFrameIn(GI(0)));
    Fresh.DLLFrameIn(Answer(sfAck));
    Fresh.PollForData();
    EXPECT_EQ(Fresh.QueuedCount(), TIEC103DeviceThread::MaxQueuedRequests);
}

TEST(IEC103DeviceThreadRun, ResetsTheLinkAndPollsThroughSynchronousCalls) {
    InitMainThread();
    TRecordingParent P;
    P.Settings.m_wAddress = 1;
    {
        TIEC103DeviceThread T(P);
        T.Start();
        T.Reset();
        const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (P.SentCount.load() < 1 && std::chrono::steady_clock::now() < End) {
            CheckSynchronize(10);
        }
        T.DLLFrameIn(Answer(sfAck));
        T.PollForData();
        while (P.SentCount.load() < 2 && std::chrono::steady_clock::now() < End) {
            CheckSynchronize(10);
        }
        T.Terminate();
        T.WaitFor();
    }
    ASSERT_GE(P.Calls.size(), 2u);
    EXPECT_EQ(P.Calls[0], "reset");
    EXPECT_EQ(P.Take()[1], "class2 fcb=1");
}

} // namespace
