/*
 * Builds the rows of controls for explicit reads and writes and for cyclic I/O, and ties each I/O
 * size field to its hex view. The fields are created first, because the wiring that follows uses
 * them at once. From then on the panel holds values and decides little: the session reads the
 * fields directly when an action runs, and results come back as text or bytes. Output data goes
 * the other way, copied from the output view on request, with a signal to tell of edits.
 */
#include "protocols/cip/CIPPanel.h"

#include "widgets/HexView.h"
#include "widgets/SpinEdit.h"
#include "widgets/WideSpinEdit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdint>

namespace {

// An I/O size change sets the data size of its hex view (1 to 512 bytes).
void FollowSize(TSpinEdit* ASize, THexView* AView) {
    // AView is the context object, so Qt drops the connection once the view is destroyed and the
    // captured pointer is not used after that.
    QObject::connect(ASize, &QSpinBox::valueChanged, AView, [ASize, AView](int AValue) {
        // Set again even when in range: the field then shows the number it holds, not what was
        // typed past its range (600 shows 512, an empty field 1).
        const int Bytes = std::clamp(AValue, 1, 512);
        // This can re-enter the handler: for 600, setting 512 signals a change and runs it again
        // with 512. QSpinBox does not signal an unchanged value, so it stops there.
        ASize->setValue(Bytes);
        AView->SetDataSize(Bytes);
        AView->Refresh();
    });
    // Connecting signals nothing, so the starting size has to be applied here, or the view would
    // ignore the field until its first change.
    AView->SetDataSize(std::clamp(ASize->value(), 1, 512));
    AView->Refresh();
}

} // namespace

TCIPPanel::TCIPPanel(QWidget* AParent)
    : TProtocolPanel(QStringLiteral("Ethernet IP"), "CIPGroupBox", AParent) {
    TPanelBuilder B(*this);
    B.Row();
    TimeoutSE = B.Spin("CIPTimeoutSE", 1, 65535, 1024, "Timeout");
    UdpPortSE = B.Spin("CIPUdpPortSE", 0, 65535, 2222, "UDP Port");
    IoCycleSE = B.Spin("CIPIoCycleSE", 50, 1000, 100, "IO Cycle");
    B.Row();
    IOInstNoSE = B.Spin("CIPIOInstNoSE", 0, 255, 199, "IO Configuration Instance");
    IOLinkAddrCB = B.Check("CIPIOLinkAddrCB", "IO Link Address", false);
    IOLinkAddrSE = B.Spin("CIPIOLinkAddrSE", 0, 255, 0);
    B.Row();
    // The class may pass 255 because PutAttributePath has a 16-bit form for it. Instance and
    // attribute are cast to one byte there, so 256 would go out as 0.
    ReadClassSE = B.Spin("CIPReadClassSE", 1, 65535, 100, "Class");
    ReadInstIdSE = B.Spin("CIPReadInstIdSE", 1, 255, 1, "InstanceId");
    ReadAttrIdSE = B.Spin("CIPReadAttrIdSE", 1, 255, 1, "AttributeId");
    ReadValEdit = B.Result("CIPReadValEdit", "Result");
    CyclicRDCB = B.Check("CIPCyclicRDCB", "Cyclic read", false, "Cyclic read|Enable cyclic read");
    B.Button("CIPReadBTN", "Read", TPanelAction::Read);
    B.Row();
    WriteClassSE = B.Spin("CIPWriteClassSE", 1, 65535, 100, "Class");
    WriteInstIdSE = B.Spin("CIPWriteInstIdSE", 1, 255, 1, "InstanceId");
    WriteAttrIdSE = B.Spin("CIPWriteAttrIdSE", 1, 255, 107, "AttributeId");
    // The value goes out as typed or not at all (the write refuses one its size cannot carry),
    // so the field keeps any number typed; it steps within the widest size's range, that of
    // 4 bytes read as signed or unsigned.
    WriteValSE = new TWideSpinEdit(this);
    WriteValSE->SetRange(INT32_MIN, UINT32_MAX);
    B.Add(WriteValSE, "CIPWriteValSE", "Value", "");
    // The size also decides which values WriteValueFits accepts: 1 byte takes -128 to 255, 2 bytes
    // take -32768 to 65535.
    WriteSizeSE = B.Spin("CIPWriteSizeSE", 1, 4, 1, "Size");
    B.Button("CIPWriteBTN", "Write", TPanelAction::Write);
    B.Row();
    WriteStatusEdit =
        B.Result("CIPWriteStatusEdit", "Status", "Command status|Executed command status");
    B.Row();
    RxInstSE = B.Spin("CIPRxInstSE", 1, 1279, 100, "RxInstance");
    RxHeadCB = B.Check("CIPRxHeadCB", "RxHeader", false);
    RxIoSizeSE = B.Spin("CIPRxIoSizeSE", 1, 512, 1, "Size");
    RxIoSizeSE->SetMaxLength(3);
    RxIoDataHE = B.HexView("CIPRxIoDataHE", "RxData", true);
    // Kept in a member, unlike the Read and Write buttons, because IOGuiUpdate changes its text.
    IoBTN = B.Button("CIPioBTN", "Start IO", TPanelAction::IO);
    B.Row();
    TxInstSE = B.Spin("CIPTxInstSE", 1, 1279, 150, "TxInstance");
    TxHeadCB = B.Check("CIPTxHeadCB", "TxHeader", true);
    TxIoSizeSE = B.Spin("CIPTxIoSizeSE", 1, 512, 1, "Size");
    TxIoDataHE = B.HexView("CIPTxIoDataHE", "TxData", false);
    IoStatusEdit = B.Result("CIPIoStatusEdit", "Status", "Command status|Executed command status");
    B.Row();
    B.Button("CIPEvtsBB", "Clear events", TPanelAction::Clear);
    PoolEventsCB = B.Check("CIPPoolEventsCB", "Poll for events", false);
    B.EventList("CIPEvtsListBox");
    B.Finish();

    // Must come after both fields and both views exist, since FollowSize uses its pointers
    // immediately.
    FollowSize(RxIoSizeSE, RxIoDataHE);
    FollowSize(TxIoSizeSE, TxIoDataHE);
    // Edits are passed on whether or not I/O runs; the session's handler does the filtering.
    connect(TxIoDataHE, &THexView::Changed, this, &TCIPPanel::OutputEdited);
}

void TCIPPanel::IOGuiUpdate(bool AIdle) {
    IoBTN->setText(AIdle ? QStringLiteral("Start IO") : QStringLiteral("Stop IO"));
    // The instances must stay as they were at the start, because the session reads them from these
    // fields again to stop the I/O. The cycle and configuration instance stay editable; the
    // session reads them at the next start.
    for (QWidget* W : std::initializer_list<QWidget*>{UdpPortSE, RxInstSE, RxHeadCB, RxIoSizeSE,
                                                      TxInstSE, TxHeadCB, TxIoSizeSE}) {
        W->setEnabled(AIdle);
    }
}

void TCIPPanel::ShowReadValue(const std::string& AText) {
    ReadValEdit->setText(QString::fromStdString(AText));
}

void TCIPPanel::ShowWriteStatus(const std::string& AText) {
    WriteStatusEdit->setText(QString::fromStdString(AText));
}

void TCIPPanel::ShowIOStatus(const std::string& AText) {
    IoStatusEdit->setText(QString::fromStdString(AText));
}

void TCIPPanel::ShowInput(std::span<const uint8_t> AData) {
    // A short input leaves the rest of the view as it was: with a data size of 8 and 4 bytes
    // received, bytes 4 to 7 keep their earlier values.
    const size_t N = std::min(AData.size(), static_cast<size_t>(RxIoDataHE->DataSize()));
    for (size_t i = 0; i < N; ++i) {
        RxIoDataHE->SetByte(static_cast<int>(i), AData[i]);
    }
    RxIoDataHE->Refresh();
}

// Every byte of AOut is written, so the caller need not clear it first. With a view of 4 bytes and
// a span of 6, bytes 4 and 5 become 0.
void TCIPPanel::OutputData(std::span<uint8_t> AOut) const {
    const int Size = TxIoDataHE->DataSize();
    for (size_t i = 0; i < AOut.size(); ++i) {
        AOut[i] = static_cast<int>(i) < Size ? TxIoDataHE->Byte(static_cast<int>(i)) : 0;
    }
}

TProtocolPanel* MakeCIPPanel(QWidget* AParent) {
    return new TCIPPanel(AParent);
}
