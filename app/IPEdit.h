// Entry field for an IPv4 address: four decimal byte fields separated by dots.
#pragma once

#include <QFrame>
#include <QString>

#include <cstdint>

class TIPEdit : public QFrame {
    Q_OBJECT

public:
    explicit TIPEdit(QWidget* AParent = nullptr);

    // The four fields' texts joined by dots, as they stand.
    QString Text() const;
    // Fills the fields from dotted text; never fails (see the field rules).
    void SetText(const QString& AText);
    // (a << 24) | (b << 16) | (c << 8) | d.
    uint32_t Value() const;
    void SetValue(uint32_t AValue);

signals:
    // Any field's text changed.
    void Change();
};
