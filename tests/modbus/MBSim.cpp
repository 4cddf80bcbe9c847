#include "MBSim.h"

#include "support/TestSupport.h"

TMBSim::TMBSim(const QString& AScript, const QStringList& AArgs) {
    m_Proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system interpreter: the third-party slave comes from Debian's python3-pymodbus.
    m_Proc.start(QStringLiteral(KORBEX_SYSTEM_PYTHON),
                 QStringList{QStringLiteral(KORBEX_SOURCE_DIR "/tests/sim/") + AScript} + AArgs);
    if (!m_Proc.waitForStarted(5000)) {
        return;
    }
    WaitUntil(
        [&] {
            ReadLines();
            for (const QString& L : m_Lines) {
                if (L.startsWith(QStringLiteral("READY "))) {
                    m_wPort = static_cast<quint16>(L.section(' ', 2, 2).toUInt());
                    m_bOk = true;
                }
            }
            return m_bOk || m_Proc.state() == QProcess::NotRunning;
        },
        20000);
}

TMBSim::~TMBSim() {
    if (m_Proc.state() != QProcess::NotRunning) {
        m_Proc.closeWriteChannel();
        if (!m_Proc.waitForFinished(3000)) {
            m_Proc.kill();
            m_Proc.waitForFinished(3000);
        }
    }
}

void TMBSim::ReadLines() {
    m_Buf += m_Proc.readAllStandardOutput();
    int Nl;
    while ((Nl = m_Buf.indexOf('\n')) >= 0) {
        const QString L = QString::fromUtf8(m_Buf.left(Nl)).trimmed();
        m_Buf.remove(0, Nl + 1);
        if (L.startsWith(QStringLiteral("OK ")) || L.startsWith(QStringLiteral("ERR"))) {
            m_Answers << L;
        } else {
            m_Lines << L;
        }
    }
}

bool TMBSim::Command(const QString& ALine) {
    m_Answers.clear();
    m_Proc.write((ALine + QLatin1Char('\n')).toUtf8());
    const bool Answered = WaitUntil(
        [&] {
            ReadLines();
            return !m_Answers.isEmpty();
        },
        5000);
    return Answered && m_Answers.front() == QStringLiteral("OK ") + ALine;
}

QStringList TMBSim::Reported() {
    ReadLines();
    return m_Lines;
}

bool TMBSim::WaitReported(const QString& APrefix, int ATimeoutMs) {
    return WaitUntil(
        [&] {
            ReadLines();
            for (const QString& L : m_Lines) {
                if (L.startsWith(APrefix)) {
                    return true;
                }
            }
            return false;
        },
        ATimeoutMs);
}
