// A number field with the behaviour of the design's spin edits.
#pragma once

#include <QSpinBox>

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
