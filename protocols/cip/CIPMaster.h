// The EtherNet/IP master as the window runs it: the Qt-free logic (TCIPMasterCore) with the
// window's services and the panel as its view, its device thread, and the window's received
// bytes: the TCP stream gathered into encapsulation messages, the I/O datagrams one by one.
// GUI thread only.
#pragma once

#include "protocols/cip/CIPDeviceThread.h"
#include "protocols/cip/CIPMasterCore.h"
#include "protocols/common/FrameAssembler.h"
#include "protocols/common/MasterThread.h"
#include "protocols/common/ProtocolSession.h"

#include <QByteArray>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class TCIPPanel;

// The master as the window runs it: the Qt-free logic with the window's services and the panel,
// its device thread, and the window's received bytes. GUI thread only.
class TCIPMaster final : private TCIPServices, private TCIPView {
public:
    // AStartThread false leaves the device thread unstarted, for tests that step it.
    TCIPMaster(TSessionServices& AServices, TCIPPanel& APanel, uint32_t ATimeout,
               bool AStartThread = true);
    // Stops the device thread and waits for it (serving its pending synchronous call); a request
    // still pending then ends with a text in its field.
    ~TCIPMaster();
    TCIPMaster(const TCIPMaster&) = delete;
    TCIPMaster& operator=(const TCIPMaster&) = delete;

    void RegisterSession() { m_Core.RegisterSession(); }
    void UnregisterSession() { m_Core.UnregisterSession(); }
    void ReadData(int AClass, int AAttr, int AInst, bool APoll) {
        m_Core.ReadData(AClass, AAttr, AInst, APoll);
    }
    void WriteData(int AClass, int AAttr, int AInst, int ASize, int64_t AValue) {
        m_Core.WriteData(AClass, AAttr, AInst, ASize, AValue);
    }
    void PollForEvents() { m_Core.PollForEvents(); }
    // ATcp: a piece of the TCP stream (any length, empty included); else one UDP datagram.
    void ProcessBytes(const QByteArray& ABytes, bool ATcp);
    // Stop: the bytes of an incomplete message go to the traffic log.
    void Flush() { m_Stream.Flush(); }
    // AIOPort: the UDP port the output datagrams go to. False when I/O did not start.
    bool StartIO(const TCIPIOSettings& ASettings, quint16 AIOPort);
    void StopIO(int ARxInst, int ATxInst) { m_Core.StopIO(ARxInst, ATxInst); }
    // I/O has ended: the window closes the I/O's socket (never a UDP link's own).
    void CloseIOSocket() { m_Services.CloseIOSocket(); }
    void IODataUpdate() { m_Core.IODataUpdate(); }

    bool ReadPending() const { return m_Core.m_bReadPending; }
    bool WritePending() const { return m_Core.m_bWritePending; }
    bool PollPending() const { return m_Core.m_bPollPending; }
    bool IOPending() const { return m_Core.m_bIOPending; }
    const TCIPMasterCore& Core() const { return m_Core; }
    TCIPDeviceThread& Thread() { return *m_Thread; }

private:
    // TCIPServices
    void SendFrame(const TProtoFrame& AFrame) override;
    void SendDatagram(const TProtoFrame& AFrame) override;
    void SetConStatus(const std::string& AText) override;
    void LogFrame(const TProtoFrame& AFrame, int AKind, std::string_view AReason) override;
    // TCIPView
    void ShowReadValue(const std::string& AText) override;
    void ShowWriteStatus(const std::string& AText) override;
    void AddEvent(const std::string& AText) override;
    void ShowIOStatus(const std::string& AText) override;
    void IOStopped() override;
    void ShowInput(cip::TBytes AData) override;
    void OutputData(std::span<uint8_t> AOut) override;

    // What the assembler closed of the TCP stream: a message goes to the master; anything else
    // is logged with the reason.
    std::string StreamFrame(std::span<const uint8_t> AFrame, TFrameEnd AEnd);

    TSessionServices& m_Services;
    TCIPPanel& m_Panel;
    quint16 m_wIOPort = cip::DefaultIOPort;
    TCIPMasterCore m_Core;
    // The TCP stream's framer; a message longer than a frame is logged in pieces of a frame
    // each, and its end is still found.
    cip::TEncapFramer m_Framer;
    TFrameAssembler m_Stream;
    // Watches running I/O for missing inputs.
    QTimer m_IOWatch;
    // Last, so that its teardown (flush, end the thread, wait for it) runs first.
    TMasterThread<TCIPDeviceThread> m_Thread;
};
