#include "protocols/common/FrameAssembler.h"

#include "core/Clock.h"

#include <algorithm>

TFrameAssembler::TFrameAssembler(TMasterServices& AServices, const TOptions& AOptions,
                                 TFramer AFramer, THandler AHandler)
    : m_Services(AServices), m_Options(AOptions), m_Framer(std::move(AFramer)),
      m_Handler(std::move(AHandler)) {
    m_Msg.reserve(static_cast<size_t>(std::clamp(m_Options.m_iMaxLen, 1, MaxFrameLen)));
    m_PauseTimer.setSingleShot(true);
    QObject::connect(&m_PauseTimer, &QTimer::timeout, [this] { CheckPause(); });
}

void TFrameAssembler::ProcessBytes(const QByteArray& ABytes) {
    ProcessBytes(std::span(reinterpret_cast<const uint8_t*>(ABytes.constData()),
                           static_cast<size_t>(ABytes.size())));
}

void TFrameAssembler::ProcessBytes(std::span<const uint8_t> ABytes) {
    if (ABytes.empty()) {
        return; // an empty read neither closes nor keeps open what is held
    }
    const int Limit = std::clamp(m_Options.m_iMaxLen, 1, MaxFrameLen);
    bool Hold = false;
    uint32_t HoldUntil = 0;
    // The frame under way that the byte received at ANow went into holds the answer time to
    // where HoldFor says (the latest byte's reach; the timer never moves back).
    const auto Watch = [&](uint32_t ANow) {
        uint32_t Until = 0;
        if (HoldFor(m_Msg, ANow, Until)) {
            Hold = true;
            HoldUntil = Until;
        }
    };
    // A complete frame holds it to its last byte only if its decoder took it: one with a bad
    // checksum, or noise that happens to look like a frame, answers nothing.
    const auto CloseWatched = [&](uint32_t ANow) {
        uint32_t Until = 0;
        const bool Holds = HoldFor(m_Msg, ANow, Until);
        if (Close(TFrameEnd::Complete) && Holds) {
            Hold = true;
            HoldUntil = Until;
        }
    };
    for (const uint8_t B : ABytes) {
        const uint32_t Now = GetTickCount();
        if (m_Options.m_dwPauseMs > 0 && !m_Msg.empty() &&
            static_cast<uint32_t>(Now - m_dwLastByte) > m_Options.m_dwPauseMs) {
            Close(TFrameEnd::Pause);
        }
        m_dwLastByte = Now;
        int R = m_Framer(B, static_cast<int>(m_Msg.size()));
        // The framer cuts long before this; it stays a hard bound on the buffer all the same.
        if ((R == frGoOn || R == frComplete) && static_cast<int>(m_Msg.size()) >= Limit) {
            R = frCut;
        }
        switch (R) {
        case frReject:
            // The rejected byte ends the error line, so that the traffic log shows every byte
            // received; at the longest frame the gathered bytes go first, the byte alone after.
            if (static_cast<int>(m_Msg.size()) >= Limit) {
                CloseHeld(TFrameEnd::Rejected);
            }
            m_Msg.push_back(B);
            Close(TFrameEnd::Rejected);
            break;
        case frGoOn:
            m_Msg.push_back(B);
            Watch(Now);
            break;
        case frComplete:
            m_Msg.push_back(B);
            CloseWatched(Now);
            break;
        case frCutComplete:
            CloseHeld(TFrameEnd::CutByByte);
            m_Msg.push_back(B);
            CloseWatched(Now);
            break;
        default: // frCut and anything a framer should not return
            CloseHeld(TFrameEnd::CutByByte);
            m_Msg.push_back(B);
            Watch(Now);
            break;
        }
    }
    if (Hold && m_HoldAnswer) {
        m_HoldAnswer(HoldUntil);
    }
    if (m_Options.m_dwPauseMs > 0 && !m_Msg.empty()) {
        m_PauseTimer.start(static_cast<int>(m_Options.m_dwPauseMs) + 1);
    } else {
        m_PauseTimer.stop();
    }
}

bool TFrameAssembler::HoldFor(std::span<const uint8_t> AFrame, uint32_t ANow,
                              uint32_t& AUntil) const {
    if (!m_ReplyLength || AFrame.empty()) {
        return false;
    }
    const int Whole = m_ReplyLength(AFrame);
    if (Whole <= 0) {
        return false; // no frame that can answer: noise moves nothing
    }
    // The rest of the frame at the line's rate from this byte on. A frame is bounded all the
    // same: its bytes are at most its length, each within the pause of the one before (the
    // pause closes it); on a network link each byte holds to its arrival.
    const int Rest = std::max(Whole - static_cast<int>(AFrame.size()), 0);
    AUntil = ANow + SerialLineTimeMs(Rest, m_iBaud);
    return true;
}

void TFrameAssembler::CheckPause() {
    if (m_Options.m_dwPauseMs == 0 || m_Msg.empty()) {
        return;
    }
    const uint32_t Quiet = GetTickCount() - m_dwLastByte;
    if (Quiet <= m_Options.m_dwPauseMs) {
        m_PauseTimer.start(static_cast<int>(m_Options.m_dwPauseMs - Quiet) + 1);
        return;
    }
    Close(TFrameEnd::Pause);
}

void TFrameAssembler::CloseHeld(TFrameEnd AEnd) {
    if (!m_Msg.empty()) {
        Close(AEnd);
    }
}

int TFrameAssembler::KindOf(TFrameEnd AEnd) const {
    switch (AEnd) {
    case TFrameEnd::Complete:
        return fkSlaveResponse;
    case TFrameEnd::Rejected:
        return fkError;
    default:
        return m_Options.m_iCutKind;
    }
}

bool TFrameAssembler::Close(TFrameEnd AEnd) {
    // The buffer is emptied before the master sees the frame, so that whatever the handler
    // does (even feed bytes again) starts on a fresh frame.
    const TProtoFrame F = TProtoFrame::FromBytes(m_Msg.data(), m_Msg.size());
    m_Msg.clear();
    m_PauseTimer.stop();
    const std::span<const uint8_t> Bytes(F.m_aData, F.Size());
    // Rejected bytes are an error as they stand: nothing to decode.
    const std::string Reason =
        AEnd == TFrameEnd::Rejected || !m_Handler ? std::string() : m_Handler(Bytes, AEnd);
    m_Services.LogFrame(F, KindOf(AEnd), Reason);
    return AEnd != TFrameEnd::Rejected && Reason.empty();
}
