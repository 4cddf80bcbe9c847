#include "protocols/spa/SPADeviceThread.h"

#include <algorithm>
#include <cstdint>

using SPAUnit::TSPAQuery;
using SPAUnit::TSPAResponse;

namespace {

// SPA-bus characters: one start bit, seven data bits, even parity, one stop bit.
constexpr uint64_t BitsPerChar = 10;

} // namespace

uint32_t TSPADeviceThread::QuietGapBoundMs(const TSPALinkSettings& ASettings) {
    const uint64_t Baud =
        static_cast<uint64_t>(ASettings.m_iLineBaud > 0 ? ASettings.m_iLineBaud : SlowestLineBaud);
    const uint64_t Bits = static_cast<uint64_t>(SPAUnit::FrameBufferSize) * BitsPerChar * 1000;
    const uint64_t LineMs = (Bits + Baud - 1) / Baud;
    return static_cast<uint32_t>(LineMs) + static_cast<uint32_t>(std::max(0, ASettings.m_iTimeout));
}

void TSPADeviceThread::LineActive() {
    const uint32_t Now = GetTickCount();
    std::lock_guard<std::mutex> Guard(m_BindLock);
    // A byte never moves the quiet time back.
    if (static_cast<int32_t>(Now - m_dwLastActive) > 0) {
        m_dwLastActive = Now;
    }
}

std::string TSPADeviceThread::Offer(const TSPAResponse& AReply) {
    std::lock_guard<std::mutex> Guard(m_BindLock);
    // With nothing outstanding, another relay's reply is still named so, not taken for a late one.
    SPAUnit::TSPAMismatch Why = SPAUnit::smNone;
    if (m_eLine != TLine::Outstanding && m_bSent &&
        !SPAUnit::ReplyAnswers(m_BindRequest, AReply, &Why) && Why == SPAUnit::smOtherSlave) {
        return SPAUnit::MismatchText(Why);
    }
    switch (m_eLine) {
    case TLine::Outstanding: {
        if (m_bBound) {
            return SPAUnit::AnsweredText;
        }
        if (!SPAUnit::ReplyAnswers(m_BindRequest, AReply, &Why)) {
            return SPAUnit::MismatchText(Why);
        }
        // Bound: the thread's timeout decision, under this lock, lets it end the request.
        m_bBound = true;
        DLLFrameIn(AReply);
        return {};
    }
    case TLine::QuietGap:
        return SPAUnit::LateReplyText;
    default:
        return m_bGaveUp ? SPAUnit::LateReplyText : SPAUnit::NoneOutstandingText;
    }
}

bool TSPADeviceThread::InQuietGap() const {
    std::lock_guard<std::mutex> Guard(m_BindLock);
    return m_eLine == TLine::QuietGap;
}

void TSPADeviceThread::ProcessLL() {
    {
        std::lock_guard<std::mutex> Guard(m_BindLock);
        if (m_eLine == TLine::QuietGap) {
            const uint32_t Now = GetTickCount();
            const int32_t Quiet = static_cast<int32_t>(Now - m_dwLastActive);
            const uint32_t Held = Now - m_dwGapStart;
            if (Quiet < m_Settings.m_iTimeout && Held < QuietGapBoundMs(m_Settings)) {
                return; // nothing is outstanding, and no reply is bound in the gap
            }
            m_eLine = TLine::Idle;
        }
    }
    TPollingDeviceThread::ProcessLL();
}

bool TSPADeviceThread::TimeIsUp() {
    std::lock_guard<std::mutex> Guard(m_BindLock);
    if (m_bBound || !TimedOut()) {
        return false; // a reply bound since this pass took the replies ends it next pass
    }
    if (RetriesLeft() > 0) {
        return true; // repeated: the request stays outstanding
    }
    // Given up: from now on a reply is late, and the line is held quiet.
    m_eLine = TLine::QuietGap;
    m_bGaveUp = true;
    m_dwGapStart = GetTickCount();
    m_dwLastActive = m_dwGapStart;
    return true;
}

void TSPADeviceThread::SendRequest(TSPAQuery& ARequest) {
    {
        std::lock_guard<std::mutex> Guard(m_BindLock);
        m_eLine = TLine::Outstanding;
        m_BindRequest = ARequest;
        m_bSent = true;
        m_bGaveUp = false;
    }
    TPollingDeviceThread::SendRequest(ARequest);
}

void TSPADeviceThread::ReportOK(const TSPAQuery& ARequest, const TSPAResponse& AReply) {
    {
        std::lock_guard<std::mutex> Guard(m_BindLock);
        m_eLine = TLine::Idle;
        m_bBound = false;
    }
    TPollingDeviceThread::ReportOK(ARequest, AReply);
}

uint32_t TSPADeviceThread::PauseAfterOutcome() const {
    std::lock_guard<std::mutex> Guard(m_BindLock);
    return m_eLine == TLine::QuietGap ? static_cast<uint32_t>(m_Settings.m_iTimeout) : 0;
}
