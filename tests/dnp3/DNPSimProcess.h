// The DNP3 outstation simulator (tests/sim/dnp3_outstation.py) as a child process of a test:
// started on TCP, UDP or a serial device, driven by commands on its stdin, and read back through
// the lines it reports. Waiting runs the Qt event loop, so the master keeps working meanwhile.
#pragma once

#include "support/TestSupport.h"

#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

class TDNPSim {
public:
    // AArgs: "--tcp 0", "--udp 0" or "--serial <path>", plus any other options.
    explicit TDNPSim(const QStringList& AArgs) {
        m_Proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_Proc, &QProcess::readyReadStandardOutput, [this] { ReadOut(); });
        const QString Python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        m_Proc.start(
            Python,
            QStringList{QStringLiteral(KORBEX_SOURCE_DIR "/tests/sim/dnp3_outstation.py")} + AArgs);
        const QString Ready = WaitLine(QStringLiteral("READY"), 10000);
        const QStringList Words = Ready.split(QLatin1Char(' '));
        m_bOk = Words.size() >= 3;
        m_wPort = Words.size() >= 3 ? Words[2].toUShort() : 0;
    }
    ~TDNPSim() {
        m_Proc.closeWriteChannel();
        if (!m_Proc.waitForFinished(3000)) {
            m_Proc.kill();
            m_Proc.waitForFinished(3000);
        }
    }
    TDNPSim(const TDNPSim&) = delete;
    TDNPSim& operator=(const TDNPSim&) = delete;

    bool Ok() const { return m_bOk; }
    quint16 Port() const { return m_wPort; }

    // Sends one command and waits until the simulator has carried it out.
    bool Cmd(const QString& ALine) {
        const qsizetype From = Lines.size();
        m_Proc.write((ALine + QLatin1Char('\n')).toLatin1());
        const QString Done = QStringLiteral("OK ") + ALine;
        return WaitUntil([&] {
            for (qsizetype I = From; I < Lines.size(); ++I) {
                if (Lines[I] == Done) {
                    return true;
                }
            }
            return false;
        });
    }

    // The oldest reported line not yet taken that starts with APrefix, taken now; empty when
    // none came within ATimeoutMs.
    QString WaitLine(const QString& APrefix, int ATimeoutMs = 5000) {
        QString Found;
        WaitUntil(
            [&] {
                for (qsizetype I = m_iTaken; I < Lines.size(); ++I) {
                    if (!m_Taken.contains(I) && Lines[I].startsWith(APrefix)) {
                        Found = Lines[I];
                        m_Taken.insert(I);
                        return true;
                    }
                }
                return false;
            },
            ATimeoutMs);
        return Found;
    }
    // How many lines not yet taken start with APrefix.
    int Count(const QString& APrefix) const {
        int N = 0;
        for (qsizetype I = m_iTaken; I < Lines.size(); ++I) {
            N += !m_Taken.contains(I) && Lines[I].startsWith(APrefix) ? 1 : 0;
        }
        return N;
    }
    // Takes every line reported so far, so that waits see only what comes next.
    void TakeAll() {
        m_iTaken = Lines.size();
        m_Taken.clear();
    }

    // Every line the simulator printed, in order.
    QStringList Lines;

private:
    void ReadOut() {
        m_Buf += m_Proc.readAllStandardOutput();
        qsizetype Nl;
        while ((Nl = m_Buf.indexOf('\n')) >= 0) {
            Lines << QString::fromLatin1(m_Buf.left(Nl));
            m_Buf.remove(0, Nl + 1);
        }
    }

    QProcess m_Proc;
    QByteArray m_Buf;
    qsizetype m_iTaken = 0;  // lines before this one are all taken
    QSet<qsizetype> m_Taken; // taken lines from m_iTaken on
    bool m_bOk = false;
    quint16 m_wPort = 0;
};
