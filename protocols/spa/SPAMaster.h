// SPA-bus master as the main window sees it: created at Go with the slave address, called by the
// actions and timers, fed with received bytes, freed at Stop. This stand-in records each call.
#pragma once

#include "core/Common.h"

#include <QByteArray>

class TSPAMaster {
public:
    explicit TSPAMaster(int ASlaveAddr);
    ~TSPAMaster();
    TSPAMaster(const TSPAMaster&) = delete;
    TSPAMaster& operator=(const TSPAMaster&) = delete;

    void ReadData(int AChannel, int AType, int ANumber);
    // AValue: the value as typed, in single-byte characters.
    void WriteData(int AChannel, int AType, int ANumber, const QByteArray& AValue);
    void PollForEvents();
    void TimeSync(TDateTime ADT, bool ALongFormat);
    void ProcessBytes(const QByteArray& ABytes);

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
};
