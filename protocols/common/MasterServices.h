// What a protocol master and its session may ask of the window that runs it: queue a frame for
// the paced sender, set the status-bar text, log a received frame, set the EtherNet/IP I/O
// controls, and send one datagram beside the link. The main window implements it and hands it to
// every master at creation; tests hand in a recorder. A master reports its results through the
// small view interface of its own protocol. Used on the GUI thread only.
#pragma once

#include "core/Common.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <span>
#include <string_view>

class QListWidget;

class TMasterServices {
public:
    // Queues a copy of the frame for the paced sender while connected; drops it otherwise.
    virtual void SendFrame(const TProtoFrame& Frame) = 0;
    // Sets the connection status text of the status bar ("OK", "No response").
    virtual void SetConStatus(const QString& AText) = 0;
    // Logs a received frame in the traffic log with the current local time. AReason: why the
    // master's decoder refused it ("bad CRC"), empty when it did not.
    virtual void LogFrame(const TProtoFrame& Frame, int AKind, std::string_view AReason) {
        ::LogFrame(Frame, AKind, AReason);
    }
    // A received frame has reached the master's decoder and was taken by it as a frame of the
    // protocol (before the master asks whether it answers a request). The window does nothing
    // with it; the master fuzz targets count what reaches each decoder by it.
    virtual void FrameTaken(std::span<const uint8_t> AFrame) { (void)AFrame; }
    // Puts AText on top of an event list that keeps at most 999 lines.
    virtual void AddEvent(QListWidget* AListBox, const QString& AText) = 0;
    // EtherNet/IP I/O controls: true = idle ("Start IO", settings enabled).
    virtual void IOGuiUpdate(bool AIdle) = 0;
    // Sends one datagram at once, not paced, through the window's UDP socket to the host of the
    // link settings at APort, whatever the link is (EtherNet/IP cyclic I/O runs over UDP beside
    // its TCP session). The datagram is logged as peer output. False when it could not be
    // sent (not connected, socket not open, send error).
    virtual bool SendDatagram(const QByteArray& AData, quint16 APort) = 0;
    // The widget under which every panel control can be found by its object name. Only for
    // masters that still find their result fields by name; a master reports through its view.
    virtual QWidget* ControlRoot() = 0;
    // The current local date and time (tests fix it), and whether daylight saving time is in
    // force now on this PC.
    virtual TDateTime NowTime() = 0;
    virtual bool DaylightNow() = 0;

    // The time and summer-time flag a clock synchronisation carries when its frame is sent now.
    TDateTime SyncTimeNow(const TSyncTime& ATime) {
        return ATime.m_bPCTime ? NowTime() : ATime.m_Entered;
    }
    bool SyncSummerNow(const TSyncTime& ATime) { return ATime.m_bPCTime && DaylightNow(); }

protected:
    ~TMasterServices() = default;
};

// The main window of this run (null until it exists and after it is gone). Only for masters that
// were not yet handed their services at creation.
inline TMasterServices* MainForm = nullptr;

// A panel control by its object name, or null if there is none (or no main window).
template <class T> T* MainControl(const char* AName) {
    QWidget* Root = MainForm != nullptr ? MainForm->ControlRoot() : nullptr;
    return Root != nullptr ? Root->findChild<T*>(QString::fromLatin1(AName)) : nullptr;
}
