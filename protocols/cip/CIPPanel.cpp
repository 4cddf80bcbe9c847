#include "protocols/cip/CIPPanel.h"

#include "widgets/HexView.h"
#include "widgets/SpinEdit.h"

#include <QCheckBox>
#include <QPushButton>

#include <algorithm>

TCIPPanel::TCIPPanel(QWidget* AParent)
    : TProtocolPanel(QStringLiteral("Ethernet IP"), "CIPGroupBox", AParent) {
    TPanelBuilder B(*this);
    B.Row();
    B.Spin("CIPTimeoutSE", 1, 65535, 1024, "Timeout");
    QWidget* UdpPort = B.Spin("CIPUdpPortSE", 0, 65535, 2222, "UDP Port");
    B.Spin("CIPIoCycleSE", 50, 1000, 100, "IO Cycle");
    B.Row();
    B.Spin("CIPIOInstNoSE", 0, 255, 199, "IO Configuration Instance");
    B.Check("CIPIOLinkAddrCB", "IO Link Address", false);
    B.Spin("CIPIOLinkAddrSE", 0, 255, 0);
    B.Row();
    B.Spin("CIPReadClassSE", 1, 65535, 100, "Class");
    B.Spin("CIPReadInstIdSE", 1, 255, 1, "InstanceId");
    B.Spin("CIPReadAttrIdSE", 1, 255, 1, "AttributeId");
    B.Result("CIPReadValEdit", "Result");
    B.Check("CIPCyclicRDCB", "Cyclic read", false, "Cyclic read|Enable cyclic read");
    B.Button("CIPReadBTN", "Read", TPanelAction::Read);
    B.Row();
    B.Spin("CIPWriteClassSE", 1, 65535, 100, "Class");
    B.Spin("CIPWriteInstIdSE", 1, 255, 1, "InstanceId");
    B.Spin("CIPWriteAttrIdSE", 1, 255, 107, "AttributeId");
    // No range: a 4-byte value of 2^31 or more is typed as its negative two's complement.
    B.Spin("CIPWriteValSE", 0, 0, 0, "Value");
    B.Spin("CIPWriteSizeSE", 1, 4, 1, "Size");
    B.Button("CIPWriteBTN", "Write", TPanelAction::Write);
    B.Row();
    B.Result("CIPWriteStatusEdit", "Status", "Command status|Executed command status");
    B.Row();
    QWidget* RxInst = B.Spin("CIPRxInstSE", 1, 1279, 100, "RxInstance");
    QWidget* RxHead = B.Check("CIPRxHeadCB", "RxHeader", false);
    TSpinEdit* RxSize = B.Spin("CIPRxIoSizeSE", 1, 512, 1, "Size");
    RxSize->SetMaxLength(3);
    CIPRxIoSizeSE = RxSize;
    CIPRxIoDataHE = B.HexView("CIPRxIoDataHE", "RxData", true);
    CIPioBTN = B.Button("CIPioBTN", "Start IO", TPanelAction::IO);
    B.Row();
    QWidget* TxInst = B.Spin("CIPTxInstSE", 1, 1279, 150, "TxInstance");
    QWidget* TxHead = B.Check("CIPTxHeadCB", "TxHeader", true);
    CIPTxIoSizeSE = B.Spin("CIPTxIoSizeSE", 1, 512, 1, "Size");
    CIPTxIoDataHE = B.HexView("CIPTxIoDataHE", "TxData", false);
    B.Result("CIPIoStatusEdit", "Status", "Command status|Executed command status");
    B.Row();
    B.Button("CIPEvtsBB", "Clear events", TPanelAction::Clear);
    B.Check("CIPPoolEventsCB", "Poll for events", false);
    B.EventList("CIPEvtsListBox");
    B.Finish();

    m_IOFields = {UdpPort, RxInst, RxHead, CIPRxIoSizeSE, TxInst, TxHead, CIPTxIoSizeSE};
    // The two I/O views hold one byte each until their sizes change.
    for (THexView* H : {CIPRxIoDataHE, CIPTxIoDataHE}) {
        H->SetDataSize(1);
        H->Refresh();
    }
    connect(CIPRxIoSizeSE, &QSpinBox::valueChanged, this, &TCIPPanel::IORxSizeChange);
    connect(CIPTxIoSizeSE, &QSpinBox::valueChanged, this, &TCIPPanel::IOTxSizeChange);
}

void TCIPPanel::IOGuiUpdate(bool AIdle) {
    CIPioBTN->setText(AIdle ? QStringLiteral("Start IO") : QStringLiteral("Stop IO"));
    for (QWidget* W : m_IOFields) {
        W->setEnabled(AIdle);
    }
}

void TCIPPanel::IOSizeChange(QSpinBox* ASize, THexView* AView) {
    const int Bytes = std::clamp(ASize->value(), 1, 512);
    ASize->setValue(Bytes);
    AView->SetDataSize(Bytes);
    AView->Refresh();
}

void TCIPPanel::IORxSizeChange() {
    IOSizeChange(CIPRxIoSizeSE, CIPRxIoDataHE);
}

void TCIPPanel::IOTxSizeChange() {
    IOSizeChange(CIPTxIoSizeSE, CIPTxIoDataHE);
}

TProtocolPanel* MakeCIPPanel(QWidget* AParent) {
    return new TCIPPanel(AParent);
}
