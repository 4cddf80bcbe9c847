// The traffic log window: every frame sent or received, as timestamped hexadecimal lines.
#pragma once

#include "core/Common.h"

#include <QIcon>
#include <QList>
#include <QWidget>

#include <memory>
#include <string>

class QAction;
class QScrollBar;
class QStatusBar;
class QTimer;
class QToolBar;
class QWheelEvent;
class TDayCache;
class TParserView;

class TParserForm : public QWidget, public TFrameLog {
    Q_OBJECT

public:
    explicit TParserForm(QWidget* AParent = nullptr);
    ~TParserForm() override;

    // Logs one frame as two lines (header with arrow and time, then the bytes in hex).
    // GUI thread only; never throws.
    void ParseMessage(TDateTime Time, const TProtoFrame& Frame, int Kind) override;
    // The same, with why a decoder refused the frame at the end of the header line.
    void ParseMessageWithReason(TDateTime Time, const TProtoFrame& Frame, int Kind,
                                std::string_view AReason) override;

    // Controls and actions, named as their object names.
    QToolBar* ToolBar = nullptr;
    TParserView* ParserView = nullptr;
    QScrollBar* VScrollBar = nullptr;
    QStatusBar* StatusBar = nullptr;
    QAction* ClearAction = nullptr;
    QAction* SaveAction = nullptr;
    QAction* FindAction = nullptr;
    QAction* ScrollAction = nullptr;
    QAction* WrapAction = nullptr;

    // The tool bar's seven pictures: clear, save, find, scroll off, scroll on, wrap on,
    // wrap off.
    const QList<QIcon>& ImageList() const { return m_ImageList; }
    // Index into ImageList() of the picture an action shows.
    static int ImageIndex(const QAction* AAction);

    void ClearActionExecute();
    void SaveActionExecute();
    void SaveActionUpdate();
    void FindActionExecute();
    void FindActionUpdate();
    void ScrollActionExecute();
    void ScrollActionUpdate();
    void WrapActionExecute();
    void WrapActionUpdate();
    // Runs every action's update handler (also run from a short timer).
    void UpdateActions();

    void VScrollBarScroll(int ScrollCode, int& ScrollPos);
    void ParserViewPosChange(TParserView* Sender);
    // One line per wheel message over the view, down for a negative delta.
    void FormMouseWheel(QWheelEvent* AEvent);

    // The separator between hours, minutes and seconds in the header lines; taken from the
    // user's locale at start.
    QString TimeSeparator() const { return QString::fromUtf8(m_sTimeSeparator); }
    void SetTimeSeparator(const QString& ASeparator);

protected:
    bool event(QEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void OnScrollBarAction(int AAction);
    void SetImage(QAction* AAction, int AIndex);

    QList<QIcon> m_ImageList;
    QTimer* m_UpdateTimer = nullptr;
    std::string m_sTimeSeparator = ":";
    std::string m_sText; // the text of the frame being logged, reused
    std::unique_ptr<TDayCache> m_Days;
};
