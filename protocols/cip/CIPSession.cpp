#include "protocols/cip/CIPSession.h"

#include "protocols/cip/CIPDeviceThread.h"
#include "protocols/cip/CIPMasterCore.h"
#include "protocols/cip/CIPPanel.h"
#include "protocols/common/FrameAssembler.h"
#include "widgets/SpinEdit.h"

#include <QByteArray>
#include <QCheckBox>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace {

// The TCP stream's framer: encapsulation messages back to back, each its 24-byte header and the
// length that header gives (CIP Vol. 2 clause 2-3). The stream may cut a message anywhere; the
// assembler keeps the bytes until the message is complete. A message longer than a frame is
// logged in the pieces the assembler cuts it into, and its end is still found, so that the
// message after it is read from its first byte.
class TEncapFramer {
public:
    int operator()(uint8_t AByte, int ACount) {
        if (ACount == 0) {
            m_iPos = 0;
            m_iTotal = 0;
        }
        if (m_iPos < 4) {
            m_aHead[static_cast<size_t>(m_iPos)] = AByte;
        }
        ++m_iPos;
        if (m_iPos == 4) {
            m_iTotal = cip::EncapHeaderLen + (m_aHead[2] | m_aHead[3] << 8);
        }
        return m_iPos >= cip::EncapHeaderLen && m_iPos == m_iTotal ? frComplete : frGoOn;
    }
    // The message being framed is longer than a frame: what is closed of it is no message.
    bool LongMessage() const { return m_iTotal > MaxFrameLen; }

private:
    std::array<uint8_t, 4> m_aHead{};
    int m_iPos = 0;   // bytes of the current message so far
    int m_iTotal = 0; // its whole length, once its length field is in
};

// The master as the window runs it: the Qt-free logic with the window's services and the panel,
// its device thread, and the window's received bytes. GUI thread only.
class TCIPWindowMaster : private TCIPServices, private TCIPView {
public:
    // AStartThread false leaves the device thread unstarted, for tests that step it.
    TCIPWindowMaster(TSessionServices& AServices, TCIPPanel& APanel, uint32_t ATimeout,
                     bool AStartThread = true);
    // Stops the device thread and waits for it (serving its pending synchronous call).
    ~TCIPWindowMaster();
    TCIPWindowMaster(const TCIPWindowMaster&) = delete;
    TCIPWindowMaster& operator=(const TCIPWindowMaster&) = delete;

    void RegisterSession() { m_Core.RegisterSession(); }
    void UnregisterSession() { m_Core.UnregisterSession(); }
    void ReadData(int AClass, int AAttr, int AInst, bool APoll) {
        m_Core.ReadData(AClass, AAttr, AInst, APoll);
    }
    void WriteData(int AClass, int AAttr, int AInst, int ASize, uint32_t AValue) {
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
    void LogFrame(const TProtoFrame& AFrame, int AKind) override;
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
    std::unique_ptr<TCIPDeviceThread> m_Thread;
    TEncapFramer m_Framer;
    TFrameAssembler m_Stream;
};

TCIPWindowMaster::TCIPWindowMaster(TSessionServices& AServices, TCIPPanel& APanel,
                                   uint32_t ATimeout, bool AStartThread)
    : m_Services(AServices), m_Panel(APanel), m_Core(*this, *this, ATimeout),
      m_Thread(std::make_unique<TCIPDeviceThread>(m_Core)),
      // Bytes of a message still held when the response timeout has passed since the last one
      // will not be completed by the target: they are logged then, not with its next message.
      m_Stream(
          AServices, {MaxFrameLen, ATimeout, fkError},
          [this](uint8_t B, int ACount) { return m_Framer(B, ACount); },
          [this](std::span<const uint8_t> F, TFrameEnd E) { return StreamFrame(F, E); }) {
    m_Core.SetThread(m_Thread.get());
    if (AStartThread) {
        m_Thread->Start();
    }
}

TCIPWindowMaster::~TCIPWindowMaster() {
    m_Thread->Terminate();
    m_Thread->WaitFor();
}

void TCIPWindowMaster::ProcessBytes(const QByteArray& ABytes, bool ATcp) {
    if (ATcp) {
        m_Stream.ProcessBytes(ABytes);
        return;
    }
    m_Core.ProcessBytes(cip::TBytes(reinterpret_cast<const uint8_t*>(ABytes.constData()),
                                    static_cast<size_t>(ABytes.size())),
                        false);
}

std::string TCIPWindowMaster::StreamFrame(std::span<const uint8_t> AFrame, TFrameEnd AEnd) {
    if (AEnd == TFrameEnd::Complete && !m_Framer.LongMessage()) {
        m_Core.ProcessMessage(TProtoFrame::FromBytes(AFrame.data(), AFrame.size()));
        return {};
    }
    if (m_Framer.LongMessage()) {
        return "message longer than a frame";
    }
    return "incomplete message";
}

bool TCIPWindowMaster::StartIO(const TCIPIOSettings& ASettings, quint16 AIOPort) {
    m_wIOPort = AIOPort;
    return m_Core.StartIO(ASettings);
}

void TCIPWindowMaster::SendFrame(const TProtoFrame& AFrame) {
    m_Services.SendFrame(AFrame);
}

void TCIPWindowMaster::SendDatagram(const TProtoFrame& AFrame) {
    // A failed send is not reported: the next input datagram is answered again.
    m_Services.SendDatagram(
        QByteArray(reinterpret_cast<const char*>(AFrame.m_aData), static_cast<int>(AFrame.Size())),
        m_wIOPort);
}

void TCIPWindowMaster::SetConStatus(const std::string& AText) {
    m_Services.SetConStatus(QString::fromStdString(AText));
}

void TCIPWindowMaster::LogFrame(const TProtoFrame& AFrame, int AKind) {
    // The window's SendDatagram logs every datagram it sends: logging the output datagram here
    // too would show it twice.
    if (AKind == fkPeerOut) {
        return;
    }
    m_Services.LogFrame(AFrame, AKind, {});
}

void TCIPWindowMaster::ShowReadValue(const std::string& AText) {
    m_Panel.ShowReadValue(AText);
}

void TCIPWindowMaster::ShowWriteStatus(const std::string& AText) {
    m_Panel.ShowWriteStatus(AText);
}

void TCIPWindowMaster::AddEvent(const std::string& AText) {
    m_Services.AddEvent(m_Panel.EventList(), QString::fromStdString(AText));
}

void TCIPWindowMaster::ShowIOStatus(const std::string& AText) {
    m_Panel.ShowIOStatus(AText);
}

void TCIPWindowMaster::IOStopped() {
    m_Services.IOGuiUpdate(true);
}

void TCIPWindowMaster::ShowInput(cip::TBytes AData) {
    m_Panel.ShowInput(AData);
}

void TCIPWindowMaster::OutputData(std::span<uint8_t> AOut) {
    m_Panel.OutputData(AOut);
}

class TCIPSession : public TProtocolSession {
public:
    TCIPSession(TSessionServices& AServices, TCIPPanel& APanel)
        : m_Services(AServices), m_Panel(APanel),
          m_Master(AServices, APanel, static_cast<uint32_t>(APanel.TimeoutSE->value())) {
        // Edits of the output data count only while I/O runs.
        m_Edits = QObject::connect(&m_Panel, &TCIPPanel::OutputEdited, [this] {
            if (m_Master.IOPending()) {
                m_Master.IODataUpdate();
            }
        });
        m_Master.RegisterSession();
    }
    ~TCIPSession() override { QObject::disconnect(m_Edits); }

    void ProcessBytes(const QByteArray& AData, TRxPath APath) override {
        if (APath != TRxPath::Serial) {
            m_Master.ProcessBytes(AData, APath == TRxPath::Tcp);
        }
    }

    bool ActionEnabled(TPanelAction AAction) const override {
        // Read, Write and IO: no read and no write pending (the IO button both starts and stops).
        switch (AAction) {
        case TPanelAction::Read:
        case TPanelAction::Write:
        case TPanelAction::IO:
            return !m_Master.ReadPending() && !m_Master.WritePending();
        default:
            return false;
        }
    }

    void RunAction(TPanelAction AAction) override {
        switch (AAction) {
        case TPanelAction::Read:
            Read();
            return;
        case TPanelAction::Write:
            m_Master.WriteData(m_Panel.WriteClassSE->value(), m_Panel.WriteAttrIdSE->value(),
                               m_Panel.WriteInstIdSE->value(), m_Panel.WriteSizeSE->value(),
                               static_cast<uint32_t>(m_Panel.WriteValSE->value()));
            return;
        case TPanelAction::IO:
            IOAction();
            return;
        default:
            return;
        }
    }

    void PollTick() override {
        if (m_Panel.PoolEventsCB->isChecked()) {
            m_Master.PollForEvents();
        }
    }
    void ReadTick() override {
        if (m_Panel.CyclicRDCB->isChecked() && !m_Master.ReadPending()) {
            Read();
        }
    }
    bool ReadTimerOn() const override { return true; }

    bool BeforeStop(TConnTypeId AConnType) override {
        m_Master.Flush();
        if (AConnType != connTCP) {
            return false;
        }
        const bool IORunning = m_Master.IOPending();
        m_Master.UnregisterSession();
        if (IORunning) {
            m_Services.IOGuiUpdate(true);
        }
        m_Services.CloseIOSocket();
        return true;
    }

private:
    void Read() {
        m_Master.ReadData(m_Panel.ReadClassSE->value(), m_Panel.ReadAttrIdSE->value(),
                          m_Panel.ReadInstIdSE->value(), false);
    }

    void IOAction() {
        if (!m_Master.IOPending()) {
            const auto Port = static_cast<quint16>(m_Panel.UdpPortSE->value());
            if (!m_Services.OpenIOSocket(Port)) {
                return; // the port is in use: I/O stays stopped, without a message
            }
            TCIPIOSettings IO;
            IO.m_iRpiMs = m_Panel.IoCycleSE->value();
            IO.m_bTOHeader = m_Panel.RxHeadCB->isChecked();
            IO.m_bOTHeader = m_Panel.TxHeadCB->isChecked();
            IO.m_iRxInst = m_Panel.RxInstSE->value();
            IO.m_iTxInst = m_Panel.TxInstSE->value();
            IO.m_iRxSize = m_Panel.RxIoSizeSE->value();
            IO.m_iTxSize = m_Panel.TxIoSizeSE->value();
            IO.m_iConfigInst = m_Panel.IOInstNoSE->value();
            IO.m_bLinkAddr = m_Panel.IOLinkAddrCB->isChecked();
            IO.m_iLinkAddr = m_Panel.IOLinkAddrSE->value();
            if (!m_Master.StartIO(IO, Port)) {
                m_Services.CloseIOSocket();
            }
        } else {
            m_Master.StopIO(m_Panel.RxInstSE->value(), m_Panel.TxInstSE->value());
            m_Services.CloseIOSocket();
        }
        m_Services.IOGuiUpdate(!m_Master.IOPending());
    }

    TSessionServices& m_Services;
    TCIPPanel& m_Panel;
    TCIPWindowMaster m_Master;
    QMetaObject::Connection m_Edits;
};

} // namespace

std::unique_ptr<TProtocolSession> MakeCIPSession(TSessionServices& AServices,
                                                 TProtocolPanel& APanel, const TSessionLink&) {
    return std::make_unique<TCIPSession>(AServices, static_cast<TCIPPanel&>(APanel));
}
