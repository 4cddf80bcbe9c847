// The IEC 60870-5-101 panel: link address and sizes, ASDU address and sizes with the two
// interrogations, read, command, time row, event list.
#pragma once

#include "protocols/common/ProtocolPanel.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

class TIEC101Panel : public TProtocolPanel {
    Q_OBJECT

public:
    explicit TIEC101Panel(QWidget* AParent);
    // Selecting IEC 60870-5-101: sizes 2, addresses 1, result fields emptied, command "SBO",
    // "Double", "OFF".
    void Setup() override;
    // The two addresses and three sizes are locked while a master runs on them.
    void SetConnected(bool AConnected) override;

    // The address range follows its size: 1 byte up to 254, 2 bytes up to 65534.
    void IEC101LLSizeChange();
    void IEC101ALSizeChange();

    QSpinBox* IEC101LLSlaveAddressSE = nullptr;
    QSpinBox* IEC101LLsizeSE = nullptr;
    QSpinBox* IEC101ALSlaveAddressSE = nullptr;
    QSpinBox* IEC101ALsizeSE = nullptr;
    QSpinBox* IEC101IOAsizeSE = nullptr;
    QLineEdit* GICIstatusE = nullptr;
    QLineEdit* IEC101ReadValueE = nullptr;
    QLineEdit* IEC101WriteStatusE = nullptr;
    QComboBox* IEC101CmdSDCB = nullptr;
    QComboBox* IEC101CmdSBODCB = nullptr;
    QComboBox* IEC101CmdValCB = nullptr;
    TTimeRowControls TimeRow;

private:
    static void SizeChange(QSpinBox* ASize, QSpinBox* AAddress);
};

TProtocolPanel* MakeIEC101Panel(QWidget* AParent);
