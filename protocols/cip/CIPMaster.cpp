#include "protocols/cip/CIPMaster.h"

#include "protocols/cip/CIPPanel.h"

TCIPMaster::TCIPMaster(TSessionServices& AServices, TCIPPanel& APanel, uint32_t ATimeout,
                       bool AStartThread)
    : m_Services(AServices), m_Panel(APanel), m_Core(*this, *this, ATimeout),
      // Bytes of a message still held when the response timeout has passed since the last one
      // will not be completed by the target: they are logged then, not with its next message.
      m_Stream(
          AServices, {MaxFrameLen, ATimeout, fkError},
          [this](uint8_t B, int ACount) {
              return m_Framer(B, ACount) == cip::FrameComplete ? frComplete : frGoOn;
          },
          [this](std::span<const uint8_t> F, TFrameEnd E) { return StreamFrame(F, E); }),
      m_Thread(m_Stream, std::make_unique<TCIPDeviceThread>(m_Core)) {
    m_Core.SetThread(m_Thread.get());
    // A tenth of the shortest connection timeout (50 ms x 16).
    m_IOWatch.setInterval(80);
    QObject::connect(&m_IOWatch, &QTimer::timeout, [this] { m_Core.CheckIO(); });
    m_IOWatch.start();
    if (AStartThread) {
        m_Thread->Start();
    }
}

TCIPMaster::~TCIPMaster() {
    m_Thread.Stop();
    // No outcome can come any more: what is still pending shows that the session ended.
    m_Core.EndPending();
}

void TCIPMaster::ProcessBytes(const QByteArray& ABytes, bool ATcp) {
    if (ATcp) {
        m_Stream.ProcessBytes(ABytes);
        return;
    }
    m_Core.ProcessDatagram(cip::TBytes(reinterpret_cast<const uint8_t*>(ABytes.constData()),
                                       static_cast<size_t>(ABytes.size())));
}

std::string TCIPMaster::StreamFrame(std::span<const uint8_t> AFrame, TFrameEnd AEnd) {
    if (AEnd == TFrameEnd::Complete && !m_Framer.LongMessage()) {
        m_Services.FrameTaken(AFrame);
        m_Core.ProcessMessage(TProtoFrame::FromBytes(AFrame.data(), AFrame.size()));
        return {};
    }
    if (m_Framer.LongMessage()) {
        return "message longer than a frame";
    }
    return "incomplete message";
}

bool TCIPMaster::StartIO(const TCIPIOSettings& ASettings, quint16 AIOPort) {
    m_wIOPort = AIOPort;
    return m_Core.StartIO(ASettings);
}

void TCIPMaster::SendFrame(const TProtoFrame& AFrame) {
    m_Services.SendFrame(AFrame);
}

void TCIPMaster::SendDatagram(const TProtoFrame& AFrame) {
    // A failed send is not reported: the next input datagram is answered again.
    m_Services.SendDatagram(
        QByteArray(reinterpret_cast<const char*>(AFrame.m_aData), static_cast<int>(AFrame.Size())),
        m_wIOPort);
}

void TCIPMaster::SetConStatus(const std::string& AText) {
    m_Services.SetConStatus(QString::fromStdString(AText));
}

void TCIPMaster::LogFrame(const TProtoFrame& AFrame, int AKind, std::string_view AReason) {
    // The window's SendDatagram logs every datagram it sends: logging the output datagram here
    // too would show it twice.
    if (AKind == fkPeerOut) {
        return;
    }
    m_Services.LogFrame(AFrame, AKind, AReason);
}

void TCIPMaster::ShowReadValue(const std::string& AText) {
    m_Panel.ShowReadValue(AText);
}

void TCIPMaster::ShowWriteStatus(const std::string& AText) {
    m_Panel.ShowWriteStatus(AText);
}

void TCIPMaster::AddEvent(const std::string& AText) {
    m_Services.AddEvent(m_Panel.EventList(), QString::fromStdString(AText));
}

void TCIPMaster::ShowIOStatus(const std::string& AText) {
    m_Panel.ShowIOStatus(AText);
}

void TCIPMaster::IOStopped() {
    m_Services.IOGuiUpdate(true);
    CloseIOSocket();
}

void TCIPMaster::ShowInput(cip::TBytes AData) {
    m_Panel.ShowInput(AData);
}

void TCIPMaster::OutputData(std::span<uint8_t> AOut) {
    m_Panel.OutputData(AOut);
}
