#include "app/Main.h"

#include "app/AboutUnit.h"
#include "app/Links.h"
#include "app/MainControls.h"
#include "core/Clock.h"
#include "log/ParserWnd.h"
#include "protocols/common/ProtocolPanel.h"
#include "protocols/common/ProtocolTable.h"
#include "widgets/HexView.h"
#include "widgets/Hint.h"
#include "widgets/IPEdit.h"
#include "widgets/MsgBox.h"
#include "widgets/SpinEdit.h"
#include "widgets/ToolPicture.h"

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
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTableWidget>
#include <QTimeZone>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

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

// A Windows serial port name: COM3, or the device form \\.\COM12 that ports above COM9 need
// in some tools.
bool IsWindowsPortName(const QString& AName) {
    static const QRegularExpression Re(QStringLiteral(R"(^(\\\\\.\\)?COM[1-9][0-9]{0,2}$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return Re.match(AName).hasMatch();
}

std::optional<QStringList> SystemPorts() {
    QStringList L;
    for (const QSerialPortInfo& I : QSerialPortInfo::availablePorts()) {
#if defined(Q_OS_WIN)
        L << I.portName(); // COM3, as Windows users know their ports
        continue;
#endif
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

enum class TToolPicture { Go, Stop, Parser, About, Help, Exit };

// The tool bar's six pictures, 32 x 32.
QIcon ToolIcon(TToolPicture APicture) {
    return DrawnPicture(32, [APicture](QPainter& P) {
        const QColor Ink(40, 40, 40);
        switch (APicture) {
        case TToolPicture::Go: // a green triangle pointing on
            P.setPen(QPen(QColor(20, 110, 40), 1.5));
            P.setBrush(QColor(40, 170, 70));
            P.drawPolygon(QPolygonF{QPointF(9, 5), QPointF(27, 16), QPointF(9, 27)});
            break;
        case TToolPicture::Stop: // a red square
            P.setPen(QPen(QColor(140, 20, 20), 1.5));
            P.setBrush(QColor(210, 45, 45));
            P.drawRoundedRect(QRectF(7.5, 7.5, 17, 17), 2, 2);
            break;
        case TToolPicture::Parser: // a page of lines
            P.setPen(QPen(Ink, 1.5));
            P.setBrush(Qt::white);
            P.drawRect(QRectF(6.5, 3.5, 19, 25));
            P.setPen(QPen(QColor(0, 90, 200), 2, Qt::SolidLine, Qt::RoundCap));
            for (int Y = 9; Y <= 24; Y += 5) {
                P.drawLine(QPointF(10, Y), QPointF(Y % 2 != 0 ? 22 : 18, Y));
            }
            break;
        case TToolPicture::About: // an i on a blue disc
            P.setPen(Qt::NoPen);
            P.setBrush(QColor(30, 90, 190));
            P.drawEllipse(QPointF(16, 16), 13, 13);
            P.setBrush(Qt::white);
            P.drawEllipse(QPointF(16, 9.5), 2.2, 2.2);
            P.drawRoundedRect(QRectF(14, 13, 4, 11), 1, 1);
            break;
        case TToolPicture::Help: { // a question mark on a green disc
            P.setPen(Qt::NoPen);
            P.setBrush(QColor(30, 130, 90));
            P.drawEllipse(QPointF(16, 16), 13, 13);
            P.setBrush(Qt::white);
            P.drawEllipse(QPointF(16, 23.5), 1.9, 1.9);
            P.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
            P.setBrush(Qt::NoBrush);
            QPainterPath Mark;
            Mark.moveTo(11.5, 11.5);
            Mark.arcTo(QRectF(11.5, 7, 9, 9), 180, -270);
            Mark.lineTo(16, 19);
            P.drawPath(Mark);
            break;
        }
        case TToolPicture::Exit: // an arrow leaving by a door
            P.setPen(QPen(Ink, 1.5));
            P.setBrush(QColor(150, 100, 60));
            P.drawRect(QRectF(5.5, 4.5, 13, 23));
            P.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
            P.drawLine(QPointF(14, 16), QPointF(27, 16));
            P.drawLine(QPointF(22, 11), QPointF(27, 16));
            P.drawLine(QPointF(22, 21), QPointF(27, 16));
            break;
        }
    });
}

} // namespace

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
    connect(TCPClient, &TTcpLink::ConnectFinished, this, &TMainForm::TCPClientConnectFinished);
    connect(UDPServer, &TUdpServer::Read, this, &TMainForm::UDPServerUDPRead);
    IOServer = new TUdpServer(this);
    connect(IOServer, &TUdpServer::Read, this, &TMainForm::UDPServerUDPRead);

    auto MakeTimer = [this](const char* AName, int AInterval, void (TMainForm::*AHandler)()) {
        auto* T = new QTimer(this);
        T->setObjectName(QString::fromLatin1(AName));
        T->setInterval(AInterval);
        connect(T, &QTimer::timeout, this, AHandler);
        return T;
    };
    SendTimer =
        MakeTimer("SendTimer", static_cast<int>(m_Pacer.IntervalMs()), &TMainForm::SendTimerTimer);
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
    for (const TProtocolRow& Row : ProtocolTable) {
        ProtocolCB->addItem(QString::fromLatin1(Row.Name));
    }
    ProtocolCB->setCurrentIndex(protoDNP);
    SetupForProtocol(protoDNP);
    // 3. Status texts.
    m_sConnectionSettings = NotConnected;
    m_sConStaus = OffLine;
    // 4, 5. Each panel prepares its own controls when it is built (the EtherNet/IP I/O views
    // hold one byte each): the selected protocol's at the end of the constructor, the others
    // right after the first frame.
    // 6, 7. The serial ports present, the first one selected: right after the first frame, for
    // listing them walks every serial device of the system.
    m_StartUpSteps.push_back([this] { ListPortsAtStart(); });
    for (int i = 0; i < ProtocolCount; ++i) {
        m_StartUpSteps.push_back([this, i] { Panel(i); });
    }
    // 8. The protocol change shows the DNP3 panel and applies its defaults again.
    ProtocolCBChange();
    // 9. The banner; a picture that cannot be loaded leaves the built-in one.
    LoadBanner();
    // 10. The stored settings (the port among them once the ports are listed).
    LoadFromRegistry();

    // The panel the stored settings left selected, for the first frame.
    m_bCreating = false;
    Panel(Protocol());
    UpdateActions();
    UpdateTimer->start();
}

TMainForm::~TMainForm() {
    UpdateTimer->stop();
    if (m_bConnected || m_bConnecting) {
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

    GoAction->setIcon(ToolIcon(TToolPicture::Go));
    StopAction->setIcon(ToolIcon(TToolPicture::Stop));
    ParserAction->setIcon(ToolIcon(TToolPicture::Parser));
    AboutAction->setIcon(ToolIcon(TToolPicture::About));
    HelpAction->setIcon(ToolIcon(TToolPicture::Help));
    ExitAction->setIcon(ToolIcon(TToolPicture::Exit));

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

    // The seven panels share one place; only the selected one is visible. They are built as
    // they are needed (see Panel).
    m_PanelArea = new QWidget(Central);
    m_PanelArea->setObjectName(QStringLiteral("PanelArea"));
    m_PanelStack = new QGridLayout(m_PanelArea);
    m_PanelStack->setContentsMargins(0, 0, 0, 0);
    Column->addWidget(m_PanelArea, 1);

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

    IPPortSE = new TSpinEdit(Box);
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

void TMainForm::ConnectPanelHandlers(TProtocolPanel* APanel) {
    // Every panel button runs its shared action; the update pass mirrors the action's state.
    for (const TProtocolPanel::TBoundButton& B : APanel->Buttons()) {
        QAction* A = ActionFor(B.Action);
        connect(B.Button, &QAbstractButton::clicked, A, [A] { A->trigger(); });
    }
    connect(APanel, &TProtocolPanel::Changed, this, &TMainForm::UpdateActions);
    connect(APanel, &TProtocolPanel::ReadIntervalChanged, this, &TMainForm::ReadIntervalChange);
    connect(APanel, &TProtocolPanel::ReadTimerChanged, this, [this] {
        ReadTimerSettingChange();
        UpdateActions();
    });
}

TProtocolPanel* TMainForm::BuiltPanel(int AProtocol) const {
    return AProtocol >= 0 && AProtocol < ProtocolCount ? m_aGroupBoxArray[AProtocol] : nullptr;
}

TProtocolPanel* TMainForm::Panel(int AProtocol) {
    if (AProtocol < 0 || AProtocol >= ProtocolCount) {
        return nullptr;
    }
    if (m_aGroupBoxArray[AProtocol] == nullptr) {
        TProtocolPanel* P = ProtocolTable[AProtocol].MakePanel(m_PanelArea);
        m_aGroupBoxArray[AProtocol] = P;
        m_PanelStack->addWidget(P, 0, 0);
        ConnectPanelHandlers(P);
        // The panel ends as it would have, had it been there from the start: reset by each
        // selection of its protocol so far, visible if its protocol is selected, its buttons
        // following their actions.
        if (std::exchange(m_aPanelSetupPending[AProtocol], false)) {
            P->Setup();
        }
        P->setVisible(AProtocol == Protocol());
        for (const TProtocolPanel::TBoundButton& B : P->Buttons()) {
            B.Button->setEnabled(ActionFor(B.Action)->isEnabled());
        }
    }
    return m_aGroupBoxArray[AProtocol];
}

// ---------------------------------------------------------------------------------------------
// The second half of start-up

void TMainForm::AddStartUpStep(std::function<void()> AStep) {
    if (m_bStartUpFinished) {
        AStep();
        return;
    }
    m_StartUpSteps.push_back(std::move(AStep));
}

void TMainForm::RunNextStartUpStep() {
    if (m_bStartUpFinished) {
        return;
    }
    if (!m_StartUpSteps.empty()) {
        // Taken from the queue before it runs: a step may open a message box, whose event loop
        // may run the next one.
        const std::function<void()> Step = std::move(m_StartUpSteps.front());
        m_StartUpSteps.pop_front();
        Step();
    }
    if (m_StartUpSteps.empty()) {
        FinishStartUp();
    } else {
        QTimer::singleShot(0, this, &TMainForm::RunNextStartUpStep);
    }
}

void TMainForm::FinishStartUp() {
    m_bStartUpStarted = true;
    while (!m_StartUpSteps.empty()) {
        const std::function<void()> Step = std::move(m_StartUpSteps.front());
        m_StartUpSteps.pop_front();
        Step();
    }
    if (!m_bStartUpFinished) {
        m_bStartUpFinished = true;
        UpdateActions();
        emit StartUpDone();
    }
}

void TMainForm::ListPortsAtStart() {
    m_bPortsListed = true;
    FillPortList();
    PortCB->setCurrentIndex(PortCB->count() > 0 ? 0 : -1);
    if (m_StoredPort) {
        SelectStoredPort(*std::exchange(m_StoredPort, std::nullopt));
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
    if (AEvent->type() == QEvent::Paint && !m_bStartUpStarted) {
        // The first frame is being painted: the second half of start-up follows it.
        m_bStartUpStarted = true;
        QTimer::singleShot(0, this, &TMainForm::RunNextStartUpStep);
    }
    return QMainWindow::event(AEvent);
}

void TMainForm::closeEvent(QCloseEvent* AEvent) {
    AEvent->accept();
    // Closing the main window ends the run, also while the traffic log window is open.
    QCoreApplication::quit();
}

void TMainForm::ExitActionExecute() {
    if (m_bConnected || m_bConnecting) {
        UpdateActions();
        StopAction->trigger();
    }
    close();
}

void TMainForm::AboutActionExecute() {
    FinishStartUp();
    if (m_AboutBox != nullptr) {
        m_AboutBox->exec();
    }
}

void TMainForm::ParserActionExecute() {
    FinishStartUp();
    if (m_ParserForm != nullptr) {
        m_ParserForm->setVisible(!m_ParserForm->isVisible());
    }
}

void TMainForm::UpdateActions() {
    GoAction->setEnabled(!m_bConnected && !m_bConnecting);
    StopAction->setEnabled(m_bConnected || m_bConnecting);
    ParserAction->setChecked(m_ParserForm != nullptr && m_ParserForm->isVisible());
    StatusPanels[1]->setText(m_sConnectionSettings);
    StatusPanels[2]->setText(m_sConStaus);

    const std::pair<QAction*, TPanelAction> Rule[] = {
        {ReadAction, TPanelAction::Read}, {WriteAction, TPanelAction::Write},
        {GIAction, TPanelAction::GI},     {CIAction, TPanelAction::CI},
        {IOAction, TPanelAction::IO},     {TimesyncAction, TPanelAction::Timesync}};
    if (!m_bConnected) {
        for (const auto& [A, Kind] : Rule) {
            A->setEnabled(false);
        }
    } else if (BuiltPanel(Protocol()) != nullptr) {
        for (const auto& [A, Kind] : Rule) {
            A->setEnabled(m_Session != nullptr && m_Session->ActionEnabled(Kind));
        }
    }
    ClearAction->setEnabled(true);

    for (TProtocolPanel* P : m_aGroupBoxArray) {
        if (P == nullptr) {
            continue;
        }
        for (const TProtocolPanel::TBoundButton& B : P->Buttons()) {
            B.Button->setEnabled(ActionFor(B.Action)->isEnabled());
        }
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

void TMainForm::GoActionExecute() {
    if (m_bConnected || m_bConnecting || m_bInGo || m_bInStop) {
        return;
    }
    // The link needs the port list, and the traffic log must be there before the first frame
    // goes out.
    FinishStartUp();
    RunGoStep([this] { Go(); });
}

void TMainForm::RunGoStep(const std::function<void()>& AStep) {
    m_bInGo = true;
    // Nothing that goes wrong while the link opens or the master starts may escape into the
    // event loop: the user gets the reason, and the window ends not connected.
    QString Failure;
    try {
        AStep();
    } catch (const std::exception& E) {
        Failure = QString::fromLocal8Bit(E.what());
    } catch (...) {
        Failure = QStringLiteral("Unexpected error while starting communication");
    }
    m_bInGo = false;
    if (!Failure.isEmpty()) {
        if (m_bConnected || m_bConnecting || TCPClient->IsConnected()) {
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
        if (!TCPClient->StartConnect(Host, Port, m_Options.ConnectTimeoutMs)) {
            MessageDlg(QStringLiteral("Cannot connect to host: check IP and port settings"),
                       TMsgDlgType::Error, mbOK);
            return;
        }
        // Go goes on once the host has answered (TCPClientConnectFinished); until then the
        // window keeps serving its events, shows what it waits for and lets Stop cancel it.
        m_bConnecting = true;
        m_sTcpDescription = QStringLiteral("TCP: %1:%2").arg(Host).arg(Port);
        m_sConnectionSettings = QStringLiteral("Connecting to %1:%2").arg(Host).arg(Port);
        EnableCommunicationControls(false);
        return;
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
    LinkOpened(Description);
}

void TMainForm::TCPClientConnectFinished(bool AOk) {
    if (!m_bConnecting) {
        return;
    }
    m_bConnecting = false;
    if (!AOk) {
        m_sConnectionSettings = NotConnected;
        EnableCommunicationControls(true);
        UpdateActions();
        MessageDlg(QStringLiteral("Cannot connect to host: check IP and port settings"),
                   TMsgDlgType::Error, mbOK);
        return;
    }
    RunGoStep([this] {
        TCPThread->start();
        LinkOpened(m_sTcpDescription);
    });
}

void TMainForm::LinkOpened(const QString& ADescription) {
    m_sConnectionSettings = ADescription;
    m_bConnected = true;
    ++m_uSession;
    StartSession(Protocol());
    PollTimer->start();
    SendTimer->start(static_cast<int>(m_Pacer.IntervalMs()));
    // A request the master queued as it was created goes without waiting for a tick.
    WakeSender();
    EnableCommunicationControls(false);
    m_wTimesyncCounter = 0;
}

void TMainForm::StartSession(int AProtocol) {
    TimeSyncTimer->stop();
    ReadTimer->stop();
    TProtocolPanel* P = Panel(AProtocol);
    if (P == nullptr) {
        // No protocol selected: the link runs without a master.
        return;
    }
    const TSessionLink Link{static_cast<TConnTypeId>(ConnType()), SelectedBaudRate()};
    if (m_Options.MakeSession) {
        m_Session = m_Options.MakeSession(AProtocol, *this, *P, Link);
    }
    if (!m_Session) {
        m_Session = ProtocolTable[AProtocol].MakeSession(*this, *P, Link);
    }
    P->SetConnected(true);
    if (m_Session->TimeSyncCycleSeconds()) {
        TimeSyncTimer->start();
    }
    if (m_Session->ReadTimerOn()) {
        ReadTimer->start();
    }
}

void TMainForm::StopActionExecute() {
    if (m_bInStop) {
        return;
    }
    m_bInStop = true;
    // Stop while Go waits for the host ends the attempt; the rest below finds nothing to end.
    m_bConnecting = false;
    m_sConnectionSettings = NotConnected;
    m_sConStaus = OffLine;
    PollTimer->stop();
    SendTimer->stop();
    TimeSyncTimer->stop();
    ReadTimer->stop();

    // The session ends while the link is still up; an EtherNet/IP session over TCP has its last
    // request written out at once and gives the device a moment before the link closes.
    if (m_bConnected && m_Session && m_Session->BeforeStop(static_cast<TConnTypeId>(ConnType()))) {
        if (ConnType() == connTCP) {
            FlushQueueToTcp();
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
    IOServer->SetActive(false);

    EnableCommunicationControls(true);
    if (TProtocolPanel* P = Panel(Protocol())) {
        P->SetConnected(false);
    }
    // The field is cleared before the session goes, so that a synchronous call served while the
    // master waits for its thread finds no session.
    m_Session.reset();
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
        // Handed to the socket, not waited for: a peer that does not read must not hold the
        // window, and what has not left by the close gets the link's grace to leave.
        if (!TCPClient->Write(Bytes)) {
            return;
        }
        m_Pacer.Sent(GetTickCount());
        ::LogFrame(Frame, fkMasterRequest);
    }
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
        const bool WasIdle = m_lResponseList.empty();
        m_lResponseList.push_back(Frame);
        if (WasIdle) {
            WakeSender();
        }
    }
}

void TMainForm::WakeSender() {
    // The sender's next tick comes when the pacer lets the oldest frame go: at the next turn of
    // the event loop if the last frame left an interval ago or more, so that an exchange is not
    // rounded up to a tick. Nothing is written here: SendFrame runs inside a master's callbacks,
    // and a failed write runs Stop, which frees the session under its caller. A sender that is
    // not running (not connected, or held by a test) is left alone.
    if (SendTimer->isActive() && !m_lResponseList.empty()) {
        SendTimer->start(static_cast<int>(m_Pacer.DueInMs(GetTickCount())));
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
    if (TProtocolPanel* P = Panel(Protocol())) {
        P->IOGuiUpdate(AIdle);
    }
}

bool TMainForm::OpenIOSocket(quint16 APort) {
    if (m_bConnected && ConnType() == connUDP) {
        // The link's socket is never closed or moved under the link: the I/O shares it on its
        // port, and gets a socket of its own beside it on any other.
        if (APort == UDPServer->LocalPort()) {
            IOServer->SetActive(false);
            return true;
        }
        IOServer->SetDefaultPort(APort);
        return IOServer->SetActive(true, true);
    }
    UDPServer->SetDefaultPort(APort);
    // Originator and target both use the I/O port (2222): shared, it leaves a target (or its
    // simulator) on another address of this PC free to bind it as well.
    return UDPServer->SetActive(true, true);
}

void TMainForm::CloseIOSocket() {
    IOServer->SetActive(false);
    if (!(m_bConnected && ConnType() == connUDP)) {
        UDPServer->SetActive(false);
    }
}

TUdpServer* TMainForm::IOSocket() const {
    return IOServer->Active() ? IOServer : UDPServer;
}

bool TMainForm::SendDatagram(const QByteArray& AData, quint16 APort) {
    TUdpServer* Socket = IOSocket();
    if (!m_bConnected || !Socket->Active() || AData.isEmpty() || AData.size() > MaxFrameLen) {
        return false;
    }
    if (!Socket->SendBuffer(HostIPE->Text(), APort, AData)) {
        return false;
    }
    // An I/O datagram of the master's own is peer output in the traffic log, not a request.
    ::LogFrame(TProtoFrame::FromBytes(AData.constData(), static_cast<size_t>(AData.size())),
               fkPeerOut);
    return true;
}

void TMainForm::SendTimerTimer() {
    // A tick brought forward by WakeSender: the ones after it come at the interval again.
    const int Interval = static_cast<int>(m_Pacer.IntervalMs());
    if (SendTimer->interval() != Interval) {
        SendTimer->setInterval(Interval);
    }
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
    m_Pacer.Sent(GetTickCount());
    ::LogFrame(Frame, fkMasterRequest);
    if (m_Session) {
        m_Session->FrameWritten(static_cast<int>(Frame.Size()));
    }
    // The next frame follows a whole interval after this one, also when this tick came late.
    SendTimer->start(Interval);
    m_lResponseList.pop_front();
    if (m_lResponseList.empty()) {
        ClearList(m_lResponseList);
    }
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TMainForm::Dispatch(const QByteArray& AData, TRxPath APath) {
    if (m_Session) {
        m_Session->ProcessBytes(AData, APath);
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
    Dispatch(AData, TRxPath::Udp);
}

// ---------------------------------------------------------------------------------------------
// Protocol selection and link settings

void TMainForm::ProtocolCBChange() {
    ConnTypeRG->SetItemIndex(connSerial);
    ConnTypeRG->setEnabled(true);
    ParityCB->setEnabled(true);
    const int Proto = Protocol();
    // While the window is made, the panel that is selected in the end is built after it.
    if (!m_bCreating) {
        Panel(Proto);
    }
    for (int i = 0; i < ProtocolCount; ++i) {
        if (m_aGroupBoxArray[i] != nullptr) {
            m_aGroupBoxArray[i]->setVisible(i == Proto);
        }
    }
    if (Proto >= 0 && Proto < ProtocolCount) {
        SetupForProtocol(Proto);
    }
}

void TMainForm::SetupForProtocol(int AProtocol) {
    const TLinkDefaults& L = ProtocolTable[AProtocol].Link;
    // A protocol without rates of its own keeps the previous protocol's rates, bits and parity.
    if (!L.Rates.empty()) {
        SpeedCB->clear();
        for (int Rate : L.Rates) {
            SpeedCB->addItem(QString::number(Rate));
        }
        SpeedCB->setCurrentIndex(SpeedCB->findText(QString::number(L.SelectedRate)));
        CommPort->SetDataBits(L.DataBits);
        ParityCB->setCurrentIndex(ParityCB->findText(QString::fromLatin1(L.Parity)));
    }
    if (L.IPPort >= 0) {
        IPPortSE->setValue(L.IPPort);
    }
    if (L.FixedConnType >= 0) {
        ConnTypeRG->SetItemIndex(L.FixedConnType);
        ConnTypeRG->setEnabled(false);
    }
    if (L.ParityLocked) {
        ParityCB->setEnabled(false);
    }
    if (TProtocolPanel* P = BuiltPanel(AProtocol)) {
        P->Setup();
    } else {
        m_aPanelSetupPending[AProtocol] = true;
    }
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
    const int Proto = Protocol();
    if (Proto < 0 || Proto >= ProtocolCount) {
        return;
    }
    const TLinkDefaults& L = ProtocolTable[Proto].Link;
    if (L.FixedConnType >= 0) {
        ConnTypeRG->setEnabled(false);
    }
    if (L.ParityLocked) {
        ParityCB->setEnabled(false);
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
    FinishStartUp();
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

void TMainForm::RunSessionAction(TPanelAction AAction) {
    if (m_Session) {
        m_Session->RunAction(AAction);
    }
}

void TMainForm::ReadActionExecute() {
    RunSessionAction(TPanelAction::Read);
}

void TMainForm::WriteActionExecute() {
    RunSessionAction(TPanelAction::Write);
}

void TMainForm::GIActionExecute() {
    RunSessionAction(TPanelAction::GI);
}

void TMainForm::CIActionExecute() {
    RunSessionAction(TPanelAction::CI);
}

void TMainForm::ClearActionExecute() {
    const TProtocolPanel* P = Panel(Protocol());
    if (P != nullptr && P->EventList() != nullptr) {
        P->EventList()->clear();
    }
}

void TMainForm::IOActionExecute() {
    RunSessionAction(TPanelAction::IO);
}

// ---------------------------------------------------------------------------------------------
// Timers and time sync

void TMainForm::TimesyncActionExecute() {
    RunSessionAction(TPanelAction::Timesync);
}

void TMainForm::PollTimerTimer() {
    if (m_Session) {
        m_Session->PollTick();
    }
    UpdateActions();
}

void TMainForm::ReadTimerTimer() {
    if (!m_bConnected) {
        return;
    }
    if (m_Session) {
        m_Session->ReadTick();
    }
    UpdateActions();
}

void TMainForm::TimeSyncTimerTimer() {
    if (!m_bConnected) {
        return;
    }
    ++m_wTimesyncCounter;
    const std::optional<int> Cycle =
        m_Session ? m_Session->TimeSyncCycleSeconds() : std::optional<int>();
    if (Cycle && *Cycle <= m_wTimesyncCounter) {
        m_wTimesyncCounter = 0;
        TimesyncActionExecute();
    }
    UpdateActions();
}

void TMainForm::ReadTimerSettingChange() {
    if (!m_bConnected || !m_Session) {
        return;
    }
    m_Session->ReadTimerOn() ? ReadTimer->start() : ReadTimer->stop();
}

void TMainForm::ReadIntervalChange(int AIntervalMs) {
    ReadTimer->setInterval(AIntervalMs);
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
    if (m_bPortsListed) {
        SelectStoredPort(Port);
    } else {
        m_StoredPort = Port;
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

void TMainForm::SelectStoredPort(const QString& APort) {
    const int PortIndex = APort.isEmpty() ? -1 : PortCB->findText(APort, Qt::MatchFixedString);
    if (PortIndex >= 0) {
        PortCB->setCurrentIndex(PortIndex);
    } else if ((APort.startsWith(QLatin1Char('/')) && QFileInfo::exists(APort)) ||
               IsWindowsPortName(APort)) {
        // A device path that the list does not show but that is present now, or a Windows port
        // name (a USB adapter that is unplugged now comes back under the same name): as typed.
        PortCB->setCurrentIndex(-1);
        PortCB->setEditText(APort);
    } else {
        PortCB->setCurrentIndex(-1);
    }
}

void TMainForm::SaveToRegistry() {
    QSettings S(QStringLiteral("KALO"), QStringLiteral("Korbex"));
    S.setValue(QStringLiteral("Protocol"), Protocol() >= 0 ? ProtocolCB->currentText() : QString());
    // A window that goes before its ports were listed keeps the stored port as it was.
    S.setValue(QStringLiteral("Port"),
               m_bPortsListed ? PortCB->currentText() : m_StoredPort.value_or(QString()));
    S.setValue(QStringLiteral("IP"), HostIPE->Text());
    S.setValue(QStringLiteral("ConnType"), ConnType());
    S.setValue(QStringLiteral("IPPort"), IPPortSE->value());
    S.sync();
}
