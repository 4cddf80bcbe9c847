// IEC 60870-5-103 master as the main window sees it: created at Go with the link address, called
// by the actions and timers, fed with received bytes, freed at Stop. This stand-in records each
// call.
#pragma once

#include "core/Common.h"

#include <QByteArray>

#include <cstdint>

class TIEC103Master {
public:
    explicit TIEC103Master(uint8_t AAddress);
    ~TIEC103Master();
    TIEC103Master(const TIEC103Master&) = delete;
    TIEC103Master& operator=(const TIEC103Master&) = delete;

    void ChangeSlaveId(int AAddress);
    void GeneralInterrogation();
    void ReadData(int AFun, int AInf);
    void WriteData(int AFun, int AInf, int AValue);
    void TimeSync(TDateTime ADT, bool ASummerTime);
    void PollForEvents();
    void ProcessBytes(const QByteArray& ABytes);

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
    bool m_bGIPending = false;
};
