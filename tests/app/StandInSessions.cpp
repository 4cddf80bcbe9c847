#include "StandInSessions.h"

#include "protocols/common/ProtocolPanel.h"

#include "widgets/HexView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>

#include <type_traits>

namespace MasterCallLog {

QStringList& Calls() {
    static QStringList L;
    return L;
}

int& ProcessBytesCount() {
    static int N = 0;
    return N;
}

void Clear() {
    Calls().clear();
    ProcessBytesCount() = 0;
}

} // namespace MasterCallLog

QString CallArg(int AValue) {
    return QString::number(AValue);
}
QString CallArg(uint32_t AValue) {
    return QString::number(AValue);
}
QString CallArg(bool AValue) {
    return AValue ? QStringLiteral("true") : QStringLiteral("false");
}
QString CallArg(double AValue) {
    return QString::fromStdString(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", AValue));
}
QString CallArg(const QByteArray& AValue) {
    return QLatin1Char('"') + QString::fromLatin1(AValue) + QLatin1Char('"');
}

namespace {

template <class... TArgs> QStringList Args(const TArgs&... AArgs) {
    return QStringList{CallArg(AArgs)...};
}

// An encapsulation header (EtherNet/IP, CIP Vol. 2 clause 2-3) with a zero session handle and
// sender context, followed by AData.
TProtoFrame Encapsulation(uint16_t ACommand, const QByteArray& AData) {
    QByteArray F(24, '\0');
    F[0] = static_cast<char>(ACommand & 0xFF);
    F[1] = static_cast<char>(ACommand >> 8);
    F[2] = static_cast<char>(AData.size() & 0xFF);
    F[3] = static_cast<char>(AData.size() >> 8);
    F += AData;
    return TProtoFrame::FromBytes(F.constData(), static_cast<size_t>(F.size()));
}

} // namespace

TStandInSession::TStandInSession(TSessionServices& AServices, TProtocolPanel& APanel,
                                 const char* AMaster)
    : m_Services(AServices), m_Panel(APanel), m_sMaster(AMaster) {}

TStandInSession::~TStandInSession() {
    for (const QMetaObject::Connection& C : m_Connections) {
        QObject::disconnect(C);
    }
    Record("Destroy");
}

template <class T> T* TStandInSession::Control(const char* AName) const {
    return m_Panel.findChild<T*>(QString::fromLatin1(AName));
}

int TStandInSession::Value(const char* AName) const {
    const QSpinBox* S = Control<QSpinBox>(AName);
    return S != nullptr ? S->value() : 0;
}

int TStandInSession::Index(const char* AName) const {
    const QComboBox* C = Control<QComboBox>(AName);
    return C != nullptr ? C->currentIndex() : -1;
}

bool TStandInSession::Ticked(const char* AName) const {
    const QAbstractButton* B = Control<QAbstractButton>(AName);
    return B != nullptr && B->isChecked();
}

void TStandInSession::Record(const char* AName, const QStringList& AArgs) const {
    MasterCallLog::Calls() << QString::fromLatin1(m_sMaster) + QLatin1Char('.') +
                                  QString::fromLatin1(AName) + QLatin1Char('(') +
                                  AArgs.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void TStandInSession::RecordBytes(const QByteArray& ABytes, const QString& ASuffix) const {
    ++MasterCallLog::ProcessBytesCount();
    if (!ABytes.isEmpty()) {
        MasterCallLog::Calls() << QString::fromLatin1(m_sMaster) +
                                      QStringLiteral(".ProcessBytes(") +
                                      QString::fromLatin1(ABytes.toHex(' ')) + ASuffix +
                                      QLatin1Char(')');
    }
}

void TStandInSession::OnValue(const char* ASpin, void (TStandInSession::*AHandler)()) {
    if (QSpinBox* S = Control<QSpinBox>(ASpin)) {
        m_Connections.push_back(QObject::connect(S, &QSpinBox::valueChanged,
                                                 [this, AHandler] { (this->*AHandler)(); }));
    }
}

// The time of a time sync as the panel's time row gives it.
namespace {
TTimeRowControls TimeRowOf(const TProtocolPanel& APanel, const char* APrefix) {
    const auto Find = [&APanel, APrefix](auto* AType, const char* ARole) {
        using T = std::remove_pointer_t<decltype(AType)>;
        return APanel.findChild<T*>(QString::fromLatin1(APrefix) + QLatin1String(ARole));
    };
    TTimeRowControls R;
    R.PCTime = Find(static_cast<QCheckBox*>(nullptr), "PCTimeCB");
    R.Date = Find(static_cast<QDateEdit*>(nullptr), "DatePicker");
    R.Time = Find(static_cast<QTimeEdit*>(nullptr), "TimePicker");
    R.Cyclic = Find(static_cast<QCheckBox*>(nullptr), "CyclicTSCB");
    R.Cycle = Find(static_cast<QSpinBox*>(nullptr), "TSCycleSE");
    return R;
}
} // namespace

// SPA-bus -------------------------------------------------------------------------------------

class TSPAStandIn : public TStandInSession {
public:
    TSPAStandIn(TSessionServices& AServices, TProtocolPanel& APanel)
        : TStandInSession(AServices, APanel, "TSPAMaster"), m_Time(TimeRowOf(APanel, "SPA")) {
        Record("Create", Args(Value("SPASlaveSE")));
    }
    void ProcessBytes(const QByteArray& AData, TRxPath) override { RecordBytes(AData); }
    bool ActionEnabled(TPanelAction A) const override {
        switch (A) {
        case TPanelAction::Read:
        case TPanelAction::Write:
            return !m_bReadPending && !m_bWritePending;
        case TPanelAction::Timesync:
            return !TimeSyncCycleSeconds();
        default:
            return false;
        }
    }
    void RunAction(TPanelAction A) override {
        switch (A) {
        case TPanelAction::Read:
            Record("ReadData",
                   Args(Value("SPAReadChannelSE"), Index("SPAReadTypeCB"), Value("SPAReadIdxSE")));
            m_bReadPending = true;
            break;
        case TPanelAction::Write: {
            const QLineEdit* E = Control<QLineEdit>("SPAWriteDataE");
            // Single-byte characters, as the line carries them.
            Record("WriteData",
                   Args(Value("SPAWriteChannelSE"), Index("SPAWriteTypeCB"), Value("SPAWriteIdxSE"),
                        E != nullptr ? E->text().toLatin1() : QByteArray()));
            m_bWritePending = true;
            break;
        }
        case TPanelAction::Timesync:
            Record("TimeSync", Args(m_Time.SyncTime(m_Services.NowTime()), Ticked("SPALongTCB")));
            break;
        default:
            break;
        }
    }
    void PollTick() override {
        Record("PollForEvents");
        m_bPollPending = true;
    }
    std::optional<int> TimeSyncCycleSeconds() const override { return m_Time.CycleSeconds(); }

private:
    TTimeRowControls m_Time;
};

// IEC 60870-5-103 -----------------------------------------------------------------------------

class TIEC103StandIn : public TStandInSession {
public:
    TIEC103StandIn(TSessionServices& AServices, TProtocolPanel& APanel)
        : TStandInSession(AServices, APanel, "TIEC103Master"), m_Time(TimeRowOf(APanel, "IEC103")) {
        Record("Create", Args(Value("IEC103LLSlaveAddressSE") & 0xFF));
        OnValue("IEC103LLSlaveAddressSE", &TStandInSession::IEC103LLSlaveAddressChange);
    }
    void ProcessBytes(const QByteArray& AData, TRxPath) override { RecordBytes(AData); }
    bool ActionEnabled(TPanelAction A) const override {
        switch (A) {
        case TPanelAction::Read:
        case TPanelAction::Write:
        case TPanelAction::GI:
            return !m_bReadPending && !m_bWritePending && !m_bGIPending;
        case TPanelAction::Timesync:
            return !TimeSyncCycleSeconds();
        default:
            return false;
        }
    }
    void RunAction(TPanelAction A) override {
        switch (A) {
        case TPanelAction::Read:
            Record("ReadData", Args(Value("IEC103ReadFunSE"), Value("IEC103ReadIndexSE")));
            m_bReadPending = true;
            break;
        case TPanelAction::Write:
            Record("WriteData", Args(Value("IEC103WriteFunSE"), Value("IEC103WriteIndexSE"),
                                     Index("IEC103WriteDataCB")));
            m_bWritePending = true;
            break;
        case TPanelAction::GI:
            Record("GeneralInterrogation");
            m_bGIPending = true;
            break;
        case TPanelAction::Timesync:
            Record("TimeSync", Args(m_Time.SyncTime(m_Services.NowTime()), Summer()));
            break;
        default:
            break;
        }
    }
    void PollTick() override { Record("PollForEvents"); }
    std::optional<int> TimeSyncCycleSeconds() const override { return m_Time.CycleSeconds(); }

    // IEC summer time: only for the PC clock, and only while daylight saving time is in force.
    bool Summer() const { return m_Time.PCTime->isChecked() && m_Services.DaylightNow(); }

private:
    TTimeRowControls m_Time;
};

void TStandInSession::IEC103LLSlaveAddressChange() {
    Record("ChangeSlaveId", Args(Value("IEC103LLSlaveAddressSE")));
}

// IEC 60870-5-101 -----------------------------------------------------------------------------

class TIEC101StandIn : public TStandInSession {
public:
    TIEC101StandIn(TSessionServices& AServices, TProtocolPanel& APanel)
        : TStandInSession(AServices, APanel, "TIEC101Master"), m_Time(TimeRowOf(APanel, "IEC101")) {
        Record("Create",
               Args(Value("IEC101LLSlaveAddressSE"), Value("IEC101ALSlaveAddressSE"),
                    Value("IEC101LLsizeSE"), Value("IEC101ALsizeSE"), Value("IEC101IOAsizeSE")));
        OnValue("IEC101LLSlaveAddressSE", &TStandInSession::IEC101LLSlaveAddressSEChange);
        OnValue("IEC101ALSlaveAddressSE", &TStandInSession::IEC101ALSlaveAddressSEChange);
    }
    void ProcessBytes(const QByteArray& AData, TRxPath) override { RecordBytes(AData); }
    bool ActionEnabled(TPanelAction A) const override {
        switch (A) {
        case TPanelAction::Read:
        case TPanelAction::Write:
        case TPanelAction::GI:
        case TPanelAction::CI:
            return !m_bReadPending && !m_bWritePending && !m_bGIPending && !m_bCIPending;
        case TPanelAction::Timesync:
            return !TimeSyncCycleSeconds();
        default:
            return false;
        }
    }
    void RunAction(TPanelAction A) override {
        switch (A) {
        case TPanelAction::Read:
            Record("ReadData", Args(Value("IEC101IndexToReadSE")));
            m_bReadPending = true;
            break;
        case TPanelAction::Write:
            Record("WriteData", Args(Value("IEC101IndexToWriteSE"), Index("IEC101CmdSBODCB"),
                                     Index("IEC101CmdSDCB"), Index("IEC101CmdValCB")));
            m_bWritePending = true;
            break;
        case TPanelAction::GI:
            Record("GeneralInterrogation");
            m_bGIPending = true;
            break;
        case TPanelAction::CI:
            Record("CounterInterrogation");
            m_bCIPending = true;
            break;
        case TPanelAction::Timesync:
            Record("TimeSync", Args(m_Time.SyncTime(m_Services.NowTime()),
                                    m_Time.PCTime->isChecked() && m_Services.DaylightNow()));
            break;
        default:
            break;
        }
    }
    void PollTick() override { Record("PollForEvents"); }
    std::optional<int> TimeSyncCycleSeconds() const override { return m_Time.CycleSeconds(); }

private:
    TTimeRowControls m_Time;
};

void TStandInSession::IEC101LLSlaveAddressSEChange() {
    Record("ChangeSlaveLLAddress", Args(Value("IEC101LLSlaveAddressSE")));
}

void TStandInSession::IEC101ALSlaveAddressSEChange() {
    Record("ChangeSlaveALAddress", Args(Value("IEC101ALSlaveAddressSE")));
}

// EtherNet/IP ---------------------------------------------------------------------------------

class TCIPStandIn : public TStandInSession {
public:
    TCIPStandIn(TSessionServices& AServices, TProtocolPanel& APanel)
        : TStandInSession(AServices, APanel, "TCIPMaster") {
        Record("Create", Args(static_cast<uint32_t>(Value("CIPTimeoutSE"))));
        if (THexView* Tx = Control<THexView>("CIPTxIoDataHE")) {
            m_Connections.push_back(QObject::connect(Tx, &THexView::Changed, [this] {
                // IODataUpdate: edits reach the master only while its I/O runs.
                if (m_bIOPending) {
                    Record("IODataUpdate");
                }
            }));
        }
        Record("RegisterSession");
        // Protocol version 1, options 0.
        m_Services.SendFrame(Encapsulation(0x0065, QByteArray("\x01\x00\x00\x00", 4)));
    }
    void ProcessBytes(const QByteArray& AData, TRxPath APath) override {
        // Nothing of the serial line; an I/O datagram is one frame, so a longer one is none of
        // its messages.
        if (APath == TRxPath::Serial || (APath == TRxPath::Udp && AData.size() > MaxFrameLen)) {
            return;
        }
        RecordBytes(AData, QStringLiteral(", ") + CallArg(APath == TRxPath::Tcp));
    }
    bool ActionEnabled(TPanelAction A) const override {
        switch (A) {
        case TPanelAction::Read:
        case TPanelAction::Write:
        case TPanelAction::IO:
            return !m_bReadPending && !m_bWritePending;
        default:
            return false;
        }
    }
    void RunAction(TPanelAction A) override {
        switch (A) {
        case TPanelAction::Read:
            Record("ReadData", Args(Value("CIPReadClassSE"), Value("CIPReadAttrIdSE"),
                                    Value("CIPReadInstIdSE"), false));
            m_bReadPending = true;
            break;
        case TPanelAction::Write:
            // A negative value goes as its 32-bit two's complement.
            Record("WriteData", Args(Value("CIPWriteClassSE"), Value("CIPWriteAttrIdSE"),
                                     Value("CIPWriteInstIdSE"), Value("CIPWriteSizeSE"),
                                     static_cast<uint32_t>(Value("CIPWriteValSE"))));
            m_bWritePending = true;
            break;
        case TPanelAction::IO:
            if (!m_bIOPending) {
                if (!m_Services.OpenIOSocket(static_cast<quint16>(Value("CIPUdpPortSE")))) {
                    return;
                }
                Record("StartIO",
                       Args(Value("CIPIoCycleSE"), Ticked("CIPRxHeadCB"), Ticked("CIPTxHeadCB"),
                            Value("CIPRxInstSE"), Value("CIPTxInstSE"), Value("CIPRxIoSizeSE"),
                            Value("CIPTxIoSizeSE"), Value("CIPIOInstNoSE")));
                m_bIOPending = true;
            } else {
                Record("StopIO", Args(Value("CIPRxInstSE"), Value("CIPTxInstSE")));
                m_bIOPending = false;
                m_Services.CloseIOSocket();
            }
            m_Services.IOGuiUpdate(!m_bIOPending);
            break;
        default:
            break;
        }
    }
    void PollTick() override {
        if (Ticked("CIPPoolEventsCB")) {
            Record("PollForEvents");
        }
    }
    void ReadTick() override {
        if (Ticked("CIPCyclicRDCB") && !m_bReadPending) {
            RunAction(TPanelAction::Read);
        }
    }
    bool ReadTimerOn() const override { return true; }
    bool BeforeStop(TConnTypeId AConnType) override {
        const bool IORunning = m_bIOPending;
        if (AConnType == connTCP) {
            Record("UnregisterSession");
            m_bIOPending = false;
            m_Services.SendFrame(Encapsulation(0x0066, QByteArray()));
        }
        // Cyclic I/O ends with the session on any link: the I/O controls must not stay locked.
        if (IORunning) {
            m_Services.IOGuiUpdate(true);
        }
        return AConnType == connTCP;
    }
};

// M-Bus ---------------------------------------------------------------------------------------

class TMBusStandIn : public TStandInSession {
public:
    TMBusStandIn(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink)
        : TStandInSession(AServices, APanel, "TMBusMaster") {
        // 330 bit times, in whole milliseconds.
        Record("Create", Args(Value("MBusAddressSE") & 0xFF, uint32_t{0},
                              static_cast<uint32_t>(330000 / ALink.BaudRate)));
        // "Set Primary" and "Set Secondary" stand at the odd indexes.
        const bool SetAddress = Index("MBusAddressCB") % 2 == 1;
        Record("SlaveInit", Args(SetAddress));
        m_bInitPending = true;
        // Short frame SND_NKE (EN 13757-2 clause 5.7.2): start 10h, C 40h, A, checksum, stop
        // 16h; the broadcast address 254 when an address is to be set.
        const uint8_t A = SetAddress ? 254 : static_cast<uint8_t>(Value("MBusAddressSE"));
        const uint8_t Bytes[5] = {0x10, 0x40, A, static_cast<uint8_t>(0x40 + A), 0x16};
        m_Services.SendFrame(TProtoFrame::FromBytes(Bytes, sizeof(Bytes)));
    }
    void ProcessBytes(const QByteArray& AData, TRxPath APath) override {
        if (APath == TRxPath::Serial) {
            RecordBytes(AData);
        }
    }
    bool ActionEnabled(TPanelAction A) const override {
        switch (A) {
        case TPanelAction::Read:
        case TPanelAction::Write:
            return !m_bReadPending && !m_bWritePending && !m_bReqUDXPending;
        default:
            return false;
        }
    }
    void RunAction(TPanelAction A) override {
        switch (A) {
        case TPanelAction::Read: {
            // The function box holds "REQ_UD1" and "REQ_UD2"; either goes as the function of a
            // selective read.
            int VIF = Value("MBusReadVIFSE");
            if (Index("MBusReadVIFTypeCB") == 1) {
                VIF |= 0x80; // "Primary with Ext": the extension bit
            }
            Record("ReadData",
                   Args(Index("MBusReadFuncCB"), 0, 0, 0, VIF, Value("MBusReadVIFESE")));
            m_bReadPending = true;
            break;
        }
        case TPanelAction::Write:
            Record("WriteData");
            m_bWritePending = true;
            break;
        default:
            break;
        }
    }
    void PollTick() override { Record("PollForEvents", Args(true)); }
    void ReadTick() override { Record("ReadState"); }
    bool ReadTimerOn() const override { return Ticked("MBusPollEvents"); }
};

std::unique_ptr<TProtocolSession> MakeStandInSession(int AProtocol, TSessionServices& AServices,
                                                     TProtocolPanel& APanel,
                                                     const TSessionLink& ALink) {
    switch (AProtocol) {
    case protoSPA:
        return std::make_unique<TSPAStandIn>(AServices, APanel);
    case protoIEC103:
        return std::make_unique<TIEC103StandIn>(AServices, APanel);
    case protoIEC101:
        return std::make_unique<TIEC101StandIn>(AServices, APanel);
    case protoCIP:
        return std::make_unique<TCIPStandIn>(AServices, APanel);
    case protoMBus:
        return std::make_unique<TMBusStandIn>(AServices, APanel, ALink);
    default:
        return nullptr;
    }
}
