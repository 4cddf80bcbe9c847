// The seven protocol panels of the main window: every control (object name = its name in the
// window's design), its range, default, hint and the change handlers that only touch the panels.
// Handlers that reach the master or the window's timers are connected by the main window.
//
// Control kinds: spin edit QSpinBox (a TSpinEdit), combo box QComboBox, check box QCheckBox, edit
// QLineEdit (result edits read-only), list box QListWidget, button QPushButton, grid
// QTableWidget, page control QTabWidget, date picker QDateEdit, time picker QTimeEdit, hex view
// THexView.
//
// A hint is "short|long": the tool tip is the short part, the status tip the long part.
#pragma once

#include "core/Common.h"
#include "protocols/common/ProtocolPanel.h"
#include "protocols/modbus/MBView.h"
#include "widgets/SpinEdit.h"

#include <QObject>
#include <QSpinBox>

#include <array>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QListWidget;
class QWidget;
class THexView;

// Puts AText on top of an event list that keeps at most 999 lines.
void AddEventLine(QListWidget* AListBox, const QString& AText);

class TMainPanels : public QObject, public TMBView {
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

    // The panel-only change handlers. Spin edits run theirs on every change of the value, combo
    // boxes only on the user's choice; the main window's protocol setups may run them too.
    // The IEC 60870-5-101 address range follows its size: 1 byte up to 254, 2 bytes up to 65534.
    void IEC101LLSizeChange();
    void IEC101ALSizeChange();
    // The M-Bus address field follows the addressing mode: primary 1 of at most 250 and free,
    // secondary 253 (FD hex) and locked.
    void MBusAddressCBChange();
    // The M-Bus VIF fields follow the VIF type: a primary VIF is typed (0 to 127), an extension
    // or manufacturer VIF is fixed (FB, FD, FF hex); the VIFE is free except for a plain primary.
    void MBusReadVIFTypeCBChange();
    // A change of the read function frees the three VIF controls again.
    void MBusReadFuncCBChange();
    // The EtherNet/IP I/O sizes (1 to 512 bytes) size their hex views.
    void IORxSizeChange();
    void IOTxSizeChange();
    // The date and time pickers of a time row are free exactly while its "PC Time" is not ticked.
    void PCTimeClick(QCheckBox* APCTime);

    // The Modbus master's results, in MBReadValLB, MBWriteStatusE and MBEvtsListBox.
    void ShowReadValues(const QStringList& ALines) override;
    void ShowWriteStatus(const QString& AText) override;
    void AddEvent(const QString& AText) override;

private:
    friend class TLegacyPanelBuilder;

    void IEC101SizeChange(const char* ASize, const char* AAddress);
    void IOSizeChange(const char* ASize, const char* AHexView);
    template <class T> T* Control(const char* AName) const;

    std::array<QGroupBox*, ProtocolCount> m_aGroupBoxArray{};
    std::vector<TBoundButton> m_Buttons;
};
