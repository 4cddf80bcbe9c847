// Modbus master as the main window sees it: created at Go with the slave address, the link kind
// and the baud rate, called by the actions and timers, fed with received bytes, freed at Stop.
// This stand-in records each call.
#pragma once

#include "app/Common.h"

#include <QByteArray>

#include <cstdint>

class TMBMaster {
public:
    TMBMaster(uint8_t ASlaveAddr, bool ANetwork, int ABaudRate);
    ~TMBMaster();
    TMBMaster(const TMBMaster&) = delete;
    TMBMaster& operator=(const TMBMaster&) = delete;

    void ReadData(int AType, int AIndex, int ACount);
    void WriteData(int AType, int AIndex, int AValue);
    void PollForEvents();
    void TimeSync(TDateTime ADT);
    void ProcessBytes(const QByteArray& ABytes);

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
};
