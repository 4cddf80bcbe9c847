// The device thread a master owns, and the master's teardown, written once.
//
// A master declares it as its last member, after its frame assembler and after everything the
// thread may reach through its synchronous calls, so that it is torn down first, while all of
// that is still there. Its destructor:
//  1. flushes the assembler, so that what the device sent last reaches the traffic log (and, when
//     it is a sound frame, the thread, which is still there to take it);
//  2. ends the thread and waits for it: the thread may be blocked in a synchronous call into the
//     master, which WaitFor serves; such a call may queue a frame, so the thread stays reachable
//     through this owner until it has ended;
//  3. releases the thread. Queued requests go without an outcome.
// A master that ends its pending requests with a text calls Stop() first in its own destructor.
// Otherwise it reads like the std::unique_ptr it replaces.
#pragma once

#include "protocols/common/FrameAssembler.h"

#include <memory>
#include <utility>

template <class TDeviceThread> class TMasterThread {
public:
    TMasterThread(TFrameAssembler& AAssembler, std::unique_ptr<TDeviceThread> AThread)
        : m_Assembler(AAssembler), m_Thread(std::move(AThread)) {
        // A reply under way holds the answer time of the thread's outstanding request (the
        // assembler judges which bytes may, from what the master tells it: WatchReplies).
        if constexpr (requires(TDeviceThread & T) { T.HoldTimeout(uint32_t{0}); }) {
            TDeviceThread* T = m_Thread.get();
            m_Assembler.HoldAnswersWith([T](uint32_t AUntil) { T->HoldTimeout(AUntil); });
        }
    }
    TMasterThread(const TMasterThread&) = delete;
    TMasterThread& operator=(const TMasterThread&) = delete;
    ~TMasterThread() { Stop(); }

    // The teardown, at once: a master that ends its pending requests with a text when it goes
    // calls it first in its destructor, so that no outcome of the thread can follow the text.
    // Runs once; the destructor does nothing more after it.
    void Stop() {
        if (m_Thread) {
            m_Assembler.Flush();
            m_Assembler.HoldAnswersWith({});
            m_Thread->Terminate();
            m_Thread->WaitFor();
            m_Thread.reset();
        }
    }

    TDeviceThread* get() const { return m_Thread.get(); }
    TDeviceThread* operator->() const { return m_Thread.get(); }
    TDeviceThread& operator*() const { return *m_Thread; }
    explicit operator bool() const { return m_Thread != nullptr; }

private:
    TFrameAssembler& m_Assembler;
    std::unique_ptr<TDeviceThread> m_Thread;
};
