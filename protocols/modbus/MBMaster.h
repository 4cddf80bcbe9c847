// The Modbus master as the main window sees it: created at Go with the slave address, the link
// kind and the baud rate; its read, write, event-poll and clock operations are called by the
// window's actions and timers; received bytes are handed to ProcessBytes; freed at Stop.
//
// It builds request records and hands them to its device thread, encodes and frames each request
// when the thread sends it, gathers received bytes into frames, logs every received frame
// through the window's services, and shows each outcome through its view (the Modbus panel's
// read values, write status and event list) and the status bar. Everything here runs on the GUI
// thread; the device thread reaches SendRequest, UpdateOK and UpdateNotOK through synchronous
// calls.
#pragma once

#include "core/Common.h"
#include "protocols/common/FrameAssembler.h"
#include "protocols/common/MasterServices.h"
#include "protocols/common/MasterThread.h"
#include "protocols/common/PendingRequests.h"
#include "protocols/modbus/MBDeviceThread.h"
#include "protocols/modbus/MBUnit.h"
#include "protocols/modbus/MBView.h"

#include <QByteArray>
#include <QString>

#include <span>
#include <string>

#include <array>
#include <cstdint>
#include <memory>

// Panel combo item -> function code.
inline constexpr std::array<uint8_t, 4> MBReadFunctions = {1, 2, 4, 3}; // Coil, DI, IR, HR
inline constexpr std::array<uint8_t, 2> MBWriteFunctions = {5, 6};      // Coil, HR

// The device's register map (holding registers, start addresses as sent on the wire).
inline constexpr uint16_t MBEventRecordAddr = 2100;       // event code, then its time
inline constexpr uint16_t MBBackupEventRecordAddr = 2489; // the same, after a poll got no reply
inline constexpr uint16_t MBEventRecordSize = 5;
inline constexpr uint16_t MBClockAddr = 2503; // seconds, minute|hour, day|month, year
inline constexpr uint16_t MBClockSize = 4;

class TMBMaster final : public TMBDeviceOwner {
public:
    // AServices and AView must outlive the master. ANetwork: TCP or UDP (MBAP framing), else
    // the serial line (RTU). ABaudRate sets the pause that ends an RTU frame. AStartThread false
    // leaves the device thread unstarted, for tests that drive it pass by pass.
    TMBMaster(TMasterServices& AServices, TMBView& AView, uint8_t ASlaveAddr, bool ANetwork,
              int ABaudRate, bool AStartThread = true);
    // Stops the device thread; a read or write still pending shows StoppedText.
    ~TMBMaster();
    TMBMaster(const TMBMaster&) = delete;
    TMBMaster& operator=(const TMBMaster&) = delete;

    // AType: the MBReadTypeCB item; AIndex: one-based register number; ACount: points.
    void ReadData(int AType, int AIndex, int ACount);
    // AType: the MBWriteTypeCB item; AIndex: one-based register number.
    void WriteData(int AType, int AIndex, int AValue);
    // Reads the event record, only while no poll, read or write is pending.
    void PollForEvents();
    // Writes the device clock, with the PC's time read when the frame is sent or the time
    // entered; milliseconds are not sent. Sets no pending flag.
    void TimeSync(const TSyncTime& ATime);

    // Received bytes of any length (zero included), in the order received.
    void ProcessBytes(const QByteArray& ABytes);
    // Unwraps, decodes and hands on one gathered frame; a malformed or foreign one is dropped.
    // Returns why the codec refused it, empty when it did not.
    std::string ProcessMessage(const uint8_t* AFrame, int ALength);
    // Encodes, frames and queues one request for sending; returns the MBAP transaction id it
    // carries, -1 on the serial line.
    int SendQuery(const MBUnit::TMBQuery& ARequest);

    // Device thread callbacks.
    TMBLinkSettings LinkSettings() const override;
    void SendRequest(MBUnit::TMBQuery& ARequest) override;
    void UpdateOK(const MBUnit::TMBQuery& ARequest, const MBUnit::TMBResponse& AResponse) override;
    void UpdateNotOK(const MBUnit::TMBQuery& ARequest) override;

    void ParseForReadResponse(const MBUnit::TMBQuery& ARequest,
                              const MBUnit::TMBResponse& AResponse);
    void ParseForEvents(const MBUnit::TDataBuffer& AData, int AByteCount);
    static QString ConvertException(uint8_t ACode);

    TMBDeviceThread* Thread() const { return m_Thread.get(); }
    TFrameAssembler& Assembler() { return m_Assembler; }

    // A flag is set while a request of its kind is queued or outstanding, and clear once every
    // one of them has ended. The main window enables its actions by them.
    bool m_bWritePending = false;
    bool m_bReadPending = false;
    bool m_bPollPending = false;
    // The next event poll reads the backup event record.
    bool m_bFromBackup = false;

    // The field of a read or write cut by Stop or by the peer closing the link.
    static constexpr const char* StoppedText = "Stopped";

private:
    bool Queue(MBUnit::TMBQuery ARequest, MBUnit::TMBRequestKind AKind);
    void Release(const MBUnit::TMBQuery& ARequest);
    void UpdatePendingFlags();
    // The clock write's registers, from the time of its sending.
    void FillClock(MBUnit::TMBQuery& ARequest);
    int Frame(uint8_t AByte, int ACount);
    std::string CloseFrame(std::span<const uint8_t> AFrame, TFrameEnd AEnd);

    TMasterServices& m_Services;
    TMBView& m_View;
    // The framer's state, kept between bytes.
    int m_iEOFState = 0;
    int m_iExpLen = 0;
    bool m_bResync = false; // MBAP: a header was rejected; restart with the next piece

    uint8_t m_bSlaveAddr = 0;
    int m_iLLTimeout = 1000;
    int m_iLLRetries = 0;
    uint16_t m_wTransId = 0;
    int m_iMode = MBUnit::mbRTU;
    // Requests of each TMBRequestKind queued or outstanding.
    TPendingRequests<4> m_Pending;

    // Declared after everything its framer and handler use; closed before the thread stops.
    TFrameAssembler m_Assembler;
    // Last, so that its teardown (flush, end the thread, wait for it) runs first.
    TMasterThread<TMBDeviceThread> m_Thread;
};
