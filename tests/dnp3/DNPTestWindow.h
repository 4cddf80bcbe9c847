// Stand-ins for the main window in the DNP3 master's tests: the DNP3 panel's result controls
// under one root, showing what the master reports through its view, and a window that records
// what the master asked of its services.
#pragma once

#include "protocols/dnp3/DNPView.h"
#include "support/RecordingWindow.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QWidget>

// The controls the master's view writes, named as in the main window.
struct TDNPPanel : public TDNPView {
    TDNPPanel() {
        ReadData->setObjectName(QStringLiteral("DNPReadDataE"));
        WriteStatus->setObjectName(QStringLiteral("DNPWriteStatusE"));
        Events->setObjectName(QStringLiteral("DNPEvtsListBox"));
    }
    // The event list, top (newest) line first.
    QStringList EventLines() const { return ListLines(Events); }

    void ShowReadValue(const QString& AText) override { ReadData->setText(AText); }
    void ShowWriteStatus(const QString& AText) override { WriteStatus->setText(AText); }
    // On top, at most 999 lines, as the panel does.
    void AddEvent(const QString& AText) override {
        Events->insertItem(0, AText);
        while (Events->count() > 999) {
            delete Events->takeItem(Events->count() - 1);
        }
    }

    QWidget Root;
    QLineEdit* ReadData = new QLineEdit(&Root);
    QLineEdit* WriteStatus = new QLineEdit(&Root);
    QListWidget* Events = new QListWidget(&Root);
};

// The panel comes first, so that it exists before the recording window is given its root.
struct TDNPPanelHolder {
    TDNPPanel Panel;
};

class TDNPTestWindow : public TDNPPanelHolder, public TRecordingWindow {
public:
    TDNPTestWindow() : TRecordingWindow(&Panel.Root) {}

    QStringList EventLines() const { return Panel.EventLines(); }

    QLineEdit* ReadData = Panel.ReadData;
    QLineEdit* WriteStatus = Panel.WriteStatus;
};
