#include "widgets/SpinEdit.h"

#include <QLineEdit>

#include <algorithm>
#include <climits>

namespace {

// A whole number: an optional sign and at least one digit. Its value saturates at the ends of
// int, so a long run of digits reads as the largest number and is then clamped.
bool ParseWholeNumber(const QString& T, int& AValue) {
    qsizetype i = 0;
    bool bNegative = false;
    if (i < T.size() && (T[i] == QLatin1Char('-') || T[i] == QLatin1Char('+'))) {
        bNegative = T[i] == QLatin1Char('-');
        ++i;
    }
    if (i == T.size()) {
        return false;
    }
    constexpr long long Limit = static_cast<long long>(INT_MAX) + 1;
    long long Magnitude = 0;
    for (; i < T.size(); ++i) {
        if (T[i] < QLatin1Char('0') || T[i] > QLatin1Char('9')) {
            return false;
        }
        Magnitude = std::min(Limit, Magnitude * 10 + (T[i].unicode() - '0'));
    }
    const long long Signed = bNegative ? -Magnitude : Magnitude;
    AValue = static_cast<int>(std::clamp<long long>(Signed, INT_MIN, INT_MAX));
    return true;
}

bool IsNumberPrefix(const QString& T) {
    return T.isEmpty() || T == QLatin1String("-") || T == QLatin1String("+");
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
    return IsNumberPrefix(AInput) || ParseWholeNumber(AInput, Value) ? QValidator::Acceptable
                                                                     : QValidator::Invalid;
}

int TSpinEdit::valueFromText(const QString& AText) const {
    int Value = 0;
    if (!ParseWholeNumber(AText, Value)) {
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
