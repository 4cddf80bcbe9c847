// The M-Bus master as the main window sees it: created at Go with the primary address, the
// secondary address and the timeout, initialises the slave at once, called by the actions and
// the timers, fed with the received serial bytes, freed at Stop. Its logic (requests, steps and
// outcomes) is TMBusMasterCore; its device thread owns the timing; it gathers the received bytes
// into frames, logs them, and writes results into the M-Bus panel and the status bar.
#pragma once

#include "protocols/mbus/MBusDeviceThread.h"
#include "protocols/mbus/MBusMasterCore.h"
#include "protocols/mbus/MBusUnit.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

class TMBusMaster : private TMBusMasterSink, public TMBusDeviceOwner, public TMBusMasterCore {
public:
    // ATimeout: 330 bit times at the line's rate in ms. ABaudRate: the line's rate, for the time
    // a frame takes on the line; 0 derives it from the timeout. AStartThread false leaves the
    // device thread unstarted, for tests that drive it pass by pass.
    TMBusMaster(uint8_t AAddress, uint32_t ASecAddress, uint32_t ATimeout, int ABaudRate = 0,
                bool AStartThread = true);
    // Stops the device thread and waits for it, serving its pending synchronous call.
    ~TMBusMaster();
    TMBusMaster(const TMBusMaster&) = delete;
    TMBusMaster& operator=(const TMBusMaster&) = delete;

    void SlaveInit(bool ASetAddress);
    void ReadData(int AFunc, int AStorage, int ATariff, int AUnit, int AVIF, int AVIFE);
    void WriteData();
    // ATimer: true for the poll timer's call, false for a REQ_UD2 the user asked for.
    void PollForEvents(bool ATimer);
    void ReadState();
    void Send_REQ_UD1(bool APoll);
    // The window wrote a frame of ABytes to the line just now: the response timeout runs from
    // here plus the frame's time on the line.
    void Written(int ABytes) { m_Thread->Written(ABytes); }
    // Received serial bytes of any length, in the order received.
    void ProcessBytes(const QByteArray& ABytes);

    TMBusDeviceThread* Thread() const { return m_Thread.get(); }

    // Device thread callbacks.
    void SendQuery(const TProtoFrame& AFrame) override;
    void UpdateOK(const TProtoFrame& AFrame, bool AAnswer) override;
    void UpdateNotOK(const TProtoFrame& AFrame) override;

private:
    // One piece closed by the receive framer: a complete frame goes to the device thread; every
    // piece is logged.
    void Gathered(const TProtoFrame& APiece, bool AComplete);

    // TMBusMasterSink
    void QueueFrame(const TProtoFrame& AFrame) override;
    void ConStatus(const std::string& AText) override;
    void ReadResult(const std::string& AText) override;
    void WriteResult(const std::string& AText) override;
    void EventLine(const std::string& AText, bool AWithTime) override;

    MBusUnit::TMBusFramer m_Framer;
    std::unique_ptr<TMBusDeviceThread> m_Thread;
};
