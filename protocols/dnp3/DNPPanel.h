// The DNP3 panel: addresses, read, command, time row, event list.
#pragma once

#include "protocols/common/ProtocolPanel.h"
#include "protocols/dnp3/DNPView.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

// It is also the DNP3 master's view: the read value, the command status and the event lines.
class TDNPPanel : public TProtocolPanel, public TDNPView {
    Q_OBJECT

public:
    explicit TDNPPanel(QWidget* AParent);
    // Selecting DNP3: read object "BI", command object "BO", command "SBO".
    void Setup() override;

    void ShowReadValue(const QString& AText) override;
    void ShowWriteStatus(const QString& AText) override;
    void AddEvent(const QString& AText) override { AddEventText(AText); }

    QSpinBox* DNPSlaveSE = nullptr;
    QSpinBox* DNPMasterSE = nullptr;
    QComboBox* DNPReadObjCB = nullptr;
    QSpinBox* DNPReadIdxSE = nullptr;
    QComboBox* DNPWriteObjCB = nullptr;
    QSpinBox* DNPWriteIdxSE = nullptr;
    QComboBox* DNPWriteCmdCB = nullptr;
    QSpinBox* DNPWriteDataSE = nullptr;
    QLineEdit* DNPReadDataE = nullptr;
    QLineEdit* DNPWriteStatusE = nullptr;
    TTimeRowControls TimeRow;
};

TProtocolPanel* MakeDNPPanel(QWidget* AParent);
