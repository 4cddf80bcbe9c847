// Stand-ins for the main window in the DNP3 master's tests: the DNP3 panel's result controls
// under one root, and a window that records what the master asked of it.
#pragma once

#include "app/MainServices.h"

#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QWidget>

#include <vector>

// The controls the master writes, found by their names as in the main window.
struct TDNPPanel {
    TDNPPanel() {
        ReadData->setObjectName(QStringLiteral("DNPReadDataE"));
        WriteStatus->setObjectName(QStringLiteral("DNPWriteStatusE"));
        Events->setObjectName(QStringLiteral("DNPEvtsListBox"));
    }
    // The event list, top (newest) line first.
    QStringList EventLines() const {
        QStringList L;
        for (int i = 0; i < Events->count(); ++i) {
            L << Events->item(i)->text();
        }
        return L;
    }

    QWidget Root;
    QLineEdit* ReadData = new QLineEdit(&Root);
    QLineEdit* WriteStatus = new QLineEdit(&Root);
    QListWidget* Events = new QListWidget(&Root);
};

class TDNPTestWindow : public TMainServices {
public:
    TDNPTestWindow() : m_Prev(MainForm) { MainForm = this; }
    ~TDNPTestWindow() { MainForm = m_Prev; }
    TDNPTestWindow(const TDNPTestWindow&) = delete;
    TDNPTestWindow& operator=(const TDNPTestWindow&) = delete;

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
    QWidget* ControlRoot() override { return &Panel.Root; }

    QStringList EventLines() const { return Panel.EventLines(); }
    QString LastStatus() const { return Statuses.isEmpty() ? QString() : Statuses.back(); }

    TDNPPanel Panel;
    QLineEdit* ReadData = Panel.ReadData;
    QLineEdit* WriteStatus = Panel.WriteStatus;
    std::vector<QByteArray> Sent;
    QStringList Statuses;

private:
    TMainServices* m_Prev;
};
