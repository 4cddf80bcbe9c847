// The EtherNet/IP panel: connection and I/O settings, read, write, I/O input and output with
// their hex views, event polling, event list.
#pragma once

#include "protocols/common/ProtocolPanel.h"

class QAbstractButton;
class QSpinBox;

class TCIPPanel : public TProtocolPanel {
    Q_OBJECT

public:
    explicit TCIPPanel(QWidget* AParent);
    // "Start IO" with the I/O settings free (idle), or "Stop IO" with them locked.
    void IOGuiUpdate(bool AIdle) override;
    // The I/O sizes (1 to 512 bytes) size their hex views.
    void IORxSizeChange();
    void IOTxSizeChange();

    QSpinBox* CIPRxIoSizeSE = nullptr;
    QSpinBox* CIPTxIoSizeSE = nullptr;
    THexView* CIPRxIoDataHE = nullptr;
    // Its Changed signal is the output data's change (IODataUpdate).
    THexView* CIPTxIoDataHE = nullptr;
    QAbstractButton* CIPioBTN = nullptr;

private:
    static void IOSizeChange(QSpinBox* ASize, THexView* AView);

    // The I/O settings that are locked while cyclic I/O runs.
    std::vector<QWidget*> m_IOFields;
};

TProtocolPanel* MakeCIPPanel(QWidget* AParent);
