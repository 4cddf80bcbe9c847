// The SPA-bus panel: address, read, write, time row with the long time format, event list.
#pragma once

#include "protocols/common/ProtocolPanel.h"

class QComboBox;

class TSPAPanel : public TProtocolPanel {
    Q_OBJECT

public:
    explicit TSPAPanel(QWidget* AParent);
    // Selecting SPA-bus: read category "Input (I)", write category "Variable (V)".
    void Setup() override;

    QComboBox* SPAReadTypeCB = nullptr;
    QComboBox* SPAWriteTypeCB = nullptr;
    TTimeRowControls TimeRow;
};

TProtocolPanel* MakeSPAPanel(QWidget* AParent);
