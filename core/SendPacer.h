// The pace at which the main window writes queued frames to the link, on the tick clock. Qt-free,
// so that the window and the interrogation bench run the same rule.
#pragma once

#include <cstdint>

// Consecutive frames leave at least one interval apart; this is the only flow control between
// the masters and a slow serial line. A frame that finds the last one an interval old or older
// goes at once, so an exchange is not rounded up to the next tick of a periodic timer.
class TSendPacer {
public:
    static constexpr uint32_t DefaultIntervalMs = 50;

    explicit TSendPacer(uint32_t AIntervalMs = DefaultIntervalMs) : m_uInterval(AIntervalMs) {}

    uint32_t IntervalMs() const { return m_uInterval; }
    // Milliseconds from ANow until the next frame may be written; 0 when it may go now.
    uint32_t DueInMs(uint32_t ANow) const;
    // A frame was written at ANow.
    void Sent(uint32_t ANow);

private:
    uint32_t m_uInterval;
    uint32_t m_uLastSent = 0;
    bool m_bSent = false;
};
