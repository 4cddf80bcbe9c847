// The M-Bus device thread pass by pass on the fake clock: one frame outstanding, the timeout that
// every received byte restarts, two repeats with the same bytes, the give-up, the pause after an
// answer and a give-up, the timeout that starts when the frame is written, and replies bound to
// the frame they answer. One test runs the real thread.
#include "protocols/mbus/MBusDeviceThread.h"
#include "MBusTestSupport.h"
#include "core/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace MBusTest;

namespace {

struct Owner : TMBusDeviceOwner {
    struct Event {
        std::string Kind; // "send", "ok" (answers nothing), "answer", "notok"
        Bytes Frame;
        uint32_t At;
    };
    explicit Owner(uint32_t ATimeout = 137) : Timeout(ATimeout) {}
    uint32_t Timeout;
    std::vector<Event> Events;
    TMBusLinkSettings LinkSettings() const override {
        return TMBusDeviceThread::SettingsFor(Timeout);
    }
    void SendRequest(TProtoFrame& F) override {
        Events.push_back({"send", ToBytes(F), GetTickCount()});
    }
    void UpdateOK(const TProtoFrame&, const TProtoFrame& F) override {
        Events.push_back({"answer", ToBytes(F), GetTickCount()});
    }
    void UnansweredFrame(const TProtoFrame& F) override {
        Events.push_back({"ok", ToBytes(F), GetTickCount()});
    }
    void UpdateNotOK(const TProtoFrame& F) override {
        Events.push_back({"notok", ToBytes(F), GetTickCount()});
    }
    std::vector<std::string> Kinds() const {
        std::vector<std::string> K;
        for (const Event& E : Events) {
            K.push_back(E.Kind);
        }
        return K;
    }
};

const Bytes ReqUd2 = Hex("10 7B 01 7C 16");
const Bytes SndNke = Hex("10 40 01 41 16");
const Bytes Rsp = Hex("68 03 03 68 08 01 72 7B 16");
const Bytes Ack = Hex("E5");

class MBusThreadSteps : public ::testing::Test {
protected:
    // 2400 baud: T = 330000 div 2400 = 137 ms, timeout T + 50 = 187 ms, pause 13 ms.
    static constexpr uint32_t T = 137;

    MBusThreadSteps() : m_Scope(m_Clock) {
        InitMainThread();
        m_Thread.Configure();
    }

    // Passes of the loop, each followed by its 10 ms sleep, until AMs have gone by.
    void Run(uint32_t AMs) {
        const uint32_t End = m_Clock.GetTickCount() + AMs;
        while (static_cast<int32_t>(End - m_Clock.GetTickCount()) > 0) {
            m_Thread.Step();
            m_Clock.Advance(TMBusDeviceThread::LoopSleepMs);
        }
    }
    // One pass of AThread, then its 10 ms sleep.
    void Pass(TMBusDeviceThread& AThread) {
        AThread.Step();
        m_Clock.Advance(TMBusDeviceThread::LoopSleepMs);
    }

    TFakeClock m_Clock{0xFFFFFF00u}; // close to the wrap of the tick counter
    TScopedTickClock m_Scope;
    Owner m_Owner;
    TMBusDeviceThread m_Thread{m_Owner, 2400};
};

TEST_F(MBusThreadSteps, SilentSlaveGetsTheFrameThreeTimesThenOneGiveUp) {
    m_Thread.TxFrameIn(Frame(ReqUd2));
    Run(2000);
    ASSERT_EQ(m_Owner.Kinds(), (std::vector<std::string>{"send", "send", "send", "notok"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_Owner.Events[static_cast<size_t>(i)].Frame, ReqUd2); // the same FCB
    }
    // Each timeout is T + 50 ms counted from the send (no write was reported); passes are 10 ms
    // apart.
    for (size_t i = 1; i < 4; ++i) {
        const uint32_t Gap = m_Owner.Events[i].At - m_Owner.Events[i - 1].At;
        EXPECT_GT(Gap, T + 50) << i;
        EXPECT_LE(Gap, T + 50 + 10) << i;
    }
    EXPECT_FALSE(m_Thread.Outstanding());
}

TEST_F(MBusThreadSteps, AReplyUnderWayHoldsTheTimeout) {
    m_Thread.TxFrameIn(Frame(ReqUd2));
    m_Thread.Step();
    // A long answer trickles in: a chunk every 150 ms, for a second, never a repeat.
    for (int i = 0; i < 7; ++i) {
        Run(150);
        m_Thread.HoldTimeout(m_Clock.GetTickCount());
    }
    EXPECT_EQ(m_Owner.Kinds(), std::vector<std::string>{"send"});
    m_Thread.RxFrameIn(Frame(Rsp));
    m_Thread.Step();
    EXPECT_EQ(m_Owner.Kinds(), (std::vector<std::string>{"send", "answer"}));
    // Once the bytes stop, the timeout runs out from the last of them.
    m_Thread.TxFrameIn(Frame(ReqUd2));
    m_Thread.Step();
    Run(100);
    m_Thread.HoldTimeout(m_Clock.GetTickCount());
    Run(T + 50 - 10);
    EXPECT_EQ(m_Owner.Kinds().size(), 3u);
    Run(20);
    EXPECT_EQ(m_Owner.Kinds().back(), "send"); // the first repeat
}

// Fault: the timeout ran from when the frame was queued in the window's paced send queue. It now
// starts when the frame is written, plus its time on the line: a 17-byte frame takes some 624 ms
// at 300 baud, more than the 1150 ms timeout leaves once it waited in the queue.
TEST_F(MBusThreadSteps, TimeoutStartsWhenTheFrameIsWrittenPlusItsLineTime) {
    Owner O(1100);
    TMBusDeviceThread Slow(O, 300);
    Slow.Configure();
    const Bytes Select = Hex("68 0B 0B 68 73 FD 52 00 00 00 00 FF FF FF FF BE 16");
    Slow.TxFrameIn(Frame(Select));
    Pass(Slow);
    // The frame waits 800 ms in the send queue before it is written.
    for (int i = 0; i < 80; ++i) {
        Pass(Slow);
    }
    Slow.Written(static_cast<int>(Select.size()));
    // The answer arrives 1700 ms after the write: still in time (624 + 1150 ms).
    for (int i = 0; i < 170; ++i) {
        Pass(Slow);
    }
    EXPECT_EQ(O.Kinds(), std::vector<std::string>{"send"});
    Slow.RxFrameIn(Frame(Ack));
    Pass(Slow);
    EXPECT_EQ(O.Kinds(), (std::vector<std::string>{"send", "answer"}));

    // A byte that comes while the frame is still on the line (noise) does not shorten its time.
    Slow.TxFrameIn(Frame(SndNke));
    for (int i = 0; i < 20; ++i) {
        Pass(Slow); // the pause of 110 ms, then the send
    }
    ASSERT_EQ(O.Kinds().size(), 3u);
    Slow.Written(5); // 5 bytes: 184 ms on the line
    const uint32_t WrittenAt = m_Clock.GetTickCount();
    Pass(Slow);
    Slow.HoldTimeout(m_Clock.GetTickCount());
    while (m_Clock.GetTickCount() - WrittenAt <= 184 + 1150) {
        Pass(Slow);
    }
    EXPECT_EQ(O.Kinds().size(), 3u);
    Pass(Slow);
    EXPECT_EQ(O.Kinds().back(), "send"); // the first repeat
}

TEST_F(MBusThreadSteps, QueuedFramesGoOneAfterTheOtherWithThePauseBetween) {
    m_Thread.TxFrameIn(Frame(SndNke));
    m_Thread.TxFrameIn(Frame(ReqUd2));
    m_Thread.TxFrameIn(Frame(ReqUd2));
    Run(50);
    EXPECT_EQ(m_Owner.Kinds(), std::vector<std::string>{"send"});
    EXPECT_EQ(m_Thread.QueuedCount(), 2u);
    m_Thread.RxFrameIn(Frame(Ack));
    Run(50);
    // The answer, then the pause of T div 10 before the next frame.
    ASSERT_EQ(m_Owner.Kinds(), (std::vector<std::string>{"send", "answer", "send"}));
    const uint32_t Pause = m_Owner.Events[2].At - m_Owner.Events[1].At;
    EXPECT_GE(Pause, T / 10);
    EXPECT_LE(Pause, T / 10 + 10);
    // The give-up pauses too before the third frame.
    Run(1000);
    ASSERT_GE(m_Owner.Events.size(), 7u);
    EXPECT_EQ(m_Owner.Events[5].Kind, "notok");
    EXPECT_EQ(m_Owner.Events[6].Kind, "send");
    EXPECT_GE(m_Owner.Events[6].At - m_Owner.Events[5].At, T / 10);
    EXPECT_LE(m_Owner.Events[6].At - m_Owner.Events[5].At, T / 10 + 10);
}

// A late RSP_UD to an earlier REQ_UD2 must not end the link reset now outstanding; it still
// reaches the master, which logs it and changes no step.
TEST_F(MBusThreadSteps, OnlyAReplyThatAnswersTheFrameEndsIt) {
    m_Thread.TxFrameIn(Frame(SndNke));
    m_Thread.Step();
    m_Thread.RxFrameIn(Frame(Rsp));
    m_Thread.Step();
    EXPECT_TRUE(m_Thread.Outstanding());
    m_Thread.RxFrameIn(Frame(Ack));
    m_Thread.Step();
    EXPECT_FALSE(m_Thread.Outstanding());
    EXPECT_EQ(m_Owner.Kinds(), (std::vector<std::string>{"send", "ok", "answer"}));
    // With nothing outstanding, a frame still reaches the master.
    m_Thread.RxFrameIn(Frame(Ack));
    m_Thread.Step();
    EXPECT_EQ(m_Owner.Kinds().back(), "ok");
}

TEST_F(MBusThreadSteps, FramesQueuedBeforeTheThreadRunsAreKeptAndBounded) {
    for (size_t i = 0; i < TMBusDeviceThread::MaxQueuedFrames; ++i) {
        EXPECT_TRUE(m_Thread.TxFrameIn(Frame(ReqUd2)));
    }
    EXPECT_FALSE(m_Thread.TxFrameIn(Frame(ReqUd2)));
    EXPECT_EQ(m_Thread.QueuedCount(), TMBusDeviceThread::MaxQueuedFrames);
}

// The real thread: frames go out through synchronous calls, and stopping it with a frame
// outstanding sends nothing more.
TEST(MBusThreadRun, SendsAnswersAndStops) {
    InitMainThread();
    Owner O(34);
    {
        TMBusDeviceThread Th(O, 9600);
        Th.TxFrameIn(Frame(SndNke));
        Th.Start();
        const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (O.Events.empty() && std::chrono::steady_clock::now() < Until) {
            CheckSynchronize(10);
        }
        ASSERT_EQ(O.Kinds(), std::vector<std::string>{"send"});
        Th.RxFrameIn(Frame(Ack));
        while (O.Events.size() < 2 && std::chrono::steady_clock::now() < Until) {
            CheckSynchronize(10);
        }
        EXPECT_EQ(O.Kinds(), (std::vector<std::string>{"send", "answer"}));
        Th.TxFrameIn(Frame(ReqUd2));
        Th.TxFrameIn(Frame(ReqUd2));
        Th.Terminate();
        Th.WaitFor();
    }
    // At most the next frame went out before the stop; nothing after the thread ended.
    const size_t N = O.Events.size();
    CheckSynchronize(50);
    EXPECT_EQ(O.Events.size(), N);
}

} // namespace
