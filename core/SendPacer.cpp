#include "core/SendPacer.h"

uint32_t TSendPacer::DueInMs(uint32_t ANow) const {
    if (!m_bSent) {
        return 0;
    }
    // Unsigned difference: the tick wraps at 2^32 ms. After an idle spell of a multiple of that
    // (49 days) the next frame may wait up to one interval: harmless.
    const uint32_t Since = ANow - m_uLastSent;
    return Since >= m_uInterval ? 0 : m_uInterval - Since;
}

void TSendPacer::Sent(uint32_t ANow) {
    m_uLastSent = ANow;
    m_bSent = true;
}
