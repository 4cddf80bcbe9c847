// Runs the Modbus slave simulator (tests/sim/modbus_slave.py) or the pymodbus server script as a
// child process: waits for its READY line, sends it commands and collects what it reports.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class TMBSim {
public:
    // AScript: a file under tests/sim/; AArgs: its arguments.
    TMBSim(const QString& AScript, const QStringList& AArgs);
    ~TMBSim();
    TMBSim(const TMBSim&) = delete;
    TMBSim& operator=(const TMBSim&) = delete;

    bool Ok() const { return m_bOk; }
    quint16 Port() const { return m_wPort; }
    // Sends one command line and waits for its "OK ..." answer; false on "ERR" or no answer.
    bool Command(const QString& ALine);
    // Every line reported so far (besides READY and the command answers).
    QStringList Reported();
    // Waits until a reported line starts with APrefix.
    bool WaitReported(const QString& APrefix, int ATimeoutMs = 5000);

private:
    void ReadLines();

    QProcess m_Proc;
    QByteArray m_Buf;
    QStringList m_Lines, m_Answers;
    bool m_bOk = false;
    quint16 m_wPort = 0;
};
