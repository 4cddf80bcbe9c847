// The Modbus panel's result controls under one root, as the master's view: what the master
// shows lands in them as it would in the window's panel.
#pragma once

#include "protocols/modbus/MBView.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QWidget>

struct TMBPanel : public TMBView {
    TMBPanel() {
        ReadVal->setObjectName(QStringLiteral("MBReadValLB"));
        WriteStatus->setObjectName(QStringLiteral("MBWriteStatusE"));
        Events->setObjectName(QStringLiteral("MBEvtsListBox"));
    }
    QStringList ReadLines() const { return ListLines(ReadVal); }
    QStringList EventLines() const { return ListLines(Events); }

    void ShowReadValues(const QStringList& ALines) override {
        ReadVal->clear();
        ReadVal->addItems(ALines);
    }
    void ShowWriteStatus(const QString& AText) override { WriteStatus->setText(AText); }
    void AddEvent(const QString& AText) override {
        Events->insertItem(0, AText);
        while (Events->count() > 999) {
            delete Events->takeItem(Events->count() - 1);
        }
    }

    QWidget Root;
    QListWidget* ReadVal = new QListWidget(&Root);
    QLineEdit* WriteStatus = new QLineEdit(&Root);
    QListWidget* Events = new QListWidget(&Root);
};
