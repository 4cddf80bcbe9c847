// The M-Bus panel: addressing, read function, VIF and result, reset, data polling, event list.
// It is also the M-Bus master's view: the read and reset results and the event lines.
#pragma once

#include "protocols/common/ProtocolPanel.h"
#include "protocols/mbus/MBusMaster.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

class TMBusPanel : public TProtocolPanel, public TMBusView {
    Q_OBJECT

public:
    explicit TMBusPanel(QWidget* AParent);
    // Selecting M-Bus runs the VIF-type and addressing-mode handlers once.
    void Setup() override;
    // The addressing controls are read at Go only: locked while connected, so that none looks
    // live while it does nothing; Stop frees those of the chosen mode again.
    void SetConnected(bool AConnected) override;

    // The address fields follow the addressing mode: primary 1 of at most 250 and free,
    // secondary 253 (FD hex) and locked, with the secondary address field free.
    void MBusAddressCBChange();
    // The VIF fields follow the VIF type: a primary VIF is typed (0 to 127), an extension or
    // manufacturer VIF is fixed (FB, FD, FF hex); the VIFE is free except for a plain primary.
    void MBusReadVIFTypeCBChange();
    // A change of the read function frees the three VIF controls again.
    void MBusReadFuncCBChange();

    void ShowReadResult(const QString& AText) override;
    void ShowWriteStatus(const QString& AText) override;
    void AddEvent(const QString& AText) override { AddEventText(AText); }

    QComboBox* MBusAddressCB = nullptr;
    QSpinBox* MBusAddressSE = nullptr;
    // The secondary address of both secondary modes: 8 digits, F for any digit in a selection.
    QLineEdit* MBusSecAddressEdit = nullptr;
    QComboBox* MBusReadFuncCB = nullptr;
    QComboBox* MBusReadVIFTypeCB = nullptr;
    QSpinBox* MBusReadVIFSE = nullptr;
    QSpinBox* MBusReadVIFESE = nullptr;
    QLineEdit* MBusReadValEdit = nullptr;
    QLineEdit* MBusWriteStatusEdit = nullptr;
    // A click turns the read timer on or off while connected (MBusPollEventsClick).
    QCheckBox* MBusPollEvents = nullptr;
};

TProtocolPanel* MakeMBusPanel(QWidget* AParent);
