// The SPA-bus master as the main window sees it: created at Go with the slave address; its read,
// write, event-poll and time-sync operations are called by the window's actions and timers;
// received bytes are handed to ProcessBytes; freed at Stop.
//
// It builds request records and hands them to its device thread, turns each request into a line
// when the thread sends it, gathers received bytes into reply lines, logs every received line,
// and shows each outcome through its view (read data, write status, event list) and in the
// status bar. Everything here runs on the GUI thread; the device thread reaches SendRequest,
// UpdateOK and UpdateNotOK through synchronous calls.
#pragma once

#include "core/Common.h"
#include "protocols/common/FrameAssembler.h"
#include "protocols/common/MasterServices.h"
#include "protocols/common/MasterThread.h"
#include "protocols/common/PendingRequests.h"
#include "protocols/spa/SPADeviceThread.h"
#include "protocols/spa/SPAUnit.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// Where the SPA-bus master shows its results: the SPA-bus panel, or a recorder in tests.
class TSPAView {
public:
    // The read value or status (SPAReadDataE).
    virtual void ShowReadData(const QString& AText) = 0;
    // The write status (SPAWriteStatusE).
    virtual void ShowWriteStatus(const QString& AText) = 0;
    // One line on top of the event list (SPAEvtsListBox).
    virtual void AddEvent(const QString& AText) = 0;

protected:
    ~TSPAView() = default;
};

class TSPAMaster final : public TSPADeviceOwner {
public:
    // AServices: the window's services. AView: where results go (the SPA-bus panel).
    // AStartThread false leaves the device thread unstarted, for tests that drive it pass by pass.
    // ALineBaud: the serial line's rate, for the longest reply's time on it; 0 on a network link.
    TSPAMaster(TMasterServices& AServices, int ASlaveAddr, TSPAView& AView,
               bool AStartThread = true, int ALineBaud = 0);
    // Stops the device thread; a read or write still pending shows StoppedText.
    ~TSPAMaster();
    TSPAMaster(const TSPAMaster&) = delete;
    TSPAMaster& operator=(const TSPAMaster&) = delete;

    // AType: the SPAReadTypeCB item; an item outside the list (-1: none chosen) sends nothing.
    void ReadData(int AChannel, int AType, int ANumber);
    // AType: the SPAWriteTypeCB item. AValue: the value as typed, in UTF-8. A value with a
    // character the 7-bit line cannot carry, or too long for a request line, is refused with a
    // status text, and nothing is sent.
    void WriteData(int AChannel, int AType, int ANumber, const QByteArray& AValue);
    // Reads the event register (or, after a poll that got no reply, the backup buffer), only
    // while no poll, read or write is pending.
    void PollForEvents();
    // Writes the relay's clock: the long format (date and time) or the short one (seconds and
    // milliseconds), with the PC's time read when the line is sent or the time entered. Sets no
    // pending flag.
    void TimeSync(const TSyncTime& ATime, bool ALongFormat);

    // Received bytes of any length (zero included), in the order received.
    void ProcessBytes(const QByteArray& ABytes);
    // Decodes one gathered line and hands a reply that answers the outstanding request to the
    // device thread. Returns why the decoder refused it or why it answers no request, empty when
    // it was taken.
    std::string ProcessMessage(const uint8_t* ALine, int ALength);

    // Device thread callbacks.
    TLinkSettings LinkSettings() const override;
    void SendRequest(SPAUnit::TSPAQuery& ARequest) override;
    void UpdateOK(const SPAUnit::TSPAQuery& ARequest,
                  const SPAUnit::TSPAResponse& AResponse) override;
    void UpdateNotOK(const SPAUnit::TSPAQuery& ARequest) override;

    void ParseForEvents(const std::string& AData);
    void ParseForReadResponse(const std::string& AData);

    TSPADeviceThread* Thread() const { return m_Thread.get(); }
    TFrameAssembler& Assembler() { return m_Assembler; }

    // A flag is set while a request of its kind is queued or outstanding, and clear once every
    // one of them has ended. The main window enables its actions by them.
    bool m_bWritePending = false;
    bool m_bReadPending = false;
    bool m_bPollPending = false;
    // The next event poll reads the backup buffer.
    bool m_bFromBackup = false;

    // The traffic log's note on a reply that came after its request was given up.
    static constexpr const char* LateReplyText = SPAUnit::LateReplyText;
    // The field of a read or write cut by Stop or by the peer closing the link.
    static constexpr const char* StoppedText = "Stopped";

    static constexpr int LLTimeout = 500; // ms
    static constexpr int LLRetries = 0;

private:
    bool Queue(SPAUnit::TSPAQuery ARequest);
    void Release(const SPAUnit::TSPAQuery& ARequest);
    void UpdatePendingFlags();
    int Framer(uint8_t AByte, int ACount);

    TMasterServices& m_Services;
    int m_iEOFState = 0; // the framer's state, kept between bytes

    int m_iSlaveAddr = 0;
    int m_iLLTimeout = LLTimeout;
    int m_iLLRetries = LLRetries;
    int m_iLineBaud = 0;
    // Requests of each TSPARequestKind queued or outstanding.
    TPendingRequests<4> m_Pending;

    TSPAView& m_View;
    // Gathers received bytes into lines; bytes cut off by a pause (closed by its timer once the
    // line has stayed silent, so that a reply a relay broke off reaches the traffic log without
    // waiting for its next byte) or by an LF that starts a new reply are decoded like a line and
    // logged as an error line, as are bytes that break the line grammar.
    TFrameAssembler m_Assembler;
    // Last, so that its teardown (flush, end the thread, wait for it) runs first.
    TMasterThread<TSPADeviceThread> m_Thread;
};
