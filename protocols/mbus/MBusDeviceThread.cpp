#include "protocols/mbus/MBusDeviceThread.h"

#include "protocols/mbus/MBusUnit.h"

TMBusLinkSettings TMBusDeviceThread::SettingsFor(uint32_t ATimeout) {
    TMBusLinkSettings S;
    S.m_iTimeout = static_cast<int>(ATimeout + TimeoutMargin);
    S.m_iRetries = Repeats;
    S.m_dwPauseMs = ATimeout / 10;
    return S;
}

TMBusDeviceThread::TMBusDeviceThread(TMBusDeviceOwner& AOwner, int ABaudRate)
    : TPollingDeviceThread(AOwner, MaxQueuedFrames, MaxWaitingFrames), m_MBusOwner(AOwner),
      m_iBaudRate(ABaudRate) {}

void TMBusDeviceThread::Written(int ABytes) {
    FrameWritten(MBusUnit::mbus_line_time_ms(ABytes, m_iBaudRate));
}

bool TMBusDeviceThread::Answers(const TProtoFrame& ARequest, const TProtoFrame& AReply) const {
    return MBusUnit::mbus_answers(ARequest, AReply);
}

void TMBusDeviceThread::OnUnmatchedReply(const TProtoFrame& AReply) {
    Synchronize([&] { m_MBusOwner.UnansweredFrame(AReply); });
}
