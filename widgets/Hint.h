// Hints of the design: one text "short|long", the tool tip and the status-bar text.
#pragma once

#include <QString>
#include <QWidget>

// Applies a hint "short|long" (a hint without "|" is both parts).
inline void SetHint(QWidget* AWidget, const QString& AHint) {
    const qsizetype Bar = AHint.indexOf(QLatin1Char('|'));
    AWidget->setToolTip(Bar < 0 ? AHint : AHint.left(Bar));
    AWidget->setStatusTip(Bar < 0 ? AHint : AHint.mid(Bar + 1));
}
