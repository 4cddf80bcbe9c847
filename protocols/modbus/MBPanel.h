// The Modbus panel: address, read with its values list, cyclic read, write, time row, event list.
#pragma once

#include "protocols/common/ProtocolPanel.h"
#include "protocols/modbus/MBView.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;

// It is also the Modbus master's view: the read values, the write status and the event lines.
class TMBPanel : public TProtocolPanel, public TMBView {
    Q_OBJECT

public:
    explicit TMBPanel(QWidget* AParent);
    // Selecting Modbus: both data types "HR".
    void Setup() override;
    // The master takes the slave address at Go only: the field is locked until Stop.
    void SetConnected(bool AConnected) override;
    // "Cycle [s]" sets the read timer's interval, which every cyclic read shares.
    void MBRDCycleSEChange();

    void ShowReadValues(const QStringList& ALines) override;
    void ShowWriteStatus(const QString& AText) override;
    void AddEvent(const QString& AText) override { AddEventText(AText); }

    QSpinBox* MBSlaveSE = nullptr;
    QComboBox* MBReadTypeCB = nullptr;
    QSpinBox* MBReadIdxSE = nullptr;
    QSpinBox* MBReadCountSE = nullptr;
    QCheckBox* MBCyclicRDCB = nullptr;
    QSpinBox* MBRDCycleSE = nullptr;
    QComboBox* MBWriteTypeCB = nullptr;
    QSpinBox* MBWriteIdxSE = nullptr;
    QSpinBox* MBWriteDataSE = nullptr;
    QListWidget* MBReadValLB = nullptr;
    QLineEdit* MBWriteStatusE = nullptr;
    TTimeRowControls TimeRow;
};

TProtocolPanel* MakeMBPanel(QWidget* AParent);
