// What a protocol master may ask of the window that runs it: send a frame, set the connection
// status, log a frame. The window hands it to every master at creation; tests hand in a recorder.
// A master reports its results through the small view interface of its own protocol, never by
// looking controls up. Used on the GUI thread only.
#pragma once

#include "core/Common.h"

#include <QString>

#include <string_view>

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

protected:
    ~TMasterServices() = default;
};
