// A whole-number field for values that must go out exactly as typed, wider than int.
#pragma once

#include <QAbstractSpinBox>
#include <QtGlobal>

// A whole-number field of 64 bits. Any whole number can be typed and is kept as typed: nothing
// is clamped or cut, so that the field's user can refuse what does not fit with its own reason.
// The up and down buttons and the arrow keys step by 1 within the range. Only digits and a sign
// can be typed; a text that is not a whole number (empty, a lone sign) reads as 0 and shows 0
// once editing ends.
class TWideSpinEdit : public QAbstractSpinBox {
    Q_OBJECT

public:
    explicit TWideSpinEdit(QWidget* AParent = nullptr);

    // The stepping range.
    void SetRange(qint64 AMinimum, qint64 AMaximum);
    qint64 Minimum() const { return m_iMinimum; }
    qint64 Maximum() const { return m_iMaximum; }

    // The number typed. Beyond +-WholeNumberLimit (10^18) it reads as that bound, which no
    // field's range reaches.
    qint64 Value() const;
    void SetValue(qint64 AValue);

    void stepBy(int ASteps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QValidator::State validate(QString& AInput, int& APos) const override;
    void fixup(QString& AInput) const override;
    StepEnabled stepEnabled() const override;

private:
    qint64 m_iMinimum = 0;
    qint64 m_iMaximum = 0;
};
