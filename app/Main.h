// The main window: link settings, the seven protocol panels, Go and Stop, the paced sender, the
// receive paths with the local-echo filter, the protocol actions and the poll, read and
// time-sync timers. It owns the master of the selected protocol from Go to Stop, and is the one
// TMasterServices of the program.
#pragma once

#include "app/Links.h"
#include "core/Common.h"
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
class QGroupBox;
class QLabel;
class QSpinBox;
class QTimer;
class TAboutBox;
class TCIPMaster;
class TDNPMaster;
class TIEC101Master;
class TIEC103Master;
class TIPEdit;
class TMBMaster;
class TMBusMaster;
class TMainPanels;
class TParserForm;
class TPortComboBox;
class TRadioGroup;
class TSPAMaster;

// The protocol names of the protocol list, in TProtocolId order.
extern const char* const ProtocolNames[ProtocolCount];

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
};

class TMainForm : public QMainWindow, public TMasterServices {
    Q_OBJECT

public:
    explicit TMainForm(const TMainFormOptions& AOptions = TMainFormOptions(),
                       QWidget* AParent = nullptr);
    // Stops a session still running, empties the send queue and saves the settings.
    ~TMainForm() override;

    void SetParserForm(TParserForm* AParser) { m_ParserForm = AParser; }
    void SetAboutBox(TAboutBox* AAbout) { m_AboutBox = AAbout; }

    // Services for the masters
    void SendFrame(const TProtoFrame& Frame) override;
    void SetConStatus(const QString& AText) override;
    void AddEvent(QListWidget* AListBox, const QString& AText) override;
    void IOGuiUpdate(bool AIdle) override;
    bool SendDatagram(const QByteArray& AData, quint16 APort) override;
    QWidget* ControlRoot() override { return this; }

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
    void UDPServerUDPRead(const QByteArray& AData, const QHostAddress& ASender);

    // Change handlers that reach the master or the timers
    void DNPSlaveSEChange();
    void DNPMasterSEChange();
    void IEC103LLSlaveAddressChange();
    void IEC101LLSlaveAddressSEChange();
    void IEC101ALSlaveAddressSEChange();
    void MBusPollEventsClick();
    void MBRDCycleSEChange();
    void IODataUpdate();

    // Stored settings
    void LoadFromRegistry();
    void SaveToRegistry();

    // State, for the tests and the update pass
    bool Connected() const { return m_bConnected; }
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
    TDNPMaster* DNPMaster() const { return m_DNPMaster.get(); }
    TMBMaster* MBMaster() const { return m_MBMaster.get(); }
    TSPAMaster* SPAMaster() const { return m_SPAMaster.get(); }
    TIEC103Master* IEC103Master() const { return m_IEC103Master.get(); }
    TIEC101Master* IEC101Master() const { return m_IEC101Master.get(); }
    TCIPMaster* CIPMaster() const { return m_CIPMaster.get(); }
    TMBusMaster* MBusMaster() const { return m_MBusMaster.get(); }
    TMainPanels* Panels() const { return m_Panels; }

protected:
    bool event(QEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void CreateControls();
    QWidget* CreateSerialGroupBox();
    void CreateActions();
    // The shared action a panel button is bound to.
    QAction* ActionFor(TPanelAction AAction) const;
    void ConnectPanelHandlers();
    void LoadBanner();
    // The serial ports present, by their number; a warning when they cannot be listed.
    void FillPortList();

    void Go();
    void CreateMaster(int AProtocol);
    void FreeMaster();
    void FlushQueueToTcp();
    // Ends the session after a failed write and tells the user why.
    void LinkFailed(const QString& AText);
    void Dispatch(const QByteArray& AData, TRxPath APath);
    bool MasterExists() const;

    void SetupLink(const QStringList& ARates, const QString& ASelected, int ADataBits,
                   const QString& AParity, int AIPPort);
    void SetupForDNP();
    void SetupForMB();
    void SetupForSPA();
    void SetupForIEC103();
    void SetupForIEC101();
    void SetupForCIP();
    void SetupForMBus();
    void SetupConnectionMode(bool ASerial);
    // EtherNet/IP stays on TCP and M-Bus on the serial line with even parity.
    void ApplyProtocolRestrictions();

    int Protocol() const;
    int ConnType() const;
    int SelectedBaudRate() const;
    TDateTime PanelTime(const char* ADatePicker, const char* ATimePicker) const;

    // Panel controls of this window by object name; a missing one reads as empty.
    template <class T> T* Ctl(const char* AName) const {
        return findChild<T*>(QString::fromLatin1(AName));
    }
    qint64 SpinValue(const char* AName) const;
    int IntValue(const char* AName) const;
    int ComboIndex(const char* AName) const;
    bool Checked(const char* AName) const;
    void SelectText(const char* AName, const QString& AText);
    void SetSpin(const char* AName, int AValue);
    void ClearEdit(const char* AName);
    void EnableControl(const char* AName, bool AEnabled);

    TMainFormOptions m_Options;

    // Fields in the order of the window's design
    bool m_bConnected = false;
    QString m_sConnectionSettings;
    QString m_sConStaus;
    std::unique_ptr<TDNPMaster> m_DNPMaster;
    std::unique_ptr<TMBMaster> m_MBMaster;
    std::unique_ptr<TSPAMaster> m_SPAMaster;
    std::unique_ptr<TIEC103Master> m_IEC103Master;
    std::unique_ptr<TIEC101Master> m_IEC101Master;
    std::unique_ptr<TCIPMaster> m_CIPMaster;
    std::unique_ptr<TMBusMaster> m_MBusMaster;
    QGroupBox* m_aGroupBoxArray[ProtocolCount] = {};
    TEchoFilter m_Echo; // the last frame sent on the serial line and the bytes held back
    std::deque<TProtoFrame> m_lResponseList;
    quint16 m_wTimesyncCounter = 0;

    // Guards: Stop never runs inside itself, and each session has its own number so that a
    // late event of an earlier one is recognised.
    bool m_bInStop = false;
    bool m_bInGo = false;
    unsigned m_uSession = 0;

    TParserForm* m_ParserForm = nullptr;
    TAboutBox* m_AboutBox = nullptr;
    TMainPanels* m_Panels = nullptr;

    // Links
    TSerialLink* CommPort = nullptr;
    TTcpLink* TCPClient = nullptr;
    TUdpServer* UDPServer = nullptr;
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
