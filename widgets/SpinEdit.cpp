#include "widgets/SpinEdit.h"

#include <QLineEdit>

#include <algorithm>
#include <climits>

bool ParseWholeNumber(const QString& AText, qint64& AValue) {
    qsizetype i = 0;
    bool bNegative = false;
    if (i < AText.size() && (AText[i] == QLatin1Char('-') || AText[i] == QLatin1Char('+'))) {
        bNegative = AText[i] == QLatin1Char('-');
        ++i;
    }
    if (i == AText.size()) {
        return false;
    }
    qint64 Magnitude = 0;
    for (; i < AText.size(); ++i) {
        if (AText[i] < QLatin1Char('0') || AText[i] > QLatin1Char('9')) {
            return false;
        }
        const int Digit = AText[i].unicode() - '0';
        Magnitude = Magnitude > WholeNumberLimit / 10
                        ? WholeNumberLimit
                        : std::min(WholeNumberLimit, Magnitude * 10 + Digit);
    }
    AValue = bNegative ? -Magnitude : Magnitude;
    return true;
}

bool IsNumberPrefix(const QString& AText) {
    return AText.isEmpty() || AText == QLatin1String("-") || AText == QLatin1String("+");
}

namespace {

// A whole number as an int: beyond the ends of int it reads as the nearer end.
bool ParseInt(const QString& AText, int& AValue) {
    qint64 Value = 0;
    if (!ParseWholeNumber(AText, Value)) {
        return false;
    }
    AValue = static_cast<int>(std::clamp<qint64>(Value, INT_MIN, INT_MAX));
    return true;
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* AParent) : QSpinBox(AParent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

void TSpinEdit::SetMaxLength(int AMaxLength) {
    lineEdit()->setMaxLength(AMaxLength);
}

QValidator::State TSpinEdit::validate(QString& AInput, int&) const {
    int Value = 0;
    // Every whole number and every start of one is taken as typed: valueFromText reads it, and
    // the spin box keeps the value within the range.
    return IsNumberPrefix(AInput) || ParseInt(AInput, Value) ? QValidator::Acceptable
                                                             : QValidator::Invalid;
}

int TSpinEdit::valueFromText(const QString& AText) const {
    int Value = 0;
    if (!ParseInt(AText, Value)) {
        return minimum();
    }
    return std::clamp(Value, minimum(), maximum());
}

QString TSpinEdit::textFromValue(int AValue) const {
    return QString::number(AValue);
}

void TSpinEdit::fixup(QString& AInput) const {
    AInput = textFromValue(valueFromText(AInput));
}
