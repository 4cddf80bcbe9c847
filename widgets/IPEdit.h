// Entry field for an IPv4 address: four decimal byte fields separated by dots, drawn as one
// edit box. Only digits can be typed; a typed dot moves on to the next field; a field is
// reduced to a byte when it is left.
#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QString>

#include <array>
#include <cstdint>

class QLabel;

// Reads AText leniently as an integer (leading blanks skipped, an optional sign, reading stops at
// the first character that cannot continue the number, 0 when there is no number) and returns
// the low 8 bits of that number in decimal. Exact for any length of digits: the value is reduced
// while it is read, so it never overflows.
QString mod256(const QString& AText);

// One byte field of TIPEdit.
class TIPByteEdit : public QLineEdit {
    Q_OBJECT

public:
    TIPByteEdit(int AIndex, QWidget* AParent);
    // The field's place, 0 (left, the address's top byte) to 3.
    int Index() const { return m_iIndex; }

signals:
    void Clicked();
    void DoubleClicked();
    // A dot was typed in the field.
    void DotTyped();

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* AEvent) override;

private:
    int m_iIndex;
};

class TIPEdit : public QFrame {
    Q_OBJECT

public:
    explicit TIPEdit(QWidget* AParent = nullptr);
    ~TIPEdit() override;

    // The four fields' texts joined by dots, as they stand (not checked to be an address).
    QString Text() const;
    // Fills the fields from dotted text: each part before a dot goes through mod256 into the next
    // field; fields that no part reaches keep their text, parts after the fourth are ignored.
    void SetText(const QString& AText);
    // (a << 24) | (b << 16) | (c << 8) | d of the fields a.b.c.d, each read as leaving the field
    // would leave it (its number modulo 256; a field with no number reads as 0).
    uint32_t Value() const;
    void SetValue(uint32_t AValue);

    TIPByteEdit* ByteEdit(int AIndex) const { return m_aIPByteEdit[static_cast<size_t>(AIndex)]; }
    QLabel* Dot(int AIndex) const { return m_aDots[static_cast<size_t>(AIndex)]; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Any field's text changed.
    void Change();
    // A click on a dot, or on a field unless that click follows a dot typed in the field before.
    void Click();
    void DblClick();
    // The focus came in from another control (it has been moved to the first field by then).
    void Enter();

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void ExitByteEdit(TIPByteEdit* AEdit);
    void EditClick();
    void MoveToNextField(TIPByteEdit* AEdit);
    void FocusChanged(QWidget* AOld, QWidget* ANow);
    void MyResize();
    int FrameWidth() const { return width() - contentsRect().width(); }
    int FrameHeight() const { return height() - contentsRect().height(); }
    int DigitWidth() const;
    int TextHeight() const;
    int DotWidth() const;

    std::array<TIPByteEdit*, 4> m_aIPByteEdit{};
    std::array<QLabel*, 4> m_aDots{};
    // Set when a typed dot moved the focus on; the next click on a field only clears it.
    bool m_bInternalMove = false;
    QMetaObject::Connection m_FocusConnection;
};
