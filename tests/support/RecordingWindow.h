// Stands in for the main window in a master's tests: it offers the master's services and records
// every call. Frames handed to SendFrame are recorded at once (TMasterHarness, which writes them
// to a real link, derives from it). Installs itself as MainForm for its lifetime.
#pragma once

#include "core/Clock.h"
#include "protocols/common/MasterServices.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <functional>

#include <utility>
#include <vector>

class TRecordingWindow : public TMasterServices {
public:
    // AControlRoot: where the master finds its panel controls (may be null).
    explicit TRecordingWindow(QWidget* AControlRoot = nullptr);
    virtual ~TRecordingWindow();
    TRecordingWindow(const TRecordingWindow&) = delete;
    TRecordingWindow& operator=(const TRecordingWindow&) = delete;

    void SendFrame(const TProtoFrame& Frame) override;
    void SetConStatus(const QString& AText) override;
    // Puts the line on top of the list box, at most 999 lines, as the main window does.
    void AddEvent(QListWidget* AListBox, const QString& AText) override;
    void IOGuiUpdate(bool AIdle) override;
    bool SendDatagram(const QByteArray& AData, quint16 APort) override;
    QWidget* ControlRoot() override { return m_Root; }
    TDateTime NowTime() override { return NowFn(); }
    bool DaylightNow() override { return Daylight; }

    QString LastStatus() const { return Statuses.isEmpty() ? QString() : Statuses.back(); }
    // How many of the frames sent are AFrame.
    size_t SentCount(const QByteArray& AFrame) const;
    // Moves AClock on a millisecond at a time, running AStep after each, until another frame is
    // sent; the milliseconds that took, 0 when none came within 10 s.
    uint32_t MsToNextFrame(TFakeClock& AClock, const std::function<void()>& AStep);

    std::vector<QByteArray> Sent; // every frame sent, in order
    QStringList Statuses;         // every SetConStatus text, in order
    QStringList Events;           // every AddEvent text, in order of arrival
    std::vector<bool> IOStates;   // every IOGuiUpdate argument
    std::vector<std::pair<QByteArray, quint16>> Datagrams; // every SendDatagram, with its port
    // The clock the master reads (a test sets it to a fake one); the PC's by default.
    std::function<TDateTime()> NowFn = [] { return Now(); };
    // Makes the clock follow the tick clock (a fake one in tests): ABase at tick AAtTick.
    void FollowTicks(TDateTime ABase, uint32_t AAtTick) {
        NowFn = [=] { return ABase + static_cast<double>(GetTickCount() - AAtTick) / MSecsPerDay; };
    }
    bool Daylight = false;

protected:
    static QByteArray Bytes(const TProtoFrame& Frame);

private:
    QWidget* m_Root;
    TMasterServices* m_PrevMain;
};
