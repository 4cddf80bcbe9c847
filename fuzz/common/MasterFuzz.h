// What every master-level fuzz target shares: the window's services as a recorder that keeps
// every received line the traffic log is given, a fake clock, and a driver that hands the fuzz
// input to a master the way the main window does: the chosen request goes out first, then the
// device's bytes come in chunks of random size (empty reads included, as on TCP) with random
// pauses between them on the injectable clock, each pause followed by the frame assembler's
// pause check, as its timer would run it, or now and then by none (the next chunk came before
// the timer ran).
//
// Input layout: byte 0 chooses the operation the target starts with (Action, 0 to 7); byte 1
// holds in bits 0-4 the count K of control bytes that follow it and in bit 7 the framed flag;
// the rest is what the device sent. Step i uses control byte i mod K: bits 0-4 choose the chunk
// size, bits 5-7 the pause after it. Without control bytes the bytes arrive in one read.
//
// Framed input is a list of records, each a two-byte header (bit 15: noise, bit 14: the side
// path, bits 0-10: length) and its bytes. A chunk never spans two records, so that each reply
// arrives after the request it answers went out; a side record (an I/O datagram) arrives whole.
// Noise bytes are first turned by the target into bytes that start no frame.
//
// The poll timer of the window ticks every 750 ms of the fake clock; RunMaster hands the tick
// on, as the sessions do, so that the master keeps asking for events as it does on a link.
//
// The checks that every target makes at the end: the received bytes the log shows, joined in
// order, are exactly the bytes fed (the receive path neither loses nor invents a byte); and each
// whole frame record fed in step with the framing (at the start, after a whole frame, after noise,
// after a pause that closes what is held, or, where the protocol's framing judges the byte that
// cuts a broken frame as a new start, at a start byte that cannot continue the bytes held) is
// logged as one line of its own, exactly its bytes, and reaches the master's decoder, counted
// there (TMasterServices::FrameTaken). What is whole is the target's own reading of its
// protocol's standard, never the master's decoder or its constants. The master may refuse a whole
// frame only when the harness saw that it answers nothing: it began after its request's timeout
// had passed, or before any request went out, or (where the target pairs replies with requests
// by the standard) it cannot answer the last request or came after that request's answer.
#pragma once

#include "core/Clock.h"
#include "protocols/common/ProtocolSession.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One line the traffic log was given as received from the link.
struct TFuzzLine {
    size_t m_Offset = 0; // where its bytes begin in the joined received bytes of its path
    size_t m_Size = 0;
    int m_iKind = 0;
    bool m_bRefused = false; // the master gave a reason
    std::string m_Reason;
};

// The window's services: frames sent are counted, received lines kept, by path.
class TFuzzServices final : public TSessionServices {
public:
    TFuzzServices();
    ~TFuzzServices();
    TFuzzServices(const TFuzzServices&) = delete;
    TFuzzServices& operator=(const TFuzzServices&) = delete;

    void SendFrame(const TProtoFrame& Frame) override;
    void SetConStatus(const QString& AText) override;
    void LogFrame(const TProtoFrame& Frame, int AKind, std::string_view AReason) override;
    void FrameTaken(std::span<const uint8_t> AFrame) override;
    void AddEvent(QListWidget* AListBox, const QString& AText) override;
    void IOGuiUpdate(bool AIdle) override;
    bool SendDatagram(const QByteArray& AData, quint16 APort) override;
    QWidget* ControlRoot() override { return nullptr; }
    TDateTime NowTime() override;
    bool DaylightNow() override { return false; }
    bool OpenIOSocket(quint16 APort) override;
    void CloseIOSocket() override {}

    // Forgets what was received and sent (after a target's set-up).
    void Clear();

    size_t Sent = 0; // frames sent on the link (datagrams not counted)
    // Bytes of the frames logged as received from the link (slave frames and error lines).
    std::vector<uint8_t> Stream;
    std::vector<TFuzzLine> StreamLines;
    // Bytes of the peer I/O datagrams logged as received.
    std::vector<uint8_t> Datagrams;
    // The frames that reached the master's decoder, in order: their bytes joined, and where each
    // ends.
    std::vector<uint8_t> Taken;
    std::vector<size_t> TakenEnds;
    // The last frame sent and the tick count at which it was sent; valid when Sent > 0.
    std::vector<uint8_t> LastSentFrame;
    uint32_t LastSentAt = 0;

private:
    TMasterServices* m_PrevMain;
};

// Where one chunk goes.
enum class TFuzzPath { Stream, Datagram };

// What a target knows of its protocol's frames, for the framing check, written from the
// protocol's standard (never asked of the master's decoder).
struct TFuzzFraming {
    // True when the bytes are one whole frame as the standard frames it. Empty: no framing
    // check.
    std::function<bool(std::span<const uint8_t>)> Whole;
    // Turns a byte into one that starts no frame. Empty where any byte may start one (noise then
    // leaves the stream out of step until a pause closes what is held).
    std::function<uint8_t(uint8_t)> Quiet;
    // True when the bytes can begin a whole frame (or are one): the start character and the
    // header fields that fix the frame's form hold so far. Given where the framing judges a byte
    // that cannot continue the bytes held as the start of the next frame (FT1.2): the whole frame
    // that begins at such a byte is then expected, also after a broken frame. Empty otherwise.
    std::function<bool(std::span<const uint8_t>)> Prefix;
    // The master's answer timeout in ms: a whole frame that begins later than this after the
    // last frame sent, or before any was sent, answers no request, and the master may refuse it.
    // 0: every whole frame fed in step must be taken without a refusal.
    uint32_t TimeoutMs = 0;
    // True when the reply can answer the request as the standard pairs them (the station asked,
    // the kind of reply). Given, a whole frame that cannot answer the last frame sent, or that
    // comes after one that answered it, answers no request either. Empty: any may answer.
    std::function<bool(std::span<const uint8_t> ARequest, std::span<const uint8_t> AReply)> Answers;
};

class TMasterFuzz {
public:
    // Makes sure the application object exists (offscreen, message boxes answered at once) and
    // installs the fake clock for this input.
    TMasterFuzz(const uint8_t* AData, size_t ASize, TFuzzFraming AFraming = {});
    TMasterFuzz(const TMasterFuzz&) = delete;
    TMasterFuzz& operator=(const TMasterFuzz&) = delete;

    // ASide: the chunk is a side record (framed input) or every fourth non-empty chunk.
    using TFeed = std::function<TFuzzPath(const QByteArray& AChunk, bool ASide)>;
    // AAfterPause(ACheckPause): the clock has moved on by the chosen pause; run the pause check
    // when asked, and the device-thread passes.
    using TAfterPause = std::function<void(bool ACheckPause)>;
    // Runs AAfterPause once (the chosen request goes out), then hands the device's bytes to AFeed
    // chunk by chunk; after each chunk the clock moves on by the chosen pause and AAfterPause
    // runs. APauseMs is the master's frame pause; the pauses chosen lie below, at, just past and
    // well past it, and at a fixed length.
    void Run(uint32_t APauseMs, const TFeed& AFeed, const TAfterPause& AAfterPause);

    // Run for a master fed as the serial line or TCP stream feeds it (ProcessBytes), with a frame
    // assembler whose pause check runs after most pauses, and a device thread stepped then.
    // APoll: what the session does at a poll tick.
    template <class TMaster, class TPoll> void RunMaster(TMaster& AMaster, TPoll APoll) {
        Run(
            AMaster.Assembler().Options().m_dwPauseMs,
            [&](const QByteArray& AChunk, bool) {
                AMaster.ProcessBytes(AChunk);
                return TFuzzPath::Stream;
            },
            [&](bool ACheckPause) {
                if (ACheckPause) {
                    AMaster.Assembler().CheckPause();
                }
                if (PollDue()) {
                    APoll();
                }
                AMaster.Thread()->Step();
            });
    }

    // The operation to start with, 0 to 7 (from the first input byte).
    int Action() const { return m_iAction; }
    // True when the poll timer has ticked since it was last asked.
    bool PollDue();

    // Stops the run (a trap) unless the bytes logged as received on each path are exactly the
    // bytes fed on it, in order, and every whole frame fed in step is a line of its own that its
    // decoder took. Call it once the master is gone (or flushed).
    void Check() const;

    TFakeClock Clock{100000};
    TFuzzServices Services;

private:
    struct TRecord {
        size_t m_Start = 0, m_Size = 0; // in m_Bytes
        bool m_bSide = false, m_bNoise = false;
    };
    // A whole frame fed in step: where it begins in the stream fed, its length, and whether it
    // answers no request as the harness sees it.
    struct TExpected {
        size_t m_Offset = 0, m_Size = 0;
        bool m_bAnswersNothing = false;
    };
    void Feed(const TRecord& ARecord, size_t& AStep, uint32_t APauseMs, const TFeed& AFeed,
              const TAfterPause& AAfterPause);
    // True when the frame begins at a byte that the framing takes as a new start while it holds
    // AHeld, which the byte cannot continue.
    bool StartsAfter(std::span<const uint8_t> AHeld, std::span<const uint8_t> AFrame) const;

    int m_iAction = 0;
    bool m_bFramed = false;
    uint32_t m_dwLastPoll;
    TFuzzFraming m_Framing;
    std::vector<uint8_t> m_Control, m_Bytes;
    std::vector<TRecord> m_Records;
    std::vector<uint8_t> m_FedStream, m_FedDatagrams;
    std::vector<TExpected> m_Expected;
    // In step: the framing holds nothing and the next start byte begins a frame. Otherwise, when
    // m_bHeldKnown, the framing holds m_Held as the beginning of one frame (bytes since a close).
    bool m_bInStep = true;
    // The count of frames sent when a whole frame last answered the frame sent then.
    size_t m_AnsweredSend = 0;
    bool m_bHeldKnown = true;
    std::vector<uint8_t> m_Held;
    // When the last byte was fed on the stream: a frame assembler closes what it holds once the
    // line has been quiet for its pause since then, however many empty reads came between.
    uint32_t m_dwLastStreamByte = 0;
    TScopedTickClock m_Scope{Clock};
};
