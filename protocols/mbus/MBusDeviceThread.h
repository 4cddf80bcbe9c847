// The M-Bus device thread: owns the timing of the link for one master. It takes the frames the
// master queues and sends them one at a time, waits for the answer with a timeout that every
// received byte restarts, repeats an unanswered frame twice with the same bytes (so the same
// frame count bit), gives up after the third timeout, and pauses after every answer and every
// give-up before the next frame goes out. Everything it does to the master runs on the GUI
// thread through synchronous calls. C++ standard library only, so that it can be stepped with a
// fake clock and run under ThreadSanitizer without Qt.
#pragma once

#include "core/Common.h"
#include "core/Thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

// What the device thread needs of its master; every call comes on the GUI thread.
class TMBusDeviceOwner {
public:
    // Hand the frame to the link (each send and each repeat).
    virtual void SendQuery(const TProtoFrame& AFrame) = 0;
    // A received frame. AAnswer: it answers the frame outstanding, which it ends; otherwise it
    // came with nothing outstanding or answers nothing, and the outstanding frame waits on.
    virtual void UpdateOK(const TProtoFrame& AFrame, bool AAnswer) = 0;
    // The frame got no answer after its two repeats.
    virtual void UpdateNotOK(const TProtoFrame& AFrame) = 0;

protected:
    ~TMBusDeviceOwner() = default;
};

class TMBusDeviceThread : public TThread {
public:
    static constexpr int Repeats = 2;
    static constexpr uint32_t LoopSleepMs = 10;
    // Frames the master may queue beyond the one outstanding, and received frames waiting for
    // the thread's next pass; the oldest received frame goes when more arrive.
    static constexpr size_t MaxQueuedFrames = 64;
    static constexpr size_t MaxWaitingFrames = 16;

    // ATimeout: the response timeout in ms (330 bit times at the line's rate); ABaudRate: the
    // line's rate, for the time a frame takes on the line. The queue and its lock exist from
    // here on, so the master may queue frames before the thread runs. Created suspended.
    TMBusDeviceThread(TMBusDeviceOwner& AParent, uint32_t ATimeout, int ABaudRate);
    ~TMBusDeviceThread() override;

    // GUI thread. Queues a copy; false when the queue is full.
    bool TxFrameIn(const TProtoFrame& AFrame);
    // GUI thread. A received frame for the next pass.
    void RxFrameIn(const TProtoFrame& AFrame);
    // GUI thread. Bytes arrived: the outstanding frame's timeout starts again from now.
    void Rx();
    // GUI thread. A frame of ABytes has just been written to the line: the outstanding frame's
    // timeout runs from now plus the time those bytes take on the line at the line's rate, so
    // that the time a frame waits in the window's paced send queue, or spends on a slow line,
    // is not taken from the slave's answer time. A restart never shortens the timeout.
    void Written(int ABytes);

    // One pass of the loop without its 10 ms sleep: answers, timeout, next frame. Execute calls
    // it; a test calls it directly with a fake clock.
    void Step();

    // For tests.
    size_t QueuedCount() const;
    bool Outstanding() const { return m_bTxReady; }
    int RepeatCount() const { return m_iRepeat; }
    uint32_t Timeout() const { return m_dwTimeout; }
    // Ticks left until the outstanding frame times out (negative once it has).
    int32_t TimeLeft() const;

protected:
    void Execute() override;

private:
    void Restart(uint32_t AExtra);
    void Pause();

    mutable std::mutex m_Lock;           // guards the two lists
    std::deque<TProtoFrame> m_QueryList; // oldest first
    std::deque<TProtoFrame> m_RxList;    // oldest first
    // Tick count at which the outstanding frame times out; written by both threads.
    std::atomic<uint32_t> m_dwDeadline{0};

    // The device thread's own (the synchronous calls read m_TxFrame while it waits).
    TProtoFrame m_TxFrame;
    std::atomic<bool> m_bTxReady{false};
    int m_iRepeat = 0;

    const uint32_t m_dwTimeout;
    const int m_iBaudRate;
    TMBusDeviceOwner& Parent;
};
