// The teardown every master shares: freeing a master whose thread is blocked in a synchronous
// call into it must serve that call with the thread still reachable, and what the device sent
// last must reach the traffic log (and the thread) before the thread ends.
#include "protocols/common/MasterThread.h"

#include "core/Clock.h"
#include "core/Thread.h"
#include "support/RecordingWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// A device thread that, first of all, makes one synchronous call into its owner (the GUI thread
// serves it only from WaitFor here: no event loop runs), then waits to be terminated.
class TCallingThread : public TThread {
public:
    explicit TCallingThread(std::function<void()> ACall) : m_Call(std::move(ACall)) {}
    ~TCallingThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        Synchronize(m_Call);
        while (!Terminated()) {
            SleepMs(1);
        }
    }

private:
    std::function<void()> m_Call;
};

// A master reduced to what the teardown touches: the assembler, whose handler would hand each
// closed frame to the thread, and the thread, whose synchronous call reaches the thread again
// through the master (as a handler that queues the next step of a read does).
class TToyMaster {
public:
    TToyMaster(TMasterServices& AServices, Texts& AEvents)
        : m_Events(AEvents),
          m_Assembler(
              AServices, {16, 0, fkSlaveResponse}, [](uint8_t, int) { return frGoOn; },
              [this](std::span<const uint8_t> F, TFrameEnd) {
                  m_Events.push_back("frame of " + std::to_string(F.size()) + ", thread " +
                                     (m_Thread && !m_Thread->Finished() ? "running" : "ended"));
                  return std::string();
              }),
          m_Thread(m_Assembler, std::make_unique<TCallingThread>([this] {
                       m_Events.push_back(std::string("call served, thread ") +
                                          (m_Thread ? "there" : "gone"));
                   })) {
        m_Thread->Start();
    }
    TFrameAssembler& Assembler() { return m_Assembler; }

private:
    Texts& m_Events;
    TFrameAssembler m_Assembler;
    TMasterThread<TCallingThread> m_Thread;
};

class TLoggingWindow : public TRecordingWindow {
public:
    void LogFrame(const TProtoFrame& F, int, std::string_view) override {
        Logged.push_back(QByteArray(reinterpret_cast<const char*>(F.m_aData), int(F.Size())));
    }
    std::vector<QByteArray> Logged;
};

TEST(MasterThreadTeardown, FlushesWhileTheThreadRunsThenServesItsLastCallWithTheThreadReachable) {
    TLoggingWindow W;
    Texts Events;
    {
        TToyMaster M(W, Events);
        const uint8_t Held[] = {0x68, 0x01, 0x02};
        M.Assembler().ProcessBytes(std::span<const uint8_t>(Held));
        ASSERT_TRUE(Events.empty());
    }
    EXPECT_EQ(Events, (Texts{"frame of 3, thread running", "call served, thread there"}));
    ASSERT_EQ(W.Logged.size(), 1u);
    EXPECT_EQ(W.Logged[0].toHex().toStdString(), "680102");
}

} // namespace
