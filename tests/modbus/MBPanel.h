// The Modbus panel's result controls under one root, found by the master by their names.
#pragma once

#include "support/TestSupport.h"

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
    QStringList ReadLines() const { return ListLines(ReadVal); }
    QStringList EventLines() const { return ListLines(Events); }

    QWidget Root;
    QListWidget* ReadVal = new QListWidget(&Root);
    QLineEdit* WriteStatus = new QLineEdit(&Root);
    QListWidget* Events = new QListWidget(&Root);
};
