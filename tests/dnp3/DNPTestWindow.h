// Stand-ins for the main window in the DNP3 master's tests: the DNP3 panel's result controls
// under one root, and a window that records what the master asked of it.
#pragma once

#include "support/RecordingWindow.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QWidget>

// The controls the master writes, found by their names as in the main window.
struct TDNPPanel {
    TDNPPanel() {
        ReadData->setObjectName(QStringLiteral("DNPReadDataE"));
        WriteStatus->setObjectName(QStringLiteral("DNPWriteStatusE"));
        Events->setObjectName(QStringLiteral("DNPEvtsListBox"));
    }
    // The event list, top (newest) line first.
    QStringList EventLines() const { return ListLines(Events); }

    QWidget Root;
    QLineEdit* ReadData = new QLineEdit(&Root);
    QLineEdit* WriteStatus = new QLineEdit(&Root);
    QListWidget* Events = new QListWidget(&Root);
};

class TDNPTestWindow : public TRecordingWindow {
public:
    TDNPTestWindow() : TRecordingWindow(&Panel.Root) {}

    QStringList EventLines() const { return Panel.EventLines(); }

    TDNPPanel Panel;
    QLineEdit* ReadData = Panel.ReadData;
    QLineEdit* WriteStatus = Panel.WriteStatus;
};
