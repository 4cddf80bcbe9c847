// The M-Bus device thread: owns the timing of the link for one master. On the shared polling base
// it takes the frames the master queues and sends them one at a time, waits for the answer with a
// timeout that every received byte restarts and that counts from the frame's end on the line once
// the window has written it, repeats an unanswered frame twice with the same bytes (so the same
// frame count bit), gives up after the third timeout, and holds the next frame back for a pause
// after every answer and every give-up. Every received frame reaches the master, also one that
// answers nothing outstanding. Everything it does to the master runs on the GUI thread through
// synchronous calls. C++ standard library only, so that it can be stepped with a fake clock and
// run under ThreadSanitizer without Qt.
#pragma once

#include "core/Common.h"
#include "protocols/common/PollingDeviceThread.h"

#include <cstddef>
#include <cstdint>

// The settings the thread copies when it starts: the timeout (330 bit times plus a margin), the
// two fixed repeats, and the pause after an outcome.
struct TMBusLinkSettings : TPollSettings {
    uint32_t m_dwPauseMs = 0;
};

// What the device thread needs of its master; every call comes on the GUI thread. The requests
// and replies are whole wire frames: the thread binds a reply to its frame with mbus_answers and
// looks no further into them.
class TMBusDeviceOwner : public TPollingOwner<TProtoFrame, TProtoFrame, TMBusLinkSettings> {
public:
    // A received frame that answers nothing outstanding (it came after a give-up, or answers
    // another frame): the master logs its meaning, and the outstanding frame waits on.
    virtual void UnansweredFrame(const TProtoFrame& AFrame) = 0;

protected:
    ~TMBusDeviceOwner() = default;
};

class TMBusDeviceThread : public TPollingDeviceThread<TProtoFrame, TProtoFrame, TMBusLinkSettings> {
public:
    static constexpr int Repeats = 2;
    // The margin the timeout adds to the 330 bit times (EN 13757-2 gives the slave
    // 330 bit times plus 50 ms to answer).
    static constexpr uint32_t TimeoutMargin = 50;
    // Frames the master may queue beyond the one outstanding, and received frames waiting for
    // the thread's next pass; the oldest received frame goes when more arrive.
    static constexpr size_t MaxQueuedFrames = 64;
    static constexpr size_t MaxWaitingFrames = 16;

    // The settings for a timeout of ATimeout ms (330 bit times at the line's rate): the wait is
    // ATimeout + 50 ms, the pause after an outcome ATimeout div 10.
    static TMBusLinkSettings SettingsFor(uint32_t ATimeout);

    // ABaudRate: the line's rate, for the time a written frame takes on the line. The queue and
    // its lock exist from here on, so the master may queue frames before the thread runs.
    // Created suspended.
    TMBusDeviceThread(TMBusDeviceOwner& AOwner, int ABaudRate);
    ~TMBusDeviceThread() override { Stop(); }

    // GUI thread. Queues a copy; false when the queue is full.
    bool TxFrameIn(const TProtoFrame& AFrame) { return APLFrameIn(AFrame); }
    // GUI thread. A received frame for the next pass.
    void RxFrameIn(const TProtoFrame& AFrame) { DLLFrameIn(AFrame); }
    // GUI thread. A frame of ABytes has just been written to the line: the timeout runs from the
    // end of those bytes on the line at the line's rate. A restart never shortens the timeout.
    void Written(int ABytes);

    int RepeatCount() const { return Repeats - RetriesLeft(); }

protected:
    // EN 13757-2 clause 5.7: a slave's E5 or RSP_UD from the address asked answers the frame
    // outstanding, except that SND_NKE takes E5 alone (mbus_answers). A late answer to a frame
    // given up must not end the link reset that follows the give-up.
    bool Answers(const TProtoFrame& ARequest, const TProtoFrame& AReply) const override;
    void OnUnmatchedReply(const TProtoFrame& AReply) override;
    uint32_t PauseAfterOutcome() const override { return m_Settings.m_dwPauseMs; }

private:
    TMBusDeviceOwner& m_MBusOwner;
    const int m_iBaudRate;
};
