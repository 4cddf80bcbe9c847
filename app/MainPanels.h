// The seven protocol panels of the main window: every control (object name = its name in the
// window's design), its range, default, hint and the change handlers that only touch the panels.
// Handlers that reach the master or the window's timers are connected by the main window.
//
// Control kinds: spin edit QSpinBox, combo box QComboBox, check box QCheckBox, edit QLineEdit
// (result edits read-only), list box QListWidget, button QPushButton, grid QTableWidget, page
// control QTabWidget, date picker QDateEdit, time picker QTimeEdit, hex view THexView.
#pragma once

#include "app/Common.h"

#include <QObject>

#include <array>
#include <vector>

class QAbstractButton;
class QGroupBox;
class QWidget;

// The shared action a panel button is bound to.
enum class TPanelAction { Read, Write, GI, CI, Clear, IO, Timesync };

class TMainPanels : public QObject {
    Q_OBJECT

public:
    struct TBoundButton {
        QAbstractButton* Button;
        TPanelAction Action;
    };

    // Creates the seven group boxes, hidden, as children of AParent (the caller lays them out).
    explicit TMainPanels(QWidget* AParent);

    // The panel of a protocol, in TProtocolId order.
    QGroupBox* GroupBox(TProtocolId AId) const {
        return m_aGroupBoxArray[static_cast<size_t>(AId)];
    }
    // Every panel button with the action it is bound to. The button keeps its own caption and
    // hint; the main window triggers the action on a click and mirrors the action's enabled state.
    const std::vector<TBoundButton>& Buttons() const { return m_Buttons; }

    // The M-Bus panel's addressing-mode and VIF-type handlers; the M-Bus setup of the main window
    // runs each once for the current selection.
    void MBusAddressCBChange();
    void MBusReadVIFTypeCBChange();

private:
    std::array<QGroupBox*, ProtocolCount> m_aGroupBoxArray{};
    std::vector<TBoundButton> m_Buttons;
};
