#include "protocols/iec101/IEC101Panel.h"

#include "widgets/SpinEdit.h"

#include <QComboBox>
#include <QLineEdit>

TIEC101Panel::TIEC101Panel(QWidget* AParent)
    : TProtocolPanel(QStringLiteral("IEC 60870-5-101"), "IEC101GroupBox", AParent) {
    TPanelBuilder B(*this);
    B.Row();
    IEC101LLSlaveAddressSE =
        B.Spin("IEC101LLSlaveAddressSE", 1, 254, 1, "LL address",
               "Slave unit LL address|Select slave unit data link layer address");
    IEC101LLsizeSE = B.Spin("IEC101LLsizeSE", 1, 2, 1, "LL address size",
                            "LL field size|Select data link layer address field size");
    B.Row();
    IEC101ALSlaveAddressSE =
        B.Spin("IEC101ALSlaveAddressSE", 0, 254, 1, "ASDU address",
               "Slave unit AL address|Select slave unit application layer address");
    IEC101ALsizeSE = B.Spin("IEC101ALsizeSE", 1, 2, 1, "ASDU address size",
                            "AL field size|Select application layer address field size");
    B.Button("ICE101GIBTN", "General interrogation", TPanelAction::GI,
             "Start GI|Collect data with the GI flag on from the slave");
    B.Button("CIBTN", "Counter interrogation", TPanelAction::CI,
             "Start CI|Collect integrated totals with the CI flag on from the slave");
    B.Row();
    IEC101IOAsizeSE = B.Spin("IEC101IOAsizeSE", 2, 3, 2, "IO address size",
                             "IOA field size|Select information object address field size");
    GICIstatusE =
        B.Result("GICIstatusE", "Status",
                 "GI or CI status|General interrogation or counter interrogation status field");
    B.Row();
    B.Spin("IEC101IndexToReadSE", 0, 65535, 2, "Point index",
           "Point index to read|Select point index to read from the slave");
    IEC101ReadValueE = B.Result("IEC101ReadValueE", "Value",
                                "Read data value|Read data value or status of the operation");
    B.Button("IEC101ReadBTN", "Read", TPanelAction::Read);
    B.Row();
    B.Spin("IEC101IndexToWriteSE", 0, 65535, 34817, "Point index",
           "Point index to write|Select point index to write in the slave");
    IEC101CmdSDCB = B.Combo("IEC101CmdSDCB", {"Single", "Double"}, -1, "Command");
    IEC101CmdSBODCB = B.Combo("IEC101CmdSBODCB", {"SBO", "Direct"}, -1, "",
                              "Command type|Select command type - select or execute");
    IEC101CmdValCB =
        B.Combo("IEC101CmdValCB", {"OFF", "ON"}, -1, "Value", "Value|Value for command");
    IEC101WriteStatusE =
        B.Result("IEC101WriteStatusE", "Status", "Command status|Executed command status");
    B.Button("IEC101WriteBTN", "Write", TPanelAction::Write);
    TimeRow = B.TimeRow("IEC101");
    B.Row();
    B.Button("IEC101EvtsBTN", "Clear events", TPanelAction::Clear);
    B.EventList("IEC101EvtsListBox", "Event, GI, CI data|Event, GI responses, CI responses log");
    B.Finish();

    connect(IEC101LLsizeSE, &QSpinBox::valueChanged, this, &TIEC101Panel::IEC101LLSizeChange);
    connect(IEC101ALsizeSE, &QSpinBox::valueChanged, this, &TIEC101Panel::IEC101ALSizeChange);
}

void TIEC101Panel::Setup() {
    IEC101LLsizeSE->setValue(2);
    IEC101ALsizeSE->setValue(2);
    IEC101IOAsizeSE->setValue(2);
    IEC101LLSlaveAddressSE->setValue(1);
    IEC101ALSlaveAddressSE->setValue(1);
    IEC101ReadValueE->clear();
    IEC101WriteStatusE->clear();
    GICIstatusE->clear();
    IEC101CmdSBODCB->setCurrentIndex(IEC101CmdSBODCB->findText(QStringLiteral("SBO")));
    IEC101CmdSDCB->setCurrentIndex(IEC101CmdSDCB->findText(QStringLiteral("Double")));
    IEC101CmdValCB->setCurrentIndex(IEC101CmdValCB->findText(QStringLiteral("OFF")));
}

void TIEC101Panel::SetConnected(bool AConnected) {
    for (QSpinBox* S : {IEC101LLSlaveAddressSE, IEC101ALSlaveAddressSE, IEC101LLsizeSE,
                        IEC101ALsizeSE, IEC101IOAsizeSE}) {
        S->setEnabled(!AConnected);
    }
}

void TIEC101Panel::SizeChange(QSpinBox* ASize, QSpinBox* AAddress) {
    switch (ASize->value()) {
    case 1:
        // setMaximum also brings a larger address down to 254.
        AAddress->setMaximum(254);
        break;
    case 2:
        AAddress->setMaximum(65534);
        break;
    default:
        break;
    }
}

void TIEC101Panel::IEC101LLSizeChange() {
    SizeChange(IEC101LLsizeSE, IEC101LLSlaveAddressSE);
}

void TIEC101Panel::IEC101ALSizeChange() {
    SizeChange(IEC101ALsizeSE, IEC101ALSlaveAddressSE);
}

TProtocolPanel* MakeIEC101Panel(QWidget* AParent) {
    return new TIEC101Panel(AParent);
}
