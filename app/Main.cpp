#include "app/Main.h"

#include "app/AboutUnit.h"
#include "app/Links.h"
#include "app/MainControls.h"
#include "app/MainPanels.h"
#include "core/Clock.h"
#include "log/ParserWnd.h"
#include "protocols/cip/CIPMaster.h"
#include "protocols/dnp3/DNPMaster.h"
#include "protocols/iec101/IEC101Master.h"
#include "protocols/iec103/IEC103Master.h"
#include "protocols/mbus/MBusMaster.h"
#include "protocols/modbus/MBMaster.h"
#include "protocols/spa/SPAMaster.h"
#include "widgets/HexView.h"
#include "widgets/IPEdit.h"
#include "widgets/MsgBox.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTableWidget>
#include <QTimeZone>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

const char* const ProtocolNames[ProtocolCount] = {
    "DNP 3.0", "ModBus", "SPABus", "IEC 60870-5-103", "IEC 60870-5-101", "EthernetIP", "M-Bus"};

namespace {

const QStringList DNPBaudRates = {"4800", "9600", "19200", "38400"};
const QStringList MBBaudRates = {"1200", "2400", "4800", "9600", "19200"};
const QStringList SPABaudRates = {"1200", "2400", "4800", "9600", "19200"};
const QStringList IEC103BaudRates = {"9600", "19200"};
const QStringList IEC101BaudRates = {"1200", "2400", "4800", "9600"};
const QStringList MBusBaudRates = {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400"};

const char* const IEC103MeasurementNames[12] = {
    "Current L1",   "Current L2",   "Current L3",     "Voltage L1-E",
    "Voltage L2-E", "Voltage L3-E", "Active Power P", "Reactive Power Q",
    "Frequency f",  "Voltage V12",  "Current In",     "Voltage Ven"};

const char* const EventListNames[ProtocolCount] = {
    "DNPEvtsListBox",    "MBEvtsListBox",  "SPAEvtsListBox", "IEC103EvtsListBox",
    "IEC101EvtsListBox", "CIPEvtsListBox", "MBusEvtsListBox"};

// Time rows of the five panels that have one: "PC Time", date, time, "Cyclic timesync", cycle.
struct TTimeRow {
    const char* PCTime;
    const char* Date;
    const char* Time;
    const char* Cyclic;
    const char* Cycle;
};
const TTimeRow* TimeRow(int AProtocol) {
    static const TTimeRow Rows[] = {
        {"DNPPCTimeCB", "DNPDatePicker", "DNPTimePicker", "DNPCyclicTSCB", "DNPTSCycleSE"},
        {"MBPCTimeCB", "MBDatePicker", "MBTimePicker", "MBCyclicTSCB", "MBTSCycleSE"},
        {"SPAPCTimeCB", "SPADatePicker", "SPATimePicker", "SPACyclicTSCB", "SPATSCycleSE"},
        {"IEC103PCTimeCB", "IEC103DatePicker", "IEC103TimePicker", "IEC103CyclicTSCB",
         "IEC103TSCycleSE"},
        {"IEC101PCTimeCB", "IEC101DatePicker", "IEC101TimePicker", "IEC101CyclicTSCB",
         "IEC101TSCycleSE"}};
    return AProtocol >= protoDNP && AProtocol <= protoIEC101 ? &Rows[AProtocol] : nullptr;
}

// The EtherNet/IP I/O settings that are locked while cyclic I/O runs.
const char* const CIPIOFields[] = {"CIPUdpPortSE", "CIPRxInstSE", "CIPRxHeadCB",  "CIPRxIoSizeSE",
                                   "CIPTxInstSE",  "CIPTxHeadCB", "CIPTxIoSizeSE"};

// The IEC 60870-5-101 link fields that Go locks until Stop.
const char* const IEC101LinkFields[] = {"IEC101LLSlaveAddressSE", "IEC101ALSlaveAddressSE",
                                        "IEC101LLsizeSE", "IEC101ALsizeSE", "IEC101IOAsizeSE"};

const QString NotConnected = QStringLiteral("Not connected");
const QString OffLine = QStringLiteral("Off-line");

// "short|long": tool tip and status-bar text.
void SetActionHint(QAction* AAction, const char* AHint) {
    const QString H = QString::fromLatin1(AHint);
    const int Bar = H.indexOf(QLatin1Char('|'));
    AAction->setToolTip(Bar < 0 ? H : H.left(Bar));
    AAction->setStatusTip(Bar < 0 ? H : H.mid(Bar + 1));
}

// Port names in the order of their number: ttyS2 before ttyS10, COM2 before COM10.
bool PortLess(const QString& A, const QString& B) {
    auto Split = [](const QString& S) {
        int i = static_cast<int>(S.size());
        while (i > 0 && S[i - 1].isDigit()) {
            --i;
        }
        return std::make_pair(S.left(i), S.mid(i));
    };
    const auto [PA, NA] = Split(A);
    const auto [PB, NB] = Split(B);
    if (PA != PB) {
        return PA < PB;
    }
    if (NA.size() != NB.size()) {
        return NA.size() < NB.size();
    }
    return NA < NB;
}

std::optional<QStringList> SystemPorts() {
    QStringList L;
    for (const QSerialPortInfo& I : QSerialPortInfo::availablePorts()) {
        L << I.systemLocation();
    }
    return L;
}

bool SystemDaylightNow() {
    return QTimeZone::systemTimeZone().isDaylightTime(QDateTime::currentDateTime());
}

// The bottom strip's own picture, used when no banner replaces it.
QPixmap BuiltInBanner() {
    QPixmap P(160, 18);
    P.fill(Qt::transparent);
    QPainter G(&P);
    QLinearGradient Grad(0, 0, P.width(), 0);
    Grad.setColorAt(0, QColor(255, 255, 255, 0));
    Grad.setColorAt(1, QColor(0, 64, 128));
    G.fillRect(P.rect(), Grad);
    G.setPen(Qt::white);
    QFont F = G.font();
    F.setBold(true);
    F.setPixelSize(12);
    G.setFont(F);
    G.drawText(P.rect().adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("KALO Korbex"));
    return P;
}

QIcon ToolIcon(QStyle::StandardPixmap APixmap) {
    return QApplication::style()->standardIcon(APixmap);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Panel controls by name. A missing control reads as empty, so the window works with any panel
// set; every value is read at the moment an action runs.

qint64 TMainForm::SpinValue(const char* AName) const {
    const QWidget* W = Ctl<QWidget>(AName);
    return W != nullptr ? W->property("value").toLongLong() : 0;
}

int TMainForm::IntValue(const char* AName) const {
    return static_cast<int>(SpinValue(AName));
}

int TMainForm::ComboIndex(const char* AName) const {
    const QComboBox* C = Ctl<QComboBox>(AName);
    return C != nullptr ? C->currentIndex() : -1;
}

bool TMainForm::Checked(const char* AName) const {
    const QAbstractButton* B = Ctl<QAbstractButton>(AName);
    return B != nullptr && B->isChecked();
}

void TMainForm::SelectText(const char* AName, const QString& AText) {
    if (QComboBox* C = Ctl<QComboBox>(AName)) {
        C->setCurrentIndex(C->findText(AText));
    }
}

void TMainForm::SetSpin(const char* AName, int AValue) {
    if (QSpinBox* S = Ctl<QSpinBox>(AName)) {
        S->setValue(AValue);
    }
}

void TMainForm::ClearEdit(const char* AName) {
    if (QLineEdit* E = Ctl<QLineEdit>(AName)) {
        E->clear();
    }
}

void TMainForm::EnableControl(const char* AName, bool AEnabled) {
    if (QWidget* W = Ctl<QWidget>(AName)) {
        W->setEnabled(AEnabled);
    }
}

// ---------------------------------------------------------------------------------------------
// Creation

TMainForm::TMainForm(const TMainFormOptions& AOptions, QWidget* AParent)
    : QMainWindow(AParent), m_Options(AOptions) {
    if (m_Options.AppDir.isEmpty()) {
        m_Options.AppDir = QCoreApplication::applicationDirPath();
    }
    if (!m_Options.ListPorts) {
        m_Options.ListPorts = SystemPorts;
    }
    if (!m_Options.DaylightNow) {
        m_Options.DaylightNow = SystemDaylightNow;
    }
    if (!m_Options.NowFn) {
        m_Options.NowFn = [] { return Now(); };
    }
    MainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Korbex"));

    CommPort = new TSerialLink(this);
    TCPClient = new TTcpLink(this);
    UDPServer = new TUdpServer(this);
    UDPServer->SetDefaultPort(m_Options.UdpPort);
    connect(CommPort, &TSerialLink::DataReady, this, &TMainForm::CommPortRxChar);
    connect(CommPort, &TSerialLink::Failed, this,
            [this] { LinkFailed(QStringLiteral("Serial port write error: check connection")); });
    connect(TCPClient, &TTcpLink::Disconnected, this, &TMainForm::TCPClientDisconnected);
    connect(UDPServer, &TUdpServer::Read, this, &TMainForm::UDPServerUDPRead);

    auto MakeTimer = [this](const char* AName, int AInterval, void (TMainForm::*AHandler)()) {
        auto* T = new QTimer(this);
        T->setObjectName(QString::fromLatin1(AName));
        T->setInterval(AInterval);
        connect(T, &QTimer::timeout, this, AHandler);
        return T;
    };
    SendTimer = MakeTimer("SendTimer", 50, &TMainForm::SendTimerTimer);
    // The pace of the sender is the only flow control towards the device: never early.
    SendTimer->setTimerType(Qt::PreciseTimer);
    PollTimer = MakeTimer("PollTimer", 750, &TMainForm::PollTimerTimer);
    ReadTimer = MakeTimer("ReadTimer", 1000, &TMainForm::ReadTimerTimer);
    TimeSyncTimer = MakeTimer("TimeSyncTimer", 1000, &TMainForm::TimeSyncTimerTimer);
    // The TCP reader's turn: hand the buffered bytes on about every 10 ms.
    TCPThread = MakeTimer("TCPThread", 10, &TMainForm::TCPThreadRun);
    UpdateTimer = MakeTimer("UpdateTimer", 50, &TMainForm::UpdateActions);

    CreateActions();
    CreateControls();

    // 1. The send queue is empty and the window not connected (member initialisers).
    // 2. The protocol list, item 0, with the DNP3 link defaults.
    for (const char* Name : ProtocolNames) {
        ProtocolCB->addItem(QString::fromLatin1(Name));
    }
    ProtocolCB->setCurrentIndex(protoDNP);
    SetupForDNP();
    // 3. Status texts.
    m_sConnectionSettings = NotConnected;
    m_sConStaus = OffLine;
    // 4. The seven panels in TProtocolId order.
    for (int i = 0; i < ProtocolCount; ++i) {
        m_aGroupBoxArray[i] = m_Panels->GroupBox(static_cast<TProtocolId>(i));
    }
    // 5. The two I/O views hold one byte each; edits of the output view go to the master.
    for (const char* Name : {"CIPRxIoDataHE", "CIPTxIoDataHE"}) {
        if (THexView* H = Ctl<THexView>(Name)) {
            H->SetDataSize(1);
            H->Refresh();
        }
    }
    if (THexView* Tx = Ctl<THexView>("CIPTxIoDataHE")) {
        connect(Tx, &THexView::Changed, this, &TMainForm::IODataUpdate);
    }
    ConnectPanelHandlers();
    // 6, 7. The serial ports present, the first one selected.
    FillPortList();
    PortCB->setCurrentIndex(PortCB->count() > 0 ? 0 : -1);
    // 8. The protocol change shows the DNP3 panel and applies its defaults again.
    ProtocolCBChange();
    // 9. The banner; a picture that cannot be loaded leaves the built-in one.
    LoadBanner();
    // 10. The stored settings.
    LoadFromRegistry();

    UpdateActions();
    UpdateTimer->start();
}

TMainForm::~TMainForm() {
    UpdateTimer->stop();
    if (m_bConnected) {
        StopActionExecute();
    }
    ClearList(m_lResponseList);
    SaveToRegistry();
    if (MainForm == this) {
        MainForm = nullptr;
    }
}

void TMainForm::CreateActions() {
    auto Make = [this](const char* AName, const QString& ACaption, const char* AHint,
                       void (TMainForm::*AHandler)()) {
        auto* A = new QAction(ACaption, this);
        A->setObjectName(QString::fromLatin1(AName));
        if (AHint != nullptr) {
            SetActionHint(A, AHint);
        }
        connect(A, &QAction::triggered, this, [this, AHandler] {
            (this->*AHandler)();
            UpdateActions();
        });
        return A;
    };
    GoAction = Make("GoAction", QStringLiteral("Go"),
                    "Start communication|Open serial port and start communication",
                    &TMainForm::GoActionExecute);
    StopAction = Make("StopAction", QStringLiteral("Stop"),
                      "Stop communication|Stop communication and close serial port",
                      &TMainForm::StopActionExecute);
    ParserAction = Make("ParserAction", QStringLiteral("Parser"),
                        "Show raw data|Shows or hides window with raw communication data",
                        &TMainForm::ParserActionExecute);
    ParserAction->setCheckable(true);
    AboutAction = Make("AboutAction", QStringLiteral("About"), "About|About Korbex",
                       &TMainForm::AboutActionExecute);
    HelpAction = new QAction(QStringLiteral("Help"), this);
    HelpAction->setObjectName(QStringLiteral("HelpAction"));
    SetActionHint(HelpAction, "Help|Show on-line help");
    ExitAction = Make("ExitAction", QStringLiteral("Exit"), "Exit|Exit application",
                      &TMainForm::ExitActionExecute);

    GoAction->setIcon(ToolIcon(QStyle::SP_MediaPlay));
    StopAction->setIcon(ToolIcon(QStyle::SP_MediaStop));
    ParserAction->setIcon(ToolIcon(QStyle::SP_FileDialogDetailedView));
    AboutAction->setIcon(ToolIcon(QStyle::SP_MessageBoxInformation));
    HelpAction->setIcon(ToolIcon(QStyle::SP_DialogHelpButton));
    ExitAction->setIcon(ToolIcon(QStyle::SP_DialogCloseButton));

    ReadAction = Make("ReadAction", QStringLiteral("Read"), "Read|Read selected data from slave",
                      &TMainForm::ReadActionExecute);
    WriteAction = Make("WriteAction", QStringLiteral("Write"), "Write|Write selected data to slave",
                       &TMainForm::WriteActionExecute);
    GIAction = Make("GIAction", QStringLiteral("GIAction"), nullptr, &TMainForm::GIActionExecute);
    CIAction = Make("CIAction", QStringLiteral("CIAction"), nullptr, &TMainForm::CIActionExecute);
    ClearAction = Make("ClearAction", QStringLiteral("Clear events"),
                       "Clear events|Clear event list", &TMainForm::ClearActionExecute);
    IOAction = Make("IOAction", QStringLiteral("Start IO"), nullptr, &TMainForm::IOActionExecute);
    TimesyncAction = Make("TimesyncAction", QStringLiteral("Timesync"),
                          "Time synchronization|Send time synchronization message",
                          &TMainForm::TimesyncActionExecute);
}

QAction* TMainForm::ActionFor(TPanelAction AAction) const {
    switch (AAction) {
    case TPanelAction::Read:
        return ReadAction;
    case TPanelAction::Write:
        return WriteAction;
    case TPanelAction::GI:
        return GIAction;
    case TPanelAction::CI:
        return CIAction;
    case TPanelAction::Clear:
        return ClearAction;
    case TPanelAction::IO:
        return IOAction;
    case TPanelAction::Timesync:
        return TimesyncAction;
    }
    return ClearAction;
}

void TMainForm::CreateControls() {
    auto* Tool = new QToolBar(QStringLiteral("MainToolBar"), this);
    Tool->setObjectName(QStringLiteral("MainToolBar"));
    Tool->setIconSize(QSize(32, 32));
    Tool->setMovable(false);
    Tool->addAction(GoAction);
    Tool->addAction(StopAction);
    Tool->addSeparator();
    Tool->addAction(ParserAction);
    Tool->addSeparator();
    Tool->addAction(AboutAction);
    Tool->addAction(HelpAction);
    Tool->addSeparator();
    Tool->addAction(ExitAction);
    for (QAction* A : Tool->actions()) {
        if (QWidget* B = Tool->widgetForAction(A); B != nullptr && !A->isSeparator()) {
            B->setFixedSize(39, 38);
        }
    }
    addToolBar(Tool);

    auto* Central = new QWidget(this);
    auto* Column = new QVBoxLayout(Central);
    Column->setContentsMargins(4, 4, 4, 0);
    Column->addWidget(CreateSerialGroupBox());

    // The seven panels share one place; only the selected one is visible.
    auto* PanelArea = new QWidget(Central);
    PanelArea->setObjectName(QStringLiteral("PanelArea"));
    auto* Stack = new QGridLayout(PanelArea);
    Stack->setContentsMargins(0, 0, 0, 0);
    m_Panels = new TMainPanels(PanelArea);
    for (int i = 0; i < ProtocolCount; ++i) {
        Stack->addWidget(m_Panels->GroupBox(static_cast<TProtocolId>(i)), 0, 0);
    }
    Column->addWidget(PanelArea, 1);

    // Every panel button runs its shared action; the update pass mirrors the action's state.
    for (const TMainPanels::TBoundButton& B : m_Panels->Buttons()) {
        QAction* A = ActionFor(B.Action);
        connect(B.Button, &QAbstractButton::clicked, A, [A] { A->trigger(); });
    }

    auto* Panel1 = new QWidget(Central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(18);
    auto* Strip = new QHBoxLayout(Panel1);
    Strip->setContentsMargins(0, 0, 0, 0);
    Strip->addStretch(1);
    LogoImage = new QLabel(Panel1);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    const QPixmap Built = BuiltInBanner();
    LogoImage->setPixmap(Built);
    LogoImage->setFixedSize(Built.size());
    Strip->addWidget(LogoImage);
    Column->addWidget(Panel1);
    setCentralWidget(Central);

    auto* Bar = new QStatusBar(this);
    Bar->setObjectName(QStringLiteral("StatusBar"));
    Bar->setSizeGripEnabled(false);
    const int Widths[3] = {450, 150, 50};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(Bar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setMinimumWidth(Widths[i]);
        StatusPanels[i]->setFrameShape(QFrame::StyledPanel);
        Bar->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
    }
    setStatusBar(Bar);

    setMinimumSize(739, 578);
    resize(739, 578);
    if (const QScreen* S = screen()) {
        move(S->availableGeometry().center() - rect().center());
    }
}

QWidget* TMainForm::CreateSerialGroupBox() {
    auto* Box = new QGroupBox(QStringLiteral("Communication parameters"));
    Box->setObjectName(QStringLiteral("SerialGroupBox"));
    auto* Grid = new QGridLayout(Box);

    auto Label = [Box](const char* AText) { return new QLabel(QString::fromLatin1(AText), Box); };

    ProtocolCB = new QComboBox(Box);
    ProtocolCB->setObjectName(QStringLiteral("ProtocolCB"));
    SetHint(ProtocolCB,
            QStringLiteral("Select protocol|Select protocol to be used for communication"));
    connect(ProtocolCB, &QComboBox::activated, this, [this] {
        ProtocolCBChange();
        UpdateActions();
    });

    ConnTypeRG = new TRadioGroup(QStringLiteral("Connection type"),
                                 {QStringLiteral("Serial line"), QStringLiteral("TCP connection"),
                                  QStringLiteral("UDP connection")},
                                 Box);
    ConnTypeRG->setObjectName(QStringLiteral("ConnTypeRG"));
    SetHint(ConnTypeRG, QStringLiteral("Connection type|Select connection type for communication"));
    connect(ConnTypeRG, &TRadioGroup::Click, this, &TMainForm::ConnTypeRGClick);

    PortCB = new TPortComboBox(Box);
    PortCB->setObjectName(QStringLiteral("PortCB"));
    SetHint(PortCB, QStringLiteral("Select serial port|Select serial prot for communication"));
    connect(PortCB, &TPortComboBox::DropDown, this, &TMainForm::PortCBDropDown);

    SpeedCB = new QComboBox(Box);
    SpeedCB->setObjectName(QStringLiteral("SpeedCB"));
    SetHint(SpeedCB, QStringLiteral("Communication speed|Select speed for communication"));

    ParityCB = new QComboBox(Box);
    ParityCB->setObjectName(QStringLiteral("ParityCB"));
    ParityCB->addItems({QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")});
    SetHint(ParityCB, QStringLiteral("Byte parity|Select byte parity for communication"));

    HostIPE = new TIPEdit(Box);
    HostIPE->setObjectName(QStringLiteral("HostIPE"));
    HostIPE->SetText(QStringLiteral("127.0.0.1"));
    HostIPE->setEnabled(false);
    SetHint(HostIPE, QStringLiteral("Server IP|Select IP address of server (slave station)"));

    IPPortSE = new QSpinBox(Box);
    IPPortSE->setObjectName(QStringLiteral("IPPortSE"));
    IPPortSE->setRange(0, 65535);
    IPPortSE->setEnabled(false);
    SetHint(IPPortSE, QStringLiteral("Server port|Select port number of server (slave station)"));

    EchoCheckBox = new QCheckBox(QStringLiteral("Filter local echo"), Box);
    EchoCheckBox->setObjectName(QStringLiteral("EchoCheckBox"));

    Grid->addWidget(Label("Protocol"), 0, 0);
    Grid->addWidget(ProtocolCB, 0, 1);
    Grid->addWidget(ConnTypeRG, 0, 2, 2, 3);
    Grid->addWidget(Label("Serial port"), 2, 0);
    Grid->addWidget(PortCB, 2, 1);
    Grid->addWidget(Label("Baudrate"), 2, 2);
    Grid->addWidget(SpeedCB, 2, 3);
    Grid->addWidget(Label("Parity"), 3, 2);
    Grid->addWidget(ParityCB, 3, 3);
    Grid->addWidget(EchoCheckBox, 3, 1);
    Grid->addWidget(Label("Host"), 1, 0);
    Grid->addWidget(HostIPE, 1, 1);
    Grid->addWidget(Label("Port"), 3, 4);
    Grid->addWidget(IPPortSE, 3, 5);
    return Box;
}

void TMainForm::ConnectPanelHandlers() {
    auto OnSpin = [this](const char* AName, void (TMainForm::*AHandler)()) {
        if (QSpinBox* S = Ctl<QSpinBox>(AName)) {
            connect(S, &QSpinBox::valueChanged, this, [this, AHandler] {
                (this->*AHandler)();
                UpdateActions();
            });
        }
    };
    OnSpin("DNPSlaveSE", &TMainForm::DNPSlaveSEChange);
    OnSpin("DNPMasterSE", &TMainForm::DNPMasterSEChange);
    OnSpin("IEC103LLSlaveAddressSE", &TMainForm::IEC103LLSlaveAddressChange);
    OnSpin("IEC101LLSlaveAddressSE", &TMainForm::IEC101LLSlaveAddressSEChange);
    OnSpin("IEC101ALSlaveAddressSE", &TMainForm::IEC101ALSlaveAddressSEChange);
    OnSpin("MBRDCycleSE", &TMainForm::MBRDCycleSEChange);
    if (QAbstractButton* B = Ctl<QAbstractButton>("MBusPollEvents")) {
        connect(B, &QAbstractButton::clicked, this, [this] {
            MBusPollEventsClick();
            UpdateActions();
        });
    }
    // The update pass also follows the boxes that its rules read.
    for (const char* Name : {"MBCyclicRDCB", "DNPCyclicTSCB", "MBCyclicTSCB", "SPACyclicTSCB",
                             "IEC103CyclicTSCB", "IEC101CyclicTSCB"}) {
        if (QAbstractButton* B = Ctl<QAbstractButton>(Name)) {
            connect(B, &QAbstractButton::toggled, this, &TMainForm::UpdateActions);
        }
    }
}

void TMainForm::LoadBanner() {
    // A banner that is refused or cannot be loaded leaves the built-in picture, and start-up
    // goes on to the stored settings.
    const QPixmap Picture = BrandingBanner(m_Options.AppDir);
    if (Picture.isNull()) {
        return;
    }
    LogoImage->setPixmap(Picture);
    LogoImage->setFixedSize(Picture.size());
}

// ---------------------------------------------------------------------------------------------
// Toolbar actions

bool TMainForm::event(QEvent* AEvent) {
    if (AEvent->type() == QEvent::StatusTip) {
        StatusPanels[0]->setText(static_cast<QStatusTipEvent*>(AEvent)->tip());
        return true;
    }
    return QMainWindow::event(AEvent);
}

void TMainForm::closeEvent(QCloseEvent* AEvent) {
    AEvent->accept();
    // Closing the main window ends the run, also while the traffic log window is open.
    QCoreApplication::quit();
}

void TMainForm::ExitActionExecute() {
    if (m_bConnected) {
        UpdateActions();
        StopAction->trigger();
    }
    close();
}

void TMainForm::AboutActionExecute() {
    if (m_AboutBox != nullptr) {
        m_AboutBox->exec();
    }
}

void TMainForm::ParserActionExecute() {
    if (m_ParserForm != nullptr) {
        m_ParserForm->setVisible(!m_ParserForm->isVisible());
    }
}

void TMainForm::UpdateActions() {
    GoAction->setEnabled(!m_bConnected);
    StopAction->setEnabled(m_bConnected);
    ParserAction->setChecked(m_ParserForm != nullptr && m_ParserForm->isVisible());
    StatusPanels[1]->setText(m_sConnectionSettings);
    StatusPanels[2]->setText(m_sConStaus);

    QAction* const Rule[] = {ReadAction, WriteAction, GIAction, CIAction, IOAction, TimesyncAction};
    const int Proto = Protocol();
    if (!m_bConnected) {
        for (QAction* A : Rule) {
            A->setEnabled(false);
        }
    } else if (Proto >= 0 && Proto < ProtocolCount) {
        bool Read = false, Write = false, GI = false, CI = false, IO = false;
        switch (Proto) {
        case protoDNP:
            if (m_DNPMaster) {
                Read = Write = GI = !m_DNPMaster->m_bReadPending && !m_DNPMaster->m_bWritePending;
            }
            break;
        case protoMB:
            if (m_MBMaster) {
                Write = !m_MBMaster->m_bReadPending && !m_MBMaster->m_bWritePending;
                Read = Write && !Checked("MBCyclicRDCB");
            }
            break;
        case protoSPA:
            if (m_SPAMaster) {
                Read = Write = !m_SPAMaster->m_bReadPending && !m_SPAMaster->m_bWritePending;
            }
            break;
        case protoIEC103:
            if (m_IEC103Master) {
                Read = Write = GI = !m_IEC103Master->m_bReadPending &&
                                    !m_IEC103Master->m_bWritePending &&
                                    !m_IEC103Master->m_bGIPending;
            }
            break;
        case protoIEC101:
            if (m_IEC101Master) {
                Read = Write = GI = CI =
                    !m_IEC101Master->m_bReadPending && !m_IEC101Master->m_bWritePending &&
                    !m_IEC101Master->m_bGIPending && !m_IEC101Master->m_bCIPending;
            }
            break;
        case protoCIP:
            if (m_CIPMaster) {
                Read = Write = IO = !m_CIPMaster->m_bReadPending && !m_CIPMaster->m_bWritePending;
            }
            break;
        case protoMBus:
            if (m_MBusMaster) {
                Read = Write = !m_MBusMaster->m_bReadPending && !m_MBusMaster->m_bWritePending &&
                               !m_MBusMaster->m_bReqUDXPending;
            }
            break;
        }
        const TTimeRow* Row = TimeRow(Proto);
        ReadAction->setEnabled(Read);
        WriteAction->setEnabled(Write);
        GIAction->setEnabled(GI);
        CIAction->setEnabled(CI);
        IOAction->setEnabled(IO);
        TimesyncAction->setEnabled(Row != nullptr && MasterExists() && !Checked(Row->Cyclic));
    }
    ClearAction->setEnabled(true);

    for (const TMainPanels::TBoundButton& B : m_Panels->Buttons()) {
        QAction* A = ActionFor(B.Action);
        B.Button->setEnabled(A->isEnabled());
    }
}

// ---------------------------------------------------------------------------------------------
// Go and Stop

int TMainForm::Protocol() const {
    return ProtocolCB->currentIndex();
}

int TMainForm::ConnType() const {
    return ConnTypeRG->ItemIndex();
}

int TMainForm::SelectedBaudRate() const {
    bool Ok = false;
    const int Rate = SpeedCB->currentText().toInt(&Ok);
    return Ok && Rate > 0 ? Rate : 9600;
}

quint16 TMainForm::UdpLocalPort() const {
    return UDPServer->LocalPort();
}

bool TMainForm::MasterExists() const {
    switch (Protocol()) {
    case protoDNP:
        return m_DNPMaster != nullptr;
    case protoMB:
        return m_MBMaster != nullptr;
    case protoSPA:
        return m_SPAMaster != nullptr;
    case protoIEC103:
        return m_IEC103Master != nullptr;
    case protoIEC101:
        return m_IEC101Master != nullptr;
    case protoCIP:
        return m_CIPMaster != nullptr;
    case protoMBus:
        return m_MBusMaster != nullptr;
    default:
        return false;
    }
}

void TMainForm::GoActionExecute() {
    if (m_bConnected || m_bInGo || m_bInStop) {
        return;
    }
    m_bInGo = true;
    // Nothing that goes wrong while the link opens or the master starts may escape into the
    // event loop: the user gets the reason, and the window ends not connected.
    QString Failure;
    try {
        Go();
    } catch (const std::exception& E) {
        Failure = QString::fromLocal8Bit(E.what());
    } catch (...) {
        Failure = QStringLiteral("Unexpected error while starting communication");
    }
    m_bInGo = false;
    if (!Failure.isEmpty()) {
        if (m_bConnected) {
            StopActionExecute();
        }
        MessageDlg(Failure, TMsgDlgType::Error, mbOK);
    }
    UpdateActions();
}

void TMainForm::Go() {
    m_Echo.Clear();
    // Go may run while a byte field of the host still holds its digits as typed (a toolbar
    // click leaves the focus where it is): each field counts as leaving it would leave it, in
    // decimal. Read as it stands, "010" would be taken as octal 8.
    HostIPE->SetText(HostIPE->Text());
    const QString Host = HostIPE->Text();
    const quint16 Port = static_cast<quint16>(IPPortSE->value());
    QString Description;
    switch (ConnType()) {
    case connSerial: {
        static const QSerialPort::Parity Parities[] = {
            QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity};
        const int P = ParityCB->currentIndex();
        if (!CommPort->Open(PortCB->currentText(), SelectedBaudRate(),
                            P >= 0 && P <= 2 ? Parities[P] : QSerialPort::NoParity)) {
            MessageDlg(QStringLiteral("Problem with opening serial port: check settings"),
                       TMsgDlgType::Error, mbOK);
            return;
        }
        Description = CommPort->Description();
        break;
    }
    case connTCP:
        if (!TCPClient->Connect(Host, Port, m_Options.ConnectTimeoutMs)) {
            MessageDlg(QStringLiteral("Cannot connect to host: check IP and port settings"),
                       TMsgDlgType::Error, mbOK);
            return;
        }
        Description = QStringLiteral("TCP: %1:%2").arg(Host).arg(Port);
        TCPThread->start();
        break;
    case connUDP:
        if (!UDPServer->SetActive(true)) {
            MessageDlg(QStringLiteral("Cannot activate UDP socket: check connection"),
                       TMsgDlgType::Error, mbOK);
            return;
        }
        Description = QStringLiteral("UDP: %1:%2").arg(Host).arg(Port);
        break;
    default:
        // No connection type chosen: there is no link to open.
        return;
    }
    m_sConnectionSettings = Description;
    m_bConnected = true;
    ++m_uSession;
    CreateMaster(Protocol());
    PollTimer->start();
    SendTimer->start();
    EnableCommunicationControls(false);
    m_wTimesyncCounter = 0;
}

void TMainForm::CreateMaster(int AProtocol) {
    bool TimeSync = false, Read = false;
    if (const TTimeRow* Row = TimeRow(AProtocol)) {
        TimeSync = Checked(Row->Cyclic);
    }
    switch (AProtocol) {
    case protoDNP:
        m_DNPMaster = std::make_unique<TDNPMaster>(static_cast<uint16_t>(IntValue("DNPMasterSE")),
                                                   static_cast<uint16_t>(IntValue("DNPSlaveSE")));
        break;
    case protoMB:
        m_MBMaster = std::make_unique<TMBMaster>(*this, *m_Panels,
                                                 static_cast<uint8_t>(IntValue("MBSlaveSE")),
                                                 ConnType() != connSerial, SelectedBaudRate());
        Read = true;
        break;
    case protoSPA:
        m_SPAMaster = std::make_unique<TSPAMaster>(IntValue("SPASlaveSE"));
        break;
    case protoIEC103:
        m_IEC103Master = std::make_unique<TIEC103Master>(
            static_cast<uint8_t>(IntValue("IEC103LLSlaveAddressSE")));
        break;
    case protoIEC101:
        m_IEC101Master = std::make_unique<TIEC101Master>(
            IntValue("IEC101LLSlaveAddressSE"), IntValue("IEC101ALSlaveAddressSE"),
            IntValue("IEC101LLsizeSE"), IntValue("IEC101ALsizeSE"), IntValue("IEC101IOAsizeSE"));
        for (const char* Name : IEC101LinkFields) {
            EnableControl(Name, false);
        }
        break;
    case protoCIP:
        m_CIPMaster =
            std::make_unique<TCIPMaster>(static_cast<uint32_t>(SpinValue("CIPTimeoutSE")));
        m_CIPMaster->RegisterSession();
        Read = true;
        break;
    case protoMBus:
        m_MBusMaster =
            std::make_unique<TMBusMaster>(static_cast<uint8_t>(IntValue("MBusAddressSE")), 0u,
                                          static_cast<uint32_t>(330000 / SelectedBaudRate()));
        // "Set Primary" and "Set Secondary" stand at the odd indexes.
        m_MBusMaster->SlaveInit(ComboIndex("MBusAddressCB") % 2 == 1);
        Read = Checked("MBusPollEvents");
        break;
    default:
        // No protocol selected: the link runs without a master.
        break;
    }
    TimeSync ? TimeSyncTimer->start() : TimeSyncTimer->stop();
    Read ? ReadTimer->start() : ReadTimer->stop();
}

void TMainForm::StopActionExecute() {
    if (m_bInStop) {
        return;
    }
    m_bInStop = true;
    m_sConnectionSettings = NotConnected;
    m_sConStaus = OffLine;
    PollTimer->stop();
    SendTimer->stop();
    TimeSyncTimer->stop();
    ReadTimer->stop();

    // An EtherNet/IP session over TCP is ended while the link is still up.
    if (m_bConnected && ConnType() == connTCP && Protocol() == protoCIP && m_CIPMaster) {
        const bool IORunning = m_CIPMaster->m_bIOPending;
        m_CIPMaster->UnregisterSession();
        FlushQueueToTcp();
        if (IORunning) {
            IOGuiUpdate(true);
        }
        UDPServer->SetActive(false);
        SleepMs(500);
    }

    m_bConnected = false;
    ++m_uSession;
    TCPThread->stop();
    CommPort->Close();
    TCPClient->Disconnect();
    UDPServer->SetActive(false);

    EnableCommunicationControls(true);
    for (const char* Name : IEC101LinkFields) {
        EnableControl(Name, true);
    }
    // Cyclic I/O ends with its master on any link: the I/O controls must not stay locked.
    if (m_CIPMaster && m_CIPMaster->m_bIOPending) {
        IOGuiUpdate(true);
    }
    FreeMaster();
    ClearList(m_lResponseList);
    m_bInStop = false;
    UpdateActions();
}

void TMainForm::FlushQueueToTcp() {
    while (!m_lResponseList.empty()) {
        const TProtoFrame Frame = m_lResponseList.front();
        m_lResponseList.pop_front();
        const QByteArray Bytes(reinterpret_cast<const char*>(Frame.m_aData),
                               static_cast<int>(Frame.Size()));
        if (!TCPClient->WriteNow(Bytes, 1000)) {
            return;
        }
        ::LogFrame(Frame, fkMasterRequest);
    }
}

void TMainForm::FreeMaster() {
    // Each reset clears the field before the master goes, so that a synchronous call served
    // while the master waits for its thread finds no master.
    m_DNPMaster.reset();
    m_MBMaster.reset();
    m_SPAMaster.reset();
    m_IEC103Master.reset();
    m_IEC101Master.reset();
    m_CIPMaster.reset();
    m_MBusMaster.reset();
}

void TMainForm::LinkFailed(const QString& AText) {
    if (!m_bConnected || m_bInStop) {
        return;
    }
    StopActionExecute();
    MessageDlg(AText, TMsgDlgType::Error, mbOK);
}

// ---------------------------------------------------------------------------------------------
// Send queue and services

void TMainForm::SendFrame(const TProtoFrame& Frame) {
    if (m_bConnected && Frame.IsValid() && QueueLength() < MaxQueuedFrames) {
        m_lResponseList.push_back(Frame);
    }
}

void TMainForm::SetConStatus(const QString& AText) {
    // After Stop the status bar keeps "Off-line", also when a master's last outcome arrives
    // while it is being freed.
    if (m_bConnected) {
        m_sConStaus = AText;
    }
}

void TMainForm::AddEvent(QListWidget* AListBox, const QString& AText) {
    AddEventLine(AListBox, AText);
}

void TMainForm::IOGuiUpdate(bool AIdle) {
    if (QAbstractButton* B = Ctl<QAbstractButton>("CIPioBTN")) {
        B->setText(AIdle ? QStringLiteral("Start IO") : QStringLiteral("Stop IO"));
    }
    for (const char* Name : CIPIOFields) {
        EnableControl(Name, AIdle);
    }
}

bool TMainForm::SendDatagram(const QByteArray& AData, quint16 APort) {
    if (!m_bConnected || !UDPServer->Active() || AData.isEmpty() || AData.size() > MaxFrameLen) {
        return false;
    }
    if (!UDPServer->SendBuffer(HostIPE->Text(), APort, AData)) {
        return false;
    }
    ::LogFrame(TProtoFrame::FromBytes(AData.constData(), static_cast<size_t>(AData.size())),
             fkMasterRequest);
    return true;
}

void TMainForm::SendTimerTimer() {
    if (!m_bConnected || m_lResponseList.empty()) {
        return;
    }
    // A copy: a failed write runs Stop, which empties the queue under this frame.
    const TProtoFrame Frame = m_lResponseList.front();
    const QByteArray Bytes(reinterpret_cast<const char*>(Frame.m_aData),
                           static_cast<int>(Frame.Size()));
    const unsigned Session = m_uSession;
    switch (ConnType()) {
    case connSerial:
        if (EchoCheckBox->isChecked()) {
            m_Echo.Expect(Bytes);
        }
        if (!CommPort->Write(Bytes)) {
            LinkFailed(QStringLiteral("Serial port write error: check connection"));
            return;
        }
        break;
    case connTCP:
        if (!TCPClient->Write(Bytes)) {
            LinkFailed(QStringLiteral("TCP send error: check connection with server"));
            return;
        }
        break;
    case connUDP:
        if (!UDPServer->SendBuffer(HostIPE->Text(), static_cast<quint16>(IPPortSE->value()),
                                   Bytes)) {
            LinkFailed(QStringLiteral("UDP send error: check IP and port settings"));
            return;
        }
        break;
    default:
        return;
    }
    // The write may have ended the session (a link signal raised inside it); then the queue
    // is gone and the frame was not sent.
    if (!m_bConnected || Session != m_uSession || m_lResponseList.empty()) {
        return;
    }
    ::LogFrame(Frame, fkMasterRequest);
    // The next frame follows a whole interval after this one, also when this tick came late.
    SendTimer->start();
    m_lResponseList.pop_front();
    if (m_lResponseList.empty()) {
        ClearList(m_lResponseList);
    }
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TMainForm::Dispatch(const QByteArray& AData, TRxPath APath) {
    switch (Protocol()) {
    case protoDNP:
        if (m_DNPMaster) {
            m_DNPMaster->ProcessBytes(AData);
        }
        break;
    case protoMB:
        if (m_MBMaster) {
            m_MBMaster->ProcessBytes(AData);
        }
        break;
    case protoSPA:
        if (m_SPAMaster) {
            m_SPAMaster->ProcessBytes(AData);
        }
        break;
    case protoIEC103:
        if (m_IEC103Master) {
            m_IEC103Master->ProcessBytes(AData);
        }
        break;
    case protoIEC101:
        if (m_IEC101Master) {
            m_IEC101Master->ProcessBytes(AData);
        }
        break;
    case protoCIP:
        if (m_CIPMaster && APath != TRxPath::Serial) {
            m_CIPMaster->ProcessBytes(AData, APath == TRxPath::Tcp);
        }
        break;
    case protoMBus:
        if (m_MBusMaster && APath == TRxPath::Serial) {
            m_MBusMaster->ProcessBytes(AData);
        }
        break;
    default:
        break;
    }
}

void TMainForm::CommPortRxChar() {
    QByteArray Data = CommPort->ReadAll();
    if (Data.isEmpty() || !m_bConnected || !MasterExists()) {
        return;
    }
    if (EchoCheckBox->isChecked()) {
        m_Echo.Process(Data);
        if (Data.isEmpty()) {
            return;
        }
    }
    Dispatch(Data, TRxPath::Serial);
}

void TMainForm::TCPThreadRun() {
    if (ConnType() != connTCP) {
        return;
    }
    if (TCPClient->IsConnected()) {
        ReadTCPData();
    } else if (m_bConnected) {
        // The connection is gone: end the session without a word, as the Stop action would.
        StopActionExecute();
    }
}

void TMainForm::ReadTCPData() {
    const QByteArray Data = TCPClient->ReadAll();
    if (m_bConnected && MasterExists()) {
        Dispatch(Data, TRxPath::Tcp);
    }
}

void TMainForm::TCPClientDisconnected() {
    if (!m_bConnected || m_bInStop) {
        return;
    }
    // What the server sent before it closed still reaches the master.
    ReadTCPData();
    if (!m_bConnected) {
        return;
    }
    StopActionExecute();
    MessageDlg(QStringLiteral("TCP server closed the connection"), TMsgDlgType::Information, mbOK);
}

void TMainForm::UDPServerUDPRead(const QByteArray& AData, const QHostAddress& ASender) {
    if (!m_bConnected || !MasterExists() || AData.isEmpty()) {
        return;
    }
    // Only the host's datagrams count.
    if (ASender.toString() != HostIPE->Text()) {
        return;
    }
    // An EtherNet/IP I/O datagram is one frame, so a longer one is none of its messages. The
    // other masters frame a datagram as they frame the TCP stream: a DNP3 outstation may send a
    // whole fragment, several link frames, in one datagram.
    if (Protocol() == protoCIP && AData.size() > MaxFrameLen) {
        return;
    }
    Dispatch(AData, TRxPath::Udp);
}

// ---------------------------------------------------------------------------------------------
// Protocol selection and link settings

void TMainForm::ProtocolCBChange() {
    ConnTypeRG->SetItemIndex(connSerial);
    ConnTypeRG->setEnabled(true);
    ParityCB->setEnabled(true);
    const int Proto = Protocol();
    for (int i = 0; i < ProtocolCount; ++i) {
        if (m_aGroupBoxArray[i] != nullptr) {
            m_aGroupBoxArray[i]->setVisible(i == Proto);
        }
    }
    switch (Proto) {
    case protoDNP:
        SetupForDNP();
        break;
    case protoMB:
        SetupForMB();
        break;
    case protoSPA:
        SetupForSPA();
        break;
    case protoIEC103:
        SetupForIEC103();
        break;
    case protoIEC101:
        SetupForIEC101();
        break;
    case protoCIP:
        SetupForCIP();
        break;
    case protoMBus:
        SetupForMBus();
        break;
    default:
        break;
    }
}

void TMainForm::SetupLink(const QStringList& ARates, const QString& ASelected, int ADataBits,
                          const QString& AParity, int AIPPort) {
    SpeedCB->clear();
    SpeedCB->addItems(ARates);
    SpeedCB->setCurrentIndex(SpeedCB->findText(ASelected));
    CommPort->SetDataBits(ADataBits);
    ParityCB->setCurrentIndex(ParityCB->findText(AParity));
    if (AIPPort >= 0) {
        IPPortSE->setValue(AIPPort);
    }
}

void TMainForm::SetupForDNP() {
    SetupLink(DNPBaudRates, QStringLiteral("9600"), 8, QStringLiteral("None"), 20000);
    SelectText("DNPReadObjCB", QStringLiteral("BI"));
    SelectText("DNPWriteObjCB", QStringLiteral("BO"));
    SelectText("DNPWriteCmdCB", QStringLiteral("SBO"));
}

void TMainForm::SetupForMB() {
    SetupLink(MBBaudRates, QStringLiteral("9600"), 8, QStringLiteral("Even"), 502);
    SelectText("MBReadTypeCB", QStringLiteral("HR"));
    SelectText("MBWriteTypeCB", QStringLiteral("HR"));
}

void TMainForm::SetupForSPA() {
    SetupLink(SPABaudRates, QStringLiteral("9600"), 7, QStringLiteral("Even"), 7001);
    SelectText("SPAReadTypeCB", QStringLiteral("Input (I)"));
    SelectText("SPAWriteTypeCB", QStringLiteral("Variable (V)"));
}

void TMainForm::SetupForIEC103() {
    SetupLink(IEC103BaudRates, QStringLiteral("9600"), 8, QStringLiteral("Even"), 2404);
    SelectText("IEC103WriteDataCB", QStringLiteral("OFF (1)"));
    QTableWidget* Grid = Ctl<QTableWidget>("IEC103MeasurementsSG");
    if (Grid == nullptr) {
        return;
    }
    Grid->setColumnCount(4);
    Grid->setRowCount(13);
    const char* const Titles[4] = {"Measurement", "OV", "ER", "Value"};
    const char* const Widths[4] = {"XXXXXXXXXXXXXX", "XXX", "XXX", "X.XXXXXXXX"};
    // The panel made every cell, the title row's with its own look: only the texts change.
    const auto SetCell = [Grid](int ARow, int ACol, const QString& AText) {
        if (QTableWidgetItem* Cell = Grid->item(ARow, ACol)) {
            Cell->setText(AText);
        } else {
            Grid->setItem(ARow, ACol, new QTableWidgetItem(AText));
        }
    };
    const QFontMetrics Metrics(Grid->font());
    for (int c = 0; c < 4; ++c) {
        SetCell(0, c, QString::fromLatin1(Titles[c]));
        Grid->setColumnWidth(c, Metrics.horizontalAdvance(QString::fromLatin1(Widths[c])));
    }
    for (int r = 1; r <= 12; ++r) {
        SetCell(r, 0, QString::fromLatin1(IEC103MeasurementNames[r - 1]));
        for (int c = 1; c < 4; ++c) {
            SetCell(r, c, QString());
        }
    }
}

void TMainForm::SetupForIEC101() {
    SetupLink(IEC101BaudRates, QStringLiteral("9600"), 8, QStringLiteral("Even"), 2404);
    SetSpin("IEC101LLsizeSE", 2);
    SetSpin("IEC101ALsizeSE", 2);
    SetSpin("IEC101IOAsizeSE", 2);
    SetSpin("IEC101LLSlaveAddressSE", 1);
    SetSpin("IEC101ALSlaveAddressSE", 1);
    ClearEdit("IEC101ReadValueE");
    ClearEdit("IEC101WriteStatusE");
    ClearEdit("GICIstatusE");
    SelectText("IEC101CmdSBODCB", QStringLiteral("SBO"));
    SelectText("IEC101CmdSDCB", QStringLiteral("Double"));
    SelectText("IEC101CmdValCB", QStringLiteral("OFF"));
}

void TMainForm::SetupForCIP() {
    // The baud rates, data bits and parity of the previous protocol stay.
    IPPortSE->setValue(44818);
    ConnTypeRG->SetItemIndex(connTCP);
    ConnTypeRG->setEnabled(false);
}

void TMainForm::SetupForMBus() {
    SetupLink(MBusBaudRates, QStringLiteral("300"), 8, QStringLiteral("Even"), -1);
    ParityCB->setEnabled(false);
    ConnTypeRG->SetItemIndex(connSerial);
    ConnTypeRG->setEnabled(false);
    m_Panels->MBusReadVIFTypeCBChange();
    m_Panels->MBusAddressCBChange();
}

void TMainForm::ConnTypeRGClick() {
    SetupConnectionMode(ConnType() == connSerial);
    ApplyProtocolRestrictions();
}

void TMainForm::SetupConnectionMode(bool ASerial) {
    PortCB->setEnabled(ASerial);
    ParityCB->setEnabled(ASerial);
    SpeedCB->setEnabled(ASerial);
    EchoCheckBox->setEnabled(ASerial);
    HostIPE->setEnabled(!ASerial);
    IPPortSE->setEnabled(!ASerial);
}

void TMainForm::ApplyProtocolRestrictions() {
    switch (Protocol()) {
    case protoCIP:
        ConnTypeRG->setEnabled(false);
        break;
    case protoMBus:
        ConnTypeRG->setEnabled(false);
        ParityCB->setEnabled(false);
        break;
    default:
        break;
    }
}

void TMainForm::EnableCommunicationControls(bool AEnable) {
    for (QWidget* W : std::initializer_list<QWidget*>{
             ProtocolCB, SpeedCB, ParityCB, PortCB, ConnTypeRG, IPPortSE, HostIPE, EchoCheckBox}) {
        W->setEnabled(AEnable);
    }
    if (AEnable) {
        SetupConnectionMode(ConnType() == connSerial);
        ApplyProtocolRestrictions();
    }
}

void TMainForm::FillPortList() {
    PortCB->clear();
    const std::optional<QStringList> Ports = m_Options.ListPorts();
    if (!Ports) {
        MessageDlg(QStringLiteral("Problem with finding serial ports"), TMsgDlgType::Warning, mbOK);
        return;
    }
    QStringList Sorted = *Ports;
    std::sort(Sorted.begin(), Sorted.end(), PortLess);
    PortCB->addItems(Sorted);
}

void TMainForm::PortCBDropDown() {
    const int Index = PortCB->currentIndex();
    const QString Typed = PortCB->currentText();
    FillPortList();
    if (Index >= 0) {
        PortCB->setCurrentIndex(Index < PortCB->count() ? Index : -1);
    } else {
        // A typed device path is not an entry of the list; it stays as typed.
        PortCB->setCurrentIndex(-1);
        PortCB->setEditText(Typed);
    }
}

// ---------------------------------------------------------------------------------------------
// Protocol actions

void TMainForm::ReadActionExecute() {
    switch (Protocol()) {
    case protoDNP:
        if (m_DNPMaster) {
            m_DNPMaster->ReadData(ComboIndex("DNPReadObjCB"), IntValue("DNPReadIdxSE"));
        }
        break;
    case protoMB:
        if (m_MBMaster) {
            m_MBMaster->ReadData(ComboIndex("MBReadTypeCB"), IntValue("MBReadIdxSE"),
                                 IntValue("MBReadCountSE"));
        }
        break;
    case protoSPA:
        if (m_SPAMaster) {
            m_SPAMaster->ReadData(IntValue("SPAReadChannelSE"), ComboIndex("SPAReadTypeCB"),
                                  IntValue("SPAReadIdxSE"));
        }
        break;
    case protoIEC103:
        if (m_IEC103Master) {
            m_IEC103Master->ReadData(IntValue("IEC103ReadFunSE"), IntValue("IEC103ReadIndexSE"));
        }
        break;
    case protoIEC101:
        if (m_IEC101Master) {
            m_IEC101Master->ReadData(IntValue("IEC101IndexToReadSE"));
        }
        break;
    case protoCIP:
        if (m_CIPMaster) {
            m_CIPMaster->ReadData(IntValue("CIPReadClassSE"), IntValue("CIPReadAttrIdSE"),
                                  IntValue("CIPReadInstIdSE"), false);
        }
        break;
    case protoMBus:
        if (m_MBusMaster) {
            // The function box holds "REQ_UD1" and "REQ_UD2"; either goes as the function of a
            // selective read.
            int VIF = IntValue("MBusReadVIFSE");
            if (ComboIndex("MBusReadVIFTypeCB") == 1) {
                VIF |= 0x80; // "Primary with Ext": the extension bit
            }
            m_MBusMaster->ReadData(ComboIndex("MBusReadFuncCB"), 0, 0, 0, VIF,
                                   IntValue("MBusReadVIFESE"));
        }
        break;
    default:
        break;
    }
}

void TMainForm::WriteActionExecute() {
    switch (Protocol()) {
    case protoDNP:
        if (m_DNPMaster) {
            m_DNPMaster->WriteData(ComboIndex("DNPWriteObjCB"), IntValue("DNPWriteIdxSE"),
                                   ComboIndex("DNPWriteCmdCB"), IntValue("DNPWriteDataSE"));
        }
        break;
    case protoMB:
        if (m_MBMaster) {
            m_MBMaster->WriteData(ComboIndex("MBWriteTypeCB"), IntValue("MBWriteIdxSE"),
                                  IntValue("MBWriteDataSE"));
        }
        break;
    case protoSPA:
        if (m_SPAMaster) {
            const QLineEdit* E = Ctl<QLineEdit>("SPAWriteDataE");
            // Single-byte characters, as the line carries them.
            m_SPAMaster->WriteData(IntValue("SPAWriteChannelSE"), ComboIndex("SPAWriteTypeCB"),
                                   IntValue("SPAWriteIdxSE"),
                                   E != nullptr ? E->text().toLatin1() : QByteArray());
        }
        break;
    case protoIEC103:
        if (m_IEC103Master) {
            m_IEC103Master->WriteData(IntValue("IEC103WriteFunSE"), IntValue("IEC103WriteIndexSE"),
                                      ComboIndex("IEC103WriteDataCB"));
        }
        break;
    case protoIEC101:
        if (m_IEC101Master) {
            m_IEC101Master->WriteData(IntValue("IEC101IndexToWriteSE"),
                                      ComboIndex("IEC101CmdSBODCB"), ComboIndex("IEC101CmdSDCB"),
                                      ComboIndex("IEC101CmdValCB"));
        }
        break;
    case protoCIP:
        if (m_CIPMaster) {
            // A negative value goes as its 32-bit two's complement.
            m_CIPMaster->WriteData(IntValue("CIPWriteClassSE"), IntValue("CIPWriteAttrIdSE"),
                                   IntValue("CIPWriteInstIdSE"), IntValue("CIPWriteSizeSE"),
                                   static_cast<uint32_t>(SpinValue("CIPWriteValSE")));
        }
        break;
    case protoMBus:
        if (m_MBusMaster) {
            m_MBusMaster->WriteData();
        }
        break;
    default:
        break;
    }
}

void TMainForm::GIActionExecute() {
    switch (Protocol()) {
    case protoDNP:
        if (m_DNPMaster) {
            m_DNPMaster->GeneralInterrogation();
        }
        break;
    case protoIEC103:
        if (m_IEC103Master) {
            m_IEC103Master->GeneralInterrogation();
        }
        break;
    case protoIEC101:
        if (m_IEC101Master) {
            m_IEC101Master->GeneralInterrogation();
        }
        break;
    default:
        break;
    }
}

void TMainForm::CIActionExecute() {
    if (Protocol() == protoIEC101 && m_IEC101Master) {
        m_IEC101Master->CounterInterrogation();
    }
}

void TMainForm::ClearActionExecute() {
    const int Proto = Protocol();
    if (Proto >= 0 && Proto < ProtocolCount) {
        if (QListWidget* L = Ctl<QListWidget>(EventListNames[Proto])) {
            L->clear();
        }
    }
}

void TMainForm::IOActionExecute() {
    if (Protocol() != protoCIP || !m_CIPMaster) {
        return;
    }
    if (!m_CIPMaster->m_bIOPending) {
        UDPServer->SetDefaultPort(static_cast<quint16>(IntValue("CIPUdpPortSE")));
        if (!UDPServer->SetActive(true)) {
            return;
        }
        m_CIPMaster->StartIO(IntValue("CIPIoCycleSE"), Checked("CIPRxHeadCB"),
                             Checked("CIPTxHeadCB"), IntValue("CIPRxInstSE"),
                             IntValue("CIPTxInstSE"), IntValue("CIPRxIoSizeSE"),
                             IntValue("CIPTxIoSizeSE"), IntValue("CIPIOInstNoSE"));
    } else {
        m_CIPMaster->StopIO(IntValue("CIPRxInstSE"), IntValue("CIPTxInstSE"));
        UDPServer->SetActive(false);
    }
    IOGuiUpdate(!m_CIPMaster->m_bIOPending);
}

// ---------------------------------------------------------------------------------------------
// Timers and time sync

TDateTime TMainForm::PanelTime(const char* ADatePicker, const char* ATimePicker) const {
    const QDateTimeEdit* D = Ctl<QDateTimeEdit>(ADatePicker);
    const QDateTimeEdit* T = Ctl<QDateTimeEdit>(ATimePicker);
    const QDate Date = D != nullptr ? D->date() : QDate(1899, 12, 30);
    const QTime Time = T != nullptr ? T->time() : QTime(0, 0);
    return EncodeDateTime(Date.year(), Date.month(), Date.day(), Time.hour(), Time.minute(),
                          Time.second(), Time.msec());
}

void TMainForm::TimesyncActionExecute() {
    const int Proto = Protocol();
    const TTimeRow* Row = TimeRow(Proto);
    if (Row == nullptr || !MasterExists()) {
        return;
    }
    const bool PCTime = Checked(Row->PCTime);
    const TDateTime Time = PCTime ? m_Options.NowFn() : PanelTime(Row->Date, Row->Time);
    // IEC summer time: only for the PC clock, and only while daylight saving time is in force.
    const bool Summer = PCTime && m_Options.DaylightNow();
    switch (Proto) {
    case protoDNP:
        if (m_DNPMaster) {
            m_DNPMaster->TimeSync(Time);
        }
        break;
    case protoMB:
        if (m_MBMaster) {
            m_MBMaster->TimeSync(Time);
        }
        break;
    case protoSPA:
        if (m_SPAMaster) {
            m_SPAMaster->TimeSync(Time, Checked("SPALongTCB"));
        }
        break;
    case protoIEC103:
        if (m_IEC103Master) {
            m_IEC103Master->TimeSync(Time, Summer);
        }
        break;
    case protoIEC101:
        if (m_IEC101Master) {
            m_IEC101Master->TimeSync(Time, Summer);
        }
        break;
    default:
        break;
    }
}

void TMainForm::PollTimerTimer() {
    switch (Protocol()) {
    case protoDNP:
        if (m_DNPMaster) {
            m_DNPMaster->PollForEvents();
        }
        break;
    case protoMB:
        if (m_MBMaster) {
            m_MBMaster->PollForEvents();
        }
        break;
    case protoSPA:
        if (m_SPAMaster) {
            m_SPAMaster->PollForEvents();
        }
        break;
    case protoIEC103:
        if (m_IEC103Master) {
            m_IEC103Master->PollForEvents();
        }
        break;
    case protoIEC101:
        if (m_IEC101Master) {
            m_IEC101Master->PollForEvents();
        }
        break;
    case protoCIP:
        if (m_CIPMaster && Checked("CIPPoolEventsCB")) {
            m_CIPMaster->PollForEvents();
        }
        break;
    case protoMBus:
        if (m_MBusMaster) {
            m_MBusMaster->PollForEvents(true);
        }
        break;
    default:
        break;
    }
    UpdateActions();
}

void TMainForm::ReadTimerTimer() {
    if (!m_bConnected) {
        return;
    }
    // A read still unanswered is not repeated: against a silent device the queue would
    // otherwise grow by one read per tick.
    switch (Protocol()) {
    case protoMB:
        if (m_MBMaster && Checked("MBCyclicRDCB") && !m_MBMaster->m_bReadPending) {
            ReadActionExecute();
        }
        break;
    case protoCIP:
        if (m_CIPMaster && Checked("CIPCyclicRDCB") && !m_CIPMaster->m_bReadPending) {
            ReadActionExecute();
        }
        break;
    case protoMBus:
        if (m_MBusMaster) {
            m_MBusMaster->ReadState();
        }
        break;
    default:
        break;
    }
    UpdateActions();
}

void TMainForm::TimeSyncTimerTimer() {
    if (!m_bConnected) {
        return;
    }
    ++m_wTimesyncCounter;
    const TTimeRow* Row = TimeRow(Protocol());
    if (Row != nullptr && SpinValue(Row->Cycle) * 60 <= m_wTimesyncCounter &&
        Checked(Row->Cyclic)) {
        m_wTimesyncCounter = 0;
        TimesyncActionExecute();
    }
    UpdateActions();
}

// ---------------------------------------------------------------------------------------------
// Change handlers that reach the master or the timers

void TMainForm::DNPSlaveSEChange() {
    if (m_DNPMaster) {
        m_DNPMaster->ChangeSlaveId(IntValue("DNPSlaveSE"));
    }
}

void TMainForm::DNPMasterSEChange() {
    if (m_DNPMaster) {
        m_DNPMaster->ChangeMasterId(IntValue("DNPMasterSE"));
    }
}

void TMainForm::IEC103LLSlaveAddressChange() {
    if (m_IEC103Master) {
        m_IEC103Master->ChangeSlaveId(IntValue("IEC103LLSlaveAddressSE"));
    }
}

void TMainForm::IEC101LLSlaveAddressSEChange() {
    if (m_IEC101Master) {
        m_IEC101Master->ChangeSlaveLLAddress(IntValue("IEC101LLSlaveAddressSE"));
    }
}

void TMainForm::IEC101ALSlaveAddressSEChange() {
    if (m_IEC101Master) {
        m_IEC101Master->ChangeSlaveALAddress(IntValue("IEC101ALSlaveAddressSE"));
    }
}

void TMainForm::MBusPollEventsClick() {
    if (!m_bConnected) {
        return;
    }
    Checked("MBusPollEvents") ? ReadTimer->start() : ReadTimer->stop();
}

void TMainForm::MBRDCycleSEChange() {
    ReadTimer->setInterval(static_cast<int>(std::clamp<qint64>(SpinValue("MBRDCycleSE"), 1, 120)) *
                           1000);
}

void TMainForm::IODataUpdate() {
    if (m_CIPMaster && m_CIPMaster->m_bIOPending) {
        m_CIPMaster->IODataUpdate();
    }
}

// ---------------------------------------------------------------------------------------------
// Stored settings

void TMainForm::LoadFromRegistry() {
    QSettings S(QStringLiteral("KALO"), QStringLiteral("Korbex"));
    if (S.allKeys().isEmpty()) {
        return;
    }
    // A protocol name that matches no item, or none stored, leaves no protocol selected: no
    // panel shows and no protocol's defaults apply until the user chooses one.
    ProtocolCB->setCurrentIndex(
        ProtocolCB->findText(S.value(QStringLiteral("Protocol")).toString(), Qt::MatchFixedString));
    ProtocolCBChange();
    HostIPE->SetText(S.value(QStringLiteral("IP")).toString());
    const QString Port = S.value(QStringLiteral("Port")).toString();
    const int PortIndex = Port.isEmpty() ? -1 : PortCB->findText(Port, Qt::MatchFixedString);
    if (PortIndex >= 0) {
        PortCB->setCurrentIndex(PortIndex);
    } else if (Port.startsWith(QLatin1Char('/')) && QFileInfo::exists(Port)) {
        // A device path that the list does not show but that is present now.
        PortCB->setCurrentIndex(-1);
        PortCB->setEditText(Port);
    } else {
        PortCB->setCurrentIndex(-1);
    }
    // An integer that is missing, not a number or out of range ends the reading.
    auto ReadInt = [&S](const char* AKey, int AMin, int AMax, int& AValue) {
        bool Ok = false;
        const QVariant V = S.value(QString::fromLatin1(AKey));
        AValue = V.toInt(&Ok);
        return V.isValid() && Ok && AValue >= AMin && AValue <= AMax;
    };
    int Value = 0;
    if (!ReadInt("ConnType", connSerial, connUDP, Value)) {
        return;
    }
    ConnTypeRG->SetItemIndex(Value);
    if (!ReadInt("IPPort", 0, 65535, Value)) {
        return;
    }
    IPPortSE->setValue(Value);
}

void TMainForm::SaveToRegistry() {
    QSettings S(QStringLiteral("KALO"), QStringLiteral("Korbex"));
    S.setValue(QStringLiteral("Protocol"), Protocol() >= 0 ? ProtocolCB->currentText() : QString());
    S.setValue(QStringLiteral("Port"), PortCB->currentText());
    S.setValue(QStringLiteral("IP"), HostIPE->Text());
    S.setValue(QStringLiteral("ConnType"), ConnType());
    S.setValue(QStringLiteral("IPPort"), IPPortSE->value());
    S.sync();
}
