#include "protocols/modbus/MBPanel.h"

#include "widgets/SpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A list box that shows its lines in two columns, filling the first column top to bottom.
class TTwoColumnList : public QListWidget {
public:
    explicit TTwoColumnList(QWidget* AParent) : QListWidget(AParent) {
        setFlow(QListView::TopToBottom);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
        setUniformItemSizes(true);
    }

protected:
    void resizeEvent(QResizeEvent* AEvent) override {
        QListWidget::resizeEvent(AEvent);
        const int RowHeight = fontMetrics().height() + 2;
        setGridSize(QSize(std::max(1, viewport()->width() / 2), RowHeight));
    }
};

} // namespace

TMBPanel::TMBPanel(QWidget* AParent)
    : TProtocolPanel(QStringLiteral("ModBus"), "MBGroupBox", AParent) {
    TPanelBuilder B(*this);
    B.Row();
    MBSlaveSE =
        B.Spin("MBSlaveSE", 1, 247, 1, "Slave ID", "Slave unit address|Select slave unit address");
    B.Row();
    MBReadTypeCB = B.Combo("MBReadTypeCB", {"Coil", "DI", "IR", "HR"}, -1, "Type",
                           "Type for reading|Select type for reading");
    MBReadIdxSE =
        B.Spin("MBReadIdxSE", 1, 65536, 2007, "Index", "Register index|Select register index");
    MBReadCountSE = B.Spin("MBReadCountSE", 1, 100, 1, "Count");
    B.Button("MBReadBB", "Read", TPanelAction::Read);
    B.Row();
    auto* Values = new TTwoColumnList(this);
    Values->setObjectName(QStringLiteral("MBReadValLB"));
    MBReadValLB = Values;
    Values->setMinimumHeight(48);
    auto* ValuesLabel = new QLabel(QStringLiteral("Values"), this);
    ValuesLabel->setBuddy(Values);
    B.Column()->addWidget(ValuesLabel);
    B.Column()->addWidget(Values);
    B.Row();
    MBCyclicRDCB = B.Check("MBCyclicRDCB", "Cyclic read", false,
                           "Cyclic read|Enable cyclic read synchronization");
    MBRDCycleSE = B.Spin("MBRDCycleSE", 1, 120, 1, "Cycle [s]", "Read cycle|Select read cycle");
    B.Row();
    MBWriteTypeCB = B.Combo("MBWriteTypeCB", {"Coil", "HR"}, -1, "Type",
                            "Type for writing|Select type for writing");
    MBWriteIdxSE =
        B.Spin("MBWriteIdxSE", 1, 65536, 2508, "Index", "Register index|Select register index");
    MBWriteDataSE =
        B.Spin("MBWriteDataSE", 0, 65535, 1, "Value", "Data to write|Select data to write");
    MBWriteStatusE =
        B.Result("MBWriteStatusE", "Status", "Write status|Executed write command status");
    B.Button("MBWriteBB", "Write", TPanelAction::Write);
    TimeRow = B.TimeRow("MB", "Time synchronization|Send time synchronization message now");
    B.Row();
    B.Button("MBEvtsBB", "Clear events", TPanelAction::Clear);
    B.EventList("MBEvtsListBox");
    B.Finish();

    // The Read button's rule reads "Cyclic read".
    connect(MBCyclicRDCB, &QCheckBox::toggled, this, &TProtocolPanel::Changed);
    connect(MBRDCycleSE, &QSpinBox::valueChanged, this, &TMBPanel::MBRDCycleSEChange);
}

void TMBPanel::Setup() {
    MBReadTypeCB->setCurrentIndex(MBReadTypeCB->findText(QStringLiteral("HR")));
    MBWriteTypeCB->setCurrentIndex(MBWriteTypeCB->findText(QStringLiteral("HR")));
}

void TMBPanel::SetConnected(bool AConnected) {
    MBSlaveSE->setEnabled(!AConnected);
}

void TMBPanel::MBRDCycleSEChange() {
    emit ReadIntervalChanged(std::clamp(MBRDCycleSE->value(), 1, 120) * 1000);
}

TProtocolPanel* MakeMBPanel(QWidget* AParent) {
    return new TMBPanel(AParent);
}

void TMBPanel::ShowReadValues(const QStringList& ALines) {
    MBReadValLB->clear();
    MBReadValLB->addItems(ALines);
}

void TMBPanel::ShowWriteStatus(const QString& AText) {
    MBWriteStatusE->setText(AText);
}
