// The M-Bus panel: addressing, read function, VIF and result, reset, data polling, event list.
#pragma once

#include "protocols/common/ProtocolPanel.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

class TMBusPanel : public TProtocolPanel {
    Q_OBJECT

public:
    explicit TMBusPanel(QWidget* AParent);
    // Selecting M-Bus runs the VIF-type and addressing-mode handlers once.
    void Setup() override;

    // The address field follows the addressing mode: primary 1 of at most 250 and free,
    // secondary 253 (FD hex) and locked.
    void MBusAddressCBChange();
    // The VIF fields follow the VIF type: a primary VIF is typed (0 to 127), an extension or
    // manufacturer VIF is fixed (FB, FD, FF hex); the VIFE is free except for a plain primary.
    void MBusReadVIFTypeCBChange();
    // A change of the read function frees the three VIF controls again.
    void MBusReadFuncCBChange();

    QComboBox* MBusAddressCB = nullptr;
    QSpinBox* MBusAddressSE = nullptr;
    QComboBox* MBusReadFuncCB = nullptr;
    QComboBox* MBusReadVIFTypeCB = nullptr;
    QSpinBox* MBusReadVIFSE = nullptr;
    QSpinBox* MBusReadVIFESE = nullptr;
    // A click turns the read timer on or off while connected (MBusPollEventsClick).
    QCheckBox* MBusPollEvents = nullptr;
};

TProtocolPanel* MakeMBusPanel(QWidget* AParent);
