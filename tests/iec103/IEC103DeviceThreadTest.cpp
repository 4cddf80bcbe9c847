// The IEC 60870-5-103 device thread: link reset, FCB over user data and class requests, ACD-driven
// class polls, DFC, repeats and give-up, the application timeout, the reset, and answers that
// cannot be placed. The loop is driven pass by pass on a fake clock; one test runs the thread.
#include "protocols/iec103/IEC103DeviceThread.h"

#include "core/Clock.h"
#include "core/Thread.h"
#include "tests/iec103/IEC103TestSupport.h"
#include "tests/support/WakeOnlyClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace iec103;

namespace {

// Records what the thread asks of its master as short texts: "reset", "status", "data fcb=1",
// "class1 fcb=0", "class2 fcb=1", "ok typ=8" (an ASDU), "ends typ=8" (the ASDU that ends the
// request under way), "notok typ=7" (the request failed), "linkdown" (only the link failed),
// "poll".
class TRecordingParent : public TIEC103ThreadParent {
public:
    TLinkSettings Settings;
    std::vector<std::string> Calls;
    std::vector<TIEC103LLPDU> Sent;
    std::atomic<int> SentCount{0};
    std::function<void()> OnSend; // runs as each frame is sent, while the thread waits

    TLinkSettings LinkSettings() const override { return Settings; }
    // As the master does: the request's head is packed when it leaves the queue.
    void SendRequest(TIEC103ALPDU& A) override {
        Calls.push_back("request typ=" + std::to_string(A.m_wTYP));
        EncodeIEC103ALRequest(A);
    }
    void RequestDropped(const TIEC103ALPDU& A) override {
        Calls.push_back("dropped typ=" + std::to_string(A.m_wTYP));
    }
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
        if (OnSend) {
            OnSend();
        }
    }
    void UpdateOK(const TIEC103ALPDU& Q, const TIEC103LLPDU& F) override {
        TIEC103ALPDU A;
        EXPECT_TRUE(DecodeIEC103ALResponse(F.m_aData.data(), F.m_wLength, A));
        Calls.push_back((Q.m_bReady ? "ends typ=" : "ok typ=") + std::to_string(A.m_wTYP));
    }
    void UpdateNotOK(const TIEC103ALPDU& Q) override {
        Calls.push_back(Q.m_bReady ? "notok typ=" + std::to_string(Q.m_wTYP) : "linkdown");
    }
    void PollUpdate() override { Calls.push_back("poll"); }

    // The calls since the last look, without the "poll" and "request" lines unless asked.
    std::vector<std::string> Take(bool AWithPolls = false) {
        std::vector<std::string> Out;
        for (const std::string& C : Calls) {
            if (AWithPolls || (C != "poll" && C.rfind("request", 0) != 0)) {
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

// A thread of its own for each case of a table, at link address 1, stepped on the given clock.
struct TFreshThread {
    explicit TFreshThread(TFakeClock& AClock) : Clock(AClock) {
        Q.Settings.m_wAddress = 1;
        Th.Configure();
    }
    void Pass() {
        Th.Step();
        Clock.Advance(TIEC103DeviceThread::LoopSleepMs);
    }
    TFakeClock& Clock;
    TRecordingParent Q;
    TIEC103DeviceThread Th{Q};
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
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class1 fcb=0"})) << "at once while ACD is set";
    Answered(UserData(Termination));
    T.PollForData();
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"ends typ=8", "class2 fcb=1"}));
    Answered(Answer(sfNoData));
    T.APLFrameIn(GI(1));
    Passes(2);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=0"}));
}

// Class 1 goes at once, without a poll tick, while the last answer set ACD (IEC 60870-5-2 clause
// 6.1); without ACD the tick asks class 2.
TEST_F(IEC103DeviceThreadTest, ClassRequestFollowsTheAcdOfTheLastAnswer) {
    struct TCase {
        const char* Name;
        TIEC103LLPDU Last;
        const char* AtOnce; // the class request sent without a tick, or none
        const char* OnTick;
    };
    const TCase Cases[] = {
        {"ACK with ACD", Answer(sfAck, true), "class1", nullptr},
        {"ACK without ACD", Answer(sfAck, false), nullptr, "class2"},
        {"no data with ACD", Answer(sfNoData, true), "class1", nullptr},
        {"user data with ACD", UserData(Termination, true), "class1", nullptr},
        {"user data without ACD", UserData(Termination, false), nullptr, "class2"},
        {"NACK with ACD", Answer(sfNack, true), "class1", nullptr},
    };
    auto Classes = [&] {
        std::vector<std::string> Out;
        for (const std::string& C : P.Take()) {
            if (C.rfind("class", 0) == 0) {
                Out.push_back(C.substr(0, 6));
            }
        }
        return Out;
    };
    for (const TCase& C : Cases) {
        LinkUp();
        T.PollForData();
        Passes(1);
        P.Take();
        Answered(C.Last);
        Passes(3);
        EXPECT_EQ(Classes(),
                  C.AtOnce ? std::vector<std::string>{C.AtOnce} : std::vector<std::string>{})
            << C.Name;
        if (C.OnTick != nullptr) {
            T.PollForData();
            Passes(1);
            EXPECT_EQ(Classes(), std::vector<std::string>{C.OnTick}) << C.Name;
        }
        T.Reset(0);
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
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"notok typ=7", "reset"}));
    // The request failed with its frame: it is dropped, not sent again once the link is up, and
    // no application timeout reports it a second time.
    Answered(Answer(sfAck));
    m_Clock.Advance(5000);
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
    // A status answer with DFC = 1 ends the exchange: the relay answered. The next status request
    // waits for the poll tick (here the one wanted above), and goes instead of the class request.
    Answered(Answer(sfLinkStatus, false, true));
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"status"}));
    Answered(Answer(sfLinkStatus, false, true));
    m_Clock.Advance(1000);
    Passes(3);
    EXPECT_TRUE(P.Take().empty());
    EXPECT_FALSE(T.LinkOutstanding());
    T.PollForData();
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"status"}));
    // Silence while DFC is set fails the link, which is then reset.
    for (int i = 0; i < 3; ++i) {
        m_Clock.Advance(301);
        Passes(1);
    }
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"status", "status", "linkdown", "reset"}));
    Answered(Answer(sfAck));
    T.PollForData();
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=1"}));
}

TEST_F(IEC103DeviceThreadTest, AnswersThatCannotBePlacedAreDroppedAndFetchedByTheRepeat) {
    LinkUp();
    // A user data answer too short for an ASDU head.
    T.PollForData();
    Passes(1);
    Answered(UserData({0x08, 0x81, 0x0A, 0x01, 0xFF}));
    EXPECT_TRUE(T.LinkOutstanding());
    P.Take();
    m_Clock.Advance(301);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=1"}));
    Answered(UserData(Termination));
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"ok typ=8"}));

    // The application slot still full: the link side alone takes one answer, sends the next
    // frame, and drops the answer to it.
    T.PollForData();
    T.LinkPass();
    T.DLLFrameIn(UserData(Termination));
    T.PollForData();
    T.LinkPass();
    T.DLLFrameIn(UserData(Termination));
    T.LinkPass();
    EXPECT_TRUE(T.LinkOutstanding()) << "dropped while the slot is full";
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=0", "class2 fcb=1"}));
    T.ApplicationPass();
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"ok typ=8"}));
    m_Clock.Advance(301);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=1"}));
}

TEST_F(IEC103DeviceThreadTest, PrimaryFramesAndLateAnswersAnswerNothing) {
    LinkUp();
    T.PollForData();
    Passes(1);
    TIEC103LLPDU Primary = UserData(Termination);
    Primary.m_bPRM = true;
    Answered(Primary);
    EXPECT_TRUE(T.LinkOutstanding());
    Answered(UserData(Termination));
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=1", "ok typ=8"}));

    // An answer that comes while nothing is outstanding (late, after its frame was given up)
    // answers no frame: taken for the next one, a late acknowledgement would confirm user data
    // the relay never received. The next class request waits for its own answer.
    T.DLLFrameIn(Answer(sfNoData, true));
    Passes(2);
    EXPECT_FALSE(T.LinkOutstanding());
    T.PollForData();
    Passes(1);
    EXPECT_TRUE(T.LinkOutstanding()) << "the late answer ended the class request";
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=0"}));
    Answered(Answer(sfNoData, true));
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class1 fcb=1"})) << "its own answer's ACD";
}

TEST_F(IEC103DeviceThreadTest, NotImplementedAndNackEndTheFrame) {
    for (uint8_t F : {sfNack, sfNotImplemented}) {
        LinkUp();
        T.PollForData();
        Passes(1);
        Answered(Answer(F));
        EXPECT_FALSE(T.LinkOutstanding()) << int(F);
        T.Reset(0);
        Passes(1);
    }
    // An unknown function code leaves the frame outstanding.
    LinkUp();
    T.PollForData();
    Passes(1);
    Answered(Answer(5));
    EXPECT_TRUE(T.LinkOutstanding());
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
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"notok typ=7", "data fcb=0"}));
    EXPECT_EQ(P.Sent.back().m_aData[6], 1) << "the second interrogation";
}

TEST_F(IEC103DeviceThreadTest, ApplicationRepeatSendsTheRequestAgain) {
    P.Settings.m_iRetries = 1;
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
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"notok typ=7"}));
}

// Only the ASDU that answers the request under way ends it; every ASDU reaches the master.
TEST_F(IEC103DeviceThreadTest, OnlyItsAnswerEndsTheRequestUnderWay) {
    using iec103test::Asdu;
    const TIEC103ALPDU Command = Asdu("14 81 14 01 80 10 02 07"); // ON, RII 7
    const TIEC103ALPDU Sync = Asdu("06 81 08 01 FF 00 00 00 00 00 01 01 18");
    struct TCase {
        const char* Name;
        TIEC103ALPDU Request;
        const char* Asdu;
        bool Ends;
    };
    const TCase Cases[] = {
        {"GI: its termination", GI(4), "08 81 0A 01 FF 00 04", true},
        {"GI: another scan number", GI(4), "08 81 0A 01 FF 00 03", false},
        {"GI: termination without its element", GI(4), "08 81 0A 01 FF 00", false},
        {"GI: its data", GI(4), "01 81 09 01 A0 10 02 10 27 05 0A 04", false},
        {"GI: identification", GI(4), "05 81 04 01 A0 03", false},
        {"command: positive", Command, "01 81 14 01 80 10 02 10 27 05 0A 07", true},
        {"command: negative", Command, "01 81 15 01 80 10 02 10 27 05 0A 07", true},
        {"command: another RII", Command, "01 81 14 01 80 10 02 10 27 05 0A 06", false},
        {"command: spontaneous, another RII", Command, "01 81 01 01 80 10 02 10 27 05 0A 55",
         false},
        {"command: spontaneous, its RII", Command, "01 81 01 01 80 10 02 10 27 05 0A 07", false},
        {"command: another point", Command, "01 81 14 01 80 11 02 10 27 05 0A 07", false},
        {"command: without its RII", Command, "01 81 14 01 80 10 02 10 27 05 0A", false},
        {"time sync: its confirmation", Sync, "06 81 08 01 FF 00 00 00 00 00 01 01 18", true},
        {"time sync: an event", Sync, "01 81 01 01 A0 10 02 10 27 05 0A 00", false},
    };
    for (const TCase& C : Cases) {
        TFreshThread F(m_Clock);
        TRecordingParent& Q = F.Q;
        TIEC103DeviceThread& Th = F.Th;
        auto Pass = [&] { F.Pass(); };
        Pass();
        Th.DLLFrameIn(Answer(sfAck)); // the link reset
        Pass();
        Th.APLFrameIn(C.Request);
        Th.APLFrameIn(GI(9));
        Pass();
        Th.DLLFrameIn(Answer(sfAck, true)); // class 1 at once
        Pass();
        Q.Take();
        const std::vector<uint8_t> Bytes = iec103test::Hex(C.Asdu);
        Th.DLLFrameIn(UserData(Bytes));
        Pass();
        const std::string Typ = std::to_string(Bytes[0]);
        const std::vector<std::string> Ended{"ends typ=" + Typ, "data fcb=1"};
        const std::vector<std::string> NotEnded{"ok typ=" + Typ};
        EXPECT_EQ(Q.Take(), C.Ends ? Ended : NotEnded) << C.Name;
    }
}

// The data of an interrogation keep it alive; other ASDUs do not.
TEST_F(IEC103DeviceThreadTest, InterrogationDataRestartItsTimeout) {
    LinkUp();
    T.APLFrameIn(GI(0));
    Passes(1);
    Answered(Answer(sfAck));
    P.Take();
    for (int i = 0; i < 3; ++i) {
        m_Clock.Advance(2000);
        T.PollForData();
        Passes(1);
        Answered(UserData({0x01, 0x81, 0x09, 0x01, 0xA0, 0x10, 2, 0x10, 0x27, 5, 10, 0}));
    }
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=0", "ok typ=1", "class2 fcb=1",
                                                  "ok typ=1", "class2 fcb=0", "ok typ=1"}));
    m_Clock.Advance(2000);
    T.PollForData();
    Passes(1);
    Answered(UserData({0x01, 0x81, 0x01, 0x01, 0xA0, 0x10, 2, 0x10, 0x27, 5, 10, 0}));
    m_Clock.Advance(1100);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"class2 fcb=1", "ok typ=1", "notok typ=7"}))
        << "a spontaneous event does not keep the interrogation alive";
}

// A request that waits for the link to be reset fails with the reset's give-up: reported once,
// and never sent when the relay acknowledges a later reset. A class poll given up fails only the
// link: the request behind it goes out once the link is reset.
TEST_F(IEC103DeviceThreadTest, LinkGiveUpFailsOnlyTheRequestItHeldBack) {
    struct TCase {
        const char* Name;
        bool PollFirst; // a class poll is outstanding when the request comes
        std::vector<std::string> GiveUps;
        std::vector<std::string> AfterReset;
    };
    const TCase Cases[] = {
        {"reset given up", false, {"reset", "reset", "reset", "notok typ=7", "reset"}, {}},
        {"poll given up",
         true,
         {"reset", "class2 fcb=1", "class2 fcb=1", "class2 fcb=1", "linkdown", "reset"},
         {"data fcb=1"}},
    };
    for (const TCase& C : Cases) {
        TFreshThread F(m_Clock);
        TRecordingParent& Q = F.Q;
        TIEC103DeviceThread& Th = F.Th;
        auto Pass = [&] { F.Pass(); };
        if (C.PollFirst) {
            Pass();
            Th.DLLFrameIn(Answer(sfAck));
            Pass();
            Th.PollForData();
            Pass();
        }
        Th.APLFrameIn(GI(0));
        Pass();
        for (int i = 0; i < 3; ++i) {
            m_Clock.Advance(301);
            Pass();
        }
        EXPECT_EQ(Q.Take(), C.GiveUps) << C.Name;
        Th.DLLFrameIn(Answer(sfAck));
        Pass();
        m_Clock.Advance(100);
        Pass();
        EXPECT_EQ(Q.Take(), C.AfterReset) << C.Name;
    }
}

TEST_F(IEC103DeviceThreadTest, ResetDropsQueuedAndOutstandingRequestsAndResetsTheLink) {
    LinkUp();
    T.APLFrameIn(GI(0));
    T.APLFrameIn(GI(1));
    Passes(1);
    T.Reset(0);
    Passes(1);
    EXPECT_EQ(T.QueuedCount(), 0u);
    EXPECT_TRUE(T.LinkOutstanding());
    EXPECT_EQ(T.OutstandingFunction(), pfResetRemoteLink) << "the link is reset at once";
    // Both requests are reported dropped (the master frees their actions), and the one that was
    // under way never times out.
    m_Clock.Advance(5000);
    Passes(1);
    EXPECT_EQ(P.Take(), (std::vector<std::string>{"data fcb=1", "dropped typ=7", "dropped typ=7",
                                                  "reset", "reset"}));
    P.Settings.m_wAddress = 9;
    T.Reset(0);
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
        T.Reset(0);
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

// The real thread, started on a clock whose sleeps only a wake-up ends.
class IEC103DeviceThreadWakeTest : public ::testing::Test {
protected:
    IEC103DeviceThreadWakeTest() {
        InitMainThread();
        P.Settings.m_wAddress = 1;
        T = std::make_unique<TIEC103DeviceThread>(P);
        T->Start();
    }

    TWakeOnlyClock Clock;
    TScopedTickClock UseClock{Clock};
    TRecordingParent P;
    std::unique_ptr<TIEC103DeviceThread> T;
};

// The real thread sleeps between passes until there is work for it: an answer handed in, a request
// queued and a poll asked for each end the sleep, also an answer that came while the thread was in
// the middle of a pass (as the frame it answers went out), so that the next frame follows the
// last answer at once. On this clock a sleep that is not ended by a wake-up lasts a minute.
TEST_F(IEC103DeviceThreadWakeTest, WorkHandedInEndsTheSleepBetweenPasses) {
    ASSERT_TRUE(ServeUntil([&] { return P.SentCount.load() == 1; }));
    EXPECT_EQ(P.Take(), std::vector<std::string>{"reset"});

    ASSERT_TRUE(ServeUntil([&] { return Clock.Asleep(); }));
    T->DLLFrameIn(Answer(sfAck));
    ASSERT_TRUE(ServeUntil([&] { return !P.Calls.empty(); }))
        << "the acknowledgement of the reset waited for the sleep to end";
    EXPECT_EQ(P.Take(true), std::vector<std::string>{"poll"});

    P.OnSend = [&] { T->DLLFrameIn(Answer(sfAck)); };
    ASSERT_TRUE(ServeUntil([&] { return Clock.Asleep(); }));
    T->APLFrameIn(GI(1));
    ASSERT_TRUE(ServeUntil([&] { return P.SentCount.load() == 2; }))
        << "the queued request waited for the sleep to end";
    P.OnSend = nullptr;
    ASSERT_TRUE(ServeUntil([&] { return P.Calls.size() == 3; }))
        << "the acknowledgement handed in during the pass waited for the next sleep to end";
    EXPECT_EQ(P.Take(true), (std::vector<std::string>{"request typ=7", "data fcb=1", "poll"}));

    ASSERT_TRUE(ServeUntil([&] { return Clock.Asleep(); }));
    T->PollForData();
    ASSERT_TRUE(ServeUntil([&] { return P.SentCount.load() == 3; }))
        << "the poll waited for the sleep to end";
    EXPECT_EQ(P.Take(), std::vector<std::string>{"class2 fcb=0"});
    T.reset(); // its Stop wakes it as well
}

// Between an answer and the next frame the thread makes no synchronous call of its own for the
// end of the exchange: it goes with the next call (here the request's packing), so the GUI thread
// and the device thread wake once less before the frame can be written; the GUI thread runs the
// same calls in the same order.
TEST_F(IEC103DeviceThreadWakeTest, TheEndOfAnExchangeGoesWithTheNextCall) {
    ASSERT_TRUE(ServeUntil([&] { return P.SentCount.load() == 1 && Clock.Asleep(); }));
    T->APLFrameIn(GI(1)); // waits for the link to be reset
    ASSERT_TRUE(ServeUntil([&] { return Clock.Asleep(); }));
    P.Take();
    int Calls = 0;
    T->DLLFrameIn(Answer(sfAck));
    ASSERT_TRUE(ServeUntil([&] { return P.SentCount.load() == 2; }, 10000, &Calls));
    EXPECT_EQ(P.Take(true), (std::vector<std::string>{"poll", "request typ=7", "data fcb=1"}));
    EXPECT_EQ(Calls, 2); // the end and the packing, then the frame
    T.reset();
}

} // namespace
