// The IEC 60870-5-103 panel: address and general interrogation, read, write, time row, and a
// page control with the event list and the measurement grid. It is also the IEC 60870-5-103
// master's view: the status and value fields, the event lines and the grid's values.
#pragma once

#include "protocols/common/ProtocolPanel.h"
#include "protocols/iec103/IEC103View.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTableWidget;

class TIEC103Panel : public TProtocolPanel, public TIEC103View {
    Q_OBJECT

public:
    explicit TIEC103Panel(QWidget* AParent);
    // Selecting IEC 60870-5-103: command value "OFF (1)", and the measurement grid laid out with
    // its titles and row names.
    void Setup() override;

    void SetGIStatus(const QString& AText) override;
    void SetReadStatus(const QString& AText) override;
    void SetReadValue(const QString& AText) override;
    void SetWriteStatus(const QString& AText) override;
    void AddEvent(const QString& ALine) override { AddEventText(ALine); }
    // A row outside 1 to 12 is ignored.
    void SetMeasurement(int ARow, const QString& AOV, const QString& AER,
                        const QString& AValue) override;
    bool LogMeasurements() override;
    int ReadValueIndex() override;

    QSpinBox* IEC103LLSlaveAddressSE = nullptr;
    QLineEdit* IEC103GIStatusE = nullptr;
    QSpinBox* IEC103ReadFunSE = nullptr;
    QSpinBox* IEC103ReadIndexSE = nullptr;
    QSpinBox* IEC103ReadValIdxSE = nullptr;
    QLineEdit* IEC103ReadValueE = nullptr;
    QLineEdit* IEC103ReadStatusE = nullptr;
    QSpinBox* IEC103WriteFunSE = nullptr;
    QSpinBox* IEC103WriteIndexSE = nullptr;
    QLineEdit* IEC103WriteStatusE = nullptr;
    QCheckBox* IEC103LogMeasurementsCB = nullptr;
    QComboBox* IEC103WriteDataCB = nullptr;
    QTableWidget* IEC103MeasurementsSG = nullptr;
    TTimeRowControls TimeRow;
};

TProtocolPanel* MakeIEC103Panel(QWidget* AParent);
