#include "support/SimProcess.h"

#include "core/Common.h"
#include "support/MasterHarness.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString Python() {
    const QString System = QStringLiteral("/usr/bin/python3");
    return QFileInfo::exists(System) ? System
                                     : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

} // namespace

TSimProcess::TSimProcess(const QString& AScript, const QStringList& AArgs) {
    Start(AScript, AArgs);
}

void TSimProcess::Start(const QString& AScript, const QStringList& AArgs) {
    m_Proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_Proc.start(Python(),
                 QStringList{QStringLiteral(KORBEX_SOURCE_DIR "/tests/sim/") + AScript} + AArgs);
    if (!m_Proc.waitForStarted(5000)) {
        return;
    }
    // A loaded machine may take a while to start Python and import pymodbus.
    WaitUntil(
        [&] {
            ReadLines();
            return m_bOk || m_Proc.state() == QProcess::NotRunning;
        },
        20000);
}

TSimProcess::~TSimProcess() {
    End();
}

void TSimProcess::End() {
    if (m_Proc.state() != QProcess::NotRunning) {
        m_Proc.closeWriteChannel();
        if (!m_Proc.waitForFinished(3000)) {
            m_Proc.kill();
            m_Proc.waitForFinished(3000);
        }
    }
}

void TSimProcess::ReadLines() {
    m_Buf += m_Proc.readAllStandardOutput();
    qsizetype Nl;
    while ((Nl = m_Buf.indexOf('\n')) >= 0) {
        const QString L = QString::fromUtf8(m_Buf.left(Nl)).trimmed();
        m_Buf.remove(0, Nl + 1);
        if (!m_bOk && L.startsWith(QStringLiteral("READY "))) {
            m_wPort = static_cast<quint16>(L.section(QLatin1Char(' '), 2, 2).toUInt());
            m_bOk = true;
        } else if (L.startsWith(QStringLiteral("OK ")) || L.startsWith(QStringLiteral("ERR"))) {
            m_Answers << L;
        } else {
            m_Reported << L;
            m_Taken.push_back(false);
        }
    }
}

bool TSimProcess::Command(const QString& ALine, int ATimeoutMs) {
    ReadLines();
    m_Answers.clear();
    m_Proc.write((ALine + QLatin1Char('\n')).toUtf8());
    const bool Answered = WaitUntil(
        [&] {
            ReadLines();
            return !m_Answers.isEmpty();
        },
        ATimeoutMs);
    return Answered && m_Answers.front() == QStringLiteral("OK ") + ALine;
}

QStringList TSimProcess::Reported() {
    ReadLines();
    return m_Reported;
}

bool TSimProcess::WaitReported(const QString& APrefix, int ATimeoutMs) {
    return WaitUntil(
        [&] {
            ReadLines();
            for (const QString& L : m_Reported) {
                if (L.startsWith(APrefix)) {
                    return true;
                }
            }
            return false;
        },
        ATimeoutMs);
}

QString TSimProcess::TakeLine(const QString& APrefix, int ATimeoutMs) {
    QString Found;
    WaitUntil(
        [&] {
            ReadLines();
            for (qsizetype I = 0; I < m_Reported.size(); ++I) {
                if (!m_Taken[static_cast<size_t>(I)] && m_Reported[I].startsWith(APrefix)) {
                    m_Taken[static_cast<size_t>(I)] = true;
                    Found = m_Reported[I];
                    return true;
                }
            }
            return false;
        },
        ATimeoutMs);
    return Found;
}

TSimOnLink::TSimOnLink(const QString& AScript, int ALink, const QStringList& AArgs)
    : m_iLink(ALink) {
    QStringList Args{QStringLiteral("--link")};
    if (ALink == connSerial) {
        m_Pty = std::make_unique<TPtyPair>();
        if (!m_Pty->Ok()) {
            return;
        }
        Args << QStringLiteral("serial") << QStringLiteral("--device") << m_Pty->B();
    } else {
        Args << (ALink == connTCP ? QStringLiteral("tcp") : QStringLiteral("udp"));
    }
    Start(AScript, Args + AArgs);
}

TSimOnLink::~TSimOnLink() {
    // The simulator ends before its pseudo-terminal pair goes.
    End();
}

bool TSimOnLink::PtyOk() const {
    return !m_Pty || m_Pty->Ok();
}

QString TSimOnLink::MasterPort() const {
    return m_Pty ? m_Pty->A() : QString();
}

bool TSimOnLink::Open(TMasterHarness& AHarness, qint32 ABaud, QSerialPort::Parity AParity,
                      QSerialPort::DataBits ABits) const {
    switch (m_iLink) {
    case connSerial:
        return AHarness.OpenSerial(MasterPort(), ABaud, AParity, ABits);
    case connTCP:
        return AHarness.OpenTcp(Port());
    default:
        return AHarness.OpenUdp(Port());
    }
}

std::string LinkTestName(const ::testing::TestParamInfo<int>& AInfo) {
    return AInfo.param == connSerial ? "Serial" : AInfo.param == connTCP ? "Tcp" : "Udp";
}
