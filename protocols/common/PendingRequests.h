// Counts a master's requests of each kind (read, write, poll, ...) that are queued or
// outstanding, so that a kind's pending flag stays set until the last of its requests has ended,
// however many were queued. A kind out of range counts as the last one rather than writing past
// the counters.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

template <size_t N> class TPendingRequests {
public:
    void Add(int AKind) { ++m_aCount[Index(AKind)]; }
    void Release(int AKind) {
        int& C = m_aCount[Index(AKind)];
        C = std::max(0, C - 1);
    }
    bool Any(int AKind) const { return m_aCount[Index(AKind)] > 0; }

private:
    static size_t Index(int AKind) {
        return static_cast<size_t>(std::clamp(AKind, 0, static_cast<int>(N) - 1));
    }
    std::array<int, N> m_aCount{};
};
