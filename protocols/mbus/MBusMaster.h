// M-Bus master as the main window sees it: created at Go with the address and the timeout,
// initialises the slave at once, called by the actions and timers, fed with received serial
// bytes, freed at Stop. This stand-in records each call; SlaveInit queues the link reset
// (SND_NKE) as the real one does.
#pragma once

#include <QByteArray>

#include <cstdint>

class TMBusMaster {
public:
    TMBusMaster(uint8_t AAddress, uint32_t ASecAddress, uint32_t ATimeout);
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
    void ProcessBytes(const QByteArray& ABytes);

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
    bool m_bInitPending = false;
    bool m_bReqUDXPending = false;
    bool m_bReqUD1Pending = false;

private:
    uint8_t m_bAddress;
};
