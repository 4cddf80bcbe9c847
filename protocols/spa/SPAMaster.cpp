#include "protocols/spa/SPAMaster.h"

#include "core/Clock.h"
#include "protocols/calllog/MasterCallLog.h"
#include "protocols/common/MasterServices.h"

#include <QLineEdit>
#include <QListWidget>

#include <algorithm>

using namespace SPAUnit;

// The SPA-bus panel's controls of the main window, found by their names.
class TSPAControlsView : public TSPAView {
public:
    void ShowReadData(const QString& AText) override {
        if (auto* E = MainControl<QLineEdit>("SPAReadDataE")) {
            E->setText(AText);
        }
    }
    void ShowWriteStatus(const QString& AText) override {
        if (auto* E = MainControl<QLineEdit>("SPAWriteStatusE")) {
            E->setText(AText);
        }
    }
    void AddEvent(const QString& AText) override {
        if (MainForm != nullptr) {
            MainForm->AddEvent(MainControl<QListWidget>("SPAEvtsListBox"), AText);
        }
    }
};

namespace {

// Texts from the relay are 8-bit characters.
QString Text(const std::string& S) {
    return QString::fromLatin1(S.data(), static_cast<qsizetype>(S.size()));
}

void SetConStatus(const char* AText) {
    if (MainForm != nullptr) {
        MainForm->SetConStatus(QString::fromLatin1(AText));
    }
}

} // namespace

TSPAMaster::TSPAMaster(int ASlaveAddr, TSPAView* AView, bool AStartThread)
    : m_iSlaveAddr(ASlaveAddr),
      m_OwnView(AView == nullptr ? std::make_unique<TSPAControlsView>() : nullptr),
      m_View(AView != nullptr ? *AView : *m_OwnView),
      m_Thread(std::make_unique<TSPADeviceThread>(*this)) {
    MasterCallLog::Record("TSPAMaster.Create", ASlaveAddr);
    m_PauseTimer.setSingleShot(true);
    QObject::connect(&m_PauseTimer, &QTimer::timeout, [this] { ClosePausedLine(); });
    // The thread copies the settings when it starts; requests queued before its first pass wait
    // for it, so no reset is needed here.
    if (AStartThread) {
        m_Thread->Start();
    }
}

TSPAMaster::~TSPAMaster() {
    // Stop the thread before anything it may call goes away; WaitFor serves its pending call.
    m_Thread.reset();
}

TSPADeviceOwner::TLinkSettings TSPAMaster::LinkSettings() const {
    return {m_iSlaveAddr, m_iLLTimeout, m_iLLRetries};
}

bool TSPAMaster::Queue(TSPAQuery ARequest) {
    if (!m_Thread->APLFrameIn(ARequest)) {
        return false; // queue full: refused, no flag set
    }
    ++m_aPendingCount[static_cast<size_t>(ARequest.m_iKind)];
    UpdatePendingFlags();
    return true;
}

void TSPAMaster::Release(const TSPAQuery& ARequest) {
    const size_t K = static_cast<size_t>(
        std::clamp(ARequest.m_iKind, 0, static_cast<int>(m_aPendingCount.size()) - 1));
    m_aPendingCount[K] = std::max(0, m_aPendingCount[K] - 1);
    UpdatePendingFlags();
}

void TSPAMaster::UpdatePendingFlags() {
    m_bReadPending = m_aPendingCount[rkRead] > 0;
    m_bWritePending = m_aPendingCount[rkWrite] > 0;
    m_bPollPending = m_aPendingCount[rkPoll] > 0;
}

void TSPAMaster::ReadData(int AChannel, int AType, int ANumber) {
    MasterCallLog::Record("TSPAMaster.ReadData", AChannel, AType, ANumber);
    const char Category = ReadCategory(AType);
    if (Category == 0) {
        return; // no data category chosen
    }
    TSPAQuery Q;
    Q.m_iSlaveId = m_iSlaveAddr;
    Q.m_cFunction = 'R';
    Q.m_cType = Category;
    Q.m_iChannel = AChannel;
    Q.m_iIdx = ANumber;
    Q.m_iKind = rkRead;
    Queue(std::move(Q));
}

void TSPAMaster::WriteData(int AChannel, int AType, int ANumber, const QByteArray& AValue) {
    MasterCallLog::Record("TSPAMaster.WriteData", AChannel, AType, ANumber, AValue);
    const char Category = WriteCategory(AType);
    if (Category == 0) {
        return;
    }
    TSPAQuery Q;
    Q.m_iSlaveId = m_iSlaveAddr;
    Q.m_cFunction = 'W';
    Q.m_cType = Category;
    Q.m_iChannel = AChannel;
    Q.m_iIdx = ANumber;
    Q.m_iKind = rkWrite;
    // A request line goes out as one frame; a longer value is refused rather than cut, since a
    // shortened value would be written to the relay as if it were the one typed.
    const int Max = MaxWriteValueLen(Q);
    if (AValue.size() > Max) {
        m_View.ShowWriteStatus(QStringLiteral("Value too long (at most %1 characters)").arg(Max));
        return;
    }
    Q.m_sValue.assign(AValue.constData(), static_cast<size_t>(AValue.size()));
    Queue(std::move(Q));
}

void TSPAMaster::PollForEvents() {
    MasterCallLog::Record("TSPAMaster.PollForEvents");
    if (m_bPollPending || m_bReadPending || m_bWritePending) {
        return;
    }
    TSPAQuery Q;
    Q.m_iSlaveId = m_iSlaveAddr;
    Q.m_cFunction = 'R';
    Q.m_cType = m_bFromBackup ? 'B' : 'L';
    Q.m_iKind = rkPoll;
    Queue(std::move(Q));
}

void TSPAMaster::TimeSync(TDateTime ATime, bool ALongFormat) {
    MasterCallLog::Record("TSPAMaster.TimeSync", ATime, ALongFormat);
    TSPAQuery Q;
    Q.m_iSlaveId = m_iSlaveAddr;
    Q.m_cFunction = 'W';
    Q.m_cType = ALongFormat ? 'D' : 'T';
    Q.m_sValue = TimeSyncValue(ATime, ALongFormat);
    Q.m_iKind = rkTime;
    Queue(std::move(Q));
}

void TSPAMaster::SendQuery(const TSPAQuery& ARequest) {
    TProtoFrame F;
    EncodeSPAQuery(F.m_aData, F.m_iLen, ARequest);
    if (MainForm != nullptr && F.m_iLen > 0) {
        MainForm->SendFrame(F);
    }
}

void TSPAMaster::LogGathered(int AKind) {
    LogFrame(TProtoFrame::FromBytes(m_aMsg.data(), static_cast<size_t>(m_iMsgLen)), AKind);
}

void TSPAMaster::ProcessBytes(const QByteArray& ABytes) {
    for (const char C : ABytes) {
        const uint8_t B = static_cast<uint8_t>(C);
        int R = EndOfFrame(B, m_iMsgLen, m_iEOFState, m_dwTimeStamp);
        // The framer refuses a byte beyond the buffer; it stays a hard bound all the same.
        if ((R == eofGoOn || R == eofComplete) && m_iMsgLen >= FrameBufferSize) {
            R = eofError;
        }
        switch (R) {
        case eofCut:
            // Cut off by a pause or by an LF that starts a new reply: decoded like a line and
            // logged as an error line; the LF begins the next buffer.
            ProcessMessage(m_aMsg.data(), m_iMsgLen);
            LogGathered(fkError);
            m_aMsg[0] = B;
            m_iMsgLen = 1;
            break;
        case eofGoOn:
            m_aMsg[static_cast<size_t>(m_iMsgLen)] = B;
            ++m_iMsgLen;
            break;
        case eofComplete:
            m_aMsg[static_cast<size_t>(m_iMsgLen)] = B;
            ++m_iMsgLen;
            ProcessMessage(m_aMsg.data(), m_iMsgLen);
            LogGathered(fkSlaveResponse);
            m_iMsgLen = 0;
            break;
        default:
            // Bytes that do not fit the line grammar: what was gathered is logged as an error
            // line (one of no bytes for a stray byte outside a reply) and dropped with the byte.
            LogGathered(fkError);
            m_iMsgLen = 0;
            m_iEOFState = 0;
            break;
        }
    }
    if (m_iMsgLen > 0) {
        m_PauseTimer.start(static_cast<int>(ReplyPauseMs) + 1);
    } else {
        m_PauseTimer.stop();
    }
}

void TSPAMaster::ClosePausedLine() {
    if (m_iMsgLen == 0) {
        return;
    }
    const uint32_t Quiet = GetTickCount() - m_dwTimeStamp;
    if (Quiet <= ReplyPauseMs) {
        m_PauseTimer.start(static_cast<int>(ReplyPauseMs - Quiet) + 1);
        return;
    }
    // As a byte after the pause would: the held bytes are decoded like a line and logged as an
    // error line, and the next byte starts a new buffer.
    ProcessMessage(m_aMsg.data(), m_iMsgLen);
    LogGathered(fkError);
    m_iMsgLen = 0;
    m_iEOFState = 0;
}

void TSPAMaster::ProcessMessage(const uint8_t* ALine, int ALength) {
    if (ALine == nullptr || ALength <= 0 || ALength > FrameBufferSize) {
        return;
    }
    TSPAResponse R;
    if (DecodeSPAResponse(TConstRawBytes(ALine, static_cast<size_t>(ALength)), ALength, R) != 0 ||
        R.m_iSlaveId != m_iSlaveAddr) {
        return; // malformed or another relay's: dropped without a message
    }
    m_Thread->DLLFrameIn(R);
}

void TSPAMaster::UpdateOK(const TSPAQuery& ARequest, const TSPAResponse& AResponse) {
    Release(ARequest);
    SetConStatus("OK");
    const bool Nak = AResponse.m_cFunction == 'N';
    // The outcome goes to the operation that asked, by the kind the request carries.
    switch (ARequest.m_iKind) {
    case rkPoll:
        ParseForEvents(AResponse.m_sValue);
        m_bFromBackup = false;
        break;
    case rkRead:
        if (Nak) {
            m_View.ShowReadData(QString::fromStdString(ConvertException(AResponse.m_sValue)));
        } else {
            ParseForReadResponse(AResponse.m_sValue);
        }
        break;
    case rkWrite:
        m_View.ShowWriteStatus(Nak ? QString::fromStdString(ConvertException(AResponse.m_sValue))
                                   : QStringLiteral("OK"));
        break;
    default: // a time write: the status alone
        break;
    }
}

void TSPAMaster::UpdateNotOK(const TSPAQuery& ARequest) {
    Release(ARequest);
    SetConStatus("No response");
    switch (ARequest.m_iKind) {
    case rkPoll:
        m_bFromBackup = true;
        break;
    case rkRead:
        m_View.ShowReadData(QStringLiteral("No response"));
        break;
    case rkWrite:
        m_View.ShowWriteStatus(QStringLiteral("No response"));
        break;
    default:
        break;
    }
}

void TSPAMaster::RequestDropped(const TSPAQuery& ARequest) {
    Release(ARequest);
}

void TSPAMaster::ParseForReadResponse(const std::string& AData) {
    m_View.ShowReadData(AData.empty() ? QStringLiteral("No data") : Text(AData));
}

void TSPAMaster::ParseForEvents(const std::string& AData) {
    std::string Rest = AData;
    while (true) {
        const std::string Field = NextSPADataField(Rest);
        if (Field.empty()) {
            break;
        }
        m_View.AddEvent(Text(Field));
    }
}
