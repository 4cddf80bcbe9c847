// Drives a master and its device thread over a line on the fake clock, a millisecond at a time:
// the thread makes a pass every 10 ms as its loop does, every frame the master hands to the window
// is written at once and reported written (so its timeout counts from its end on the line),
// and the line delivers what the test scripts: noise (one byte every so many ms) and replies
// whose bytes arrive one at a time at a given pace. What it reads back is what the window
// recorded.
#pragma once

#include "core/Clock.h"
#include "support/RecordingWindow.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

class TLineDriver {
public:
    // AStep: one pass of the device thread; AFeed: received bytes to the master; AWritten: the
    // window has written a frame of that many bytes.
    TLineDriver(TFakeClock& AClock, TRecordingWindow& AWindow, std::function<void()> AStep,
                std::function<void(const QByteArray&)> AFeed, std::function<void(int)> AWritten)
        : m_Clock(AClock), m_Window(AWindow), m_Step(std::move(AStep)), m_Feed(std::move(AFeed)),
          m_Written(std::move(AWritten)), m_uWritten(AWindow.Sent.size()) {}

    // One byte AByte every APeriodMs from now on (0: a quiet line).
    void Noise(uint32_t APeriodMs, uint8_t AByte = 0xFF) {
        m_uNoisePeriod = APeriodMs;
        m_byNoise = AByte;
        m_uNoiseIn = APeriodMs;
    }
    // ABytes arrive one every AMsPerByte, the first AMsPerByte from now.
    void Trickle(const std::vector<uint8_t>& ABytes, uint32_t AMsPerByte) {
        for (const uint8_t B : ABytes) {
            m_Trickle.push_back(B);
        }
        m_uTricklePeriod = AMsPerByte;
        m_uTrickleIn = AMsPerByte;
    }
    bool Trickling() const { return !m_Trickle.empty(); }

    // Runs AMs milliseconds, or until AStop says so after a millisecond; the milliseconds run.
    uint32_t Run(uint32_t AMs, const std::function<bool()>& AStop = {}) {
        for (uint32_t Ms = 1; Ms <= AMs; ++Ms) {
            m_Clock.Advance(1);
            if (m_uNoisePeriod > 0 && --m_uNoiseIn == 0) {
                m_uNoiseIn = m_uNoisePeriod;
                m_Feed(QByteArray(1, static_cast<char>(m_byNoise)));
            }
            if (!m_Trickle.empty() && --m_uTrickleIn == 0) {
                m_uTrickleIn = m_uTricklePeriod;
                m_Feed(QByteArray(1, static_cast<char>(m_Trickle.front())));
                m_Trickle.pop_front();
            }
            if (++m_uSincePass == 10) {
                m_uSincePass = 0;
                m_Step();
                WriteNew();
            }
            if (AStop && AStop()) {
                return Ms;
            }
        }
        return AMs;
    }
    // Frames written since the driver was made.
    size_t Written() const { return m_uWritten - m_uFirst; }

private:
    void WriteNew() {
        // A test that forgets the frames sent so far starts the count again.
        if (m_uWritten > m_Window.Sent.size()) {
            m_uWritten = m_uFirst = m_Window.Sent.size();
        }
        while (m_uWritten < m_Window.Sent.size()) {
            m_Written(static_cast<int>(m_Window.Sent[m_uWritten].size()));
            ++m_uWritten;
        }
    }

    TFakeClock& m_Clock;
    TRecordingWindow& m_Window;
    std::function<void()> m_Step;
    std::function<void(const QByteArray&)> m_Feed;
    std::function<void(int)> m_Written;
    size_t m_uWritten;
    size_t m_uFirst = m_uWritten;
    uint32_t m_uSincePass = 0;
    uint32_t m_uNoisePeriod = 0;
    uint32_t m_uNoiseIn = 0;
    uint8_t m_byNoise = 0xFF;
    std::deque<uint8_t> m_Trickle;
    uint32_t m_uTricklePeriod = 0;
    uint32_t m_uTrickleIn = 0;
};
