#include "app/MainPanels.h"

#include <QGroupBox>

TMainPanels::TMainPanels(QWidget* AParent) : QObject(AParent) {
    static const char* const Names[ProtocolCount] = {
        "DNPGroupBox",    "MBGroupBox",  "SPAGroupBox", "IEC103GroupBox",
        "IEC101GroupBox", "CIPGroupBox", "MBusGroupBox"};
    static const char* const Titles[ProtocolCount] = {
        "DNP 3.0",         "ModBus",      "SPABus", "IEC 60870-5-103",
        "IEC 60870-5-101", "Ethernet IP", "M-Bus"};
    for (int i = 0; i < ProtocolCount; ++i) {
        auto* Box = new QGroupBox(QString::fromLatin1(Titles[i]), AParent);
        Box->setObjectName(QString::fromLatin1(Names[i]));
        Box->hide();
        m_aGroupBoxArray[static_cast<size_t>(i)] = Box;
    }
}

void TMainPanels::MBusAddressCBChange() {}

void TMainPanels::MBusReadVIFTypeCBChange() {}
