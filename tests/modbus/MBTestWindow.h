// A stand-in for the main window in the Modbus master's unit tests: the Modbus panel's result
// controls under one root, and a record of what the master asked of the window.
#pragma once

#include "app/MainServices.h"

#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QWidget>

#include <vector>

class TMBTestWindow : public TMainServices {
public:
    TMBTestWindow() : m_Prev(MainForm) {
        ReadVal->setObjectName(QStringLiteral("MBReadValLB"));
        WriteStatus->setObjectName(QStringLiteral("MBWriteStatusE"));
        Events->setObjectName(QStringLiteral("MBEvtsListBox"));
        MainForm = this;
    }
    ~TMBTestWindow() { MainForm = m_Prev; }
    TMBTestWindow(const TMBTestWindow&) = delete;
    TMBTestWindow& operator=(const TMBTestWindow&) = delete;

    void SendFrame(const TProtoFrame& F) override {
        Sent.push_back(QByteArray(reinterpret_cast<const char*>(F.m_aData), int(F.Size())));
    }
    void SetConStatus(const QString& AText) override { Statuses << AText; }
    void AddEvent(QListWidget* AListBox, const QString& AText) override {
        if (AListBox != nullptr) {
            AListBox->insertItem(0, AText);
        }
    }
    void IOGuiUpdate(bool) override {}
    QWidget* ControlRoot() override { return &Root; }

    QStringList ReadLines() const {
        QStringList L;
        for (int i = 0; i < ReadVal->count(); ++i) {
            L << ReadVal->item(i)->text();
        }
        return L;
    }
    QStringList EventLines() const {
        QStringList L;
        for (int i = 0; i < Events->count(); ++i) {
            L << Events->item(i)->text();
        }
        return L;
    }
    QString LastStatus() const { return Statuses.isEmpty() ? QString() : Statuses.back(); }

    QWidget Root;
    QListWidget* ReadVal = new QListWidget(&Root);
    QLineEdit* WriteStatus = new QLineEdit(&Root);
    QListWidget* Events = new QListWidget(&Root);
    std::vector<QByteArray> Sent;
    QStringList Statuses;

private:
    TMainServices* m_Prev;
};
