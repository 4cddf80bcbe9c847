#include "protocols/mbus/MBusDeviceThread.h"

#include "core/Clock.h"
#include "protocols/mbus/MBusUnit.h"

namespace {

// The margin the timeout adds to the master's 330 bit times.
constexpr uint32_t TimeoutMargin = 50;

} // namespace

TMBusDeviceThread::TMBusDeviceThread(TMBusDeviceOwner& AParent, uint32_t ATimeout, int ABaudRate)
    : m_dwTimeout(ATimeout), m_iBaudRate(ABaudRate), Parent(AParent) {}

TMBusDeviceThread::~TMBusDeviceThread() {
    Terminate();
    if (Started()) {
        WaitFor();
    }
}

bool TMBusDeviceThread::TxFrameIn(const TProtoFrame& AFrame) {
    std::lock_guard<std::mutex> L(m_Lock);
    if (m_QueryList.size() >= MaxQueuedFrames) {
        return false;
    }
    m_QueryList.push_back(AFrame);
    return true;
}

void TMBusDeviceThread::RxFrameIn(const TProtoFrame& AFrame) {
    std::lock_guard<std::mutex> L(m_Lock);
    if (m_RxList.size() >= MaxWaitingFrames) {
        m_RxList.pop_front();
    }
    m_RxList.push_back(AFrame);
}

void TMBusDeviceThread::Restart(uint32_t AExtra) {
    const uint32_t Want = GetTickCount() + AExtra + m_dwTimeout + TimeoutMargin;
    uint32_t Cur = m_dwDeadline.load();
    // Wrap-safe "later than": the tick counter may wrap between the two.
    while (static_cast<int32_t>(Want - Cur) > 0 && !m_dwDeadline.compare_exchange_weak(Cur, Want)) {
    }
}

void TMBusDeviceThread::Rx() {
    Restart(0);
}

void TMBusDeviceThread::Written(int ABytes) {
    Restart(MBusUnit::mbus_line_time_ms(ABytes, m_iBaudRate));
}

int32_t TMBusDeviceThread::TimeLeft() const {
    return static_cast<int32_t>(m_dwDeadline.load() - GetTickCount());
}

size_t TMBusDeviceThread::QueuedCount() const {
    std::lock_guard<std::mutex> L(m_Lock);
    return m_QueryList.size();
}

void TMBusDeviceThread::Pause() {
    SleepMs(m_dwTimeout / 10);
}

void TMBusDeviceThread::Step() {
    // Answers: every received frame reaches the master; one that answers the outstanding frame
    // ends it.
    for (;;) {
        TProtoFrame Rx;
        {
            std::lock_guard<std::mutex> L(m_Lock);
            if (m_RxList.empty()) {
                break;
            }
            Rx = m_RxList.front();
            m_RxList.pop_front();
        }
        const bool Answer = m_bTxReady && MBusUnit::mbus_answers(m_TxFrame, Rx);
        if (Answer) {
            m_bTxReady = false;
        }
        Synchronize([&] { Parent.UpdateOK(Rx, Answer); });
        if (Answer) {
            Pause();
        }
    }
    // Timeout: repeat the same bytes twice, then give up.
    if (m_bTxReady && TimeLeft() < 0) {
        if (m_iRepeat >= Repeats) {
            m_bTxReady = false;
            Synchronize([&] { Parent.UpdateNotOK(m_TxFrame); });
            Pause();
        } else {
            ++m_iRepeat;
            m_dwDeadline = GetTickCount();
            Restart(MBusUnit::mbus_line_time_ms(m_TxFrame.m_iLen, m_iBaudRate));
            Synchronize([&] { Parent.SendQuery(m_TxFrame); });
        }
    }
    // Next frame, also right after an answer or a give-up in this pass.
    if (!m_bTxReady) {
        {
            std::lock_guard<std::mutex> L(m_Lock);
            if (m_QueryList.empty()) {
                return;
            }
            m_TxFrame = m_QueryList.front();
            m_QueryList.pop_front();
        }
        m_iRepeat = 0;
        m_dwDeadline = GetTickCount();
        Restart(MBusUnit::mbus_line_time_ms(m_TxFrame.m_iLen, m_iBaudRate));
        m_bTxReady = true;
        Synchronize([&] { Parent.SendQuery(m_TxFrame); });
    }
}

void TMBusDeviceThread::Execute() {
    while (!Terminated()) {
        Step();
        SleepMs(LoopSleepMs);
    }
    std::lock_guard<std::mutex> L(m_Lock);
    ClearList(m_QueryList);
    ClearList(m_RxList);
}
