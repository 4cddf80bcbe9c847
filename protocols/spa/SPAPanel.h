// The SPA-bus panel: address, read, write, time row with the long time format, event list. It is
// also the SPA-bus master's view: the read value, the write status and the event lines.
#pragma once

#include "protocols/common/ProtocolPanel.h"
#include "protocols/spa/SPAMaster.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

class TSPAPanel : public TProtocolPanel, public TSPAView {
    Q_OBJECT

public:
    explicit TSPAPanel(QWidget* AParent);
    // Selecting SPA-bus: read category "Input (I)", write category "Variable (V)".
    void Setup() override;
    // The master takes the slave address at Go only: the field is locked until Stop.
    void SetConnected(bool AConnected) override;

    void ShowReadData(const QString& AText) override;
    void ShowWriteStatus(const QString& AText) override;
    void AddEvent(const QString& AText) override { AddEventText(AText); }

    QSpinBox* SPASlaveSE = nullptr;
    QSpinBox* SPAReadChannelSE = nullptr;
    QComboBox* SPAReadTypeCB = nullptr;
    QSpinBox* SPAReadIdxSE = nullptr;
    QLineEdit* SPAReadDataE = nullptr;
    QSpinBox* SPAWriteChannelSE = nullptr;
    QComboBox* SPAWriteTypeCB = nullptr;
    QSpinBox* SPAWriteIdxSE = nullptr;
    QLineEdit* SPAWriteDataE = nullptr;
    QLineEdit* SPAWriteStatusE = nullptr;
    QCheckBox* SPALongTCB = nullptr;
    TTimeRowControls TimeRow;
};

TProtocolPanel* MakeSPAPanel(QWidget* AParent);
