// A number field with the behaviour of the design's spin edits.
#pragma once

#include <QSpinBox>
#include <QString>
#include <QtGlobal>

// Where the magnitude of a typed whole number saturates: beyond every number field's range.
inline constexpr qint64 WholeNumberLimit = 1'000'000'000'000'000'000;

// A whole number as the number fields take it: an optional sign and at least one digit. Its
// magnitude saturates at WholeNumberLimit.
bool ParseWholeNumber(const QString& AText, qint64& AValue);
// Empty, or a lone sign: the start of a whole number, not yet one.
bool IsNumberPrefix(const QString& AText);

// A number field. Its value always lies in its range: a typed number outside the range counts as
// the nearest end of it, and the text is brought into the range when the field loses the focus.
// A text that is not a whole number reads as the minimum. Only digits and a sign can be typed.
// valueChanged follows every change of the value, typed, stepped or set by code.
class TSpinEdit : public QSpinBox {
    Q_OBJECT

public:
    explicit TSpinEdit(QWidget* AParent = nullptr);
    // Limits how many characters can be typed.
    void SetMaxLength(int AMaxLength);

protected:
    QValidator::State validate(QString& AInput, int& APos) const override;
    int valueFromText(const QString& AText) const override;
    QString textFromValue(int AValue) const override;
    void fixup(QString& AInput) const override;
};
