// The Modbus panel: address, read with its values list, cyclic read, write, time row, event list.
#pragma once

#include "protocols/common/ProtocolPanel.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

class TMBPanel : public TProtocolPanel {
    Q_OBJECT

public:
    explicit TMBPanel(QWidget* AParent);
    // Selecting Modbus: both data types "HR".
    void Setup() override;
    // "Cycle [s]" sets the read timer's interval, which every cyclic read shares.
    void MBRDCycleSEChange();

    QSpinBox* MBSlaveSE = nullptr;
    QComboBox* MBReadTypeCB = nullptr;
    QSpinBox* MBReadIdxSE = nullptr;
    QSpinBox* MBReadCountSE = nullptr;
    QCheckBox* MBCyclicRDCB = nullptr;
    QSpinBox* MBRDCycleSE = nullptr;
    QComboBox* MBWriteTypeCB = nullptr;
    QSpinBox* MBWriteIdxSE = nullptr;
    QSpinBox* MBWriteDataSE = nullptr;
    TTimeRowControls TimeRow;
};

TProtocolPanel* MakeMBPanel(QWidget* AParent);
