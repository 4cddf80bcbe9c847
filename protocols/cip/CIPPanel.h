// The EtherNet/IP panel: connection and I/O settings, read, write, the two I/O hex views, the
// event-poll option and the event list. It shows what the master reports (read value, write and
// I/O status, input data) and lends it the output data.
#pragma once

#include "protocols/common/ProtocolPanel.h"

#include <cstdint>
#include <span>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class THexView;
class TSpinEdit;
class TWideSpinEdit;

class TCIPPanel : public TProtocolPanel {
    Q_OBJECT

public:
    explicit TCIPPanel(QWidget* AParent);

    // "Start IO" with the I/O settings free, or "Stop IO" with them locked.
    void IOGuiUpdate(bool AIdle) override;

    void ShowReadValue(const std::string& AText);
    void ShowWriteStatus(const std::string& AText);
    void ShowIOStatus(const std::string& AText);
    // Writes the bytes into the input view from index 0, as far as its data size reaches.
    void ShowInput(std::span<const uint8_t> AData);
    // The first bytes of the output view; zeros past its data size.
    void OutputData(std::span<uint8_t> AOut) const;

    TSpinEdit* TimeoutSE = nullptr;
    TSpinEdit* UdpPortSE = nullptr;
    TSpinEdit* IoCycleSE = nullptr;
    TSpinEdit* IOInstNoSE = nullptr;
    QCheckBox* IOLinkAddrCB = nullptr;
    TSpinEdit* IOLinkAddrSE = nullptr;
    TSpinEdit* ReadClassSE = nullptr;
    TSpinEdit* ReadInstIdSE = nullptr;
    TSpinEdit* ReadAttrIdSE = nullptr;
    QLineEdit* ReadValEdit = nullptr;
    QCheckBox* CyclicRDCB = nullptr;
    TSpinEdit* WriteClassSE = nullptr;
    TSpinEdit* WriteInstIdSE = nullptr;
    TSpinEdit* WriteAttrIdSE = nullptr;
    TWideSpinEdit* WriteValSE = nullptr;
    TSpinEdit* WriteSizeSE = nullptr;
    QLineEdit* WriteStatusEdit = nullptr;
    TSpinEdit* RxInstSE = nullptr;
    QCheckBox* RxHeadCB = nullptr;
    TSpinEdit* RxIoSizeSE = nullptr;
    THexView* RxIoDataHE = nullptr;
    QPushButton* IoBTN = nullptr;
    TSpinEdit* TxInstSE = nullptr;
    QCheckBox* TxHeadCB = nullptr;
    TSpinEdit* TxIoSizeSE = nullptr;
    THexView* TxIoDataHE = nullptr;
    QLineEdit* IoStatusEdit = nullptr;
    QCheckBox* PoolEventsCB = nullptr;

signals:
    // The output data was edited by the engineer.
    void OutputEdited();
};

TProtocolPanel* MakeCIPPanel(QWidget* AParent);
