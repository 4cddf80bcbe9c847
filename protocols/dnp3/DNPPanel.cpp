#include "protocols/dnp3/DNPPanel.h"

#include "widgets/SpinEdit.h"

#include <QComboBox>
#include <QLineEdit>

TDNPPanel::TDNPPanel(QWidget* AParent)
    : TProtocolPanel(QStringLiteral("DNP 3.0"), "DNPGroupBox", AParent) {
    TPanelBuilder B(*this);
    B.Row();
    DNPSlaveSE = B.Spin("DNPSlaveSE", 0, 65532, 1, "Slave ID",
                        "Slave unit address|select slave unit address");
    DNPMasterSE = B.Spin("DNPMasterSE", 0, 65532, 255, "Master ID",
                         "Master unit address|Select master unit address");
    B.Button("BitBtn10", "Read class 0", TPanelAction::GI);
    B.Row();
    DNPReadObjCB = B.Combo("DNPReadObjCB", {"BI", "DBI", "BO", "Counter", "AI"}, -1, "Object",
                           "Object for reading|Select object for reading");
    DNPReadIdxSE = B.Spin("DNPReadIdxSE", 0, 63, 0, "Index", "Point index|Select point index");
    DNPReadDataE = B.Result("DNPReadDataE", "Value", "Data value|Read data value or status");
    B.Button("BitBtn2", "Read", TPanelAction::Read);
    B.Row();
    DNPWriteObjCB = B.Combo("DNPWriteObjCB", {"BO"}, -1, "Object",
                            "Object for command|Select object for command");
    DNPWriteIdxSE = B.Spin("DNPWriteIdxSE", 0, 63, 0, "Index", "Point index|Select point index");
    DNPWriteCmdCB = B.Combo("DNPWriteCmdCB", {"SBO", "Direct"}, -1, "Command",
                            "Command type|Select command type");
    DNPWriteDataSE = B.Spin("DNPWriteDataSE", 0, 1, 0, "Value",
                            "Command data|Select command data (0 - trip, 1 - close)");
    DNPWriteStatusE =
        B.Result("DNPWriteStatusE", "Status", "Command status|Executed command status");
    B.Button("BitBtn3", "Command", TPanelAction::Write, "Command|Send selected command to slave");
    TimeRow = B.TimeRow("DNP");
    B.Row();
    B.Button("BitBtn1", "Clear events", TPanelAction::Clear);
    B.EventList("DNPEvtsListBox");
    B.Finish();
}

void TDNPPanel::Setup() {
    DNPReadObjCB->setCurrentIndex(DNPReadObjCB->findText(QStringLiteral("BI")));
    DNPWriteObjCB->setCurrentIndex(DNPWriteObjCB->findText(QStringLiteral("BO")));
    DNPWriteCmdCB->setCurrentIndex(DNPWriteCmdCB->findText(QStringLiteral("SBO")));
}

TProtocolPanel* MakeDNPPanel(QWidget* AParent) {
    return new TDNPPanel(AParent);
}

void TDNPPanel::ShowReadValue(const QString& AText) {
    DNPReadDataE->setText(AText);
}

void TDNPPanel::ShowWriteStatus(const QString& AText) {
    DNPWriteStatusE->setText(AText);
}
