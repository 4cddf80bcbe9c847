// The panel of one protocol in the main window: a group box with the controls the engineer fills
// in and the fields the master writes back. Each protocol's folder derives its panel from
// TProtocolPanel and lays it out with TPanelBuilder; the main window shows the selected one,
// binds its buttons to the shared actions and clears its event list.
//
// Control kinds: spin edit TSpinEdit, combo box QComboBox, check box QCheckBox, edit QLineEdit
// (result edits read-only), list box QListWidget, button QPushButton, grid QTableWidget, page
// control QTabWidget, date picker QDateEdit, time picker QTimeEdit, hex view THexView. Every
// control's object name is its name in the window's design.
#pragma once

#include "core/Common.h"
#include "protocols/common/ProtocolSession.h"
#include "widgets/Hint.h"

#include <QGroupBox>

#include <initializer_list>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QHBoxLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QVBoxLayout;
class THexView;
class TSpinEdit;

// The time row of a panel: "PC Time", the date and time pickers, "Cyclic timesync", "Cycle [min]".
struct TTimeRowControls {
    QCheckBox* PCTime = nullptr;
    QDateEdit* Date = nullptr;
    QTimeEdit* Time = nullptr;
    QCheckBox* Cyclic = nullptr;
    QSpinBox* Cycle = nullptr;

    // The time to send: the PC clock's (ANow) while "PC Time" is ticked, else the date picker's
    // day with the time picker's time of day.
    TDateTime SyncTime(TDateTime ANow) const;
    // The same, for a master that reads the PC clock when the frame is sent.
    TSyncTime Sync() const;
    // The cycle in seconds while "Cyclic timesync" is ticked.
    std::optional<int> CycleSeconds() const;
};

class TProtocolPanel : public QGroupBox {
    Q_OBJECT

public:
    struct TBoundButton {
        QAbstractButton* Button;
        TPanelAction Action;
    };

    // ATitle: the group box's caption; AName: its object name (DNPGroupBox, ...).
    TProtocolPanel(const QString& ATitle, const char* AName, QWidget* AParent);

    // Every button with the shared action it is bound to. The button keeps its own caption and
    // hint; the main window triggers the action on a click and mirrors its enabled state.
    const std::vector<TBoundButton>& Buttons() const { return m_Buttons; }
    // The event list that "Clear events" empties and the master's events go to.
    QListWidget* EventList() const { return m_EventList; }
    // Puts AText on top of the panel's event list (see AddEventLine).
    void AddEventText(const QString& AText);

    // The panel's part of selecting its protocol: resets the controls the selection resets.
    virtual void Setup() {}
    // Go (true) and Stop (false): a panel locks what must not change under a running master.
    virtual void SetConnected(bool AConnected) { (void)AConnected; }
    // EtherNet/IP I/O controls: idle ("Start IO", settings free) or running.
    virtual void IOGuiUpdate(bool AIdle) { (void)AIdle; }

signals:
    // A control that an enable rule reads has changed: the window runs its update pass.
    void Changed();
    // The read timer's interval is now AIntervalMs (the Modbus "Cycle [s]").
    void ReadIntervalChanged(int AIntervalMs);
    // A control that turns the read timer on or off while connected has changed.
    void ReadTimerChanged();

protected:
    friend class TPanelBuilder;

    std::vector<TBoundButton> m_Buttons;
    QListWidget* m_EventList = nullptr;
};

// Lays out a panel row by row; each control is added to the current row, labelled if it has a
// label.
class TPanelBuilder {
public:
    explicit TPanelBuilder(TProtocolPanel& APanel);

    // Starts a new row.
    void Row();
    TSpinEdit* Spin(const char* AName, int AMin, int AMax, int AValue, const char* ALabel = "",
                    const char* AHint = "");
    QComboBox* Combo(const char* AName, std::initializer_list<const char*> AItems, int AIndex,
                     const char* ALabel = "", const char* AHint = "");
    QCheckBox* Check(const char* AName, const char* ACaption, bool AChecked,
                     const char* AHint = "");
    QLineEdit* Edit(const char* AName, const char* AText, const char* ALabel,
                    const char* AHint = "");
    // A field the master writes: read-only (never disabled, so that a long text can still be
    // scrolled and copied), it takes its row's spare width as the window widens, shows the start
    // of each new text, and its tool tip carries the whole text under the short hint.
    QLineEdit* Result(const char* AName, const char* ALabel, const char* AHint = "");
    // A button bound to a shared action; without a hint of its own it shows the action's.
    QPushButton* Button(const char* AName, const char* ACaption, TPanelAction AAction,
                        const char* AHint = nullptr);
    // The panel's event list (black, lime text). Without AParent it fills the rest of the panel.
    QListWidget* EventList(const char* AName, const char* AHint = "", QWidget* AParent = nullptr);
    THexView* HexView(const char* AName, const char* ALabel, bool AReadOnly);
    // The time row "<APrefix>DatePicker", ... "<APrefix>TsyncBB"; "PC Time" frees the pickers.
    TTimeRowControls TimeRow(const char* APrefix, const char* AButtonHint = nullptr);
    // Adds any widget to the current row, named and hinted.
    QWidget* Add(QWidget* AControl, const char* AName, const char* ALabel, const char* AHint);
    // Ends the last row; the panel's column gets a stretch if nothing stretches yet.
    void Finish();

    QVBoxLayout* Column() { return m_Column; }

private:
    void FinishRow();

    TProtocolPanel& m_Panel;
    QVBoxLayout* m_Column;
    QHBoxLayout* m_Row = nullptr;
    // The current row has a control that takes its spare width.
    bool m_bRowStretches = false;
};

// Puts AText on top of an event list that keeps at most 999 lines; the oldest goes.
void AddEventLine(QListWidget* AListBox, const QString& AText);
