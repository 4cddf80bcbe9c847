#include "widgets/WideSpinEdit.h"

#include "widgets/SpinEdit.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

TWideSpinEdit::TWideSpinEdit(QWidget* AParent) : QAbstractSpinBox(AParent) {
    lineEdit()->setText(QStringLiteral("0"));
    // Editing ended (the focus left, or Return) on a text that is no number: it shows what it
    // reads as.
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
        QString T = lineEdit()->text();
        fixup(T);
        if (T != lineEdit()->text()) {
            lineEdit()->setText(T);
        }
    });
}

void TWideSpinEdit::SetRange(qint64 AMinimum, qint64 AMaximum) {
    m_iMinimum = AMinimum;
    m_iMaximum = std::max(AMinimum, AMaximum);
    update();
}

qint64 TWideSpinEdit::Value() const {
    qint64 V = 0;
    return ParseWholeNumber(lineEdit()->text(), V) ? V : 0;
}

void TWideSpinEdit::SetValue(qint64 AValue) {
    lineEdit()->setText(QString::number(AValue));
    update();
}

void TWideSpinEdit::stepBy(int ASteps) {
    SetValue(std::clamp(Value() + ASteps, m_iMinimum, m_iMaximum));
    selectAll();
}

QValidator::State TWideSpinEdit::validate(QString& AInput, int&) const {
    qint64 V = 0;
    if (ParseWholeNumber(AInput, V)) {
        return QValidator::Acceptable;
    }
    return IsNumberPrefix(AInput) ? QValidator::Intermediate : QValidator::Invalid;
}

void TWideSpinEdit::fixup(QString& AInput) const {
    qint64 V = 0;
    if (!ParseWholeNumber(AInput, V)) {
        AInput = QStringLiteral("0");
    }
}

QAbstractSpinBox::StepEnabled TWideSpinEdit::stepEnabled() const {
    if (isReadOnly()) {
        return StepNone;
    }
    const qint64 V = Value();
    StepEnabled E = StepNone;
    if (V < m_iMaximum) {
        E |= StepUpEnabled;
    }
    if (V > m_iMinimum) {
        E |= StepDownEnabled;
    }
    return E;
}

QSize TWideSpinEdit::sizeHint() const {
    ensurePolished();
    // Room for the longest number of the range, as a spin box of that range has.
    const QFontMetrics Fm(fontMetrics());
    const int W = std::max(Fm.horizontalAdvance(QString::number(m_iMinimum) + QLatin1Char(' ')),
                           Fm.horizontalAdvance(QString::number(m_iMaximum) + QLatin1Char(' '))) +
                  2;
    QStyleOptionSpinBox Opt;
    initStyleOption(&Opt);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &Opt,
                                     QSize(W, lineEdit()->sizeHint().height()), this);
}

QSize TWideSpinEdit::minimumSizeHint() const {
    return sizeHint();
}
