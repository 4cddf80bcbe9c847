// The Modbus panel's result controls under one root, found by the master by their names.
#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QWidget>

struct TMBPanel {
    TMBPanel() {
        ReadVal->setObjectName(QStringLiteral("MBReadValLB"));
        WriteStatus->setObjectName(QStringLiteral("MBWriteStatusE"));
        Events->setObjectName(QStringLiteral("MBEvtsListBox"));
    }
    static QStringList Lines(const QListWidget* L) {
        QStringList Out;
        for (int i = 0; i < L->count(); ++i) {
            Out << L->item(i)->text();
        }
        return Out;
    }
    QStringList ReadLines() const { return Lines(ReadVal); }
    QStringList EventLines() const { return Lines(Events); }

    QWidget Root;
    QListWidget* ReadVal = new QListWidget(&Root);
    QLineEdit* WriteStatus = new QLineEdit(&Root);
    QListWidget* Events = new QListWidget(&Root);
};
