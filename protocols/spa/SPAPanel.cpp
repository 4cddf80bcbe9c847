#include "protocols/spa/SPAPanel.h"

#include "widgets/SpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

TSPAPanel::TSPAPanel(QWidget* AParent)
    : TProtocolPanel(QStringLiteral("SPABus"), "SPAGroupBox", AParent) {
    TPanelBuilder B(*this);
    B.Row();
    SPASlaveSE =
        B.Spin("SPASlaveSE", 1, 999, 1, "Slave ID", "Slave unit address|Select slave unit address");
    B.Row();
    SPAReadChannelSE =
        B.Spin("SPAReadChannelSE", 0, 999, 0, "Channel", "Point channel|Select point channel");
    SPAReadTypeCB =
        B.Combo("SPAReadTypeCB",
                {"Input (I)", "Output (O)", "Variable (V)", "Setting (S)", "Memory (M)",
                 "Identification (F)", "Time (T)", "Date (D)", "Conditions (C)", "Alarms (A)"},
                -1, "Type", "Type for reading|Select type for reading");
    SPAReadIdxSE = B.Spin("SPAReadIdxSE", 1, 999999, 21, "Index", "Point index|Select point index");
    SPAReadDataE =
        B.Result("SPAReadDataE", "Value", "Data value or status|Read data value or status");
    B.Button("SPAReadBTN", "Read", TPanelAction::Read);
    B.Row();
    SPAWriteChannelSE =
        B.Spin("SPAWriteChannelSE", 0, 999, 71, "Channel", "Point channel|Select point channel");
    // Writing offers no "Identification (F)" and no "Alarms (A)": those are read only.
    SPAWriteTypeCB = B.Combo("SPAWriteTypeCB",
                             {"Input (I)", "Output (O)", "Variable (V)", "Setting (S)",
                              "Memory (M)", "Time (T)", "Date (D)", "Conditions (C)"},
                             -1, "Type", "Type for writing|Select type for writing");
    SPAWriteIdxSE =
        B.Spin("SPAWriteIdxSE", 1, 999999, 1, "Index", "Point index|Select point index");
    SPAWriteDataE = B.Edit("SPAWriteDataE", "1", "Value", "Data value|Data value to write");
    SPAWriteStatusE =
        B.Result("SPAWriteStatusE", "Status", "Write status|Executed write command status");
    B.Button("SPAWriteBTN", "Write", TPanelAction::Write);
    TimeRow = B.TimeRow("SPA");
    B.Row();
    SPALongTCB = B.Check("SPALongTCB", "Long time format", false,
                         "Long time format|Enable long time format");
    B.Row();
    B.Button("SPAEvtsBTN", "Clear events", TPanelAction::Clear);
    B.EventList("SPAEvtsListBox");
    B.Finish();
}

void TSPAPanel::Setup() {
    SPAReadTypeCB->setCurrentIndex(SPAReadTypeCB->findText(QStringLiteral("Input (I)")));
    SPAWriteTypeCB->setCurrentIndex(SPAWriteTypeCB->findText(QStringLiteral("Variable (V)")));
}

void TSPAPanel::SetConnected(bool AConnected) {
    SPASlaveSE->setEnabled(!AConnected);
}

TProtocolPanel* MakeSPAPanel(QWidget* AParent) {
    return new TSPAPanel(AParent);
}

void TSPAPanel::ShowReadData(const QString& AText) {
    SPAReadDataE->setText(AText);
}

void TSPAPanel::ShowWriteStatus(const QString& AText) {
    SPAWriteStatusE->setText(AText);
}
