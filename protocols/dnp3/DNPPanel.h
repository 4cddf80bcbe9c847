// The DNP3 panel: addresses, read, command, time row, event list.
#pragma once

#include "protocols/common/ProtocolPanel.h"

class QComboBox;
class QSpinBox;

class TDNPPanel : public TProtocolPanel {
    Q_OBJECT

public:
    explicit TDNPPanel(QWidget* AParent);
    // Selecting DNP3: read object "BI", command object "BO", command "SBO".
    void Setup() override;

    QSpinBox* DNPSlaveSE = nullptr;
    QSpinBox* DNPMasterSE = nullptr;
    QComboBox* DNPReadObjCB = nullptr;
    QSpinBox* DNPReadIdxSE = nullptr;
    QComboBox* DNPWriteObjCB = nullptr;
    QSpinBox* DNPWriteIdxSE = nullptr;
    QComboBox* DNPWriteCmdCB = nullptr;
    QSpinBox* DNPWriteDataSE = nullptr;
    TTimeRowControls TimeRow;
};

TProtocolPanel* MakeDNPPanel(QWidget* AParent);
