// EtherNet/IP master as the main window sees it: created at Go with the timeout, registers its
// session at once, called by the actions and timers (explicit messages and cyclic I/O), fed with
// TCP bytes and UDP datagrams, unregisters its session at Stop. This stand-in records each call;
// RegisterSession and UnregisterSession queue their encapsulation commands as the real one does.
#pragma once

#include "core/Common.h"

#include <QByteArray>

#include <cstdint>

class TCIPMaster {
public:
    explicit TCIPMaster(uint32_t ATimeout);
    ~TCIPMaster();
    TCIPMaster(const TCIPMaster&) = delete;
    TCIPMaster& operator=(const TCIPMaster&) = delete;

    void RegisterSession();
    void UnregisterSession();
    void ReadData(int AClass, int AAttr, int AInst, bool APoll);
    void WriteData(int AClass, int AAttr, int AInst, int ASize, uint32_t AValue);
    void PollForEvents();
    // ATcp: true for bytes of the TCP link, false for one UDP datagram.
    void ProcessBytes(const QByteArray& ABytes, bool ATcp);
    void StartIO(int ARpiMs, bool ATOHeader, bool AOTHeader, int ARxInst, int ATxInst, int ARxSize,
                 int ATxSize, int AConfigInst);
    void StopIO(int ARxInst, int ATxInst);
    void IODataUpdate();

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
    bool m_bIOPending = false; // cyclic I/O started
};
