// Recording sessions for the protocols whose masters are not built yet (SPA-bus, IEC 60870-5-103,
// IEC 60870-5-101, EtherNet/IP, M-Bus). The window's tests install them in place of the plain
// sessions of the program: each turns the panel's values into the calls the real master will
// get and records every call, in order, as text such as "TSPAMaster.ReadData(12, 5, 999999)",
// with the master's pending flags that the enable rules read. The window's part (which action
// runs when, which timer ticks what, which bytes reach the session) is what these tests check.
#pragma once

#include "core/Common.h"
#include "protocols/common/ProtocolSession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class TProtocolPanel;

namespace MasterCallLog {

// Every recorded call, oldest first. GUI thread only.
QStringList& Calls();
// How many times received bytes were handed on, empty arrays included (those are not recorded).
int& ProcessBytesCount();
void Clear();

} // namespace MasterCallLog

// What every stand-in shares: the pending flags and the connections it made to its panel.
class TStandInSession : public TProtocolSession {
public:
    ~TStandInSession() override;

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
    bool m_bGIPending = false;
    bool m_bCIPending = false;
    bool m_bIOPending = false;
    bool m_bReqUDXPending = false;
    bool m_bInitPending = false;
    bool m_bReqUD1Pending = false;

    // The address-change handlers of the IEC 60870-5-103 and -101 panels.
    void IEC103LLSlaveAddressChange();
    void IEC101LLSlaveAddressSEChange();
    void IEC101ALSlaveAddressSEChange();

protected:
    TStandInSession(TSessionServices& AServices, TProtocolPanel& APanel, const char* AMaster);
    // The panel's control by object name (a stand-in may look controls up by name).
    template <class T> T* Control(const char* AName) const;
    int Value(const char* AName) const;
    int Index(const char* AName) const;
    bool Ticked(const char* AName) const;
    // Records "<master>.<AName>(<args>)".
    void Record(const char* AName, const QStringList& AArgs = {}) const;
    void RecordBytes(const QByteArray& ABytes, const QString& ASuffix = {}) const;
    // Runs AHandler whenever the spin edit's value changes.
    void OnValue(const char* ASpin, void (TStandInSession::*AHandler)());

    TSessionServices& m_Services;
    TProtocolPanel& m_Panel;
    const char* m_sMaster;
    std::vector<QMetaObject::Connection> m_Connections;
};

// The stand-in session of AProtocol, or null for a protocol whose real session runs (DNP3,
// Modbus). Fits TMainFormOptions::MakeSession.
std::unique_ptr<TProtocolSession> MakeStandInSession(int AProtocol, TSessionServices& AServices,
                                                     TProtocolPanel& APanel,
                                                     const TSessionLink& ALink);

QString CallArg(int AValue);
QString CallArg(uint32_t AValue);
QString CallArg(bool AValue);
// A TDateTime, to the millisecond.
QString CallArg(double AValue);
// An 8-bit text, quoted.
QString CallArg(const QByteArray& AValue);
