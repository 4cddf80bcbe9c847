// The M-Bus master as the main window sees it: created at Go with the primary address, the
// secondary address, the timeout and the line's rate, initialises the slave at once, called by
// the session's actions and timers, fed with the received serial bytes, freed at Stop. Its logic
// (requests, steps and outcomes) is TMBusMasterCore; its device thread owns the timing; it
// gathers the received bytes into frames, logs them, and shows results through its view and in
// the status bar.
#pragma once

#include "protocols/common/FrameAssembler.h"
#include "protocols/common/MasterServices.h"
#include "protocols/common/MasterThread.h"
#include "protocols/mbus/MBusDeviceThread.h"
#include "protocols/mbus/MBusMasterCore.h"
#include "protocols/mbus/MBusUnit.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Where the M-Bus master shows its results: the M-Bus panel, or a recorder in tests.
class TMBusView {
public:
    // The read result (MBusReadValEdit).
    virtual void ShowReadResult(const QString& AText) = 0;
    // The reset result (MBusWriteStatusEdit).
    virtual void ShowWriteStatus(const QString& AText) = 0;
    // One line on top of the event list (MBusEvtsListBox).
    virtual void AddEvent(const QString& AText) = 0;

protected:
    ~TMBusView() = default;
};

class TMBusMaster final : private TMBusMasterSink, public TMBusDeviceOwner, public TMBusMasterCore {
public:
    // ASecAddress: the secondary address as 8 nibbles (mbus_secondary_address). ATimeout: 330 bit
    // times at the line's rate in ms. ABaudRate: the line's rate, for the time
    // a frame takes on the line; 0 derives it from the timeout. AStartThread false leaves the
    // device thread unstarted, for tests that drive it pass by pass.
    TMBusMaster(TMasterServices& AServices, TMBusView& AView, uint8_t AAddress,
                uint32_t ASecAddress, uint32_t ATimeout, int ABaudRate = 0,
                bool AStartThread = true);
    // Closes what the slave sent last, then stops the device thread and waits for it, serving
    // its pending synchronous call; a read or reset still pending then ends with a text.
    ~TMBusMaster();
    TMBusMaster(const TMBusMaster&) = delete;
    TMBusMaster& operator=(const TMBusMaster&) = delete;

    // The window wrote a frame of ABytes to the line just now: the response timeout runs from
    // the end of the frame on the line.
    void Written(int ABytes) { m_Thread->Written(ABytes); }
    // Received serial bytes of any length, in the order received.
    void ProcessBytes(const QByteArray& ABytes);
    // Decodes one closed piece: a complete frame goes to the device thread. Returns why the
    // codec refused it, empty when it did not; a piece cut short is logged without decoding.
    std::string ProcessMessage(std::span<const uint8_t> AFrame, TFrameEnd AEnd);

    TMBusDeviceThread* Thread() const { return m_Thread.get(); }
    TFrameAssembler& Assembler() { return m_Assembler; }

    // Device thread callbacks.
    TMBusLinkSettings LinkSettings() const override;
    void SendRequest(TProtoFrame& AFrame) override;
    void UpdateOK(const TProtoFrame& ARequest, const TProtoFrame& AReply) override;
    void UpdateNotOK(const TProtoFrame& ARequest) override;
    void UnansweredFrame(const TProtoFrame& AFrame) override;

private:
    int Framer(uint8_t AByte, int ACount);

    // TMBusMasterSink
    void QueueFrame(const TProtoFrame& AFrame) override;
    void ConStatus(const std::string& AText) override;
    void ReadResult(const std::string& AText) override;
    void WriteResult(const std::string& AText) override;
    void EventLine(const std::string& AText, bool AWithTime) override;

    TMasterServices& m_Services;
    TMBusView& m_View;
    const uint32_t m_dwTimeout;
    // Gathers received bytes into frames. Bytes cut off (by a byte that cannot go on, by the
    // line's silence for the response timeout, by the next send or at Stop) are logged as
    // received, without being decoded.
    TFrameAssembler m_Assembler;
    // Last, so that its teardown (flush, end the thread, wait for it) runs first.
    TMasterThread<TMBusDeviceThread> m_Thread;
};
