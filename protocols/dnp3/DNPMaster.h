// DNP3 master as the main window sees it: created at Go with the panel's addresses, called by
// the actions and timers, fed with received bytes, freed at Stop. This stand-in records each call.
#pragma once

#include "app/Common.h"

#include <QByteArray>

#include <cstdint>

class TDNPMaster {
public:
    TDNPMaster(uint16_t AMasterAddr, uint16_t ASlaveAddr);
    ~TDNPMaster();
    TDNPMaster(const TDNPMaster&) = delete;
    TDNPMaster& operator=(const TDNPMaster&) = delete;

    void ReadData(int AObjIdx, int APointIdx);
    void WriteData(int AObjIdx, int APointIdx, int ACmdType, int AValue);
    void GeneralInterrogation();
    void PollForEvents();
    void TimeSync(TDateTime ADT);
    void ChangeSlaveId(int AId);
    void ChangeMasterId(int AId);
    void ProcessBytes(const QByteArray& ABytes);

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
};
