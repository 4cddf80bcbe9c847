#include "support/TestSupport.h"

#include "core/Thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QThread>

TMessageRecorder::TMessageRecorder() {
    m_Prev = SetMessageDlgHook([this](const QString& AText, TMsgDlgType AType, int AButtons) {
        m_Boxes.push_back({AText, AType, AButtons});
        if (!m_Answers.empty()) {
            const int A = m_Answers.front();
            m_Answers.pop_front();
            return A;
        }
        for (int B : {mbOK, mbYes, mbNo, mbCancel}) {
            if (AButtons & B) {
                return B;
            }
        }
        return static_cast<int>(mbOK);
    });
}

TMessageRecorder::~TMessageRecorder() {
    SetMessageDlgHook(m_Prev);
}

QStringList TMessageRecorder::Texts() const {
    QStringList L;
    for (const TBox& B : m_Boxes) {
        L << B.Text;
    }
    return L;
}

bool WaitUntil(const std::function<bool()>& ACond, int ATimeoutMs) {
    QElapsedTimer T;
    T.start();
    while (!ACond()) {
        if (T.elapsed() > ATimeoutMs) {
            return ACond();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        CheckSynchronize(1);
    }
    return true;
}

void RunEvents(int AMs) {
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < AMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        CheckSynchronize(1);
    }
}

TFrameLogRecorder::TFrameLogRecorder() : m_Prev(ParserForm) {
    ParserForm = this;
}

TFrameLogRecorder::~TFrameLogRecorder() {
    ParserForm = m_Prev;
}

void TFrameLogRecorder::ParseMessage(TDateTime Time, const TProtoFrame& Frame, int Kind) {
    ParseMessageWithReason(Time, Frame, Kind, {});
}

void TFrameLogRecorder::ParseMessageWithReason(TDateTime Time, const TProtoFrame& Frame, int Kind,
                                               std::string_view AReason) {
    Entries.push_back(
        {Time,
         QByteArray(reinterpret_cast<const char*>(Frame.m_aData), static_cast<int>(Frame.Size())),
         Kind, std::string(AReason)});
}

TPtyPair::TPtyPair() {
    static int Seq = 0;
    m_sDir = QDir::tempPath() +
             QStringLiteral("/korbex-pty-%1-%2").arg(QCoreApplication::applicationPid()).arg(++Seq);
    QDir().mkpath(m_sDir);
    m_sA = m_sDir + QStringLiteral("/a");
    m_sB = m_sDir + QStringLiteral("/b");
    m_Socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_Socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + m_sA,
                                            QStringLiteral("pty,raw,echo=0,link=") + m_sB});
    if (!m_Socat.waitForStarted(5000)) {
        return;
    }
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < 5000) {
        if (QFileInfo::exists(m_sA) && QFileInfo::exists(m_sB)) {
            m_bOk = true;
            break;
        }
        QThread::msleep(10);
    }
}

TPtyPair::~TPtyPair() {
    if (m_Socat.state() != QProcess::NotRunning) {
        m_Socat.terminate();
        if (!m_Socat.waitForFinished(3000)) {
            m_Socat.kill();
            m_Socat.waitForFinished(3000);
        }
    }
    QDir(m_sDir).removeRecursively();
}

QByteArray HexBytes(const char* AHex) {
    return QByteArray::fromHex(QByteArray(AHex));
}

QStringList ListLines(const QListWidget* AList) {
    QStringList Out;
    for (int i = 0; i < AList->count(); ++i) {
        Out << AList->item(i)->text();
    }
    return Out;
}
