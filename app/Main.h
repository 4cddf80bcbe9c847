// The main window: link settings, the seven protocol panels, Go and Stop, the paced sender, the
// receive paths with the local-echo filter, the protocol actions and the poll, read and
// time-sync timers. It owns the master of the selected protocol from Go to Stop, and is the one
// TMasterServices of the program.
#pragma once

#include "app/Links.h"
#include "core/Common.h"
#include "core/SendPacer.h"
#include "protocols/common/ProtocolSession.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QSpinBox;
class QTimer;
class TAboutBox;
class TIPEdit;
class TParserForm;
class TPortComboBox;
class TProtocolPanel;
class TRadioGroup;

// What the window takes from its surroundings; tests replace each one.
struct TMainFormOptions {
    // Folder of "resources.ini" and the banner picture; empty: the executable's folder.
    QString AppDir;
    // The serial ports present, in any order; no value when they cannot be listed.
    std::function<std::optional<QStringList>()> ListPorts;
    // Whether daylight saving time is in force now.
    std::function<bool()> DaylightNow;
    // The current local date and time.
    std::function<TDateTime()> NowFn;
    // Upper bound of a TCP connect.
    int ConnectTimeoutMs = 5000;
    // Local port of the UDP server until the EtherNet/IP I/O action sets another (0: any).
    quint16 UdpPort = 2222;
    // Starts the session of a protocol in place of its row of the protocol table when it returns
    // one (tests record what the window asks of a session).
    std::function<std::unique_ptr<TProtocolSession>(int AProtocol, TSessionServices& AServices,
                                                    TProtocolPanel& APanel,
                                                    const TSessionLink& ALink)>
        MakeSession;
};

class TMainForm : public QMainWindow, public TSessionServices {
    Q_OBJECT

public:
    explicit TMainForm(const TMainFormOptions& AOptions = TMainFormOptions(),
                       QWidget* AParent = nullptr);
    // Stops a session still running, empties the send queue and saves the settings.
    ~TMainForm() override;

    void SetParserForm(TParserForm* AParser) { m_ParserForm = AParser; }
    void SetAboutBox(TAboutBox* AAbout) { m_AboutBox = AAbout; }

    // Start-up comes in two halves, so that the window shows as soon as it can. The constructor
    // builds what the first frame shows: the controls, the selected protocol's panel and the
    // stored settings. Right after the window's first frame the rest follows, one step per turn
    // of the event loop: the serial ports present with the stored port selected, the other
    // protocols' panels, and the steps the program adds (its About dialog and traffic log
    // window). Whatever needs that rest (Go, opening the port list, About, Parser) finishes the
    // start-up first; FinishStartUp runs every step still left at once.
    void AddStartUpStep(std::function<void()> AStep);
    void FinishStartUp();
    bool StartUpFinished() const { return m_bStartUpFinished; }

    // Services for the masters
    void SendFrame(const TProtoFrame& Frame) override;
    void SetConStatus(const QString& AText) override;
    void AddEvent(QListWidget* AListBox, const QString& AText) override;
    void IOGuiUpdate(bool AIdle) override;
    bool SendDatagram(const QByteArray& AData, quint16 APort) override;
    QWidget* ControlRoot() override { return this; }
    TDateTime NowTime() override { return m_Options.NowFn(); }
    bool DaylightNow() override { return m_Options.DaylightNow(); }
    bool OpenIOSocket(quint16 APort) override;
    void CloseIOSocket() override;

    // Toolbar actions
    void GoActionExecute();
    void StopActionExecute();
    void ExitActionExecute();
    void AboutActionExecute();
    void ParserActionExecute();

    // Protocol actions
    void ReadActionExecute();
    void WriteActionExecute();
    void GIActionExecute();
    void CIActionExecute();
    void ClearActionExecute();
    void IOActionExecute();
    void TimesyncActionExecute();

    // The update pass: enabled states of every action and its buttons, the Parser button, the
    // status bar. Runs from a short idle timer and after every handler.
    void UpdateActions();

    // Timer ticks
    void SendTimerTimer();
    void PollTimerTimer();
    void ReadTimerTimer();
    void TimeSyncTimerTimer();
    void TCPThreadRun();

    // Link settings
    void ProtocolCBChange();
    void ConnTypeRGClick();
    void PortCBDropDown();
    void EnableCommunicationControls(bool AEnable);

    // Receive paths
    void CommPortRxChar();
    void ReadTCPData();
    void TCPClientDisconnected();
    void TCPClientConnectFinished(bool AOk);
    void UDPServerUDPRead(const QByteArray& AData, const QHostAddress& ASender);

    // A panel's timer settings: the read cycle, and what turns the read timer on or off.
    void ReadIntervalChange(int AIntervalMs);
    void ReadTimerSettingChange();

    // Stored settings
    void LoadFromRegistry();
    void SaveToRegistry();

    // State, for the tests and the update pass
    bool Connected() const { return m_bConnected; }
    // Go waits for a TCP host to answer.
    bool Connecting() const { return m_bConnecting; }
    QString ConnectionSettings() const { return m_sConnectionSettings; }
    QString ConStatus() const { return m_sConStaus; }
    int QueueLength() const { return static_cast<int>(m_lResponseList.size()); }
    // Frames the send queue holds at most: some 50 s of sending at one frame per 50 ms, far
    // more than the masters' own request queues. A frame beyond it is dropped, so a device
    // that makes a master answer faster than the line is paced cannot fill memory.
    static constexpr int MaxQueuedFrames = 1024;
    quint16 TimesyncCounter() const { return m_wTimesyncCounter; }
    const TEchoFilter& Echo() const { return m_Echo; }
    quint16 UdpLocalPort() const;
    // The session from Go to Stop (null otherwise, and with no protocol selected).
    TProtocolSession* Session() const { return m_Session.get(); }
    // The panel of a protocol, built if it is not yet (null for an index out of range).
    TProtocolPanel* Panel(int AProtocol);
    // The panel if it is built (null otherwise).
    TProtocolPanel* BuiltPanel(int AProtocol) const;

signals:
    // The second half of start-up has run.
    void StartUpDone();

protected:
    bool event(QEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void CreateControls();
    QWidget* CreateSerialGroupBox();
    void CreateActions();
    // The shared action a panel button is bound to.
    QAction* ActionFor(TPanelAction AAction) const;
    void ConnectPanelHandlers(TProtocolPanel* APanel);
    void RunNextStartUpStep();
    // The port list of start-up: the ports present, the first one selected, then the stored one.
    void ListPortsAtStart();
    // The stored port: the list's item of that name, or a device path or Windows port name as
    // stored, or none.
    void SelectStoredPort(const QString& APort);
    void RunSessionAction(TPanelAction AAction);
    void LoadBanner();
    // The serial ports present, by their number; a warning when they cannot be listed.
    void FillPortList();

    void Go();
    // Runs a step of Go; what it throws ends the session with its text in a message box.
    void RunGoStep(const std::function<void()>& AStep);
    // The link is open: the rest of Go, from the connected flag on.
    void LinkOpened(const QString& ADescription);
    void StartSession(int AProtocol);
    void FlushQueueToTcp();
    // Brings the sender's next tick forward to when the oldest queued frame is due.
    void WakeSender();
    // Ends the session after a failed write and tells the user why.
    void LinkFailed(const QString& AText);
    void Dispatch(const QByteArray& AData, TRxPath APath);
    // The socket the EtherNet/IP I/O sends from: the one beside a UDP link when it has one.
    TUdpServer* IOSocket() const;
    bool MasterExists() const { return m_Session != nullptr; }

    // The setup of a protocol: its link defaults from the protocol table, then its panel's own.
    void SetupForProtocol(int AProtocol);
    void SetupConnectionMode(bool ASerial);
    // EtherNet/IP stays on TCP and M-Bus on the serial line with even parity.
    void ApplyProtocolRestrictions();

    int Protocol() const;
    int ConnType() const;
    int SelectedBaudRate() const;

    TMainFormOptions m_Options;

    // Fields in the order of the window's design
    bool m_bConnected = false;
    QString m_sConnectionSettings;
    // The connection status text of status-bar panel 2 ("Off-line", "OK", "No response").
    QString m_sConStaus;
    // The active protocol's session, which owns its master, from Go to Stop.
    std::unique_ptr<TProtocolSession> m_Session;
    // Null until the panel is built (see Panel).
    TProtocolPanel* m_aGroupBoxArray[ProtocolCount] = {};
    // A protocol whose setup ran before its panel was built: the panel's part runs when it is.
    bool m_aPanelSetupPending[ProtocolCount] = {};
    QWidget* m_PanelArea = nullptr;
    QGridLayout* m_PanelStack = nullptr;
    TEchoFilter m_Echo; // the last frame sent on the serial line and the bytes held back
    // The send queue: frames waiting for the paced sender (not responses, despite the name).
    std::deque<TProtoFrame> m_lResponseList;
    // When the sender may write the next frame: an interval after the last one.
    TSendPacer m_Pacer;
    quint16 m_wTimesyncCounter = 0;

    // Guards: Stop never runs inside itself, and each session has its own number so that a
    // late event of an earlier one is recognised.
    bool m_bInStop = false;
    bool m_bInGo = false;
    // Go has started a TCP connect and waits for its outcome; m_bConnected is still False.
    bool m_bConnecting = false;
    // Status-bar text of the TCP link being connected, shown once it is.
    QString m_sTcpDescription;
    unsigned m_uSession = 0;

    // Start-up (see FinishStartUp): the steps after the first frame, whether they are under
    // way, and the stored port until the port list is filled.
    std::deque<std::function<void()>> m_StartUpSteps;
    bool m_bCreating = true;
    bool m_bStartUpStarted = false;
    bool m_bStartUpFinished = false;
    bool m_bPortsListed = false;
    std::optional<QString> m_StoredPort;

    TParserForm* m_ParserForm = nullptr;
    TAboutBox* m_AboutBox = nullptr;

    // Links
    TSerialLink* CommPort = nullptr;
    TTcpLink* TCPClient = nullptr;
    TUdpServer* UDPServer = nullptr;
    // The EtherNet/IP I/O's own socket beside a UDP link, when the I/O port is not the link's.
    TUdpServer* IOServer = nullptr;
    // The TCP reader: a 10 ms timer on the GUI thread that takes what the socket buffered.
    QTimer* TCPThread = nullptr;

    // Timers
    QTimer* SendTimer = nullptr;
    QTimer* PollTimer = nullptr;
    QTimer* ReadTimer = nullptr;
    QTimer* TimeSyncTimer = nullptr;
    QTimer* UpdateTimer = nullptr;

    // Link settings
    QComboBox* ProtocolCB = nullptr;
    TRadioGroup* ConnTypeRG = nullptr;
    TPortComboBox* PortCB = nullptr;
    QComboBox* SpeedCB = nullptr;
    QComboBox* ParityCB = nullptr;
    TIPEdit* HostIPE = nullptr;
    QSpinBox* IPPortSE = nullptr;
    QCheckBox* EchoCheckBox = nullptr;

    QLabel* LogoImage = nullptr;
    QLabel* StatusPanels[3] = {};

    // Actions
    QAction* GoAction = nullptr;
    QAction* StopAction = nullptr;
    QAction* ParserAction = nullptr;
    QAction* AboutAction = nullptr;
    QAction* HelpAction = nullptr;
    QAction* ExitAction = nullptr;
    QAction* ReadAction = nullptr;
    QAction* WriteAction = nullptr;
    QAction* GIAction = nullptr;
    QAction* CIAction = nullptr;
    QAction* ClearAction = nullptr;
    QAction* IOAction = nullptr;
    QAction* TimesyncAction = nullptr;
};
