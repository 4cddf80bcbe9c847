#include "widgets/IPEdit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpressionValidator>

namespace {

constexpr int FieldCount = 4;
// The control's height as the window's design gives it.
constexpr int DesignHeight = 21;

bool IsBlank(QChar C) {
    return C == QLatin1Char(' ') || C == QLatin1Char('\t');
}

// The number in a field as leaving the field leaves it: modulo 256, 0 when there is no number.
uint32_t FieldByte(const QString& AText) {
    return mod256(AText).toUInt();
}

} // namespace

QString mod256(const QString& AText) {
    qsizetype i = 0;
    while (i < AText.size() && IsBlank(AText[i])) {
        ++i;
    }
    bool bNegative = false;
    if (i < AText.size() && (AText[i] == QLatin1Char('-') || AText[i] == QLatin1Char('+'))) {
        bNegative = AText[i] == QLatin1Char('-');
        ++i;
    }
    // (10 * v + d) mod 256 depends only on v mod 256, so reducing at every digit gives the low
    // 8 bits of the whole number however many digits follow.
    unsigned Low = 0;
    for (; i < AText.size() && AText[i] >= QLatin1Char('0') && AText[i] <= QLatin1Char('9'); ++i) {
        Low = (Low * 10u + static_cast<unsigned>(AText[i].unicode() - '0')) & 0xFFu;
    }
    // The low 8 bits of -n in two's complement.
    if (bNegative) {
        Low = (256u - Low) & 0xFFu;
    }
    return QString::number(Low);
}

// ---------------------------------------------------------------------------------------------

TIPByteEdit::TIPByteEdit(int AIndex, QWidget* AParent) : QLineEdit(AParent), m_iIndex(AIndex) {
    setObjectName(QStringLiteral("IPByteEdit%1").arg(AIndex));
    setFrame(false);
    setText(QStringLiteral("0"));
    setAlignment(Qt::AlignCenter);
    setMaxLength(3);
    setTextMargins(0, 0, 0, 0);
    // Typing is filtered key by key below; the validator also keeps anything but digits out of
    // a paste or a drop.
    setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this));
}

void TIPByteEdit::keyPressEvent(QKeyEvent* AEvent) {
    const QString Typed = AEvent->text();
    // Keys that type no character (Backspace, Delete, the arrows, Tab, shortcuts) keep their
    // usual meaning; only typed characters are filtered.
    const bool bTypesCharacter = Typed.size() == 1 && Typed[0].isPrint();
    if (!bTypesCharacter) {
        QLineEdit::keyPressEvent(AEvent);
        return;
    }
    const QChar C = Typed[0];
    if (C == QLatin1Char('.')) {
        emit DotTyped();
        AEvent->accept();
        return;
    }
    if (C >= QLatin1Char('0') && C <= QLatin1Char('9')) {
        QLineEdit::keyPressEvent(AEvent);
        return;
    }
    AEvent->accept();
}

void TIPByteEdit::mouseReleaseEvent(QMouseEvent* AEvent) {
    QLineEdit::mouseReleaseEvent(AEvent);
    if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint())) {
        emit Clicked();
    }
}

void TIPByteEdit::mouseDoubleClickEvent(QMouseEvent* AEvent) {
    QLineEdit::mouseDoubleClickEvent(AEvent);
    emit DoubleClicked();
}

// ---------------------------------------------------------------------------------------------

TIPEdit::TIPEdit(QWidget* AParent) : QFrame(AParent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    for (int i = 0; i < FieldCount; ++i) {
        auto* Edit = new TIPByteEdit(i, this);
        m_aIPByteEdit[static_cast<size_t>(i)] = Edit;
        connect(Edit, &QLineEdit::textChanged, this, &TIPEdit::Change);
        connect(Edit, &TIPByteEdit::Clicked, this, &TIPEdit::EditClick);
        connect(Edit, &TIPByteEdit::DoubleClicked, this, &TIPEdit::DblClick);
        connect(Edit, &TIPByteEdit::DotTyped, this, [this, Edit] { MoveToNextField(Edit); });
        Edit->installEventFilter(this);

        auto* Dot = new QLabel(i < FieldCount - 1 ? QStringLiteral(".") : QString(), this);
        Dot->setObjectName(QStringLiteral("Dot%1").arg(i));
        Dot->setAlignment(Qt::AlignCenter);
        Dot->setBackgroundRole(QPalette::Base);
        Dot->setAutoFillBackground(true);
        Dot->installEventFilter(this);
        m_aDots[static_cast<size_t>(i)] = Dot;
    }
    m_aDots[FieldCount - 1]->hide();
    m_aDots[0]->adjustSize();
    // Focus given to the control itself (setFocus, a buddy label) lands in the first field.
    setFocusProxy(m_aIPByteEdit[0]);
    m_FocusConnection = connect(qApp, &QApplication::focusChanged, this, &TIPEdit::FocusChanged);
    resize(sizeHint());
}

TIPEdit::~TIPEdit() {
    disconnect(m_FocusConnection);
}

QString TIPEdit::Text() const {
    QStringList Parts;
    for (const TIPByteEdit* Edit : m_aIPByteEdit) {
        Parts << Edit->text();
    }
    return Parts.join(QLatin1Char('.'));
}

void TIPEdit::SetText(const QString& AText) {
    QString Rest = AText.trimmed() + QLatin1Char('.');
    for (int i = 0; i < FieldCount; ++i) {
        const qsizetype Dot = Rest.indexOf(QLatin1Char('.'));
        if (Dot < 0) {
            break;
        }
        m_aIPByteEdit[static_cast<size_t>(i)]->setText(mod256(Rest.left(Dot)));
        Rest = Rest.mid(Dot + 1);
    }
}

uint32_t TIPEdit::Value() const {
    uint32_t Result = 0;
    for (const TIPByteEdit* Edit : m_aIPByteEdit) {
        Result = (Result << 8) | FieldByte(Edit->text());
    }
    return Result;
}

void TIPEdit::SetValue(uint32_t AValue) {
    for (int i = FieldCount - 1; i >= 0; --i) {
        m_aIPByteEdit[static_cast<size_t>(i)]->setText(QString::number(AValue & 0xFFu));
        AValue >>= 8;
    }
}

void TIPEdit::ExitByteEdit(TIPByteEdit* AEdit) {
    // A field left with no number in it (emptied with Backspace) reads as 0, as Value reads it,
    // so the field never keeps a text that is not a byte.
    const QString Byte = mod256(AEdit->text());
    if (AEdit->text() != Byte) {
        AEdit->setText(Byte);
    }
}

void TIPEdit::EditClick() {
    if (m_bInternalMove) {
        m_bInternalMove = false;
        return;
    }
    emit Click();
}

void TIPEdit::MoveToNextField(TIPByteEdit* AEdit) {
    const int Next = AEdit->Index() + 1;
    if (Next >= FieldCount) {
        return;
    }
    m_bInternalMove = true;
    TIPByteEdit* NextEdit = m_aIPByteEdit[static_cast<size_t>(Next)];
    NextEdit->setFocus(Qt::TabFocusReason);
    NextEdit->selectAll();
}

void TIPEdit::FocusChanged(QWidget* AOld, QWidget* ANow) {
    // Only a move from another control of the window counts as entering: regaining the focus
    // when the window is activated again keeps the field the user was in.
    if (AOld == nullptr || ANow == nullptr || isAncestorOf(AOld) || !isAncestorOf(ANow)) {
        return;
    }
    TIPByteEdit* First = m_aIPByteEdit[0];
    if (ANow != First) {
        First->setFocus(Qt::OtherFocusReason);
    }
    First->selectAll();
    emit Enter();
}

bool TIPEdit::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AEvent->type() == QEvent::FocusOut) {
        for (TIPByteEdit* Edit : m_aIPByteEdit) {
            if (AWatched == Edit) {
                ExitByteEdit(Edit);
            }
        }
    } else if (AEvent->type() == QEvent::MouseButtonRelease ||
               AEvent->type() == QEvent::MouseButtonDblClick) {
        for (QLabel* Dot : m_aDots) {
            if (AWatched == Dot) {
                if (AEvent->type() == QEvent::MouseButtonRelease) {
                    emit Click();
                } else {
                    emit DblClick();
                }
            }
        }
    }
    return QFrame::eventFilter(AWatched, AEvent);
}

int TIPEdit::DigitWidth() const {
    return QFontMetrics(m_aDots[0]->font()).horizontalAdvance(QStringLiteral("000"));
}

int TIPEdit::TextHeight() const {
    return QFontMetrics(m_aDots[0]->font()).height();
}

int TIPEdit::DotWidth() const {
    return m_aDots[0]->width();
}

QSize TIPEdit::minimumSizeHint() const {
    return {4 * DigitWidth() + 3 * DotWidth() + FrameWidth(), TextHeight() + FrameHeight()};
}

QSize TIPEdit::sizeHint() const {
    const QSize Min = minimumSizeHint();
    return {std::max(Min.width(), 4 * (DigitWidth() + 8) + 3 * DotWidth() + FrameWidth()),
            std::max(Min.height(), DesignHeight)};
}

void TIPEdit::resizeEvent(QResizeEvent* AEvent) {
    QFrame::resizeEvent(AEvent);
    MyResize();
}

void TIPEdit::MyResize() {
    const int Frame = FrameWidth();
    const int TextH = TextHeight();
    const int DotW = DotWidth();
    const int FieldW = std::max((width() - Frame - 3 * DotW) / 4, DigitWidth());
    // Too small for the text or the four fields: grow first; the resize that follows lays the
    // fields out.
    if (TextH + FrameHeight() > height()) {
        resize(width(), TextH + FrameHeight());
        return;
    }
    if (4 * FieldW + 3 * DotW + Frame > width()) {
        resize(4 * FieldW + 3 * DotW + Frame, height());
        return;
    }
    const QRect Client = contentsRect();
    const int Top = Client.top() + (Client.height() - TextH) / 2;
    for (int i = 0; i < FieldCount; ++i) {
        const int Left = Client.left() + i * (DotW + FieldW);
        m_aIPByteEdit[static_cast<size_t>(i)]->setGeometry(Left, Top, FieldW, TextH);
        m_aDots[static_cast<size_t>(i)]->setGeometry(Left + FieldW, Top, DotW, TextH);
    }
}
