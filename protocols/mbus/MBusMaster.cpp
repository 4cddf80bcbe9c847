#include "protocols/mbus/MBusMaster.h"

#include "core/Clock.h"

#include <algorithm>

using namespace MBusUnit;

namespace {

int BaudFromTimeout(uint32_t ATimeout) {
    return ATimeout > 0 ? static_cast<int>(330000 / ATimeout) : 300;
}

QString Text(const std::string& S) {
    return QString::fromStdString(S);
}

} // namespace

TMBusMaster::TMBusMaster(TMasterServices& AServices, TMBusView& AView, uint8_t AAddress,
                         uint32_t ASecAddress, uint32_t ATimeout, int ABaudRate, bool AStartThread)
    : TMBusMasterCore(static_cast<TMBusMasterSink&>(*this), AAddress, ASecAddress),
      m_Services(AServices), m_View(AView), m_dwTimeout(ATimeout),
      m_Assembler(
          AServices,
          // A slave that falls silent within a frame for the response timeout has broken it off.
          {MBUS_MAX_FRAME_LEN, ATimeout + TMBusDeviceThread::TimeoutMargin, fkSlaveResponse},
          [this](uint8_t B, int N) { return Framer(B, N); },
          [this](std::span<const uint8_t> F, TFrameEnd E) { return ProcessMessage(F, E); }),
      m_Thread(m_Assembler, std::make_unique<TMBusDeviceThread>(
                                *this, ABaudRate > 0 ? ABaudRate : BaudFromTimeout(ATimeout))) {
    // Only a frame under way holds the timeout, until its end on the line: at 300 baud a long
    // telegram takes 9.4 s there, a noisy bus must not keep a silent meter answering.
    m_Assembler.WatchReplies(ABaudRate > 0 ? ABaudRate : BaudFromTimeout(ATimeout),
                             mbus_frame_length);
    // The thread copies the settings when it starts; frames queued before its first pass wait
    // for it.
    if (AStartThread) {
        m_Thread->Start();
    }
}

TMBusMaster::~TMBusMaster() {
    // The thread ends first (what the slave sent last reaches the traffic log on the way).
    m_Thread.Stop();
    // No answer can come any more: what is still pending shows that the session ended.
    EndPending();
}

TMBusLinkSettings TMBusMaster::LinkSettings() const {
    return TMBusDeviceThread::SettingsFor(m_dwTimeout);
}

void TMBusMaster::ProcessBytes(const QByteArray& ABytes) {
    m_Assembler.ProcessBytes(ABytes);
}

int TMBusMaster::Framer(uint8_t AByte, int ACount) {
    const std::span<const uint8_t> Held = m_Assembler.HeldBytes();
    const size_t N = std::min(static_cast<size_t>(std::max(ACount, 0)), Held.size());
    const int R = EndOfFrame(AByte, Held.first(N));
    if (R == eofGoOn) {
        return frGoOn;
    }
    if (R == eofComplete) {
        return frComplete;
    }
    if (N == 0) {
        // A byte that cannot start a frame is held on its own; the next byte cuts it off, so
        // that the log shows every received byte.
        return frGoOn;
    }
    // The byte ends what was gathered; an ACK is a whole frame by itself.
    return EndOfFrame(AByte, {}) == eofComplete ? frCutComplete : frCut;
}

std::string TMBusMaster::ProcessMessage(std::span<const uint8_t> AFrame, TFrameEnd AEnd) {
    if (AEnd == TFrameEnd::Complete) {
        m_Thread->RxFrameIn(TProtoFrame::FromBytes(AFrame.data(), AFrame.size()));
    }
    return {};
}

void TMBusMaster::SendRequest(TProtoFrame& AFrame) {
    // On the half-duplex bus no reply goes on once the master transmits: the rest of a cut
    // reply must not swallow the start of the answer to this frame.
    m_Assembler.Flush();
    m_Services.SendFrame(AFrame);
}

void TMBusMaster::UpdateOK(const TProtoFrame&, const TProtoFrame& AReply) {
    m_Services.FrameTaken(std::span(AReply.m_aData, AReply.Size()));
    TMBusMasterCore::UpdateOK(AReply, true);
}

void TMBusMaster::UnansweredFrame(const TProtoFrame& AFrame) {
    m_Services.FrameTaken(std::span(AFrame.m_aData, AFrame.Size()));
    TMBusMasterCore::UpdateOK(AFrame, false);
}

void TMBusMaster::UpdateNotOK(const TProtoFrame&) {
    TMBusMasterCore::UpdateNotOK();
}

void TMBusMaster::QueueFrame(const TProtoFrame& AFrame) {
    m_Thread->TxFrameIn(AFrame);
}

void TMBusMaster::ConStatus(const std::string& AText) {
    m_Services.SetConStatus(Text(AText));
}

void TMBusMaster::ReadResult(const std::string& AText) {
    m_View.ShowReadResult(Text(AText));
}

void TMBusMaster::WriteResult(const std::string& AText) {
    m_View.ShowWriteStatus(Text(AText));
}

void TMBusMaster::EventLine(const std::string& AText, bool AWithTime) {
    m_View.AddEvent(Text(AWithTime ? FormatDateTime("hh:nn:ss", Now()) + ": " + AText : AText));
}
