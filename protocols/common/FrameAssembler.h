// Gathers received bytes into frames for a master: the protocol's framer judges every byte, the
// assembler keeps the bytes, closes a frame when the framer says so, when the line has been
// silent past the pause, or when the master stops, hands each closed frame to the master with
// how it ended, and logs it in the traffic log with the kind the master chose and the reason its
// decoder gave for refusing it.
//
// The pause counts from the last byte received, not from the last call: on TCP the window hands
// the master an empty read every 10 ms, which must not keep a frame open. Bytes held when the
// line falls silent are closed by a timer once the pause has passed, so they reach the traffic
// log without waiting for the device's next byte. Time comes from the injectable clock
// (core/Clock.h); a test calls CheckPause itself after moving a fake clock.
//
// The assembler also keeps the answer time of the request outstanding honest, one rule for every
// master (WatchReplies, HoldAnswersWith): only bytes of a frame that can answer the master hold
// it, and only until that frame's end on the line. While such a frame is under way its remaining
// bytes' line time is added to the moment of its latest byte (a frame is bounded by its length,
// each byte within the pause of the one before); a frame's last byte holds it to that moment if
// its decoder took it. Bytes that begin no such frame (noise, another talker, bytes the framer
// gathers only to log them) move nothing, so a dead device fails on a noisy line as on a quiet
// one.
#pragma once

#include "protocols/common/MasterServices.h"

#include <QByteArray>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// What a protocol framer returns for one byte.
enum TFramerResult : int {
    frCut = 0,      // the bytes gathered so far end here; this byte starts the next frame
    frGoOn = 1,     // keep this byte and go on
    frComplete = 2, // keep this byte; the frame is complete
    frReject = 3,   // what was gathered, with this byte, is an error: logged so, then dropped
    // the bytes gathered so far end here, and this byte is a whole frame by itself (the single
    // character E5 of FT1.2 and M-Bus that follows a cut reply)
    frCutComplete = 4,
};

// How a closed frame ended.
enum class TFrameEnd {
    Complete,  // the framer found its end
    Pause,     // the line was silent past the pause
    CutByByte, // a byte that cannot continue it (or one beyond the longest frame) came
    Rejected,  // the framer rejected a byte: the gathered bytes and the byte are an error
    Flushed,   // the master stopped while the bytes were held
};

class TFrameAssembler {
public:
    // AByte: the received byte; ACount: bytes already gathered for the current frame, without
    // it. Returns a TFramerResult. A framer called with ACount 0 starts a new frame (after a
    // pause or a flush the assembler calls it so for the next byte).
    using TFramer = std::function<int(uint8_t AByte, int ACount)>;
    // Decodes one closed frame (and hands it on where it is sound). Returns why the decoder
    // refused it, empty when it did not; the traffic log's line shows it.
    using THandler = std::function<std::string(std::span<const uint8_t> AFrame, TFrameEnd AEnd)>;

    struct TOptions {
        // The longest frame: a byte that would make it longer closes the frame as cut.
        int m_iMaxLen = MaxFrameLen;
        // Silence in ms that closes a frame; 0: frames are never cut by a pause.
        uint32_t m_dwPauseMs = 0;
        // The kind that bytes cut off (by a pause, a byte or a flush) are logged with:
        // fkError for Modbus and SPA-bus, fkSlaveResponse for DNP3, IEC 101/103 and M-Bus.
        // Complete frames log as fkSlaveResponse, rejected bytes as fkError.
        int m_iCutKind = fkError;
    };

    // The whole length in bytes of the frame that AHeld (the bytes gathered for it so far, the
    // latest included) begins, once its header has shown it to be an answer for this master
    // (from its device, to it): as the header gives it, or the longest frame while its length
    // is not in. 0 before that, and when AHeld cannot begin such a frame.
    using TReplyLength = std::function<int(std::span<const uint8_t> AHeld)>;
    // Moves the answer time of the request outstanding on to AUntil (a tick count); never back.
    using THoldAnswer = std::function<void(uint32_t AUntil)>;

    TFrameAssembler(TMasterServices& AServices, const TOptions& AOptions, TFramer AFramer,
                    THandler AHandler);
    TFrameAssembler(const TFrameAssembler&) = delete;
    TFrameAssembler& operator=(const TFrameAssembler&) = delete;

    // Received bytes in order, any count (none included), frames split over calls.
    void ProcessBytes(std::span<const uint8_t> ABytes);
    void ProcessBytes(const QByteArray& ABytes);
    // Closes the held bytes if the line has been silent past the pause; otherwise sets the timer
    // for when it will have been. The timer calls it; so may a test.
    void CheckPause();
    // Closes the held bytes now (the master calls it when it stops).
    void Flush() { CloseHeld(TFrameEnd::Flushed); }
    // Closes the held bytes as ending by AEnd; nothing when none are held.
    void CloseHeld(TFrameEnd AEnd);

    // What a frame under way is, and the line's rate for the time its bytes take (0 on a network
    // link, where only the pause bounds a frame): the master sets it once.
    void WatchReplies(int ABaud, TReplyLength ALength) {
        m_iBaud = ABaud;
        m_ReplyLength = std::move(ALength);
    }
    // Where a frame under way holds the answer time (the device thread's); empty: nowhere.
    void HoldAnswersWith(THoldAnswer AHold) { m_HoldAnswer = std::move(AHold); }

    int Held() const { return static_cast<int>(m_Msg.size()); }
    std::span<const uint8_t> HeldBytes() const { return m_Msg; }
    const TOptions& Options() const { return m_Options; }

private:
    // True when the decoder took the frame (it refused nothing).
    bool Close(TFrameEnd AEnd);
    int KindOf(TFrameEnd AEnd) const;
    // The answer time that AFrame (the frame the byte received at ANow went into) holds to; false
    // when it holds nothing.
    bool HoldFor(std::span<const uint8_t> AFrame, uint32_t ANow, uint32_t& AUntil) const;

    TMasterServices& m_Services;
    const TOptions m_Options;
    TFramer m_Framer;
    THandler m_Handler;
    std::vector<uint8_t> m_Msg; // the frame being gathered
    uint32_t m_dwLastByte = 0;  // tick count of the last byte received
    int m_iBaud = 0;
    TReplyLength m_ReplyLength;
    THoldAnswer m_HoldAnswer;
    QTimer m_PauseTimer;
};
