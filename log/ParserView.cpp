#include "log/ParserView.h"

#include "widgets/MsgBox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int RefreshIntervalMs = 200;
// Height of the rectangle in which a wrapped line is measured: "as tall as it needs".
constexpr int Unbounded = 1 << 24;

} // namespace

// ---------------------------------------------------------------------------------------------
// TParserViewColors

TParserViewColors::TParserViewColors(QWidget* AParent)
    : FParent(AParent), FMasterBG(qRgb(0, 0, 128)), FSlaveBG(qRgb(0, 128, 0)),
      FErrorBG(qRgb(255, 0, 0)), FNoneBG(qRgb(128, 128, 128)), FPeerBG(qRgb(128, 0, 128)),
      FMasterFG(qRgb(255, 255, 255)), FSlaveFG(qRgb(255, 255, 255)), FErrorFG(qRgb(255, 255, 255)),
      FNoneFG(qRgb(255, 255, 255)), FPeerFG(qRgb(255, 255, 255)) {}

void TParserViewColors::Set(QRgb& AField, QRgb AValue) {
    if (AField == AValue) {
        return;
    }
    AField = AValue;
    if (FParent != nullptr) {
        FParent->update();
    }
}

// ---------------------------------------------------------------------------------------------
// TFindDialog

TFindDialog::TFindDialog(QWidget* AParent) : QDialog(AParent) {
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(QStringLiteral("Find"));
    setModal(false);

    auto* WhatL = new QLabel(QStringLiteral("Fi&nd what:"), this);
    m_FindTextE = new QLineEdit(this);
    m_FindTextE->setObjectName(QStringLiteral("FindTextE"));
    WhatL->setBuddy(m_FindTextE);
    m_MatchCaseCB = new QCheckBox(QStringLiteral("Match &case"), this);
    m_MatchCaseCB->setObjectName(QStringLiteral("MatchCaseCB"));
    auto* DirGB = new QGroupBox(QStringLiteral("Direction"), this);
    m_UpRB = new QRadioButton(QStringLiteral("&Up"), DirGB);
    m_UpRB->setObjectName(QStringLiteral("UpRB"));
    m_DownRB = new QRadioButton(QStringLiteral("&Down"), DirGB);
    m_DownRB->setObjectName(QStringLiteral("DownRB"));
    m_DownRB->setChecked(true);
    auto* DirL = new QHBoxLayout(DirGB);
    DirL->addWidget(m_UpRB);
    DirL->addWidget(m_DownRB);

    m_FindBTN = new QPushButton(QStringLiteral("&Find Next"), this);
    m_FindBTN->setObjectName(QStringLiteral("FindBTN"));
    m_FindBTN->setDefault(true);
    m_FindBTN->setEnabled(false);
    auto* CancelBTN = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBTN->setObjectName(QStringLiteral("CancelBTN"));

    auto* Left = new QVBoxLayout;
    auto* WhatRow = new QHBoxLayout;
    WhatRow->addWidget(WhatL);
    WhatRow->addWidget(m_FindTextE, 1);
    Left->addLayout(WhatRow);
    auto* OptRow = new QHBoxLayout;
    OptRow->addWidget(m_MatchCaseCB);
    OptRow->addStretch(1);
    OptRow->addWidget(DirGB);
    Left->addLayout(OptRow);
    auto* Right = new QVBoxLayout;
    Right->addWidget(m_FindBTN);
    Right->addWidget(CancelBTN);
    Right->addStretch(1);
    auto* All = new QHBoxLayout(this);
    All->addLayout(Left, 1);
    All->addLayout(Right);

    connect(m_FindTextE, &QLineEdit::textChanged, this,
            [this](const QString& T) { m_FindBTN->setEnabled(!T.isEmpty()); });
    connect(m_FindBTN, &QPushButton::clicked, this, &TFindDialog::Find);
    connect(CancelBTN, &QPushButton::clicked, this, &QDialog::reject);
}

QString TFindDialog::FindText() const {
    return m_FindTextE->text();
}

void TFindDialog::SetFindText(const QString& AText) {
    m_FindTextE->setText(AText);
}

bool TFindDialog::MatchCase() const {
    return m_MatchCaseCB->isChecked();
}

void TFindDialog::SetMatchCase(bool AValue) {
    m_MatchCaseCB->setChecked(AValue);
}

bool TFindDialog::Down() const {
    return m_DownRB->isChecked();
}

void TFindDialog::SetDown(bool AValue) {
    (AValue ? m_DownRB : m_UpRB)->setChecked(true);
}

// ---------------------------------------------------------------------------------------------
// TParserView

TParserView::TParserView(QWidget* AOwner) : QWidget(AOwner) {
    setObjectName(QStringLiteral("ParserView"));
    // Every paint covers the whole view, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(105, 105);
    m_DataFile = std::make_unique<TParserFile>();
    m_FindDialog = new TFindDialog(this);
    connect(m_FindDialog, &TFindDialog::Find, this, &TParserView::OnFind);
    connect(m_FindDialog, &QDialog::finished, this, [this](int) { OnClose(); });
    m_Colors = std::make_unique<TParserViewColors>(this);
    MeasureFont();
    m_RefreshTimer = new QTimer(this);
    m_RefreshTimer->setObjectName(QStringLiteral("RefreshTimer"));
    m_RefreshTimer->setInterval(RefreshIntervalMs);
    connect(m_RefreshTimer, &QTimer::timeout, this, &TParserView::OnRefresh);
    m_RefreshTimer->start();
    CheckStore();
}

TParserView::~TParserView() = default;

void TParserView::MeasureFont() {
    const QFontMetrics FM(font());
    // Never 0: both are divisors.
    m_iCharHeight = std::max(1, FM.height());
    m_iCharWidth = std::max(1, FM.averageCharWidth());
}

void TParserView::changeEvent(QEvent* AEvent) {
    if (AEvent->type() == QEvent::FontChange) {
        MeasureFont();
        m_bNeedsRepaint = true;
    }
    QWidget::changeEvent(AEvent);
}

void TParserView::AddString(const QString& S) {
    const QByteArray Bytes = S.toLocal8Bit();
    AddText(std::string_view(Bytes.constData(), static_cast<size_t>(Bytes.size())));
}

void TParserView::AddText(std::string_view S) {
    // Lines go to the store in small batches, one lock each.
    std::string_view Batch[16];
    size_t N = 0;
    bool More = true;
    for (size_t Pos = 0; More;) {
        const size_t End = S.find("\r\n", Pos);
        const std::string_view Line =
            S.substr(Pos, End == std::string_view::npos ? S.npos : End - Pos);
        More = !Line.empty() && End != std::string_view::npos;
        if (!Line.empty()) {
            Batch[N++] = Line;
        }
        if (N == std::size(Batch) || (!More && N > 0)) {
            if (!m_DataFile->AddStrings(Batch, N)) {
                break;
            }
            N = 0;
        }
        Pos = End + 2;
    }
    AfterAdd();
}

void TParserView::AfterAdd() {
    CheckStore();
    const int64_t Count = m_DataFile->GetLinesNum();
    if (Count == m_llLinesNum) {
        return;
    }
    if (m_pOnPosChange) {
        m_pOnPosChange(this);
    }
    m_llLinesNum = Count;
    KeepTopInLog();
    if (m_bAutoScroll || m_llCurrentLine + m_iLinesInView >= m_llLinesNum) {
        m_bNeedsRepaint = true;
    }
}

void TParserView::KeepTopInLog() {
    // A write that failed (disk full) cuts the store back to the lines written whole; a top line
    // among the lost ones would leave nothing but blank rows on screen.
    const int64_t Last = std::max<int64_t>(m_llLinesNum - 1, 0);
    if (m_llCurrentLine > Last) {
        m_llCurrentLine = Last;
        m_bNeedsRepaint = true;
    }
}

void TParserView::CheckStore() {
    if (m_bStoreWarned || (m_DataFile->IsOpen() && !m_DataFile->Failed())) {
        return;
    }
    m_bStoreWarned = true;
    const QString Folder = QDir::toNativeSeparators(QDir::tempPath());
    QString Text;
    if (!m_DataFile->IsOpen()) {
        Text = QStringLiteral("The traffic log cannot create its files in the temporary folder "
                              "%1. Frames are not logged.")
                   .arg(Folder);
    } else if (m_DataFile->Failure() == TStoreFailure::LowDiskSpace) {
        Text = QStringLiteral("The traffic log has stopped before the disk of the temporary "
                              "folder %1 is left with less than 1 GB or 5 % free. Free some "
                              "space, or point TMPDIR at a larger disk, and clear the log to "
                              "start again.")
                   .arg(Folder);
    } else {
        Text = QStringLiteral("The traffic log cannot write to the temporary folder %1 (is the "
                              "disk full?). Logging has stopped; clear the log to start again.")
                   .arg(Folder);
    }
    // Shown from the event loop, never from inside the caller that logs a frame.
    QTimer::singleShot(0, this, [Text] { MessageDlg(Text, TMsgDlgType::Warning, mbOK); });
}

void TParserView::Clear() {
    m_DataFile->ClearFile();
    m_llLinesNum = m_DataFile->GetLinesNum();
    m_llCurrentLine = 0;
    // The old lines are gone: a selection or a find position would point into new ones.
    m_llLastMatchLine = -1;
    m_bSelectionActive = false;
    m_llSelectionLineStart = m_llSelectionLineEnd = 0;
    m_bStoreWarned = false;
    m_bNeedsRepaint = true;
    CheckStore();
    if (m_pOnPosChange) {
        m_pOnPosChange(this);
    }
}

int TParserView::GetVPos() const {
    const int64_t Count = m_DataFile->GetLinesNum();
    if (m_llLinesNum <= 0 || Count <= 0) {
        return 0;
    }
    return static_cast<int>(100 * std::clamp<int64_t>(m_llCurrentLine, 0, Count) / Count);
}

void TParserView::VScroll(int ScrollCode, int& ScrollPos) {
    m_bAutoScroll = false;
    const int64_t Count = m_llLinesNum;
    const int64_t Top = m_llCurrentLine;
    const int64_t Last = std::max<int64_t>(Count - 1, 0);
    int64_t New = Top;
    switch (ScrollCode) {
    case scLineUp:
        New = Top > 0 ? Top - 1 : Top;
        break;
    case scLineDown:
        New = Top < Count - 1 ? Top + 1 : Top;
        break;
    case scPageUp:
        New = std::max<int64_t>(Top - m_iLinesInView, 0);
        break;
    case scPageDown:
        New = std::min<int64_t>(Top + m_iLinesInView, Last);
        break;
    case scPosition:
    case scTrack:
        // A position outside 0..100 must not put the top line outside the log.
        New = Count > 0 ? std::clamp<int64_t>(ScrollPos, 0, 100) * (Count - 1) / 100 : 0;
        break;
    case scTop:
        New = 0;
        break;
    case scBottom:
        New = Last;
        break;
    case scEndScroll:
        return;
    default:
        break;
    }
    if (New != Top) {
        m_llCurrentLine = New;
        m_bNeedsRepaint = true;
    }
    ScrollPos = Count > 0 ? static_cast<int>(100 * m_llCurrentLine / Count) : 0;
}

void TParserView::SetAutoScroll(bool AValue) {
    m_bAutoScroll = AValue;
    m_bNeedsRepaint = true;
    if (AValue && m_pOnPosChange) {
        // Before the first paint no rows are known: the top line still stays inside the log.
        m_llCurrentLine = std::min(std::max<int64_t>(m_llLinesNum - m_iLinesInView, 0),
                                   std::max<int64_t>(m_llLinesNum - 1, 0));
        m_pOnPosChange(this);
    }
}

void TParserView::SetWordWrap(bool AValue) {
    m_bWordWrap = AValue;
    m_bNeedsRepaint = true;
}

void TParserView::OnRefresh() {
    // A hidden window or a view scrolled away from the end never paints: the lines still reach
    // the disk within one tick, and a full disk is noticed while the window is hidden.
    WriteOut();
    if (m_bNeedsRepaint) {
        UpdateView();
        m_bNeedsRepaint = false;
    }
}

void TParserView::WriteOut() {
    // A failed write cuts the store back to the lines written whole, and the view follows.
    m_DataFile->Flush();
    if (m_DataFile->GetLinesNum() != m_llLinesNum) {
        m_llLinesNum = m_DataFile->GetLinesNum();
        KeepTopInLog();
        m_bNeedsRepaint = true;
        // Not from inside a paint: the handler moves the window's scroll bar.
        QTimer::singleShot(0, this, [this] {
            if (m_pOnPosChange) {
                m_pOnPosChange(this);
            }
        });
    }
    CheckStore();
}

void TParserView::UpdateView() {
    update();
}

void TParserView::paintEvent(QPaintEvent*) {
    QPainter P(this);
    Paint(P);
}

TParserView::TRowStyle TParserView::StyleOf(const QString& ALine) const {
    const TParserViewColors& C = *m_Colors;
    if (ALine.size() >= 2 && ALine[1] == u'|') {
        switch (ALine[0].unicode()) {
        case u'M':
            return {C.MasterBG(), C.MasterFG(), ALine.mid(2)};
        case u'S':
            return {C.SlaveBG(), C.SlaveFG(), ALine.mid(2)};
        case u'E':
            return {C.ErrorBG(), C.ErrorFG(), ALine.mid(2)};
        case u'P':
            return {C.PeerBG(), C.PeerFG(), ALine.mid(2)};
        case u'U':
            return {C.NoneBG(), C.NoneFG(), ALine.mid(2)};
        default:
            break;
        }
    }
    return {C.NoneBG(), C.NoneFG(), ALine};
}

int TParserView::WrappedHeight(const QString& AText, int AWidth) const {
    if (AWidth <= 0) {
        return m_iCharHeight;
    }
    const QRect R = QFontMetrics(font()).boundingRect(
        QRect(0, 0, AWidth, Unbounded), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, AText);
    return std::max(m_iCharHeight, R.height());
}

int64_t TParserView::WrappedTopForEnd(int AWidth, int AHeight) {
    // Wrapped lines take several rows, so "the last rows' worth of lines" may not fit: walk
    // back from the last line and stop before the line that would push it off the view.
    const int64_t Count = m_llLinesNum;
    if (Count <= 0) {
        return 0;
    }
    const int64_t First = std::max<int64_t>(0, Count - std::max(m_iLinesInView, 1));
    QStringList Tail;
    m_DataFile->GetStrings(First, static_cast<int>(Count - First), Tail);
    int Used = 0;
    int64_t Top = Count - 1;
    for (qsizetype i = Tail.size() - 1; i >= 0; --i) {
        const int H = WrappedHeight(StyleOf(Tail[i]).Shown, AWidth);
        if (Used + H > AHeight && i != Tail.size() - 1) {
            break;
        }
        Used += H;
        Top = First + i;
    }
    return Top;
}

void TParserView::Paint(QPainter& P) {
    m_TextRect = rect();
    const int W = m_TextRect.width();
    const int H = m_TextRect.height();
    const int Row = std::max(1, m_iCharHeight);
    m_iLinesInView = H / Row;

    WriteOut();

    if (m_bAutoScroll) {
        if (m_bWordWrap) {
            m_llCurrentLine = WrappedTopForEnd(W, H);
        } else {
            m_llCurrentLine = m_llLinesNum > m_iLinesInView ? m_llLinesNum - m_iLinesInView : 0;
        }
    }

    m_RowBottoms.clear();
    int Y = 0;
    if (m_llLinesNum > 0 && m_iLinesInView > 0) {
        m_DataFile->GetStrings(m_llCurrentLine, m_iLinesInView, m_StringList);
        P.setFont(font());
        const QFontMetrics FM(font());
        const int64_t SelLow = std::min(m_llSelectionLineStart, m_llSelectionLineEnd);
        const int64_t SelHigh = std::max(m_llSelectionLineStart, m_llSelectionLineEnd);
        for (qsizetype i = 0; i < m_StringList.size() && Y < H; ++i) {
            TRowStyle S = StyleOf(m_StringList[i]);
            const int64_t Line = m_llCurrentLine + i;
            if (m_bSelectionActive && Line >= SelLow && Line < SelHigh) {
                std::swap(S.Back, S.Text);
            }
            P.setPen(QColor(S.Text));
            if (!m_bWordWrap) {
                P.fillRect(0, Y, W, Row, QColor(S.Back));
                P.drawText(QRect(0, Y, W, Row), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                           FM.elidedText(S.Shown, Qt::ElideRight, W));
                Y += Row;
            } else {
                const int LineH = WrappedHeight(S.Shown, W);
                P.fillRect(0, Y, W, LineH, QColor(S.Back));
                P.drawText(QRect(0, Y, W, LineH), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                           S.Shown);
                Y += LineH;
            }
            m_RowBottoms.push_back(Y);
        }
    }
    if (Y < H) {
        P.fillRect(0, Y, W, H - Y, QColor(m_Colors->NoneBG()));
    }
}

void TParserView::PointToChar(QPoint P, int64_t& Line, int& Col) const {
    Col = 0;
    const int Row = std::max(1, m_iCharHeight);
    if (!m_bWordWrap || m_RowBottoms.empty() || P.y() < 0) {
        Line = m_llCurrentLine + P.y() / Row;
        return;
    }
    // Wrapped lines have the heights the last paint gave them.
    for (size_t i = 0; i < m_RowBottoms.size(); ++i) {
        if (m_RowBottoms[i] > P.y()) {
            Line = m_llCurrentLine + static_cast<int64_t>(i);
            return;
        }
    }
    Line = m_llCurrentLine + static_cast<int64_t>(m_RowBottoms.size());
}

void TParserView::CloseSelection() {
    if (m_llSelectionLineStart == m_llSelectionLineEnd) {
        m_bSelectionActive = false;
    } else {
        m_bSelectionActive =
            m_llSelectionLineStart < m_llLinesNum || m_llSelectionLineEnd < m_llLinesNum;
    }
}

void TParserView::mousePressEvent(QMouseEvent* AEvent) {
    if (AEvent->button() != Qt::LeftButton) {
        return;
    }
    m_bSelectionActive = false;
    m_bAutoScroll = false;
    int Col = 0;
    PointToChar(AEvent->position().toPoint(), m_llSelectionLineStart, Col);
    m_bNeedsRepaint = true;
}

void TParserView::mouseMoveEvent(QMouseEvent* AEvent) {
    if (!(AEvent->buttons() & Qt::LeftButton)) {
        return;
    }
    int Col = 0;
    PointToChar(AEvent->position().toPoint(), m_llSelectionLineEnd, Col);
    CloseSelection();
    m_bNeedsRepaint = true;
}

void TParserView::mouseReleaseEvent(QMouseEvent* AEvent) {
    if (AEvent->button() != Qt::LeftButton) {
        return;
    }
    int Col = 0;
    PointToChar(AEvent->position().toPoint(), m_llSelectionLineEnd, Col);
    CloseSelection();
    m_bNeedsRepaint = true;
}

void TParserView::Find() {
    m_FindDialog->show();
    m_FindDialog->raise();
    m_FindDialog->activateWindow();
}

void TParserView::OnClose() {
    m_llLastMatchLine = -1;
}

bool TParserView::FindText(const QString& Text, bool Down, bool MatchCase) {
    const int64_t Start = m_llLastMatchLine == -1 ? m_llCurrentLine
                          : Down                  ? m_llLastMatchLine + 1
                                                  : m_llLastMatchLine - 1;
    const QByteArray Needle = Text.toLocal8Bit();
    const int64_t Line = m_DataFile->FindText(
        Start, Down, std::string_view(Needle.constData(), static_cast<size_t>(Needle.size())),
        MatchCase);
    if (Line < 0) {
        m_llLastMatchLine = -1;
        return false;
    }
    m_llSelectionLineStart = Line;
    m_llSelectionLineEnd = Line + 1;
    CloseSelection();
    m_llCurrentLine = Line;
    m_llLastMatchLine = Line;
    m_bNeedsRepaint = true;
    return true;
}

void TParserView::OnFind() {
    const bool Down = m_FindDialog->Down();
    const bool MatchCase = m_FindDialog->MatchCase();
    const QString Text = m_FindDialog->FindText();
    if (!FindText(Text, Down, MatchCase)) {
        if (Down) {
            if (MessageDlg(QStringLiteral("End of the file reached. Continue from the beginning?"),
                           TMsgDlgType::Confirmation, mbYes | mbNo) == mbYes) {
                m_llCurrentLine = 0;
                m_bNeedsRepaint = true;
                FindText(Text, Down, MatchCase);
            }
        } else if (MessageDlg(QStringLiteral("Beginning of the file reached. Continue the end?"),
                              TMsgDlgType::Confirmation, mbYes | mbNo) == mbYes) {
            m_llCurrentLine = std::max<int64_t>(m_llLinesNum - 1, 0);
            m_bNeedsRepaint = true;
            FindText(Text, Down, MatchCase);
        }
    }
    if (m_pOnPosChange) {
        m_pOnPosChange(this);
    }
}

QString TParserView::RunSaveDialog() {
    QFileDialog Dlg(this, QStringLiteral("Save"), QString(), QStringLiteral("Text file (*.txt)"));
    Dlg.setAcceptMode(QFileDialog::AcceptSave);
    Dlg.setFileMode(QFileDialog::AnyFile);
    // Like the rest of the tool: a name typed without an extension is used as typed, and an
    // existing file is replaced without a question.
    Dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (Dlg.exec() != QDialog::Accepted || Dlg.selectedFiles().isEmpty()) {
        return {};
    }
    return Dlg.selectedFiles().constFirst();
}

bool TParserView::Save() {
    const QString Name = m_SaveDialog ? m_SaveDialog(this) : RunSaveDialog();
    if (Name.isEmpty()) {
        return false;
    }
    return Save(Name);
}

bool TParserView::Save(const QString& FileName) {
    QString Error;
    if (m_DataFile->SaveToFile(FileName, &Error)) {
        return true;
    }
    MessageDlg(QStringLiteral("Cannot save the log to %1: %2")
                   .arg(QDir::toNativeSeparators(FileName), Error),
               TMsgDlgType::Error, mbOK);
    return false;
}
