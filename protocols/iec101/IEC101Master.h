// IEC 60870-5-101 master as the main window sees it: created at Go with the panel's addresses and
// address sizes, called by the actions and timers, fed with received bytes, freed at Stop. This
// stand-in records each call.
#pragma once

#include "core/Common.h"

#include <QByteArray>

class TIEC101Master {
public:
    TIEC101Master(int ALinkAddr, int ACommonAddr, int ALinkAddrSize, int ACommonAddrSize,
                  int AIOASize);
    ~TIEC101Master();
    TIEC101Master(const TIEC101Master&) = delete;
    TIEC101Master& operator=(const TIEC101Master&) = delete;

    void GeneralInterrogation();
    void CounterInterrogation();
    void ReadData(int AIOA);
    // AMode 0 select before operate, 1 direct; AKind 0 single, 1 double; AValue 0 off, 1 on.
    void WriteData(int AIOA, int AMode, int AKind, int AValue);
    void TimeSync(TDateTime ADT, bool ASummerTime);
    void PollForEvents();
    void ChangeSlaveLLAddress(int AAddress);
    void ChangeSlaveALAddress(int AAddress);
    void ProcessBytes(const QByteArray& ABytes);

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
    bool m_bGIPending = false;
    bool m_bCIPending = false;
};
