// What every master-level fuzz target shares: the window's services as a recorder that keeps the
// bytes of every received frame the traffic log is given, a fake clock, and a driver that hands
// the fuzz input to a master the way the main window does: in chunks of random size (empty reads
// included, as on TCP) with random pauses between them on the injectable clock, each pause
// followed by the frame assembler's pause check, as its timer would run it.
//
// Input layout: byte 0 gives the count K (mod 33) of control bytes that follow it and, divided
// by 33, the operation the target starts with (Action, 0 to 7); the rest is what the device
// sent. Step i uses control byte i mod K: bits 0-4 choose the chunk size, bits 5-7 the pause
// after it. Without control bytes the bytes arrive in one read. So a seed of a few real frames
// is 00 followed by the frames.
//
// The poll timer of the window ticks every 750 ms of the fake clock; RunMaster hands the tick
// on, as the sessions do, so that the master keeps asking for events as it does on a link.
//
// The check that every target makes at the end: the received bytes the log shows, joined in
// order, are exactly the bytes fed: the receive path neither loses nor invents a byte.
#pragma once

#include "core/Clock.h"
#include "protocols/common/ProtocolSession.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

// The window's services: frames sent are counted, received frames' bytes kept, by path.
class TFuzzServices final : public TSessionServices {
public:
    TFuzzServices();
    ~TFuzzServices();
    TFuzzServices(const TFuzzServices&) = delete;
    TFuzzServices& operator=(const TFuzzServices&) = delete;

    void SendFrame(const TProtoFrame& Frame) override;
    void SetConStatus(const QString& AText) override;
    void LogFrame(const TProtoFrame& Frame, int AKind, std::string_view AReason) override;
    void AddEvent(QListWidget* AListBox, const QString& AText) override;
    void IOGuiUpdate(bool AIdle) override;
    bool SendDatagram(const QByteArray& AData, quint16 APort) override;
    QWidget* ControlRoot() override { return nullptr; }
    TDateTime NowTime() override;
    bool DaylightNow() override { return false; }
    bool OpenIOSocket(quint16 APort) override;
    void CloseIOSocket() override {}

    size_t Sent = 0;
    // Bytes of the frames logged as received from the link (slave frames and error lines).
    std::vector<uint8_t> Stream;
    // Bytes of the peer I/O datagrams logged as received.
    std::vector<uint8_t> Datagrams;

private:
    TMasterServices* m_PrevMain;
};

// Where one chunk goes.
enum class TFuzzPath { Stream, Datagram };

class TMasterFuzz {
public:
    // Makes sure the application object exists (offscreen, message boxes answered at once) and
    // installs the fake clock for this input.
    TMasterFuzz(const uint8_t* AData, size_t ASize);
    TMasterFuzz(const TMasterFuzz&) = delete;
    TMasterFuzz& operator=(const TMasterFuzz&) = delete;

    using TFeed = std::function<TFuzzPath(const QByteArray& AChunk, int AStep)>;
    // Hands the device's bytes to AFeed chunk by chunk; after each chunk the clock moves on by
    // the chosen pause and AAfterPause runs (the pause check, device-thread passes). APauseMs is
    // the master's frame pause; the pauses chosen lie below, at, just past and well past it, and
    // at a few fixed lengths.
    void Run(uint32_t APauseMs, const TFeed& AFeed, const std::function<void()>& AAfterPause);

    // Run for a master fed as the serial line or TCP stream feeds it (ProcessBytes), with a frame
    // assembler whose pause check runs after every pause, and a device thread stepped then.
    // APoll: what the session does at a poll tick.
    template <class TMaster, class TPoll> void RunMaster(TMaster& AMaster, TPoll APoll) {
        Run(
            AMaster.Assembler().Options().m_dwPauseMs,
            [&](const QByteArray& AChunk, int) {
                AMaster.ProcessBytes(AChunk);
                return TFuzzPath::Stream;
            },
            [&] {
                AMaster.Assembler().CheckPause();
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
    // bytes fed on it, in order. Call it once the master is gone (or flushed).
    void CheckConserved() const;

    TFakeClock Clock{100000};
    TFuzzServices Services;

private:
    int m_iAction = 0;
    uint32_t m_dwLastPoll;
    std::span<const uint8_t> m_Control, m_Payload;
    std::vector<uint8_t> m_FedStream, m_FedDatagrams;
    TScopedTickClock m_Scope{Clock};
};
