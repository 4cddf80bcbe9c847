// A stand-in for the main window in the Modbus master's unit tests: the Modbus panel's result
// controls, and a record of what the master asked of the window.
#pragma once

#include "MBPanel.h"
#include "app/MainServices.h"

#include <vector>

class TMBTestWindow : public TMainServices, public TMBPanel {
public:
    TMBTestWindow() : m_Prev(MainForm) { MainForm = this; }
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

    QString LastStatus() const { return Statuses.isEmpty() ? QString() : Statuses.back(); }

    std::vector<QByteArray> Sent;
    QStringList Statuses;

private:
    TMainServices* m_Prev;
};
