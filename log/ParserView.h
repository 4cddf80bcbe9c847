// The log view: draws the lines of the traffic log that fit on screen, each in the colours of
// its kind, follows the end of the log, wraps, scrolls, selects lines, finds and saves.
#pragma once

#include "log/ParserFile.h"

#include <QDialog>
#include <QRgb>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPainter;
class QPushButton;
class QRadioButton;
class QTimer;

// Scroll codes of the view's vertical position (those of a Windows scroll bar).
enum TScrollCode : int {
    scLineUp = 0,
    scLineDown = 1,
    scPageUp = 2,
    scPageDown = 3,
    scPosition = 4,
    scTrack = 5,
    scTop = 6,
    scBottom = 7,
    scEndScroll = 8,
};

// The background (BG) and text (FG) colour of each kind of line. Changing a colour repaints the
// parent control.
class TParserViewColors {
public:
    explicit TParserViewColors(QWidget* AParent);

    QRgb MasterBG() const { return FMasterBG; }
    QRgb SlaveBG() const { return FSlaveBG; }
    QRgb ErrorBG() const { return FErrorBG; }
    QRgb NoneBG() const { return FNoneBG; }
    QRgb PeerBG() const { return FPeerBG; }
    QRgb MasterFG() const { return FMasterFG; }
    QRgb SlaveFG() const { return FSlaveFG; }
    QRgb ErrorFG() const { return FErrorFG; }
    QRgb NoneFG() const { return FNoneFG; }
    QRgb PeerFG() const { return FPeerFG; }
    void SetMasterBG(QRgb V) { Set(FMasterBG, V); }
    void SetSlaveBG(QRgb V) { Set(FSlaveBG, V); }
    void SetErrorBG(QRgb V) { Set(FErrorBG, V); }
    void SetNoneBG(QRgb V) { Set(FNoneBG, V); }
    void SetPeerBG(QRgb V) { Set(FPeerBG, V); }
    void SetMasterFG(QRgb V) { Set(FMasterFG, V); }
    void SetSlaveFG(QRgb V) { Set(FSlaveFG, V); }
    void SetErrorFG(QRgb V) { Set(FErrorFG, V); }
    void SetNoneFG(QRgb V) { Set(FNoneFG, V); }
    void SetPeerFG(QRgb V) { Set(FPeerFG, V); }

private:
    void Set(QRgb& AField, QRgb AValue);

    QWidget* FParent;
    QRgb FMasterBG, FSlaveBG, FErrorBG, FNoneBG, FPeerBG;
    QRgb FMasterFG, FSlaveFG, FErrorFG, FNoneFG, FPeerFG;
};

// The modeless find dialog: the text, match case, and the direction (down at start).
class TFindDialog : public QDialog {
    Q_OBJECT

public:
    explicit TFindDialog(QWidget* AParent);

    QString FindText() const;
    void SetFindText(const QString& AText);
    bool MatchCase() const;
    void SetMatchCase(bool AValue);
    bool Down() const;
    void SetDown(bool AValue);

signals:
    // The find button was pressed.
    void Find();

private:
    QLineEdit* m_FindTextE;
    QCheckBox* m_MatchCaseCB;
    QRadioButton* m_UpRB;
    QRadioButton* m_DownRB;
    QPushButton* m_FindBTN;
};

class TParserView : public QWidget {
    Q_OBJECT

public:
    using TPosChangeEvent = std::function<void(TParserView* Sender)>;
    // Asks for the file name to save to; an empty name cancels.
    using TSaveDialog = std::function<QString(QWidget* AParent)>;

    explicit TParserView(QWidget* AOwner);
    ~TParserView() override;

    // Appends the lines of S, up to the first empty one (see AddText).
    void AddString(const QString& S);
    // Appends the lines of the 8-bit text S: each part before a CR LF is a line; the first
    // empty line ends the text, so a trailing CR LF adds nothing.
    void AddText(std::string_view S);
    void Clear();
    int64_t GetLinesNum() const { return m_llLinesNum; }
    // The position for the scroll bar, 0 to 99.
    int GetVPos() const;
    // Scrolls by a TScrollCode and returns the new position in ScrollPos.
    void VScroll(int ScrollCode, int& ScrollPos);
    bool GetAutoScroll() const { return m_bAutoScroll; }
    void SetAutoScroll(bool AValue);
    bool GetWordWrap() const { return m_bWordWrap; }
    void SetWordWrap(bool AValue);
    // Called after lines were added, after Clear, when auto-scroll is switched on and after
    // every find, so that the window's scroll bar can follow.
    void SetOnPosChange(TPosChangeEvent AHandler) { m_pOnPosChange = std::move(AHandler); }
    TParserViewColors& Colors() { return *m_Colors; }

    // Draws the whole view; paintEvent and tests call it.
    void Paint(QPainter& P);
    // The refresh timer's handler: one repaint when one was asked for since the last tick.
    void OnRefresh();
    void UpdateView();

    // Selection: whole lines.
    void PointToChar(QPoint P, int64_t& Line, int& Col) const;
    void CloseSelection();

    // Find.
    void Find();
    void OnFind();
    void OnClose();
    bool FindText(const QString& Text, bool Down, bool MatchCase);

    // Save: asks for a file name; true when the log was saved.
    bool Save();
    // Saves a copy of the log to FileName; on failure tells the user and returns false.
    bool Save(const QString& FileName);
    // Replaces the file dialog (tests answer it without a modal window).
    void SetSaveDialog(TSaveDialog ADialog) { m_SaveDialog = std::move(ADialog); }

    // State, for the window and for tests.
    int64_t CurrentLine() const { return m_llCurrentLine; }
    int LinesInView() const { return m_iLinesInView; }
    bool NeedsRepaint() const { return m_bNeedsRepaint; }
    int64_t LastMatchLine() const { return m_llLastMatchLine; }
    bool SelectionActive() const { return m_bSelectionActive; }
    int64_t SelectionLineStart() const { return m_llSelectionLineStart; }
    int64_t SelectionLineEnd() const { return m_llSelectionLineEnd; }
    int CharHeight() const { return m_iCharHeight; }
    int CharWidth() const { return m_iCharWidth; }
    TParserFile& DataFile() { return *m_DataFile; }
    TFindDialog* FindDialog() const { return m_FindDialog; }
    QTimer* RefreshTimer() const { return m_RefreshTimer; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;

private:
    struct TRowStyle {
        QRgb Back;
        QRgb Text;
        QString Shown;
    };
    TRowStyle StyleOf(const QString& ALine) const;
    int WrappedHeight(const QString& AText, int AWidth) const;
    int64_t WrappedTopForEnd(int AWidth, int AHeight);
    void MeasureFont();
    void AfterAdd();
    void KeepTopInLog();
    // Writes the buffered lines to the store's files.
    void WriteOut();
    void CheckStore();
    QString RunSaveDialog();

    bool m_bWordWrap = false;
    bool m_bAutoScroll = false;
    int m_iLinesInView = 0;
    QRect m_TextRect;
    int64_t m_llLinesNum = 0;
    int64_t m_llCurrentLine = 0;
    int64_t m_llLastMatchLine = -1;
    int64_t m_llSelectionLineStart = 0;
    int64_t m_llSelectionLineEnd = 0;
    bool m_bSelectionActive = false;
    TFindDialog* m_FindDialog = nullptr; // owned as a child
    int m_iCharHeight = 1;
    int m_iCharWidth = 1;
    QStringList m_StringList;
    std::unique_ptr<TParserFile> m_DataFile;
    std::unique_ptr<TParserViewColors> m_Colors;
    bool m_bNeedsRepaint = false;
    TPosChangeEvent m_pOnPosChange;
    QTimer* m_RefreshTimer = nullptr; // owned as a child

    // Bottom edge of each line drawn by the last paint: which line lies under the pointer.
    std::vector<int> m_RowBottoms;
    bool m_bStoreWarned = false;
    TSaveDialog m_SaveDialog;
};
