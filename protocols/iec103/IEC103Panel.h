// The IEC 60870-5-103 panel: address and general interrogation, read, write, time row, and a
// page control with the event list and the measurement grid.
#pragma once

#include "protocols/common/ProtocolPanel.h"

class QComboBox;
class QTableWidget;

class TIEC103Panel : public TProtocolPanel {
    Q_OBJECT

public:
    explicit TIEC103Panel(QWidget* AParent);
    // Selecting IEC 60870-5-103: command value "OFF (1)", and the measurement grid laid out with
    // its titles and row names.
    void Setup() override;

    QComboBox* IEC103WriteDataCB = nullptr;
    QTableWidget* IEC103MeasurementsSG = nullptr;
    TTimeRowControls TimeRow;
};

TProtocolPanel* MakeIEC103Panel(QWidget* AParent);
