#include "widgets/HexView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int Margin = 2;
// Rows shown by the size hint; the buffer scrolls beyond them.
constexpr int HintRows = 3;

char HexDigit(unsigned ANibble) {
    return "0123456789ABCDEF"[ANibble & 0xFu];
}

int HexValue(QChar C) {
    if (C >= QLatin1Char('0') && C <= QLatin1Char('9')) {
        return C.unicode() - '0';
    }
    const QChar L = C.toLower();
    if (L >= QLatin1Char('a') && L <= QLatin1Char('f')) {
        return L.unicode() - 'a' + 10;
    }
    return -1;
}

} // namespace

THexView::THexView(QWidget* AParent) : QAbstractScrollArea(AParent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setCursor(Qt::IBeamCursor);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
    UpdateScrollBar();
}

void THexView::SetDataSize(int ASize) {
    m_aData.resize(static_cast<size_t>(std::clamp(ASize, 0, MaxDataSize)), 0);
    m_iCursor = std::clamp(m_iCursor, 0, std::max(0, DataSize() - 1));
    if (DataSize() == 0) {
        m_bLowNibble = false;
    }
    UpdateScrollBar();
}

uint8_t THexView::Byte(int AIndex) const {
    return AIndex >= 0 && AIndex < DataSize() ? m_aData[static_cast<size_t>(AIndex)] : 0;
}

void THexView::SetByte(int AIndex, uint8_t AValue) {
    if (AIndex >= 0 && AIndex < DataSize()) {
        m_aData[static_cast<size_t>(AIndex)] = AValue;
    }
}

void THexView::Refresh() {
    UpdateScrollBar();
    viewport()->update();
}

void THexView::SetCursorPos(int AIndex, bool ALowNibble) {
    if (DataSize() == 0) {
        return;
    }
    m_iCursor = std::clamp(AIndex, 0, DataSize() - 1);
    m_bLowNibble = ALowNibble;
    EnsureCursorVisible();
    viewport()->update();
}

int THexView::RowHeight() const {
    return fontMetrics().height();
}

int THexView::CharWidth() const {
    return fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

int THexView::VisibleRows() const {
    return std::max(1, (viewport()->height() - 2 * Margin) / RowHeight());
}

QRect THexView::ByteRect(int AIndex) const {
    const int Row = AIndex / BytesPerRow - verticalScrollBar()->value();
    const int Column = HexColumn(AIndex % BytesPerRow);
    return {Margin + Column * CharWidth(), Margin + Row * RowHeight(), 2 * CharWidth(),
            RowHeight()};
}

QSize THexView::sizeHint() const {
    const int Width = 2 * Margin + (HexColumn(BytesPerRow) + 1) * CharWidth() +
                      verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    return {Width, 2 * Margin + HintRows * RowHeight() + 2 * frameWidth()};
}

QSize THexView::minimumSizeHint() const {
    const QSize Hint = sizeHint();
    return {Hint.width(), 2 * Margin + RowHeight() + 2 * frameWidth()};
}

void THexView::UpdateScrollBar() {
    QScrollBar* Bar = verticalScrollBar();
    Bar->setRange(0, std::max(0, RowCount() - VisibleRows()));
    Bar->setPageStep(VisibleRows());
    Bar->setSingleStep(1);
}

void THexView::EnsureCursorVisible() {
    QScrollBar* Bar = verticalScrollBar();
    const int Row = m_iCursor / BytesPerRow;
    if (Row < Bar->value()) {
        Bar->setValue(Row);
    } else if (Row >= Bar->value() + VisibleRows()) {
        Bar->setValue(Row - VisibleRows() + 1);
    }
}

void THexView::paintEvent(QPaintEvent*) {
    QPainter P(viewport());
    const QPalette& Pal = palette();
    const int First = verticalScrollBar()->value();
    const int Last = std::min(RowCount(), First + VisibleRows() + 1);
    const int Cw = CharWidth();
    const int Rh = RowHeight();
    const int Ascent = fontMetrics().ascent();
    for (int Row = First; Row < Last; ++Row) {
        const int Y = Margin + (Row - First) * Rh;
        P.setPen(Pal.color(QPalette::PlaceholderText));
        P.drawText(Margin, Y + Ascent,
                   QStringLiteral("%1").arg(Row * BytesPerRow, 4, 16, QLatin1Char('0')).toUpper());
        for (int Col = 0; Col < BytesPerRow; ++Col) {
            const int Index = Row * BytesPerRow + Col;
            if (Index >= DataSize()) {
                break;
            }
            const uint8_t B = m_aData[static_cast<size_t>(Index)];
            const QRect Cell = ByteRect(Index);
            if (Index == m_iCursor && hasFocus()) {
                // The cursor marks the nibble the next digit goes to.
                const QRect Nibble(Cell.left() + (m_bLowNibble ? Cw : 0), Cell.top(), Cw, Rh);
                P.fillRect(Nibble, Pal.color(QPalette::Highlight));
            }
            const char Digits[3] = {HexDigit(B >> 4u), HexDigit(B), 0};
            for (int k = 0; k < 2; ++k) {
                const bool bUnderCursor =
                    hasFocus() && Index == m_iCursor && (k == 1) == m_bLowNibble;
                P.setPen(Pal.color(bUnderCursor ? QPalette::HighlightedText : QPalette::Text));
                P.drawText(Cell.left() + k * Cw, Y + Ascent, QString(QLatin1Char(Digits[k])));
            }
        }
    }
}

void THexView::MoveNibbles(int ADelta) {
    if (DataSize() == 0) {
        return;
    }
    const int Nibble =
        std::clamp(2 * m_iCursor + (m_bLowNibble ? 1 : 0) + ADelta, 0, 2 * DataSize() - 1);
    SetCursorPos(Nibble / 2, (Nibble % 2) != 0);
}

void THexView::TypeDigit(int ADigit) {
    uint8_t& B = m_aData[static_cast<size_t>(m_iCursor)];
    const auto Digit = static_cast<uint8_t>(ADigit);
    B = m_bLowNibble ? static_cast<uint8_t>((B & 0xF0u) | Digit)
                     : static_cast<uint8_t>((B & 0x0Fu) | (Digit << 4u));
    // The cursor stays on the last nibble of the buffer: overwriting never grows it.
    MoveNibbles(1);
    viewport()->update();
    emit Changed();
}

void THexView::keyPressEvent(QKeyEvent* AEvent) {
    const int Row = 2 * BytesPerRow;
    switch (AEvent->key()) {
    case Qt::Key_Left:
        MoveNibbles(-1);
        return;
    case Qt::Key_Right:
        MoveNibbles(1);
        return;
    case Qt::Key_Up:
        MoveNibbles(-Row);
        return;
    case Qt::Key_Down:
        MoveNibbles(Row);
        return;
    case Qt::Key_PageUp:
        MoveNibbles(-Row * VisibleRows());
        return;
    case Qt::Key_PageDown:
        MoveNibbles(Row * VisibleRows());
        return;
    case Qt::Key_Home:
        if (AEvent->modifiers() & Qt::ControlModifier) {
            SetCursorPos(0);
        } else {
            SetCursorPos(m_iCursor - m_iCursor % BytesPerRow);
        }
        return;
    case Qt::Key_End:
        if (AEvent->modifiers() & Qt::ControlModifier) {
            SetCursorPos(DataSize() - 1, true);
        } else {
            SetCursorPos(m_iCursor - m_iCursor % BytesPerRow + BytesPerRow - 1, true);
        }
        return;
    default:
        break;
    }
    const QString Typed = AEvent->text();
    const int Digit = Typed.size() == 1 ? HexValue(Typed[0]) : -1;
    if (Digit >= 0 && !m_bReadOnly && DataSize() > 0 &&
        (AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
        TypeDigit(Digit);
        return;
    }
    QAbstractScrollArea::keyPressEvent(AEvent);
}

void THexView::mousePressEvent(QMouseEvent* AEvent) {
    if (AEvent->button() != Qt::LeftButton || DataSize() == 0) {
        return;
    }
    const QPoint Pos = AEvent->position().toPoint();
    const int Row = verticalScrollBar()->value() + (Pos.y() - Margin) / RowHeight();
    const int Char = (Pos.x() - Margin) / CharWidth();
    for (int Col = 0; Col < BytesPerRow; ++Col) {
        if (Char >= HexColumn(Col) && Char < HexColumn(Col) + 2) {
            const int Index = Row * BytesPerRow + Col;
            if (Pos.y() >= Margin && Index < DataSize()) {
                SetCursorPos(Index, Char == HexColumn(Col) + 1);
            }
            return;
        }
    }
}

void THexView::resizeEvent(QResizeEvent* AEvent) {
    QAbstractScrollArea::resizeEvent(AEvent);
    UpdateScrollBar();
}

void THexView::focusInEvent(QFocusEvent* AEvent) {
    QAbstractScrollArea::focusInEvent(AEvent);
    viewport()->update();
}

void THexView::focusOutEvent(QFocusEvent* AEvent) {
    QAbstractScrollArea::focusOutEvent(AEvent);
    viewport()->update();
}
