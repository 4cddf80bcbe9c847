// What a protocol master may ask of the main window: the four services, and the panel controls
// it writes its results into. The main window implements it; tests install a recorder.
// All of it is used on the GUI thread only.
#pragma once

#include "core/Common.h"
#include "protocols/common/MasterServices.h"

#include <QString>
#include <QWidget>

class QListWidget;

class TMainServices : public TMasterServices {
public:
    // Puts AText on top of an event list that keeps at most 999 lines.
    virtual void AddEvent(QListWidget* AListBox, const QString& AText) = 0;
    // EtherNet/IP I/O controls: true = idle ("Start IO", settings enabled).
    virtual void IOGuiUpdate(bool AIdle) = 0;
    // The widget under which every panel control can be found by its object name.
    virtual QWidget* ControlRoot() = 0;

protected:
    ~TMainServices() = default;
};

// The main window of this run (null until it exists and after it is gone).
inline TMainServices* MainForm = nullptr;

// A panel control by its object name, or null if there is none (or no main window).
template <class T> T* MainControl(const char* AName) {
    QWidget* Root = MainForm != nullptr ? MainForm->ControlRoot() : nullptr;
    return Root != nullptr ? Root->findChild<T*>(QString::fromLatin1(AName)) : nullptr;
}
