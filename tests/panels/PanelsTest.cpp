// The seven protocol panels: every control against the window's design (kind, range, items,
// initial value, label, hint), the buttons and their actions, and the panel-only handlers.
#include "protocols/common/ProtocolPanel.h"
#include "protocols/common/ProtocolTable.h"
#include "protocols/mbus/MBusPanel.h"
#include "support/TestSupport.h"
#include "widgets/HexView.h"
#include "widgets/SpinEdit.h"
#include "widgets/WideSpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>

namespace {

// WideSpin: a whole-number field of 64 bits that keeps any number typed; it steps within the
// range of a 4-byte value read as signed or unsigned.
enum class K { Spin, WideSpin, Combo, Check, Edit, Result, Button, EventList };

// One expected control per row, read by EveryControlMatchesTheDesign. Kind decides which of the
// other fields count: the row for MBReadIdxSE, a Spin, demands the range 1 to 65536 and the value
// 2007, while a Combo row leaves Min and Max at 0 and they are not looked at.
struct TControl {
    // The group box that has to contain the control at some depth; the control need not be its
    // direct child.
    TProtocolId Panel;
    // The Qt object name. It has to be unique among the widgets of all seven panels, because the
    // tests look controls up by name from the common root.
    const char* Name;
    // Chooses the widget class the control is cast to and the checks that follow.
    K Kind;
    // Spin: the range and the initial value. Combo: the items ("a;b"), the initial item ("" for
    // none). Check and button: the caption; a check's initial state "1" or "0". Edit: its text.
    int Min, Max;
    // For a Spin or WideSpin this is compared twice, as a number and as the displayed text, so it
    // has to be written just as the field shows it: "01" would match the value 1 but not the text
    // "1".
    const char* Initial;
    // A combo's items are joined with ";" before the comparison, so both their wording and their
    // order count.
    const char* Items;
    // Text of the QLabel whose buddy is this control. An empty string means that no label with
    // text points at it, as with a button that carries its own caption.
    const char* Label;
    // The part before the bar is the tool tip, the part after it the status tip.
    const char* Hint; // "short|long", "" for none
};

// clang-format off
const TControl Controls[] = {
    // DNP3
    {protoDNP, "DNPSlaveSE", K::Spin, 0, 65532, "1", "", "Slave ID", "Slave unit address|select slave unit address"},
    {protoDNP, "DNPMasterSE", K::Spin, 0, 65532, "255", "", "Master ID", "Master unit address|Select master unit address"},
    {protoDNP, "BitBtn10", K::Button, 0, 0, "", "Read class 0", "", ""},
    {protoDNP, "DNPReadObjCB", K::Combo, 0, 0, "", "BI;DBI;BO;Counter;AI", "Object", "Object for reading|Select object for reading"},
    {protoDNP, "DNPReadIdxSE", K::Spin, 0, 63, "0", "", "Index", "Point index|Select point index"},
    {protoDNP, "DNPReadDataE", K::Result, 0, 0, "", "", "Value", "Data value|Read data value or status"},
    {protoDNP, "BitBtn2", K::Button, 0, 0, "", "Read", "", "Read|Read selected data from slave"},
    {protoDNP, "DNPWriteObjCB", K::Combo, 0, 0, "", "BO", "Object", "Object for command|Select object for command"},
    {protoDNP, "DNPWriteIdxSE", K::Spin, 0, 63, "0", "", "Index", "Point index|Select point index"},
    {protoDNP, "DNPWriteCmdCB", K::Combo, 0, 0, "", "SBO;Direct", "Command", "Command type|Select command type"},
    {protoDNP, "DNPWriteDataSE", K::Spin, 0, 1, "0", "", "Value", "Command data|Select command data (0 - trip, 1 - close)"},
    {protoDNP, "DNPWriteStatusE", K::Result, 0, 0, "", "", "Status", "Command status|Executed command status"},
    {protoDNP, "BitBtn3", K::Button, 0, 0, "", "Command", "", "Command|Send selected command to slave"},
    {protoDNP, "BitBtn1", K::Button, 0, 0, "", "Clear events", "", "Clear events|Clear event list"},
    // Modbus
    {protoMB, "MBSlaveSE", K::Spin, 1, 247, "1", "", "Slave ID", "Slave unit address|Select slave unit address"},
    {protoMB, "MBReadTypeCB", K::Combo, 0, 0, "", "Coil;DI;IR;HR", "Type", "Type for reading|Select type for reading"},
    {protoMB, "MBReadIdxSE", K::Spin, 1, 65536, "2007", "", "Index", "Register index|Select register index"},
    {protoMB, "MBReadCountSE", K::Spin, 1, 100, "1", "", "Count", ""},
    {protoMB, "MBReadBB", K::Button, 0, 0, "", "Read", "", "Read|Read selected data from slave"},
    {protoMB, "MBCyclicRDCB", K::Check, 0, 0, "0", "Cyclic read", "", "Cyclic read|Enable cyclic read synchronization"},
    {protoMB, "MBRDCycleSE", K::Spin, 1, 120, "1", "", "Cycle [s]", "Read cycle|Select read cycle"},
    {protoMB, "MBWriteTypeCB", K::Combo, 0, 0, "", "Coil;HR", "Type", "Type for writing|Select type for writing"},
    {protoMB, "MBWriteIdxSE", K::Spin, 1, 65536, "2508", "", "Index", "Register index|Select register index"},
    {protoMB, "MBWriteDataSE", K::Spin, 0, 65535, "1", "", "Value", "Data to write|Select data to write"},
    {protoMB, "MBWriteStatusE", K::Result, 0, 0, "", "", "Status", "Write status|Executed write command status"},
    {protoMB, "MBWriteBB", K::Button, 0, 0, "", "Write", "", "Write|Write selected data to slave"},
    {protoMB, "MBEvtsBB", K::Button, 0, 0, "", "Clear events", "", "Clear events|Clear event list"},
    // SPA-bus
    {protoSPA, "SPASlaveSE", K::Spin, 1, 999, "1", "", "Slave ID", "Slave unit address|Select slave unit address"},
    {protoSPA, "SPAReadChannelSE", K::Spin, 0, 999, "0", "", "Channel", "Point channel|Select point channel"},
    {protoSPA, "SPAReadTypeCB", K::Combo, 0, 0, "", "Input (I);Output (O);Variable (V);Setting (S);Memory (M);Identification (F);Time (T);Date (D);Conditions (C);Alarms (A)", "Type", "Type for reading|Select type for reading"},
    {protoSPA, "SPAReadIdxSE", K::Spin, 1, 999999, "21", "", "Index", "Point index|Select point index"},
    {protoSPA, "SPAReadDataE", K::Result, 0, 0, "", "", "Value", "Data value or status|Read data value or status"},
    {protoSPA, "SPAReadBTN", K::Button, 0, 0, "", "Read", "", "Read|Read selected data from slave"},
    {protoSPA, "SPAWriteChannelSE", K::Spin, 0, 999, "71", "", "Channel", "Point channel|Select point channel"},
    {protoSPA, "SPAWriteTypeCB", K::Combo, 0, 0, "", "Input (I);Output (O);Variable (V);Setting (S);Memory (M);Time (T);Date (D);Conditions (C)", "Type", "Type for writing|Select type for writing"},
    {protoSPA, "SPAWriteIdxSE", K::Spin, 1, 999999, "1", "", "Index", "Point index|Select point index"},
    {protoSPA, "SPAWriteDataE", K::Edit, 0, 0, "1", "", "Value", "Data value|Data value to write"},
    {protoSPA, "SPAWriteStatusE", K::Result, 0, 0, "", "", "Status", "Write status|Executed write command status"},
    {protoSPA, "SPAWriteBTN", K::Button, 0, 0, "", "Write", "", "Write|Write selected data to slave"},
    {protoSPA, "SPALongTCB", K::Check, 0, 0, "0", "Long time format", "", "Long time format|Enable long time format"},
    {protoSPA, "SPAEvtsBTN", K::Button, 0, 0, "", "Clear events", "", "Clear events|Clear event list"},
    // IEC 60870-5-103
    {protoIEC103, "IEC103LLSlaveAddressSE", K::Spin, 1, 254, "1", "", "Slave ID", "Slave unit address|Select slave unit address"},
    {protoIEC103, "IEC103GIStatusE", K::Result, 0, 0, "", "", "Status", "GI Status|General interrogation command status"},
    {protoIEC103, "IEC103GIBB", K::Button, 0, 0, "", "GI", "", "Send GI|Send general interrogation"},
    {protoIEC103, "IEC103ReadFunSE", K::Spin, 0, 255, "55", "", "FUN", "Function type|Select function type"},
    {protoIEC103, "IEC103ReadIndexSE", K::Spin, 0, 255, "181", "", "INF", "Information number|Select information number"},
    {protoIEC103, "IEC103ReadValIdxSE", K::Spin, 0, 8, "0", "", "Index in ASDU", "Index in ASDU|Select index in ASDU"},
    {protoIEC103, "IEC103ReadValueE", K::Result, 0, 0, "", "", "Value", "Data value|Read data value"},
    {protoIEC103, "IEC103ReadStatusE", K::Result, 0, 0, "", "", "Status", "Read status|Read command status"},
    {protoIEC103, "IEC103ReadBB", K::Button, 0, 0, "", "Read", "", "Read|Read selected data from slave"},
    {protoIEC103, "IEC103WriteFunSE", K::Spin, 0, 255, "55", "", "FUN", "Function type|Select function type"},
    {protoIEC103, "IEC103WriteIndexSE", K::Spin, 0, 255, "161", "", "INF", "Information number|Select information number"},
    {protoIEC103, "IEC103WriteDataCB", K::Combo, 0, 0, "", "OFF (1);ON (2)", "Value", "Value to write|Select value to write"},
    {protoIEC103, "IEC103WriteStatusE", K::Result, 0, 0, "", "", "Status", "Write status|Write command status"},
    {protoIEC103, "IEC103WriteBB", K::Button, 0, 0, "", "Write", "", "Write|Write selected data to slave"},
    {protoIEC103, "BitBtn15", K::Button, 0, 0, "", "Clear events", "", "Clear events|Clear event list"},
    {protoIEC103, "IEC103LogMeasurementsCB", K::Check, 0, 0, "0", "Log measurements in event log", "", "Log measurements|Log measurements in event log"},
    // IEC 60870-5-101
    {protoIEC101, "IEC101LLSlaveAddressSE", K::Spin, 1, 254, "1", "", "LL address", "Slave unit LL address|Select slave unit data link layer address"},
    {protoIEC101, "IEC101LLsizeSE", K::Spin, 1, 2, "1", "", "LL address size", "LL field size|Select data link layer address field size"},
    {protoIEC101, "IEC101ALSlaveAddressSE", K::Spin, 0, 254, "1", "", "ASDU address", "Slave unit AL address|Select slave unit application layer address"},
    {protoIEC101, "IEC101ALsizeSE", K::Spin, 1, 2, "1", "", "ASDU address size", "AL field size|Select application layer address field size"},
    {protoIEC101, "IEC101IOAsizeSE", K::Spin, 2, 3, "2", "", "IO address size", "IOA field size|Select information object address field size"},
    {protoIEC101, "ICE101GIBTN", K::Button, 0, 0, "", "General interrogation", "", "Start GI|Collect data with the GI flag on from the slave"},
    {protoIEC101, "CIBTN", K::Button, 0, 0, "", "Counter interrogation", "", "Start CI|Collect integrated totals with the CI flag on from the slave"},
    {protoIEC101, "GICIstatusE", K::Result, 0, 0, "", "", "Status", "GI or CI status|General interrogation or counter interrogation status field"},
    {protoIEC101, "IEC101IndexToReadSE", K::Spin, 0, 65535, "2", "", "Point index", "Point index to read|Select point index to read from the slave"},
    {protoIEC101, "IEC101ReadValueE", K::Result, 0, 0, "", "", "Value", "Read data value|Read data value or status of the operation"},
    {protoIEC101, "IEC101ReadBTN", K::Button, 0, 0, "", "Read", "", "Read|Read selected data from slave"},
    {protoIEC101, "IEC101IndexToWriteSE", K::Spin, 0, 65535, "34817", "", "Point index", "Point index to write|Select point index to write in the slave"},
    {protoIEC101, "IEC101CmdSDCB", K::Combo, 0, 0, "", "Single;Double", "Command", ""},
    {protoIEC101, "IEC101CmdSBODCB", K::Combo, 0, 0, "", "SBO;Direct", "", "Command type|Select command type - select or execute"},
    {protoIEC101, "IEC101CmdValCB", K::Combo, 0, 0, "", "OFF;ON", "Value", "Value|Value for command"},
    {protoIEC101, "IEC101WriteStatusE", K::Result, 0, 0, "", "", "Status", "Command status|Executed command status"},
    {protoIEC101, "IEC101WriteBTN", K::Button, 0, 0, "", "Write", "", "Write|Write selected data to slave"},
    {protoIEC101, "IEC101EvtsBTN", K::Button, 0, 0, "", "Clear events", "", "Clear events|Clear event list"},
    // EtherNet/IP
    {protoCIP, "CIPTimeoutSE", K::Spin, 1, 65535, "1024", "", "Timeout", ""},
    {protoCIP, "CIPUdpPortSE", K::Spin, 0, 65535, "2222", "", "UDP Port", ""},
    {protoCIP, "CIPIoCycleSE", K::Spin, 50, 1000, "100", "", "IO Cycle", ""},
    {protoCIP, "CIPIOInstNoSE", K::Spin, 0, 255, "199", "", "IO Configuration Instance", ""},
    {protoCIP, "CIPIOLinkAddrCB", K::Check, 0, 0, "0", "IO Link Address", "", ""},
    {protoCIP, "CIPIOLinkAddrSE", K::Spin, 0, 255, "0", "", "", ""},
    {protoCIP, "CIPReadClassSE", K::Spin, 1, 65535, "100", "", "Class", ""},
    {protoCIP, "CIPReadInstIdSE", K::Spin, 1, 255, "1", "", "InstanceId", ""},
    {protoCIP, "CIPReadAttrIdSE", K::Spin, 1, 255, "1", "", "AttributeId", ""},
    {protoCIP, "CIPReadValEdit", K::Result, 0, 0, "", "", "Result", ""},
    {protoCIP, "CIPCyclicRDCB", K::Check, 0, 0, "0", "Cyclic read", "", "Cyclic read|Enable cyclic read"},
    {protoCIP, "CIPReadBTN", K::Button, 0, 0, "", "Read", "", "Read|Read selected data from slave"},
    {protoCIP, "CIPWriteClassSE", K::Spin, 1, 65535, "100", "", "Class", ""},
    {protoCIP, "CIPWriteInstIdSE", K::Spin, 1, 255, "1", "", "InstanceId", ""},
    {protoCIP, "CIPWriteAttrIdSE", K::Spin, 1, 255, "107", "", "AttributeId", ""},
    {protoCIP, "CIPWriteValSE", K::WideSpin, 0, 0, "0", "", "Value", ""},
    {protoCIP, "CIPWriteSizeSE", K::Spin, 1, 4, "1", "", "Size", ""},
    {protoCIP, "CIPWriteStatusEdit", K::Result, 0, 0, "", "", "Status", "Command status|Executed command status"},
    {protoCIP, "CIPWriteBTN", K::Button, 0, 0, "", "Write", "", "Write|Write selected data to slave"},
    {protoCIP, "CIPRxInstSE", K::Spin, 1, 1279, "100", "", "RxInstance", ""},
    {protoCIP, "CIPRxHeadCB", K::Check, 0, 0, "0", "RxHeader", "", ""},
    {protoCIP, "CIPRxIoSizeSE", K::Spin, 1, 512, "1", "", "Size", ""},
    {protoCIP, "CIPioBTN", K::Button, 0, 0, "", "Start IO", "", ""},
    {protoCIP, "CIPTxInstSE", K::Spin, 1, 1279, "150", "", "TxInstance", ""},
    {protoCIP, "CIPTxHeadCB", K::Check, 0, 0, "1", "TxHeader", "", ""},
    {protoCIP, "CIPTxIoSizeSE", K::Spin, 1, 512, "1", "", "Size", ""},
    {protoCIP, "CIPIoStatusEdit", K::Result, 0, 0, "", "", "Status", "Command status|Executed command status"},
    {protoCIP, "CIPEvtsBB", K::Button, 0, 0, "", "Clear events", "", "Clear events|Clear event list"},
    {protoCIP, "CIPPoolEventsCB", K::Check, 0, 0, "0", "Poll for events", "", ""},
    // M-Bus
    {protoMBus, "MBusAddressCB", K::Combo, 0, 0, "Primary", "Primary;Set Primary;Secondary;Set Secondary", "Addressing", ""},
    {protoMBus, "MBusAddressSE", K::Spin, 0, 250, "1", "", "Address", ""},
    {protoMBus, "MBusSecAddressEdit", K::Edit, 0, 0, "", "", "Secondary address", "Secondary address|The meter's identification number, 8 digits; F stands for any digit when selecting"},
    {protoMBus, "MBusReadFuncCB", K::Combo, 0, 0, "REQ_UD2", "REQ_UD1;REQ_UD2", "Function", ""},
    {protoMBus, "MBusReadVIFTypeCB", K::Combo, 0, 0, "Primary", "Primary;Primary with Ext;Extension FB;Extension FD;Manufacturer FF", "VIF type", ""},
    {protoMBus, "MBusReadVIFSE", K::Spin, 0, 127, "0", "", "VIF", ""},
    {protoMBus, "MBusReadVIFESE", K::Spin, 0, 127, "0", "", "Extension", ""},
    {protoMBus, "MBusReadValEdit", K::Result, 0, 0, "", "", "Result", ""},
    {protoMBus, "MBusReadBTN", K::Button, 0, 0, "", "Read", "", "Read|Read selected data from slave"},
    {protoMBus, "MBusWriteStatusEdit", K::Result, 0, 0, "", "", "Result", ""},
    {protoMBus, "MBusWriteBTN", K::Button, 0, 0, "", "Reset", "", "Write|Write selected data to slave"},
    {protoMBus, "MBusEvtsBB", K::Button, 0, 0, "", "Clear events", "", "Clear events|Clear event list"},
    {protoMBus, "MBusPollEvents", K::Check, 0, 0, "1", "Poll for data", "", ""},
};
// clang-format on

const char* const TimeRowPrefixes[] = {"DNP", "MB", "SPA", "IEC103", "IEC101"};
// Runs parallel to TimeRowPrefixes: entry i is the panel that holds the controls with prefix i.
// The loop takes its length from the prefixes alone, so a prefix added there needs its panel added
// here at the same position.
const TProtocolId TimeRowPanels[] = {protoDNP, protoMB, protoSPA, protoIEC103, protoIEC101};

// The seven panels of the protocol table, as the window builds them.
class TAllPanels {
public:
    // Builds the panels in table order and stores each at its table index. GroupBox() later uses a
    // protocol id as that index, so the rows of ProtocolTable have to stand in the order of the
    // TProtocolId values.
    explicit TAllPanels(QWidget* AParent) {
        for (int i = 0; i < ProtocolCount; ++i) {
            m_Panels[i] = ProtocolTable[i].MakePanel(AParent);
            // Gathers the buttons of all panels into one flat list, which lets a test compare the
            // bindings of the whole window in one go.
            for (const TProtocolPanel::TBoundButton& B : m_Panels[i]->Buttons()) {
                m_Buttons.push_back(B);
            }
        }
    }
    // The id is used directly as an array index without a range check, so it has to be below
    // ProtocolCount.
    TProtocolPanel* GroupBox(TProtocolId AId) const { return m_Panels[AId]; }
    const std::vector<TProtocolPanel::TBoundButton>& Buttons() const { return m_Buttons; }
    // Forwards to the handler for the current addressing mode, for code that has set the mode
    // itself. The static_cast is unchecked and relies on the table making a TMBusPanel at index
    // protoMBus.
    void MBusAddressCBChange() {
        static_cast<TMBusPanel*>(m_Panels[protoMBus])->MBusAddressCBChange();
    }

private:
    // Plain pointers that this class does not delete. The panels are children of the parent given
    // to the constructor and go when it goes.
    TProtocolPanel* m_Panels[ProtocolCount] = {};
    // Copies of the panels' entries; the button pointers in them stay valid only as long as the
    // panels do.
    std::vector<TProtocolPanel::TBoundButton> m_Buttons;
};

// The window's stand-in: a widget holding the seven panels.
class PanelsTest : public ::testing::Test {
protected:
    // Passing m_Root here works because it is declared before m_Panels and is therefore fully
    // built first. Swapping the two declarations would hand the panels a parent that does not
    // exist yet.
    PanelsTest() : m_Panels(&m_Root) {}

    // Searches the whole tree below m_Root, at any depth. The result is null both when no object
    // has the name and when the one that has it is of another class.
    template <class T> T* Find(const char* AName) {
        return m_Root.findChild<T*>(QString::fromLatin1(AName));
    }
    // Like Find, but a missing control is recorded as a test failure. It uses EXPECT because the
    // ASSERT macros cannot leave a function that returns a value, so the test goes on with a null
    // pointer unless the caller asserts on it.
    template <class T> T* Get(const char* AName) {
        T* Found = Find<T>(AName);
        EXPECT_NE(Found, nullptr) << AName;
        return Found;
    }
    // The text of the label whose buddy is AControl, empty when none.
    QString LabelOf(const QWidget* AControl) {
        // The link runs from label to control only, so the labels have to be searched for the one
        // that points back. AControl must not be null: a label without a buddy also reports null
        // and would match.
        for (QLabel* Label : m_Root.findChildren<QLabel*>()) {
            if (Label->buddy() == AControl) {
                return Label->text();
            }
        }
        // A null QString compares equal to an empty one, so this matches a row whose Label is "".
        return {};
    }
    // Joins the tool tip and the status tip in the format of TControl::Hint. If just one of them
    // is set the bar still appears, as in "Read|", so a missing half shows up as a mismatch.
    static QString Hint(const QWidget* AWidget) {
        if (AWidget->toolTip().isEmpty() && AWidget->statusTip().isEmpty()) {
            return {};
        }
        return AWidget->toolTip() + QLatin1Char('|') + AWidget->statusTip();
    }
    // isAncestorOf looks through all levels, so controls on a tab page or in an inner container
    // count as part of the panel too.
    bool InPanel(const QWidget* AControl, TProtocolId APanel) {
        return m_Panels.GroupBox(APanel)->isAncestorOf(AControl);
    }
    // Chooses a combo box item as the user does, with the keyboard.
    static void Choose(QComboBox* ACombo, int AIndex) {
        // Keys are used because setCurrentIndex would not run the handlers that react to the
        // user's choice. The selection moves one item at a time, so going from 0 to 3 also chooses
        // 1 and 2 on the way. AIndex has to be an existing item, or the loop would not end.
        while (ACombo->currentIndex() < AIndex) {
            QTest::keyClick(ACombo, Qt::Key_Down);
        }
        // Runs only when the current item lies below the wanted one in the list; after the first
        // loop has moved down there is nothing left to do here.
        while (ACombo->currentIndex() > AIndex) {
            QTest::keyClick(ACombo, Qt::Key_Up);
        }
    }

    // Parent and owner of the panels. It is not shown by the fixture, so a test that moves the
    // focus between controls has to show it, and the panel concerned, itself.
    QWidget m_Root;
    TAllPanels m_Panels;
};

// Ties the table order to the protocol ids: position i in both arrays has to describe the panel
// that GroupBox(i) returns. Hidden means here that a panel needs a show() of its own and does not
// appear merely because the window does.
TEST_F(PanelsTest, SevenHiddenGroupBoxesInProtocolOrder) {
    const char* const Names[] = {"DNPGroupBox",    "MBGroupBox",  "SPAGroupBox", "IEC103GroupBox",
                                 "IEC101GroupBox", "CIPGroupBox", "MBusGroupBox"};
    const char* const Titles[] = {"DNP 3.0",         "ModBus",      "SPABus", "IEC 60870-5-103",
                                  "IEC 60870-5-101", "Ethernet IP", "M-Bus"};
    for (int i = 0; i < ProtocolCount; ++i) {
        QGroupBox* Box = m_Panels.GroupBox(static_cast<TProtocolId>(i));
        // Stops the test here, since the checks below would use the null pointer.
        ASSERT_NE(Box, nullptr);
        EXPECT_EQ(Box->objectName(), Names[i]);
        EXPECT_EQ(Box->title(), Titles[i]);
        EXPECT_TRUE(Box->isHidden());
        // The parent is also the owner, so this check covers the deletion of the panels along with
        // m_Root.
        EXPECT_EQ(Box->parentWidget(), &m_Root);
    }
}

// Takes the rows of Controls one by one: first what is common to all controls (unique name, panel,
// label, hints), then the checks of the control's kind. A failed ASSERT ends the whole test, so
// the rows after it stay unchecked until that one is put right.
TEST_F(PanelsTest, EveryControlMatchesTheDesign) {
    std::set<QString> Names;
    for (const TControl& C : Controls) {
        // Adds the control's name to each failure message below; without it a failure in this loop
        // would not tell which row it came from.
        SCOPED_TRACE(C.Name);
        // insert() reports false in second when the name is already in the set, which catches a
        // row copied without changing its name.
        EXPECT_TRUE(Names.insert(QString::fromLatin1(C.Name)).second) << "listed twice";
        // Counts the matches before Find is used, because findChild returns just one object and
        // would hide a second widget with the same name.
        ASSERT_EQ(m_Root.findChildren<QWidget*>(QString::fromLatin1(C.Name)).size(), 1);
        QWidget* W = Find<QWidget>(C.Name);
        EXPECT_TRUE(InPanel(W, C.Panel));
        EXPECT_EQ(LabelOf(W), QString::fromUtf8(C.Label));
        EXPECT_EQ(Hint(W), QString::fromUtf8(C.Hint));
        switch (C.Kind) {
        case K::Spin: {
            auto* Spin = qobject_cast<QSpinBox*>(W);
            ASSERT_NE(Spin, nullptr);
            EXPECT_EQ(Spin->minimum(), C.Min);
            EXPECT_EQ(Spin->maximum(), C.Max);
            // toInt() gives 0 for text that is no number; the comparison of the text in the next
            // check tells such a row from a real "0".
            EXPECT_EQ(Spin->value(), QByteArray(C.Initial).toInt());
            // Catches what the value alone cannot show, such as a prefix, a suffix or a group
            // separator: 2007 has to appear as "2007", not "2,007".
            EXPECT_EQ(Spin->text(), C.Initial);
            EXPECT_TRUE(Spin->isEnabled());
            break;
        }
        case K::WideSpin: {
            auto* Spin = qobject_cast<TWideSpinEdit*>(W);
            ASSERT_NE(Spin, nullptr);
            // The limits are written out here because a row's int fields cannot hold 4294967295.
            // They run from -2^31, the lowest signed 4-byte value, to 2^32 - 1, the highest
            // unsigned one, and they bound the stepping, not the typing.
            EXPECT_EQ(Spin->Minimum(), -2147483648LL);
            EXPECT_EQ(Spin->Maximum(), 4294967295LL);
            EXPECT_EQ(Spin->Value(), QByteArray(C.Initial).toLongLong());
            EXPECT_EQ(Spin->text(), C.Initial);
            EXPECT_TRUE(Spin->isEnabled());
            break;
        }
        case K::Combo: {
            auto* Combo = qobject_cast<QComboBox*>(W);
            ASSERT_NE(Combo, nullptr);
            EXPECT_FALSE(Combo->isEditable());
            QStringList Items;
            for (int i = 0; i < Combo->count(); ++i) {
                Items << Combo->itemText(i);
            }
            EXPECT_EQ(Items.join(QLatin1Char(';')), QString::fromUtf8(C.Items));
            // An empty Initial demands that nothing is selected. DNPReadObjCB, for example, starts
            // blank with index -1, although it has five items to choose from.
            if (*C.Initial == 0) {
                EXPECT_EQ(Combo->currentIndex(), -1);
            } else {
                EXPECT_EQ(Combo->currentText(), C.Initial);
            }
            break;
        }
        case K::Check: {
            auto* Check = qobject_cast<QCheckBox*>(W);
            ASSERT_NE(Check, nullptr);
            EXPECT_EQ(Check->text(), QString::fromUtf8(C.Items));
            EXPECT_EQ(Check->isChecked(), *C.Initial == '1');
            break;
        }
        case K::Edit:
        case K::Result: {
            auto* Edit = qobject_cast<QLineEdit*>(W);
            ASSERT_NE(Edit, nullptr);
            EXPECT_EQ(Edit->text(), QString::fromUtf8(C.Initial));
            // One check serves both kinds: an Edit has to accept typing, a Result has to be
            // read-only.
            EXPECT_EQ(Edit->isReadOnly(), C.Kind != K::Edit);
            // Enabled, so that the user can scroll a long text and select it.
            EXPECT_TRUE(Edit->isEnabled());
            break;
        }
        case K::Button: {
            auto* Button = qobject_cast<QPushButton*>(W);
            ASSERT_NE(Button, nullptr);
            EXPECT_EQ(Button->text(), QString::fromUtf8(C.Items));
            break;
        }
        case K::EventList:
            break;
        }
    }
}

// Builds the control names from a prefix and a common ending, so "DNP" and "DatePicker" give
// "DNPDatePicker", and holds all five rows to the same values.
TEST_F(PanelsTest, FiveAlikeTimeRows) {
    for (size_t i = 0; i < std::size(TimeRowPrefixes); ++i) {
        const QByteArray P = TimeRowPrefixes[i];
        SCOPED_TRACE(P.constData());
        const TProtocolId Panel = TimeRowPanels[i];
        // The joined name is a temporary that lives until the end of this statement, long enough
        // for the lookup. Get must not keep the pointer beyond that.
        auto* Date = Get<QDateEdit>(P + "DatePicker");
        auto* Time = Get<QTimeEdit>(P + "TimePicker");
        auto* PCTime = Get<QCheckBox>(P + "PCTimeCB");
        auto* Cyclic = Get<QCheckBox>(P + "CyclicTSCB");
        auto* Cycle = Get<QSpinBox>(P + "TSCycleSE");
        auto* Sync = Get<QPushButton>(P + "TsyncBB");
        // Checks the six pointers together before the first use, since Get only records a missing
        // control and still returns null.
        ASSERT_TRUE(Date && Time && PCTime && Cyclic && Cycle && Sync);
        for (QWidget* W :
             std::initializer_list<QWidget*>{Date, Time, PCTime, Cyclic, Cycle, Sync}) {
            EXPECT_TRUE(InPanel(W, Panel));
        }
        // A fixed date and time from the design, not the current ones, even though "PC Time" is
        // ticked. The check therefore gives the same result on any day.
        EXPECT_EQ(Date->date(), QDate(2007, 5, 4));
        EXPECT_EQ(Time->time(), QTime(14, 45, 10));
        // The row has one label for both pickers, and its buddy is the date picker.
        EXPECT_EQ(LabelOf(Date), "Time");
        EXPECT_EQ(Hint(Date), "Select date|Select date for time synchronization");
        EXPECT_EQ(Hint(Time), "Select time|Select time for time synchronization");
        EXPECT_EQ(PCTime->text(), "PC Time");
        EXPECT_TRUE(PCTime->isChecked());
        EXPECT_EQ(Hint(PCTime), "Use PC time|Use PC time for time synchronization");
        // "PC Time" ticked: the pickers are locked from the start.
        EXPECT_FALSE(Date->isEnabled());
        EXPECT_FALSE(Time->isEnabled());
        EXPECT_EQ(Cyclic->text(), "Cyclic timesync");
        EXPECT_TRUE(Cyclic->isChecked());
        EXPECT_EQ(Hint(Cyclic), "Cyclic time synchronization|Enable cyclic time synchronization");
        EXPECT_EQ(Cycle->minimum(), 1);
        EXPECT_EQ(Cycle->maximum(), 120);
        EXPECT_EQ(Cycle->value(), 60);
        EXPECT_EQ(LabelOf(Cycle), "Cycle [min]");
        EXPECT_EQ(Hint(Cycle), "Time synchronization cycle|Select time synchronization cycle");
        EXPECT_EQ(Sync->text(), "Timesync");
        // The Modbus status tip ends in "now"; that word is the one difference between the five
        // rows.
        EXPECT_EQ(Hint(Sync), P == "MB"
                                  ? "Time synchronization|Send time synchronization message now"
                                  : "Time synchronization|Send time synchronization message");
    }
    // The EtherNet/IP and M-Bus panels have no such row, which is why the prefix list has five
    // entries and not seven.
    EXPECT_EQ(Find<QWidget>("CIPPCTimeCB"), nullptr);
    EXPECT_EQ(Find<QWidget>("MBusPCTimeCB"), nullptr);
}

TEST_F(PanelsTest, EveryButtonIsBoundToItsAction) {
    // Keyed by object name, not by caption, because the two can differ: MBusWriteBTN shows "Reset"
    // but is bound to Write, and the four DNP buttons named BitBtn say nothing of their action.
    const std::map<QString, TPanelAction> Expected = {
        {"BitBtn10", TPanelAction::GI},
        {"BitBtn2", TPanelAction::Read},
        {"BitBtn3", TPanelAction::Write},
        {"BitBtn1", TPanelAction::Clear},
        {"DNPTsyncBB", TPanelAction::Timesync},
        {"MBReadBB", TPanelAction::Read},
        {"MBWriteBB", TPanelAction::Write},
        {"MBTsyncBB", TPanelAction::Timesync},
        {"MBEvtsBB", TPanelAction::Clear},
        {"SPAReadBTN", TPanelAction::Read},
        {"SPAWriteBTN", TPanelAction::Write},
        {"SPATsyncBB", TPanelAction::Timesync},
        {"SPAEvtsBTN", TPanelAction::Clear},
        {"IEC103GIBB", TPanelAction::GI},
        {"IEC103ReadBB", TPanelAction::Read},
        {"IEC103WriteBB", TPanelAction::Write},
        {"IEC103TsyncBB", TPanelAction::Timesync},
        {"BitBtn15", TPanelAction::Clear},
        {"ICE101GIBTN", TPanelAction::GI},
        {"CIBTN", TPanelAction::CI},
        {"IEC101ReadBTN", TPanelAction::Read},
        {"IEC101WriteBTN", TPanelAction::Write},
        {"IEC101TsyncBB", TPanelAction::Timesync},
        {"IEC101EvtsBTN", TPanelAction::Clear},
        {"CIPReadBTN", TPanelAction::Read},
        {"CIPWriteBTN", TPanelAction::Write},
        {"CIPioBTN", TPanelAction::IO},
        {"CIPEvtsBB", TPanelAction::Clear},
        {"MBusReadBTN", TPanelAction::Read},
        {"MBusWriteBTN", TPanelAction::Write},
        {"MBusEvtsBB", TPanelAction::Clear},
    };
    std::map<QString, TPanelAction> Bound;
    for (const TProtocolPanel::TBoundButton& B : m_Panels.Buttons()) {
        ASSERT_NE(B.Button, nullptr);
        // emplace() keeps the first entry and reports false when the name is already there.
        // Without this check a button bound twice would vanish in the map and the comparison below
        // could still succeed.
        EXPECT_TRUE(Bound.emplace(B.Button->objectName(), B.Action).second)
            << B.Button->objectName().toStdString();
    }
    // Comparing whole maps finds a missing binding, an extra one and a wrong action alike.
    EXPECT_EQ(Bound, Expected);
    // Every button of the panels is in the list, so the window can bind them all.
    EXPECT_EQ(m_Root.findChildren<QPushButton*>().size(), Expected.size());
}

// The event lists are checked here and not through Controls, as what matters for them is the
// colours and that they start empty.
TEST_F(PanelsTest, EventListsAreLimeOnBlackAndEmpty) {
    const struct {
        const char* Name;
        TProtocolId Panel;
        const char* Hint;
    } Lists[] = {
        {"DNPEvtsListBox", protoDNP, ""},
        {"MBEvtsListBox", protoMB, ""},
        {"SPAEvtsListBox", protoSPA, ""},
        {"IEC103EvtsListBox", protoIEC103, ""},
        {"IEC101EvtsListBox", protoIEC101,
         "Event, GI, CI data|Event, GI responses, CI responses log"},
        {"CIPEvtsListBox", protoCIP, ""},
        {"MBusEvtsListBox", protoMBus, ""},
    };
    for (const auto& L : Lists) {
        SCOPED_TRACE(L.Name);
        auto* List = Get<QListWidget>(L.Name);
        ASSERT_NE(List, nullptr);
        EXPECT_TRUE(InPanel(List, L.Panel));
        EXPECT_EQ(List->count(), 0);
        // Base is the background of the list and Text the colour of its entries; the test reads
        // both from the widget's palette.
        EXPECT_EQ(List->palette().color(QPalette::Base), QColor(Qt::black));
        EXPECT_EQ(List->palette().color(QPalette::Text), QColor(0, 255, 0));
        EXPECT_EQ(Hint(List), QString::fromUtf8(L.Hint));
    }
    // The Modbus read has a list for its result where the other panels have a single Result field:
    // MBReadCountSE lets one read ask for up to 100 values.
    auto* Values = Get<QListWidget>("MBReadValLB");
    ASSERT_NE(Values, nullptr);
    EXPECT_EQ(LabelOf(Values), "Values");
    EXPECT_EQ(Values->count(), 0);
}

// Checks the two pages of the panel and that each view sits on its own page: the event list on
// page 0, the grid on page 1.
TEST_F(PanelsTest, IEC103PagesAndMeasurementGrid) {
    auto* Pages = Get<QTabWidget>("IEC103PageControl");
    ASSERT_NE(Pages, nullptr);
    EXPECT_TRUE(InPanel(Pages, protoIEC103));
    ASSERT_EQ(Pages->count(), 2);
    EXPECT_EQ(Pages->tabText(0), "Events");
    EXPECT_EQ(Pages->tabText(1), "Measurements");
    // The panel opens on the measurements, so the event list is out of sight until the user
    // changes the page.
    EXPECT_EQ(Pages->currentIndex(), 1);
    EXPECT_EQ(Hint(Pages),
              "Event log/measurement view|Select between event log and measurement view");
    EXPECT_EQ(Hint(Pages->widget(0)), "Event log|Event log page");
    EXPECT_EQ(Hint(Pages->widget(1)), "Standard measurements|Standard measurements page");
    EXPECT_TRUE(Pages->widget(0)->isAncestorOf(Get<QListWidget>("IEC103EvtsListBox")));

    auto* Grid = Get<QTableWidget>("IEC103MeasurementsSG");
    ASSERT_NE(Grid, nullptr);
    EXPECT_TRUE(Pages->widget(1)->isAncestorOf(Grid));
    EXPECT_EQ(Grid->columnCount(), 4);
    EXPECT_EQ(Grid->rowCount(), 13);
    EXPECT_EQ(Grid->selectionBehavior(), QAbstractItemView::SelectRows);
    // Interactive lets the user drag the column border to change the width.
    EXPECT_EQ(Grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    // Every cell is there to be written, and the user cannot edit one.
    for (int Row = 0; Row < 13; ++Row) {
        for (int Col = 0; Col < 4; ++Col) {
            // QTableWidget::item() returns null for a cell that was never given an item, so code
            // that writes measurements through it depends on all 52 cells (13 rows of 4) being
            // filled when the panel is built.
            ASSERT_NE(Grid->item(Row, Col), nullptr);
            EXPECT_TRUE(Grid->item(Row, Col)->text().isEmpty());
        }
    }
    EXPECT_EQ(Grid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// One byte matches the initial value 1 of CIPRxIoSizeSE and CIPTxIoSizeSE, so fields and views
// agree before a size has been changed. Only the data to send can be edited; the received data is
// read-only.
TEST_F(PanelsTest, IOHexViewsStartAtOneByte) {
    auto* Rx = Get<THexView>("CIPRxIoDataHE");
    auto* Tx = Get<THexView>("CIPTxIoDataHE");
    ASSERT_TRUE(Rx && Tx);
    EXPECT_EQ(Rx->DataSize(), 1);
    EXPECT_EQ(Tx->DataSize(), 1);
    EXPECT_TRUE(Rx->ReadOnly());
    EXPECT_FALSE(Tx->ReadOnly());
    EXPECT_EQ(LabelOf(Rx), "RxData");
    EXPECT_EQ(LabelOf(Tx), "TxData");
}

// --- the number field rules ----------------------------------------------------------------

// A shown window with a number field under test and another control to move the focus to.
class SpinEditTest : public ::testing::Test {
protected:
    // Builds and shows the window before each test. If the assertion at the end fails, Google Test
    // skips the test body, so no test runs against a window without the focus.
    void SetUp() override {
        // The layout and both fields get m_Window as their parent, which deletes them; the fixture
        // has no clean-up of its own.
        auto* Layout = new QVBoxLayout(&m_Window);
        m_Spin = new TSpinEdit(&m_Window);
        m_Other = new QLineEdit(&m_Window);
        Layout->addWidget(m_Spin);
        Layout->addWidget(m_Other);
        m_Window.show();
        m_Window.activateWindow();
        // Key and focus handling depend on the window being active. Without the wait, setFocus()
        // could run too early and the field would not notice that the focus left.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_Window));
    }
    // Replaces the text as the user would, and returns the value while the field still has the
    // focus.
    int Type(const QString& AText) {
        m_Spin->setFocus();
        m_Spin->selectAll();
        // Empties the field as a step of its own, so the field passes through the empty state,
        // which reads as the minimum, before the first new character arrives.
        // ValueChangedFollowsTypingAndCode counts on that extra change.
        QTest::keyClick(m_Spin, Qt::Key_Delete);
        QTest::keyClicks(m_Spin, AText);
        // Read before Leave() is called, so this is the value of the text as typed, before the
        // field tidies it up.
        return m_Spin->value();
    }
    // Moves the focus to the other control, which makes the field replace its text with the value
    // it stands for.
    void Leave() { m_Other->setFocus(); }

    QWidget m_Window;
    TSpinEdit* m_Spin = nullptr;
    QLineEdit* m_Other = nullptr;
};

// The value is in range at each moment, while the text is put right at the latest when the focus
// leaves. With the range 1 to 512, "600" reads as 512, and "0", "-5", a lone sign and an empty
// field all read as 1. A number too long for an int also ends at 512 and not at some wrapped
// value.
TEST_F(SpinEditTest, TypedTextReadsAsANumberInRangeAndIsClampedOnLeaving) {
    m_Spin->setRange(1, 512);
    const struct {
        const char* Typed;
        int Value;        // while typing
        const char* Left; // after the focus left
    } Cases[] = {
        {"37", 37, "37"}, {"600", 512, "512"}, {"0", 1, "1"},  {"", 1, "1"},
        {"-", 1, "1"},    {"-5", 1, "1"},      {"+7", 7, "7"}, {"99999999999999999999", 512, "512"},
    };
    for (const auto& C : Cases) {
        // Starts each case from a value that none of them expects. Otherwise the 1 left by "0"
        // would let the next case, the empty text, pass without any effect.
        m_Spin->setValue(100);
        EXPECT_EQ(Type(QString::fromLatin1(C.Typed)), C.Value) << C.Typed;
        Leave();
        EXPECT_EQ(m_Spin->text(), C.Left) << C.Typed;
        EXPECT_EQ(m_Spin->value(), C.Value) << C.Typed;
    }
}

TEST_F(SpinEditTest, OnlyDigitsAndASignCanBeTyped) {
    m_Spin->setRange(0, 999);
    // The letters, the dot, the comma and the space are dropped one by one as they are typed, and
    // the digits that remain close up to "123".
    Type(QStringLiteral("1a2.b,3 "));
    EXPECT_EQ(m_Spin->text(), "123");
    EXPECT_EQ(m_Spin->value(), 123);
}

// At either end a step has no effect and does not wrap: Up at 1 stays at 1, and the second Down
// stays at 0.
TEST_F(SpinEditTest, StepsStayInRange) {
    m_Spin->setRange(0, 1);
    m_Spin->setValue(1);
    m_Spin->setFocus();
    QTest::keyClick(m_Spin, Qt::Key_Up);
    EXPECT_EQ(m_Spin->value(), 1);
    QTest::keyClick(m_Spin, Qt::Key_Down);
    QTest::keyClick(m_Spin, Qt::Key_Down);
    EXPECT_EQ(m_Spin->value(), 0);
}

// With the full int range, numbers beyond it stop at the nearest end. 4294967296 is 2^32 and would
// become 0 if it were cut to 32 bits; the field has to give INT_MAX instead.
TEST_F(SpinEditTest, AFieldWithoutRangeTakesAnyIntegerAndSaturates) {
    m_Spin->setRange(INT_MIN, INT_MAX);
    EXPECT_EQ(Type(QStringLiteral("-1")), -1);
    EXPECT_EQ(Type(QStringLiteral("2147483647")), INT_MAX);
    EXPECT_EQ(Type(QStringLiteral("4294967296")), INT_MAX);
    EXPECT_EQ(Type(QStringLiteral("-99999999999")), INT_MIN);
}

TEST_F(SpinEditTest, ValueChangedFollowsTypingAndCode) {
    m_Spin->setRange(1, 120);
    m_Spin->setValue(50);
    QSignalSpy Changed(m_Spin, &QSpinBox::valueChanged);
    Type(QStringLiteral("15"));
    // From 50, emptying the field gives 1 and the first signal. Typing "1" leaves the value at 1
    // and sends nothing, then "5" makes it 15 and sends the second.
    EXPECT_EQ(Changed.count(), 2); // 1 (emptied), then 15
    Changed.clear();
    // A change made by code sends the signal as well, so handlers connected to it run for both and
    // cannot tell them apart.
    m_Spin->setValue(30);
    ASSERT_EQ(Changed.count(), 1);
    EXPECT_EQ(Changed.at(0).at(0).toInt(), 30);
}

// The write's value goes out as typed or not at all, so its field keeps every number typed,
// however far beyond what any size carries (the write refuses it then). What is no number reads
// as 0, and shows 0 once the focus leaves.
TEST_F(PanelsTest, TheWriteValueFieldKeepsTheNumberTyped) {
    // Moving the focus needs visible widgets. The root alone is not enough, because each panel
    // starts hidden and has to be shown separately.
    m_Root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_Root));
    m_Panels.GroupBox(protoCIP)->show();
    auto* Value = Get<TWideSpinEdit>("CIPWriteValSE");
    // Serves only as another place for the focus to go, so that the value field sees it leave.
    auto* Other = Get<QSpinBox>("CIPWriteSizeSE");
    ASSERT_TRUE(Value && Other);
    struct TCase {
        const char* Typed;
        const char* Shown; // after the focus left
        // Expected both while typing and after the focus has left, since leaving may change the
        // text but not the value.
        qint64 Read;
    };
    // 4294967296 and -2147483649 lie one beyond the stepping range and are still kept. The last
    // number does not fit into 64 bits: its text stays as typed, while the value stops at 10^18,
    // which is far beyond any 4-byte value and so cannot pass for one.
    const TCase Cases[] = {
        {"", "0", 0},
        {"-", "0", 0},
        {"+", "0", 0},
        {"-5", "-5", -5},
        {"4294967295", "4294967295", 4294967295LL},
        {"4294967296", "4294967296", 4294967296LL},
        {"-2147483649", "-2147483649", -2147483649LL},
        {"99999999999999999999999", "99999999999999999999999", 1'000'000'000'000'000'000LL},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Typed);
        // No case expects 77, so a field that ignored the typing would fail.
        Value->SetValue(77);
        Value->setFocus();
        Value->selectAll();
        QTest::keyClick(Value, Qt::Key_Delete);
        QTest::keyClicks(Value, QString::fromLatin1(C.Typed));
        EXPECT_EQ(Value->Value(), C.Read);
        Other->setFocus();
        EXPECT_EQ(Value->text(), C.Shown);
        EXPECT_EQ(Value->Value(), C.Read);
    }
    // Letters are not taken; the arrow keys step by one, up to the end of the range only.
    Value->setFocus();
    // One below the top: the first Up reaches 4294967295 and the second has to stay there. The
    // lower end is tested the same way below, from -2147483647.
    Value->SetValue(4294967294LL);
    QTest::keyClicks(Value, QStringLiteral("x"));
    EXPECT_EQ(Value->text(), QStringLiteral("4294967294"));
    QTest::keyClick(Value, Qt::Key_Up);
    QTest::keyClick(Value, Qt::Key_Up);
    EXPECT_EQ(Value->Value(), 4294967295LL);
    Value->SetValue(-2147483647LL);
    QTest::keyClick(Value, Qt::Key_Down);
    QTest::keyClick(Value, Qt::Key_Down);
    EXPECT_EQ(Value->Value(), -2147483648LL);
}

// --- the panel-only handlers -------------------------------------------------------------------

TEST_F(PanelsTest, IEC101AddressRangeFollowsItsSize) {
    // A size field, the address field it governs, and the lowest address, which differs between
    // the two: 1 for the link layer and 0 for the application layer.
    struct TPair {
        const char* Size;
        const char* Address;
        int Min;
    };
    for (const TPair& P : {TPair{"IEC101LLsizeSE", "IEC101LLSlaveAddressSE", 1},
                           TPair{"IEC101ALsizeSE", "IEC101ALSlaveAddressSE", 0}}) {
        SCOPED_TRACE(P.Size);
        auto* Size = Get<QSpinBox>(P.Size);
        auto* Address = Get<QSpinBox>(P.Address);
        EXPECT_EQ(Address->maximum(), 254);
        Size->setValue(2);
        // The highest address is two less than the count of values the bytes can hold: 256 - 2 =
        // 254 for one byte, 65536 - 2 = 65534 for two.
        EXPECT_EQ(Address->maximum(), 65534);
        Address->setValue(300);
        EXPECT_EQ(Address->value(), 300);
        // 300 does not fit the one-byte range, so narrowing pulls the value down to 254. Widening
        // again does not bring 300 back, as the field does not remember it.
        Size->setValue(1);
        EXPECT_EQ(Address->value(), 254);
        EXPECT_EQ(Address->maximum(), 254);
        EXPECT_EQ(Address->minimum(), P.Min);
        // Back to 2 bytes: the range widens, the value stays.
        Size->setValue(2);
        EXPECT_EQ(Address->maximum(), 65534);
        EXPECT_EQ(Address->value(), 254);
    }
}

TEST_F(PanelsTest, MBusAddressFollowsTheAddressingMode) {
    auto* Mode = Get<QComboBox>("MBusAddressCB");
    auto* Address = Get<QSpinBox>("MBusAddressSE");
    // A value that neither kind of mode sets, so the values checked below must come from the
    // handler.
    Address->setValue(17);
    // The modes are the combo's item numbers: 0 and 1 are primary, 2 and 3 secondary. A secondary
    // mode fixes the field at 253 and locks it, which needs the maximum raised above the usual 250
    // first. A return to a primary mode gives 1, not the address the user had before. The steps
    // alternate between the two kinds so that each one changes the state.
    const struct {
        int Mode;
        int Max, Value;
        bool Enabled;
    } Steps[] = {{2, 253, 253, false}, {0, 250, 1, true}, {3, 253, 253, false}, {1, 250, 1, true}};
    auto* SecAddress = Get<QLineEdit>("MBusSecAddressEdit");
    for (const auto& S : Steps) {
        Choose(Mode, S.Mode);
        EXPECT_EQ(Address->maximum(), S.Max) << S.Mode;
        EXPECT_EQ(Address->value(), S.Value) << S.Mode;
        EXPECT_EQ(Address->isEnabled(), S.Enabled) << S.Mode;
        // The secondary address is typed in the two secondary modes only.
        EXPECT_EQ(SecAddress->isEnabled(), !S.Enabled) << S.Mode;
    }
    // Eight characters at most, digits and F.
    Choose(Mode, 3);
    // Mode 3 is chosen first because the field accepts typing only in a secondary mode. Of
    // "12x4fF5678" the x is refused, the lower-case f stays as it is, and the final 8 finds no
    // room after the eight characters 124fF567.
    SecAddress->clear();
    QTest::keyClicks(SecAddress, QStringLiteral("12x4fF5678"));
    EXPECT_EQ(SecAddress->text(), "124fF567");
    Choose(Mode, 1);
    // Only the user's choice runs the handler; code that sets the item leaves the field alone.
    Address->setValue(9);
    // Without the handler the mode says Secondary while the address still shows 9 and is open.
    // Code that sets the mode therefore has to call MBusAddressCBChange() afterwards, as is done
    // below.
    Mode->setCurrentIndex(2);
    EXPECT_EQ(Address->value(), 9);
    EXPECT_TRUE(Address->isEnabled());
    // The window's M-Bus setup runs it for the current mode.
    m_Panels.MBusAddressCBChange();
    EXPECT_EQ(Address->value(), 253);
    EXPECT_FALSE(Address->isEnabled());
}

TEST_F(PanelsTest, MBusVifFieldsFollowTheVifType) {
    auto* Type = Get<QComboBox>("MBusReadVIFTypeCB");
    auto* Vif = Get<QSpinBox>("MBusReadVIFSE");
    auto* Vife = Get<QSpinBox>("MBusReadVIFESE");
    // Type is the item number in the combo, and the steps begin with 1 because 0 is already
    // selected and choosing it would send no key. An extension type puts its own code into the VIF
    // field and locks it; the two primary types reset it to 0 and free it. Only plain "Primary"
    // locks the extension field.
    const struct {
        int Type;
        int VifMax, Vif;
        bool VifFree, VifeFree;
    } Steps[] = {
        {1, 127, 0, true, true},     // "Primary with Ext"
        {3, 255, 0xFD, false, true}, // "Extension FD"
        {2, 255, 0xFB, false, true}, // "Extension FB"
        {4, 255, 0xFF, false, true}, // "Manufacturer FF"
        {0, 127, 0, true, false},    // "Primary"
    };
    for (const auto& S : Steps) {
        // Sets both fields to values that no step expects, so that the resets to 0 can be seen.
        // setValue() works on a locked field too, as locking stops only the user.
        Vif->setValue(5);
        Vife->setValue(7);
        Choose(Type, S.Type);
        // The codes 0xFB, 0xFD and 0xFF are above 127, so the maximum has to grow to 255 before
        // the value is set, or the field would clamp it. The primary types bring the limit back to
        // 127.
        EXPECT_EQ(Vif->maximum(), S.VifMax) << S.Type;
        EXPECT_EQ(Vif->value(), S.Vif) << S.Type;
        EXPECT_EQ(Vif->isEnabled(), S.VifFree) << S.Type;
        EXPECT_EQ(Vife->isEnabled(), S.VifeFree) << S.Type;
        // The extension is cleared by each change of type, even where it stays open for typing, so
        // a value meant for one type is not carried over to the next.
        EXPECT_EQ(Vife->value(), 0) << S.Type;
    }
}

TEST_F(PanelsTest, MBusReadFunctionFreesTheVifControls) {
    auto* Type = Get<QComboBox>("MBusReadVIFTypeCB");
    auto* Vif = Get<QSpinBox>("MBusReadVIFSE");
    auto* Vife = Get<QSpinBox>("MBusReadVIFESE");
    // Item 3, "Extension FD", fills the VIF field with 0xFD and locks it, which gives the function
    // choice below something to free.
    Choose(Type, 3);
    ASSERT_FALSE(Vif->isEnabled());
    // Choosing a read function lifts the lock but leaves the content alone: the field still holds
    // 0xFD afterwards. The lock comes back with the next choice of a VIF type.
    Choose(Get<QComboBox>("MBusReadFuncCB"), 0);
    EXPECT_TRUE(Vif->isEnabled());
    EXPECT_EQ(Vif->value(), 0xFD);
    EXPECT_TRUE(Vife->isEnabled());
    EXPECT_TRUE(Type->isEnabled());
    // Also with a plain primary VIF, whose extension field the VIF type had locked.
    Choose(Type, 0);
    ASSERT_FALSE(Vife->isEnabled());
    // REQ_UD2 frees the field just as REQ_UD1 did above, so it is the act of choosing that counts
    // and not which function is chosen.
    Choose(Get<QComboBox>("MBusReadFuncCB"), 1);
    EXPECT_TRUE(Vife->isEnabled());
}

// Covers the link from a size field to its hex view, for a size set by code as well as for one
// typed. The view has to follow at once, without waiting for the focus to leave.
TEST_F(PanelsTest, IOSizesResizeTheirHexViews) {
    m_Root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_Root));
    m_Panels.GroupBox(protoCIP)->show();
    struct TPair {
        const char* Size;
        const char* View;
    };
    for (const TPair& P :
         {TPair{"CIPRxIoSizeSE", "CIPRxIoDataHE"}, TPair{"CIPTxIoSizeSE", "CIPTxIoDataHE"}}) {
        SCOPED_TRACE(P.Size);
        auto* Size = Get<QSpinBox>(P.Size);
        auto* View = Get<THexView>(P.View);
        Size->setValue(16);
        EXPECT_EQ(View->DataSize(), 16);
        // Marks a byte so that the test can see whether resizing keeps the data already entered.
        View->SetByte(3, 0xAB);
        Size->setFocus();
        Size->selectAll();
        // Typed over the selection without emptying the field first, so the size goes from 16 over
        // 6 and 60 to 512 and the marked byte 3 stays within the view. Emptying would set the size
        // to 1 and cut that byte off.
        QTest::keyClicks(Size, QStringLiteral("600"));
        // The field still has the focus here, so the text was corrected during the typing and not
        // on leaving.
        EXPECT_EQ(Size->text(), "512");
        EXPECT_EQ(Size->value(), 512);
        EXPECT_EQ(View->DataSize(), 512);
        EXPECT_EQ(View->Byte(3), 0xAB);
        Size->selectAll();
        QTest::keyClick(Size, Qt::Key_Delete);
        // An emptied size field shows its minimum at once, and the view shrinks with it.
        EXPECT_EQ(Size->text(), "1");
        EXPECT_EQ(View->DataSize(), 1);
    }
    // The input size takes at most three characters.
    auto* Rx = Get<QSpinBox>("CIPRxIoSizeSE");
    Rx->setFocus();
    Rx->selectAll();
    QTest::keyClicks(Rx, QStringLiteral("1234"));
    // The fourth digit is refused, which leaves 123. If it were taken, 1234 would be clamped and
    // the value would be 512.
    EXPECT_EQ(Rx->value(), 123);
}

// Goes through the five rows in turn, and at each one checks the pickers of that row and the date
// pickers of the four others.
TEST_F(PanelsTest, PCTimeLocksAndFreesItsOwnPickers) {
    for (const char* P : TimeRowPrefixes) {
        SCOPED_TRACE(P);
        const QByteArray Prefix(P);
        auto* PCTime = Get<QCheckBox>(Prefix + "PCTimeCB");
        // The box starts ticked, so this first click clears it and has to open the row's own two
        // pickers.
        PCTime->click();
        EXPECT_TRUE(Get<QDateEdit>(Prefix + "DatePicker")->isEnabled());
        EXPECT_TRUE(Get<QTimeEdit>(Prefix + "TimePicker")->isEnabled());
        // The other rows are untouched.
        for (const char* Other : TimeRowPrefixes) {
            if (QByteArray(Other) != Prefix) {
                // States the rule for another row: its date picker is open exactly when its own
                // box is not ticked. The other rows are ticked at this point, so their pickers
                // have to be locked.
                EXPECT_EQ(Get<QDateEdit>(QByteArray(Other) + "DatePicker")->isEnabled(),
                          !Get<QCheckBox>(QByteArray(Other) + "PCTimeCB")->isChecked());
            }
        }
        // The second click ticks the box again. It tests the locking and also puts the row back as
        // it was, so the next prefix starts from the same state.
        PCTime->click();
        EXPECT_FALSE(Get<QDateEdit>(Prefix + "DatePicker")->isEnabled());
        EXPECT_FALSE(Get<QTimeEdit>(Prefix + "TimePicker")->isEnabled());
    }
}

} // namespace
