#include "app/MainPanels.h"

#include "widgets/HexView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <initializer_list>

// ---------------------------------------------------------------------------------------------
// Number field

// ---------------------------------------------------------------------------------------------
// Building the panels

namespace {

// The hints of the shared actions; a button without a hint of its own shows its action's.
const char* ActionHint(TPanelAction AAction) {
    switch (AAction) {
    case TPanelAction::Read:
        return "Read|Read selected data from slave";
    case TPanelAction::Write:
        return "Write|Write selected data to slave";
    case TPanelAction::Clear:
        return "Clear events|Clear event list";
    case TPanelAction::Timesync:
        return "Time synchronization|Send time synchronization message";
    case TPanelAction::GI:
    case TPanelAction::CI:
    case TPanelAction::IO:
        break;
    }
    return "";
}

QStringList Items(std::initializer_list<const char*> AItems) {
    QStringList Result;
    for (const char* Item : AItems) {
        Result << QString::fromUtf8(Item);
    }
    return Result;
}

// Event lists: black background, lime text.
void StyleEventList(QListWidget* AList) {
    QPalette P = AList->palette();
    for (QPalette::ColorGroup G : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        P.setColor(G, QPalette::Base, Qt::black);
        P.setColor(G, QPalette::Text, QColor(0x00, 0xFF, 0x00));
    }
    AList->setPalette(P);
    AList->setAutoFillBackground(true);
}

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

// Lays out one panel row by row; each control is added to the current row, labelled if it has
// a label.
class TLegacyPanelBuilder {
public:
    TLegacyPanelBuilder(TMainPanels& APanels, QGroupBox* ABox)
        : m_Panels(APanels), m_Box(ABox), m_Column(new QVBoxLayout(ABox)) {
        m_Column->setSpacing(4);
    }

    // Starts a new row.
    void Row() {
        FinishRow();
        m_Row = new QHBoxLayout;
        m_Row->setSpacing(4);
        m_Column->addLayout(m_Row);
    }

    TSpinEdit* Spin(const char* AName, int AMin, int AMax, int AValue, const char* ALabel = "",
                    const char* AHint = "") {
        auto* Spin = new TSpinEdit(m_Box);
        if (AMin == AMax) {
            Spin->SetNoRange(AMin);
        } else {
            Spin->setRange(AMin, AMax);
        }
        Spin->setValue(AValue);
        return Add(Spin, AName, ALabel, AHint);
    }

    QComboBox* Combo(const char* AName, std::initializer_list<const char*> AItems, int AIndex,
                     const char* ALabel = "", const char* AHint = "") {
        auto* Combo = new QComboBox(m_Box);
        Combo->addItems(Items(AItems));
        Combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        Combo->setCurrentIndex(AIndex);
        return Add(Combo, AName, ALabel, AHint);
    }

    QCheckBox* Check(const char* AName, const char* ACaption, bool AChecked,
                     const char* AHint = "") {
        auto* Check = new QCheckBox(QString::fromUtf8(ACaption), m_Box);
        Check->setChecked(AChecked);
        return Add(Check, AName, "", AHint);
    }

    QLineEdit* Edit(const char* AName, const char* AText, const char* ALabel,
                    const char* AHint = "") {
        auto* Edit = new QLineEdit(QString::fromUtf8(AText), m_Box);
        return Add(Edit, AName, ALabel, AHint);
    }

    // A field the master writes; the M-Bus panel shows its result fields disabled.
    QLineEdit* Result(const char* AName, const char* ALabel, const char* AHint = "",
                      bool ADisabled = false) {
        QLineEdit* Edit = this->Edit(AName, "", ALabel, AHint);
        Edit->setReadOnly(true);
        Edit->setEnabled(!ADisabled);
        return Edit;
    }

    QPushButton* Button(const char* AName, const char* ACaption, TPanelAction AAction,
                        const char* AHint = nullptr) {
        auto* Button = new QPushButton(QString::fromUtf8(ACaption), m_Box);
        m_Panels.m_Buttons.push_back({Button, AAction});
        return Add(Button, AName, "", AHint != nullptr ? AHint : ActionHint(AAction));
    }

    QListWidget* EventList(const char* AName, const char* AHint = "", QWidget* AParent = nullptr) {
        auto* List = new QListWidget(AParent != nullptr ? AParent : m_Box);
        List->setMinimumHeight(48);
        StyleEventList(List);
        List->setObjectName(QString::fromLatin1(AName));
        SetHint(List, QString::fromUtf8(AHint));
        if (AParent == nullptr) {
            FinishRow();
            m_Column->addWidget(List, 1);
        }
        return List;
    }

    THexView* HexView(const char* AName, const char* ALabel, bool AReadOnly) {
        auto* View = new THexView(m_Box);
        View->SetDataSize(1);
        View->SetReadOnly(AReadOnly);
        return Add(View, AName, ALabel, "");
    }

    // The time row of the DNP3, Modbus, SPA-bus and IEC 60870-5-10x panels.
    void TimeRow(const char* APrefix, const char* AButtonHint = nullptr) {
        const auto Name = [APrefix](const char* ARole) { return QByteArray(APrefix) + ARole; };
        Row();
        auto* Date = new QDateEdit(QDate(2007, 5, 4), m_Box);
        Date->setCalendarPopup(true);
        Add(Date, Name("DatePicker").constData(), "Time",
            "Select date|Select date for time synchronization");
        auto* Time = new QTimeEdit(QTime(14, 45, 10), m_Box);
        Time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        Add(Time, Name("TimePicker").constData(), "",
            "Select time|Select time for time synchronization");
        QCheckBox* PCTime = Check(Name("PCTimeCB").constData(), "PC Time", true,
                                  "Use PC time|Use PC time for time synchronization");
        Check(Name("CyclicTSCB").constData(), "Cyclic timesync", true,
              "Cyclic time synchronization|Enable cyclic time synchronization");
        Spin(Name("TSCycleSE").constData(), 1, 120, 60, "Cycle [min]",
             "Time synchronization cycle|Select time synchronization cycle");
        Button(Name("TsyncBB").constData(), "Timesync", TPanelAction::Timesync, AButtonHint);
        TMainPanels* Panels = &m_Panels;
        QObject::connect(PCTime, &QCheckBox::toggled, &m_Panels,
                         [Panels, PCTime] { Panels->PCTimeClick(PCTime); });
        Panels->PCTimeClick(PCTime);
    }

    void Finish() {
        FinishRow();
        if (m_Column->count() == 0 || m_Column->stretch(m_Column->count() - 1) == 0) {
            m_Column->addStretch(1);
        }
    }

    QVBoxLayout* Column() { return m_Column; }

private:
    template <class T>
    T* Add(T* AControl, const char* AName, const char* ALabel, const char* AHint) {
        AControl->setObjectName(QString::fromLatin1(AName));
        SetHint(AControl, QString::fromUtf8(AHint));
        if (m_Row == nullptr) {
            Row();
        }
        if (*ALabel != 0) {
            auto* Label = new QLabel(QString::fromUtf8(ALabel), m_Box);
            Label->setBuddy(AControl);
            m_Row->addWidget(Label);
        }
        m_Row->addWidget(AControl);
        return AControl;
    }

    void FinishRow() {
        if (m_Row != nullptr) {
            m_Row->addStretch(1);
            m_Row = nullptr;
        }
    }

    TMainPanels& m_Panels;
    QGroupBox* m_Box;
    QVBoxLayout* m_Column;
    QHBoxLayout* m_Row = nullptr;
};

namespace {

void BuildDNP(TLegacyPanelBuilder& B) {
    B.Row();
    B.Spin("DNPSlaveSE", 0, 65532, 1, "Slave ID", "Slave unit address|select slave unit address");
    B.Spin("DNPMasterSE", 0, 65532, 255, "Master ID",
           "Master unit address|Select master unit address");
    B.Button("BitBtn10", "Read class 0", TPanelAction::GI);
    B.Row();
    B.Combo("DNPReadObjCB", {"BI", "DBI", "BO", "Counter", "AI"}, -1, "Object",
            "Object for reading|Select object for reading");
    B.Spin("DNPReadIdxSE", 0, 63, 0, "Index", "Point index|Select point index");
    B.Result("DNPReadDataE", "Value", "Data value|Read data value or status");
    B.Button("BitBtn2", "Read", TPanelAction::Read);
    B.Row();
    B.Combo("DNPWriteObjCB", {"BO"}, -1, "Object", "Object for command|Select object for command");
    B.Spin("DNPWriteIdxSE", 0, 63, 0, "Index", "Point index|Select point index");
    B.Combo("DNPWriteCmdCB", {"SBO", "Direct"}, -1, "Command", "Command type|Select command type");
    B.Spin("DNPWriteDataSE", 0, 1, 0, "Value",
           "Command data|Select command data (0 - trip, 1 - close)");
    B.Result("DNPWriteStatusE", "Status", "Command status|Executed command status");
    B.Button("BitBtn3", "Command", TPanelAction::Write, "Command|Send selected command to slave");
    B.TimeRow("DNP");
    B.Row();
    B.Button("BitBtn1", "Clear events", TPanelAction::Clear);
    B.EventList("DNPEvtsListBox");
}

void BuildMB(TLegacyPanelBuilder& B) {
    B.Row();
    B.Spin("MBSlaveSE", 1, 247, 1, "Slave ID", "Slave unit address|Select slave unit address");
    B.Row();
    B.Combo("MBReadTypeCB", {"Coil", "DI", "IR", "HR"}, -1, "Type",
            "Type for reading|Select type for reading");
    B.Spin("MBReadIdxSE", 1, 65536, 2007, "Index", "Register index|Select register index");
    B.Spin("MBReadCountSE", 1, 100, 1, "Count");
    B.Button("MBReadBB", "Read", TPanelAction::Read);
    B.Row();
    auto* Values = new TTwoColumnList(B.Column()->parentWidget());
    Values->setObjectName(QStringLiteral("MBReadValLB"));
    Values->setMinimumHeight(48);
    auto* ValuesLabel = new QLabel(QStringLiteral("Values"), B.Column()->parentWidget());
    ValuesLabel->setBuddy(Values);
    B.Column()->addWidget(ValuesLabel);
    B.Column()->addWidget(Values);
    B.Row();
    B.Check("MBCyclicRDCB", "Cyclic read", false, "Cyclic read|Enable cyclic read synchronization");
    B.Spin("MBRDCycleSE", 1, 120, 1, "Cycle [s]", "Read cycle|Select read cycle");
    B.Row();
    B.Combo("MBWriteTypeCB", {"Coil", "HR"}, -1, "Type",
            "Type for writing|Select type for writing");
    B.Spin("MBWriteIdxSE", 1, 65536, 2508, "Index", "Register index|Select register index");
    B.Spin("MBWriteDataSE", 0, 65535, 1, "Value", "Data to write|Select data to write");
    B.Result("MBWriteStatusE", "Status", "Write status|Executed write command status");
    B.Button("MBWriteBB", "Write", TPanelAction::Write);
    B.TimeRow("MB", "Time synchronization|Send time synchronization message now");
    B.Row();
    B.Button("MBEvtsBB", "Clear events", TPanelAction::Clear);
    B.EventList("MBEvtsListBox");
}

void BuildSPA(TLegacyPanelBuilder& B) {
    B.Row();
    B.Spin("SPASlaveSE", 1, 999, 1, "Slave ID", "Slave unit address|Select slave unit address");
    B.Row();
    B.Spin("SPAReadChannelSE", 0, 999, 0, "Channel", "Point channel|Select point channel");
    B.Combo("SPAReadTypeCB",
            {"Input (I)", "Output (O)", "Variable (V)", "Setting (S)", "Memory (M)",
             "Identification (F)", "Time (T)", "Date (D)", "Conditions (C)", "Alarms (A)"},
            -1, "Type", "Type for reading|Select type for reading");
    B.Spin("SPAReadIdxSE", 1, 999999, 21, "Index", "Point index|Select point index");
    B.Result("SPAReadDataE", "Value", "Data value or status|Read data value or status");
    B.Button("SPAReadBTN", "Read", TPanelAction::Read);
    B.Row();
    B.Spin("SPAWriteChannelSE", 0, 999, 71, "Channel", "Point channel|Select point channel");
    // Writing offers no "Identification (F)" and no "Alarms (A)": those are read only.
    B.Combo("SPAWriteTypeCB",
            {"Input (I)", "Output (O)", "Variable (V)", "Setting (S)", "Memory (M)", "Time (T)",
             "Date (D)", "Conditions (C)"},
            -1, "Type", "Type for writing|Select type for writing");
    B.Spin("SPAWriteIdxSE", 1, 999999, 1, "Index", "Point index|Select point index");
    B.Edit("SPAWriteDataE", "1", "Value", "Data value|Data value to write");
    B.Result("SPAWriteStatusE", "Status", "Write status|Executed write command status");
    B.Button("SPAWriteBTN", "Write", TPanelAction::Write);
    B.TimeRow("SPA");
    B.Row();
    B.Check("SPALongTCB", "Long time format", false, "Long time format|Enable long time format");
    B.Row();
    B.Button("SPAEvtsBTN", "Clear events", TPanelAction::Clear);
    B.EventList("SPAEvtsListBox");
}

void BuildIEC103(TLegacyPanelBuilder& B, QGroupBox* ABox) {
    B.Row();
    B.Spin("IEC103LLSlaveAddressSE", 1, 254, 1, "Slave ID",
           "Slave unit address|Select slave unit address");
    B.Result("IEC103GIStatusE", "Status", "GI Status|General interrogation command status");
    B.Button("IEC103GIBB", "GI", TPanelAction::GI, "Send GI|Send general interrogation");
    B.Row();
    B.Spin("IEC103ReadFunSE", 0, 255, 55, "FUN", "Function type|Select function type");
    B.Spin("IEC103ReadIndexSE", 0, 255, 181, "INF", "Information number|Select information number");
    B.Spin("IEC103ReadValIdxSE", 0, 8, 0, "Index in ASDU", "Index in ASDU|Select index in ASDU");
    B.Result("IEC103ReadValueE", "Value", "Data value|Read data value");
    B.Result("IEC103ReadStatusE", "Status", "Read status|Read command status");
    B.Button("IEC103ReadBB", "Read", TPanelAction::Read);
    B.Row();
    B.Spin("IEC103WriteFunSE", 0, 255, 55, "FUN", "Function type|Select function type");
    B.Spin("IEC103WriteIndexSE", 0, 255, 161, "INF",
           "Information number|Select information number");
    B.Combo("IEC103WriteDataCB", {"OFF (1)", "ON (2)"}, -1, "Value",
            "Value to write|Select value to write");
    B.Result("IEC103WriteStatusE", "Status", "Write status|Write command status");
    B.Button("IEC103WriteBB", "Write", TPanelAction::Write);
    B.TimeRow("IEC103");
    B.Row();
    B.Button("BitBtn15", "Clear events", TPanelAction::Clear);
    B.Check("IEC103LogMeasurementsCB", "Log measurements in event log", false,
            "Log measurements|Log measurements in event log");

    auto* Pages = new QTabWidget(ABox);
    Pages->setObjectName(QStringLiteral("IEC103PageControl"));
    SetHint(Pages, QStringLiteral(
                       "Event log/measurement view|Select between event log and measurement view"));
    auto* EventsPage = new QWidget(Pages);
    EventsPage->setObjectName(QStringLiteral("IEC103EventsPage"));
    SetHint(EventsPage, QStringLiteral("Event log|Event log page"));
    auto* EventsLayout = new QVBoxLayout(EventsPage);
    EventsLayout->setContentsMargins(0, 0, 0, 0);
    EventsLayout->addWidget(B.EventList("IEC103EvtsListBox", "", EventsPage));

    auto* MeasurementsPage = new QWidget(Pages);
    MeasurementsPage->setObjectName(QStringLiteral("IEC103MeasurementsPage"));
    SetHint(MeasurementsPage, QStringLiteral("Standard measurements|Standard measurements page"));
    auto* MeasurementsLayout = new QVBoxLayout(MeasurementsPage);
    MeasurementsLayout->setContentsMargins(0, 0, 0, 0);
    // 1 title row and 12 measurement rows; the main window writes the titles and row names, the
    // master the values. Every cell exists from the start, so either may just set its text.
    auto* Grid = new QTableWidget(13, 4, MeasurementsPage);
    Grid->setObjectName(QStringLiteral("IEC103MeasurementsSG"));
    Grid->horizontalHeader()->hide();
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setMinimumSectionSize(1);
    Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 4);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int Row = 0; Row < Grid->rowCount(); ++Row) {
        for (int Col = 0; Col < Grid->columnCount(); ++Col) {
            auto* Cell = new QTableWidgetItem;
            if (Row == 0) {
                Cell->setFlags(Qt::ItemIsEnabled);
                Cell->setBackground(Grid->palette().button());
            }
            Grid->setItem(Row, Col, Cell);
        }
    }
    MeasurementsLayout->addWidget(Grid);

    Pages->addTab(EventsPage, QStringLiteral("Events"));
    Pages->setTabToolTip(0, EventsPage->toolTip());
    Pages->addTab(MeasurementsPage, QStringLiteral("Measurements"));
    Pages->setTabToolTip(1, MeasurementsPage->toolTip());
    Pages->setCurrentWidget(MeasurementsPage);
    B.Row();
    B.Column()->addWidget(Pages, 1);
}

void BuildIEC101(TLegacyPanelBuilder& B) {
    B.Row();
    B.Spin("IEC101LLSlaveAddressSE", 1, 254, 1, "LL address",
           "Slave unit LL address|Select slave unit data link layer address");
    B.Spin("IEC101LLsizeSE", 1, 2, 1, "LL address size",
           "LL field size|Select data link layer address field size");
    B.Row();
    B.Spin("IEC101ALSlaveAddressSE", 0, 254, 1, "ASDU address",
           "Slave unit AL address|Select slave unit application layer address");
    B.Spin("IEC101ALsizeSE", 1, 2, 1, "ASDU address size",
           "AL field size|Select application layer address field size");
    B.Button("ICE101GIBTN", "General interrogation", TPanelAction::GI,
             "Start GI|Collect data with the GI flag on from the slave");
    B.Button("CIBTN", "Counter interrogation", TPanelAction::CI,
             "Start CI|Collect integrated totals with the CI flag on from the slave");
    B.Row();
    B.Spin("IEC101IOAsizeSE", 2, 3, 2, "IO address size",
           "IOA field size|Select information object address field size");
    B.Result("GICIstatusE", "Status",
             "GI or CI status|General interrogation or counter interrogation status field");
    B.Row();
    B.Spin("IEC101IndexToReadSE", 0, 65535, 2, "Point index",
           "Point index to read|Select point index to read from the slave");
    B.Result("IEC101ReadValueE", "Value",
             "Read data value|Read data value or status of the operation");
    B.Button("IEC101ReadBTN", "Read", TPanelAction::Read);
    B.Row();
    B.Spin("IEC101IndexToWriteSE", 0, 65535, 34817, "Point index",
           "Point index to write|Select point index to write in the slave");
    B.Combo("IEC101CmdSDCB", {"Single", "Double"}, -1, "Command");
    B.Combo("IEC101CmdSBODCB", {"SBO", "Direct"}, -1, "",
            "Command type|Select command type - select or execute");
    B.Combo("IEC101CmdValCB", {"OFF", "ON"}, -1, "Value", "Value|Value for command");
    B.Result("IEC101WriteStatusE", "Status", "Command status|Executed command status");
    B.Button("IEC101WriteBTN", "Write", TPanelAction::Write);
    B.TimeRow("IEC101");
    B.Row();
    B.Button("IEC101EvtsBTN", "Clear events", TPanelAction::Clear);
    B.EventList("IEC101EvtsListBox", "Event, GI, CI data|Event, GI responses, CI responses log");
}

void BuildCIP(TLegacyPanelBuilder& B) {
    B.Row();
    B.Spin("CIPTimeoutSE", 1, 65535, 1024, "Timeout");
    B.Spin("CIPUdpPortSE", 0, 65535, 2222, "UDP Port");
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
    B.Spin("CIPRxInstSE", 1, 1279, 100, "RxInstance");
    B.Check("CIPRxHeadCB", "RxHeader", false);
    B.Spin("CIPRxIoSizeSE", 1, 512, 1, "Size")->SetMaxLength(3);
    B.HexView("CIPRxIoDataHE", "RxData", true);
    B.Button("CIPioBTN", "Start IO", TPanelAction::IO);
    B.Row();
    B.Spin("CIPTxInstSE", 1, 1279, 150, "TxInstance");
    B.Check("CIPTxHeadCB", "TxHeader", true);
    B.Spin("CIPTxIoSizeSE", 1, 512, 1, "Size");
    B.HexView("CIPTxIoDataHE", "TxData", false);
    B.Result("CIPIoStatusEdit", "Status", "Command status|Executed command status");
    B.Row();
    B.Button("CIPEvtsBB", "Clear events", TPanelAction::Clear);
    B.Check("CIPPoolEventsCB", "Poll for events", false);
    B.EventList("CIPEvtsListBox");
}

void BuildMBus(TLegacyPanelBuilder& B) {
    B.Row();
    B.Combo("MBusAddressCB", {"Primary", "Set Primary", "Secondary", "Set Secondary"}, 0,
            "Addressing");
    B.Spin("MBusAddressSE", 0, 250, 1, "Address");
    B.Row();
    B.Combo("MBusReadFuncCB", {"REQ_UD1", "REQ_UD2"}, 1, "Function");
    B.Row();
    B.Combo("MBusReadVIFTypeCB",
            {"Primary", "Primary with Ext", "Extension FB", "Extension FD", "Manufacturer FF"}, 0,
            "VIF type");
    B.Spin("MBusReadVIFSE", 0, 127, 0, "VIF");
    B.Spin("MBusReadVIFESE", 0, 127, 0, "Extension");
    B.Result("MBusReadValEdit", "Result", "", true);
    B.Button("MBusReadBTN", "Read", TPanelAction::Read);
    B.Row();
    B.Result("MBusWriteStatusEdit", "Result", "", true);
    B.Button("MBusWriteBTN", "Reset", TPanelAction::Write);
    B.Row();
    B.Button("MBusEvtsBB", "Clear events", TPanelAction::Clear);
    B.Check("MBusPollEvents", "Poll for data", true);
    B.EventList("MBusEvtsListBox");
}

} // namespace

// ---------------------------------------------------------------------------------------------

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
        TLegacyPanelBuilder B(*this, Box);
        switch (static_cast<TProtocolId>(i)) {
        case protoDNP:
            BuildDNP(B);
            break;
        case protoMB:
            BuildMB(B);
            break;
        case protoSPA:
            BuildSPA(B);
            break;
        case protoIEC103:
            BuildIEC103(B, Box);
            break;
        case protoIEC101:
            BuildIEC101(B);
            break;
        case protoCIP:
            BuildCIP(B);
            break;
        case protoMBus:
            BuildMBus(B);
            break;
        }
        B.Finish();
    }

    const auto OnValue = [this](const char* AName, void (TMainPanels::*AHandler)()) {
        connect(Control<QSpinBox>(AName), &QSpinBox::valueChanged, this, AHandler);
    };
    const auto OnChoice = [this](const char* AName, void (TMainPanels::*AHandler)()) {
        connect(Control<QComboBox>(AName), &QComboBox::activated, this, AHandler);
    };
    OnValue("IEC101LLsizeSE", &TMainPanels::IEC101LLSizeChange);
    OnValue("IEC101ALsizeSE", &TMainPanels::IEC101ALSizeChange);
    OnValue("CIPRxIoSizeSE", &TMainPanels::IORxSizeChange);
    OnValue("CIPTxIoSizeSE", &TMainPanels::IOTxSizeChange);
    OnChoice("MBusAddressCB", &TMainPanels::MBusAddressCBChange);
    OnChoice("MBusReadVIFTypeCB", &TMainPanels::MBusReadVIFTypeCBChange);
    OnChoice("MBusReadFuncCB", &TMainPanels::MBusReadFuncCBChange);
}

template <class T> T* TMainPanels::Control(const char* AName) const {
    const QString Name = QString::fromLatin1(AName);
    for (QGroupBox* Box : m_aGroupBoxArray) {
        if (T* Found = Box->findChild<T*>(Name)) {
            return Found;
        }
    }
    return nullptr;
}

void TMainPanels::IEC101SizeChange(const char* ASize, const char* AAddress) {
    auto* Address = Control<QSpinBox>(AAddress);
    switch (Control<QSpinBox>(ASize)->value()) {
    case 1:
        // setMaximum also brings a larger address down to 254.
        Address->setMaximum(254);
        break;
    case 2:
        Address->setMaximum(65534);
        break;
    default:
        break;
    }
}

void TMainPanels::IEC101LLSizeChange() {
    IEC101SizeChange("IEC101LLsizeSE", "IEC101LLSlaveAddressSE");
}

void TMainPanels::IEC101ALSizeChange() {
    IEC101SizeChange("IEC101ALsizeSE", "IEC101ALSlaveAddressSE");
}

void TMainPanels::MBusAddressCBChange() {
    auto* Address = Control<QSpinBox>("MBusAddressSE");
    switch (Control<QComboBox>("MBusAddressCB")->currentIndex()) {
    case 0: // "Primary"
    case 1: // "Set Primary"
        Address->setMaximum(250);
        Address->setValue(1);
        Address->setEnabled(true);
        break;
    case 2: // "Secondary"
    case 3: // "Set Secondary"
        // FD hex: the primary address that stands for "select by secondary address" (EN 13757-3).
        Address->setMaximum(253);
        Address->setValue(253);
        Address->setEnabled(false);
        break;
    default:
        break;
    }
}

void TMainPanels::MBusReadVIFTypeCBChange() {
    const int Type = Control<QComboBox>("MBusReadVIFTypeCB")->currentIndex();
    if (Type < 0) {
        return;
    }
    auto* Vif = Control<QSpinBox>("MBusReadVIFSE");
    auto* Vife = Control<QSpinBox>("MBusReadVIFESE");
    // The three fixed VIFs of EN 13757-3: FB and FD hex extend the VIF table, FF hex is
    // manufacturer specific.
    static const int FixedVif[] = {-1, -1, 0xFB, 0xFD, 0xFF};
    if (Type <= 1) {
        Vif->setMaximum(127);
        Vif->setValue(0);
        Vif->setEnabled(true);
    } else {
        Vif->setMaximum(255);
        Vif->setEnabled(false);
        Vif->setValue(FixedVif[std::min(Type, 4)]);
    }
    Vife->setEnabled(Type != 0);
    Vife->setValue(0);
}

void TMainPanels::MBusReadFuncCBChange() {
    for (const char* Name : {"MBusReadVIFTypeCB", "MBusReadVIFSE", "MBusReadVIFESE"}) {
        Control<QWidget>(Name)->setEnabled(true);
    }
}

void TMainPanels::IOSizeChange(const char* ASize, const char* AHexView) {
    auto* Size = Control<QSpinBox>(ASize);
    const int Bytes = std::clamp(Size->value(), 1, 512);
    Size->setValue(Bytes);
    auto* View = Control<THexView>(AHexView);
    View->SetDataSize(Bytes);
    View->Refresh();
}

void TMainPanels::IORxSizeChange() {
    IOSizeChange("CIPRxIoSizeSE", "CIPRxIoDataHE");
}

void TMainPanels::IOTxSizeChange() {
    IOSizeChange("CIPTxIoSizeSE", "CIPTxIoDataHE");
}

void TMainPanels::PCTimeClick(QCheckBox* APCTime) {
    // The time row's controls share the prefix of their "PC Time" box (DNPPCTimeCB: DNP...).
    QString Prefix = APCTime->objectName();
    Prefix.chop(static_cast<int>(qstrlen("PCTimeCB")));
    const bool bPickersFree = !APCTime->isChecked();
    for (const char* Role : {"DatePicker", "TimePicker"}) {
        if (auto* Picker =
                Control<QWidget>((Prefix + QLatin1String(Role)).toLatin1().constData())) {
            Picker->setEnabled(bPickersFree);
        }
    }
}

void AddEventLine(QListWidget* AListBox, const QString& AText) {
    if (AListBox == nullptr) {
        return;
    }
    AListBox->insertItem(0, AText);
    while (AListBox->count() > 999) {
        delete AListBox->takeItem(AListBox->count() - 1);
    }
}

void TMainPanels::ShowReadValues(const QStringList& ALines) {
    if (auto* L = Control<QListWidget>("MBReadValLB")) {
        L->clear();
        L->addItems(ALines);
    }
}

void TMainPanels::ShowWriteStatus(const QString& AText) {
    if (auto* E = Control<QLineEdit>("MBWriteStatusE")) {
        E->setText(AText);
    }
}

void TMainPanels::AddEvent(const QString& AText) {
    AddEventLine(Control<QListWidget>("MBEvtsListBox"), AText);
}
