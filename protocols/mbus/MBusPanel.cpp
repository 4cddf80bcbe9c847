#include "protocols/mbus/MBusPanel.h"

#include "widgets/SpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>

TMBusPanel::TMBusPanel(QWidget* AParent)
    : TProtocolPanel(QStringLiteral("M-Bus"), "MBusGroupBox", AParent) {
    TPanelBuilder B(*this);
    B.Row();
    MBusAddressCB = B.Combo(
        "MBusAddressCB", {"Primary", "Set Primary", "Secondary", "Set Secondary"}, 0, "Addressing");
    MBusAddressSE = B.Spin("MBusAddressSE", 0, 250, 1, "Address");
    MBusSecAddressEdit =
        B.Edit("MBusSecAddressEdit", "", "Secondary address",
               "Secondary address|The meter's identification number, 8 digits; F stands for any "
               "digit when selecting");
    MBusSecAddressEdit->setMaxLength(8);
    MBusSecAddressEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9Ff]{0,8}")), MBusSecAddressEdit));
    B.Row();
    MBusReadFuncCB = B.Combo("MBusReadFuncCB", {"REQ_UD1", "REQ_UD2"}, 1, "Function");
    B.Row();
    MBusReadVIFTypeCB =
        B.Combo("MBusReadVIFTypeCB",
                {"Primary", "Primary with Ext", "Extension FB", "Extension FD", "Manufacturer FF"},
                0, "VIF type");
    MBusReadVIFSE = B.Spin("MBusReadVIFSE", 0, 127, 0, "VIF");
    MBusReadVIFESE = B.Spin("MBusReadVIFESE", 0, 127, 0, "Extension");
    // Read-only but enabled: a long result can be scrolled and selected.
    MBusReadValEdit = B.Result("MBusReadValEdit", "Result");
    B.Button("MBusReadBTN", "Read", TPanelAction::Read);
    B.Row();
    MBusWriteStatusEdit = B.Result("MBusWriteStatusEdit", "Result");
    B.Button("MBusWriteBTN", "Reset", TPanelAction::Write);
    B.Row();
    B.Button("MBusEvtsBB", "Clear events", TPanelAction::Clear);
    MBusPollEvents = B.Check("MBusPollEvents", "Poll for data", true);
    B.EventList("MBusEvtsListBox");
    B.Finish();

    // Combo boxes run their handlers only on the user's choice.
    connect(MBusAddressCB, &QComboBox::activated, this, &TMBusPanel::MBusAddressCBChange);
    connect(MBusReadVIFTypeCB, &QComboBox::activated, this, &TMBusPanel::MBusReadVIFTypeCBChange);
    connect(MBusReadFuncCB, &QComboBox::activated, this, &TMBusPanel::MBusReadFuncCBChange);
    connect(MBusPollEvents, &QCheckBox::clicked, this, &TProtocolPanel::ReadTimerChanged);
}

void TMBusPanel::Setup() {
    MBusReadVIFTypeCBChange();
    MBusAddressCBChange();
}

void TMBusPanel::SetConnected(bool AConnected) {
    const bool Secondary = MBusAddressCB->currentIndex() >= 2;
    MBusAddressCB->setEnabled(!AConnected);
    MBusAddressSE->setEnabled(!AConnected && !Secondary);
    MBusSecAddressEdit->setEnabled(!AConnected && Secondary);
}

void TMBusPanel::MBusAddressCBChange() {
    switch (MBusAddressCB->currentIndex()) {
    case 0: // "Primary"
    case 1: // "Set Primary"
        MBusAddressSE->setMaximum(250);
        MBusAddressSE->setValue(1);
        MBusAddressSE->setEnabled(true);
        MBusSecAddressEdit->setEnabled(false);
        break;
    case 2: // "Secondary"
    case 3: // "Set Secondary"
        // FD hex: the primary address that stands for "select by secondary address" (EN 13757-3).
        MBusAddressSE->setMaximum(253);
        MBusAddressSE->setValue(253);
        MBusAddressSE->setEnabled(false);
        MBusSecAddressEdit->setEnabled(true);
        break;
    default:
        break;
    }
}

void TMBusPanel::MBusReadVIFTypeCBChange() {
    const int Type = MBusReadVIFTypeCB->currentIndex();
    if (Type < 0) {
        return;
    }
    // The three fixed VIFs of EN 13757-3: FB and FD hex extend the VIF table, FF hex is
    // manufacturer specific.
    static const int FixedVif[] = {-1, -1, 0xFB, 0xFD, 0xFF};
    if (Type <= 1) {
        MBusReadVIFSE->setMaximum(127);
        MBusReadVIFSE->setValue(0);
        MBusReadVIFSE->setEnabled(true);
    } else {
        MBusReadVIFSE->setMaximum(255);
        MBusReadVIFSE->setEnabled(false);
        MBusReadVIFSE->setValue(FixedVif[std::min(Type, 4)]);
    }
    MBusReadVIFESE->setEnabled(Type != 0);
    MBusReadVIFESE->setValue(0);
}

void TMBusPanel::MBusReadFuncCBChange() {
    for (QWidget* W :
         std::initializer_list<QWidget*>{MBusReadVIFTypeCB, MBusReadVIFSE, MBusReadVIFESE}) {
        W->setEnabled(true);
    }
}

void TMBusPanel::ShowReadResult(const QString& AText) {
    MBusReadValEdit->setText(AText);
}

void TMBusPanel::ShowWriteStatus(const QString& AText) {
    MBusWriteStatusEdit->setText(AText);
}

TProtocolPanel* MakeMBusPanel(QWidget* AParent) {
    return new TMBusPanel(AParent);
}
