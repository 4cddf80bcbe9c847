// The EtherNet/IP originator's logic, free of Qt: the session (RegisterSession at Go,
// UnRegisterSession at Stop), reads and writes of single attributes, the event poll of the
// vendor-specific class word by word, the status text of every reply, and class 1 I/O
// (Forward_Open, each input datagram answered by one output datagram, Forward_Close). It takes
// the messages the Qt master's framer cuts from the TCP stream, hands SendRRData replies to its
// device thread, and is told each request's outcome by it. The Qt master wraps it for the main
// window; tests drive it with recording services and a recording view. Runs on the GUI thread only.
#pragma once

#include "core/Common.h"
#include "protocols/cip/CIPDeviceThread.h"
#include "protocols/cip/CIPUnit.h"

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <string>
#include <string_view>

// What the master needs of the main window.
class TCIPServices {
public:
    // Queues the message for the explicit link (TCP) while connected.
    virtual void SendFrame(const TProtoFrame& AFrame) = 0;
    // Sends an I/O datagram at once to the target's address and the I/O UDP port.
    virtual void SendDatagram(const TProtoFrame& AFrame) = 0;
    // The connection status text ("OK", "No response").
    virtual void SetConStatus(const std::string& AText) = 0;
    // Logs a frame in the traffic log with the current time. AReason: why the master took no
    // notice of it (an input datagram of another connection), empty when it did.
    virtual void LogFrame(const TProtoFrame& AFrame, int AKind, std::string_view AReason = {}) = 0;

protected:
    ~TCIPServices() = default;
};

// Where the master shows its results: the EtherNet/IP panel.
class TCIPView {
public:
    virtual void ShowReadValue(const std::string& AText) = 0;   // CIPReadValEdit
    virtual void ShowWriteStatus(const std::string& AText) = 0; // CIPWriteStatusEdit
    virtual void AddEvent(const std::string& AText) = 0;        // top of CIPEvtsListBox
    virtual void ShowIOStatus(const std::string& AText) = 0;    // CIPIoStatusEdit
    // I/O has stopped without the I/O action (a refused Forward_Open): the I/O controls go back
    // to idle.
    virtual void IOStopped() = 0;
    // The input data of a datagram, from index 0; the view keeps what fits its data size.
    virtual void ShowInput(cip::TBytes AData) = 0;
    // The first AOut.size() bytes of the output data (zeros beyond the view's data size).
    virtual void OutputData(std::span<uint8_t> AOut) = 0;

protected:
    ~TCIPView() = default;
};

// The settings of one class 1 connection, from the I/O controls when I/O starts.
struct TCIPIOSettings {
    int m_iRpiMs = 100;
    bool m_bTOHeader = false; // input run/idle header
    bool m_bOTHeader = true;  // output run/idle header
    int m_iRxInst = 100;      // input assembly (T->O)
    int m_iTxInst = 150;      // output assembly (O->T)
    int m_iRxSize = 1;
    int m_iTxSize = 1;
    int m_iConfigInst = 199;
    bool m_bLinkAddr = false; // port segment to port 1 with this link address
    int m_iLinkAddr = 0;
};

class TCIPMasterCore final : public TCIPDeviceOwner {
public:
    // The texts this master shows besides the general status texts.
    static constexpr const char* NoResponseText = "No response";
    static constexpr const char* ForwardOpenShortText =
        "Forward_Open reply too short: I/O not started";
    static constexpr const char* IOTimedOutText = "I/O timed out: no input from the target";
    static constexpr const char* ConnectionSizeText =
        "I/O size too large: a connection carries at most 511 bytes with its sequence count "
        "and run/idle header";
    // The traffic log's reason for an input datagram that is not of the current connection.
    static constexpr const char* OtherConnectionText = "input of another connection";
    // What a request still pending at Stop ends with.
    static constexpr const char* StoppedText = "Stopped";
    // The I/O status while a Forward_Open waits for its outcome.
    static constexpr const char* PendingText = "Pending";
    // Forward_Opens that timed out and whose late replies are still watched for.
    static constexpr size_t MaxLateOpens = 8;

    TCIPMasterCore(TCIPServices& AServices, TCIPView& AView, uint32_t ATimeout);
    TCIPMasterCore(const TCIPMasterCore&) = delete;
    TCIPMasterCore& operator=(const TCIPMasterCore&) = delete;

    // The device thread that paces the requests; set once, before the first request.
    void SetThread(TCIPDeviceThread* AThread) { m_Thread = AThread; }

    void RegisterSession();
    void UnregisterSession();
    void ReadData(int AClass, int AAttr, int AInst, bool APoll);
    // AValue as typed: one that ASize bytes do not carry whole is refused with the range in the
    // write status, and nothing is sent.
    void WriteData(int AClass, int AAttr, int AInst, int ASize, int64_t AValue);
    // Starts a poll of the event record, only while no poll, read or write is pending.
    void PollForEvents();

    // One whole encapsulation message of the TCP stream, as the master's framer cut it (the
    // master logs what it framed).
    void ProcessMessage(const TProtoFrame& AMsg);
    // One I/O datagram from the UDP socket: answered, then logged.
    void ProcessDatagram(cip::TBytes ADgram);

    // Queues the Forward_Open; false (and I/O stays stopped, with the reason in the I/O status)
    // when a connection size does not fit.
    bool StartIO(const TCIPIOSettings& ASettings);
    void StopIO(int ARxInst, int ATxInst);
    // The output data was edited: the next output datagram carries a new sequence count.
    void IODataUpdate() { ++m_wTxTsc; }
    // Ends running I/O as timed out once no input of its connection has come for the
    // connection's timeout. The master calls it periodically; a test after moving its clock.
    void CheckIO();
    // Stop: every request still pending ends with StoppedText in its field, and no flag stays
    // set. Called once the device thread has ended.
    void EndPending();

    // Device thread callbacks.
    TPollSettings LinkSettings() const override;
    void SendRequest(cip::TCIPRequest& ARequest) override;
    void UpdateOK(const cip::TCIPRequest& ARequest, const TProtoFrame& AReply) override;
    void UpdateNotOK(const cip::TCIPRequest& ARequest) override;

    bool m_bWritePending = false;
    bool m_bReadPending = false;
    bool m_bPollPending = false;
    bool m_bIOPending = false; // cyclic I/O is started

    uint32_t Session() const { return m_dwSession; }
    uint32_t TxConnId() const { return m_dwTxConnId; }
    uint32_t RxConnId() const { return m_dwRxConnId; }
    uint16_t ConnSn() const { return m_wConnSn; }
    uint16_t TxTsc() const { return m_wTxTsc; }
    bool TarnMode() const { return m_bTarnMode; }
    int EventPollState() const { return m_iEventPollState; }

private:
    // A Forward_Open that timed out: its late successful reply is answered by a Forward_Close of
    // the connection it opened.
    struct TLateOpen {
        TProtoFrame m_Request; // as sent, with its sender context
        int m_iTxInst = 0;
        int m_iRxInst = 0;
    };

    // Why the datagram is not taken (the traffic log's reason), empty when it is.
    std::string ProcessIO(cip::TBytes ADgram);
    void CloseLateConnection(const TProtoFrame& AMsg);
    // The T->O id of the current connection: the target's once its reply came, the proposed one
    // before.
    uint32_t CurrentTOId() const { return m_dwTxConnId != 0 ? m_dwRxConnId : m_dwProposedTOId; }
    void AnswerInput(const cip::TIOHead& AHead);
    void TakeForwardOpenIds(const TProtoFrame& AMsg);
    void SetConnection(const cip::TForwardOpenReply& AReply);
    // I/O stops without the I/O action: the controls go back to idle, with the reason shown.
    void EndIO(const std::string& AText);
    bool Queue(const TProtoFrame& AFrame, cip::TCIPRequestKind AKind);
    void EventPollStep(cip::TBytes AData);
    void ForwardOpenReply(const cip::TReply& AReply, cip::TBytes AData);
    int EventClass() const { return m_bTarnMode ? cip::EventClassTarn : cip::EventClass; }

    TCIPServices& m_Services;
    TCIPView& m_View;
    TCIPDeviceThread* m_Thread = nullptr;

    uint32_t m_dwSession = 0;
    uint16_t m_wConnSn = 0;
    uint32_t m_dwRxConnId = 0;
    uint32_t m_dwTxConnId = 0; // 0 until a Forward_Open succeeds
    uint16_t m_wTxTsc = 0;
    TCIPIOSettings m_IO;
    // The sender context of the Forward_Open of the current I/O (0: none); its successful reply,
    // late or not, gives the connection's ids.
    uint32_t m_dwOpenContext = 0;
    TProtoFrame m_OpenRequest;       // that Forward_Open as sent
    bool m_bOpenOutstanding = false; // its outcome is not yet shown
    uint32_t m_dwProposedTOId = 0;   // the T->O id it proposed
    std::deque<TLateOpen> m_LateOpens;
    // The latest input of the new connection that came before its ids: answered once they come.
    cip::TIOHead m_HeldInput;
    bool m_bHeldInput = false;
    uint32_t m_dwLastInput = 0; // tick of the last input of the connection
    uint32_t m_dwIOTimeout = 0; // ms without input after which the connection has timed out
    const uint32_t m_dwTimeout;
    int m_iEventPollState = 0; // the event word the next poll reply carries
    std::array<uint16_t, 5> m_aEvent{};
    bool m_bTarnMode = false;
    bool m_bClosing = false;
    uint32_t m_dwContext = 0; // the sender context of the last request queued
    std::mt19937 m_Random;
};
