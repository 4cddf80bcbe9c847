// Helpers shared by the Qt tests: message-box recorder, waiting on the event loop, a frame-log
// recorder and a pseudo-terminal pair from socat.
#pragma once

#include "core/Common.h"
#include "widgets/MsgBox.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class QListWidget;

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Readable failure messages for texts, lists of texts and bytes.
inline void PrintTo(const QString& AText, std::ostream* AOut) {
    *AOut << '"' << AText.toStdString() << '"';
}
inline void PrintTo(const QStringList& AList, std::ostream* AOut) {
    *AOut << '{';
    for (qsizetype I = 0; I < AList.size(); ++I) {
        *AOut << (I > 0 ? ", " : "") << '"' << AList[I].toStdString() << '"';
    }
    *AOut << '}';
}
inline void PrintTo(const QByteArray& ABytes, std::ostream* AOut) {
    *AOut << '[' << ABytes.toHex(' ').toStdString() << ']';
}

// Answers every message box instead of showing it, and records it. Answers come from the queue
// given to Answer(); without one, the first offered button of mbOK, mbYes, mbNo, mbCancel.
class TMessageRecorder {
public:
    struct TBox {
        QString Text;
        TMsgDlgType Type;
        int Buttons;
    };
    TMessageRecorder();
    ~TMessageRecorder();
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    void Answer(int AButton) { m_Answers.push_back(AButton); }
    const std::vector<TBox>& Boxes() const { return m_Boxes; }
    QStringList Texts() const;
    void Clear() { m_Boxes.clear(); }

private:
    std::vector<TBox> m_Boxes;
    std::deque<int> m_Answers;
    TMessageDlgHook m_Prev;
};

// Runs the Qt event loop (and pending synchronous calls) until ACond holds or ATimeoutMs passed.
bool WaitUntil(const std::function<bool()>& ACond, int ATimeoutMs = 5000);
// Runs the event loop for AMs milliseconds.
void RunEvents(int AMs);

// Records every frame handed to the traffic log while it lives.
class TFrameLogRecorder : public TFrameLog {
public:
    struct TEntry {
        TDateTime Time;
        QByteArray Bytes;
        int Kind;
        std::string Reason; // why the decoder refused it, empty when it did not
    };
    TFrameLogRecorder();
    ~TFrameLogRecorder();
    TFrameLogRecorder(const TFrameLogRecorder&) = delete;
    TFrameLogRecorder& operator=(const TFrameLogRecorder&) = delete;
    void ParseMessage(TDateTime Time, const TProtoFrame& Frame, int Kind) override;
    void ParseMessageWithReason(TDateTime Time, const TProtoFrame& Frame, int Kind,
                                std::string_view AReason) override;

    std::vector<TEntry> Entries;

private:
    TFrameLog* m_Prev;
};

// A connected pair of pseudo-terminals made by socat: whatever is written to one end is read
// from the other. Ends() are the two device paths (symbolic links in a private folder).
class TPtyPair {
public:
    TPtyPair();
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;
    bool Ok() const { return m_bOk; }
    QString A() const { return m_sA; }
    QString B() const { return m_sB; }

private:
    QProcess m_Socat;
    QString m_sDir, m_sA, m_sB;
    bool m_bOk = false;
};

QByteArray HexBytes(const char* AHex); // "01 03 00" -> bytes

// The texts of a list box, top line first.
QStringList ListLines(const QListWidget* AList);
