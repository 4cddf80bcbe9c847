#include "protocols/spa/SPAMaster.h"

#include "protocols/common/MasterServices.h"

#include <algorithm>

using namespace SPAUnit;

namespace {

// Texts from the relay are 8-bit characters.
QString Text(const std::string& S) {
    return QString::fromLatin1(S.data(), static_cast<qsizetype>(S.size()));
}

} // namespace

TSPAMaster::TSPAMaster(TMasterServices& AServices, int ASlaveAddr, TSPAView& AView,
                       bool AStartThread, int ALineBaud)
    : m_Services(AServices), m_iSlaveAddr(ASlaveAddr), m_iLineBaud(ALineBaud), m_View(AView),
      m_Assembler(
          AServices, {FrameBufferSize, ReplyPauseMs, fkError},
          [this](uint8_t B, int N) { return Framer(B, N); },
          [this](std::span<const uint8_t> F, TFrameEnd) {
              return ProcessMessage(F.data(), static_cast<int>(F.size()));
          }),
      m_Thread(m_Assembler, std::make_unique<TSPADeviceThread>(*this)) {
    // Only this relay's reply under way holds the response timeout, until its end on the line.
    m_Assembler.WatchReplies(ALineBaud, [this](std::span<const uint8_t> AHeld) {
        return ReplyLength(AHeld, m_iSlaveAddr);
    });
    // The thread copies the settings when it starts; requests queued before its first pass wait
    // for it, so no reset is needed here.
    if (AStartThread) {
        m_Thread->Start();
    }
}

TSPAMaster::~TSPAMaster() {
    // The thread ends first (what the relay sent last reaches the traffic log on the way), so
    // that no outcome can follow the text below.
    m_Thread.Stop();
    // No answer can come any more (Stop, or the peer closed the link): a read or a write that
    // was still queued or waiting for its reply says so in its field.
    if (m_Pending.Any(rkRead)) {
        m_View.ShowReadData(QString::fromLatin1(StoppedText));
    }
    if (m_Pending.Any(rkWrite)) {
        m_View.ShowWriteStatus(QString::fromLatin1(StoppedText));
    }
}

TSPALinkSettings TSPAMaster::LinkSettings() const {
    return {m_iSlaveAddr, m_iLLTimeout, m_iLLRetries, m_iLineBaud};
}

bool TSPAMaster::Queue(TSPAQuery ARequest) {
    if (!m_Thread->APLFrameIn(ARequest)) {
        return false; // queue full: refused, no flag set
    }
    m_Pending.Add(ARequest.m_iKind);
    UpdatePendingFlags();
    return true;
}

void TSPAMaster::Release(const TSPAQuery& ARequest) {
    m_Pending.Release(ARequest.m_iKind);
    UpdatePendingFlags();
}

void TSPAMaster::UpdatePendingFlags() {
    m_bReadPending = m_Pending.Any(rkRead);
    m_bWritePending = m_Pending.Any(rkWrite);
    m_bPollPending = m_Pending.Any(rkPoll);
}

void TSPAMaster::ReadData(int AChannel, int AType, int ANumber) {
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
    // The line carries 7-bit characters (7E1): a character beyond them would reach the relay
    // with its top bit lost and the checksum wrong, so the value is refused rather than changed.
    if (std::any_of(AValue.begin(), AValue.end(),
                    [](char C) { return (static_cast<unsigned char>(C) & 0x80) != 0; })) {
        m_View.ShowWriteStatus(QStringLiteral("Value has characters other than 7-bit ASCII"));
        return;
    }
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

void TSPAMaster::TimeSync(const TSyncTime& ATime, bool ALongFormat) {
    TSPAQuery Q;
    Q.m_iSlaveId = m_iSlaveAddr;
    Q.m_cFunction = 'W';
    Q.m_cType = ALongFormat ? 'D' : 'T';
    Q.m_SyncTime = ATime; // the value is written when the line is sent
    Q.m_iKind = rkTime;
    Queue(std::move(Q));
}

void TSPAMaster::SendRequest(TSPAQuery& ARequest) {
    // A time write carries the clock of the moment its line goes to the link: queued behind a
    // request that waits for its reply, a time read at the press would set the relay's clock
    // behind by that wait.
    if (ARequest.m_iKind == rkTime) {
        ARequest.m_sValue =
            TimeSyncValue(m_Services.SyncTimeNow(ARequest.m_SyncTime), ARequest.m_cType == 'D');
    }
    TProtoFrame F;
    EncodeSPAQuery(F.m_aData, F.m_iLen, ARequest);
    if (F.m_iLen > 0) {
        m_Services.SendFrame(F);
    }
}

void TSPAMaster::ProcessBytes(const QByteArray& ABytes) {
    if (!ABytes.isEmpty()) {
        m_Thread->LineActive(); // the line is not quiet (a late reply may be arriving)
    }
    m_Assembler.ProcessBytes(ABytes);
}

void TSPAMaster::Written(int ABytes) {
    m_Thread->FrameWritten(SerialLineTimeMs(ABytes, m_iLineBaud));
}

int TSPAMaster::Framer(uint8_t AByte, int ACount) {
    // The codec's results are the assembler's: cut, go on, complete, reject.
    static_assert(int{eofCut} == int{frCut} && int{eofGoOn} == int{frGoOn} &&
                  int{eofComplete} == int{frComplete} && int{eofError} == int{frReject});
    return EndOfFrame(AByte, ACount, m_iEOFState);
}

std::string TSPAMaster::ProcessMessage(const uint8_t* ALine, int ALength) {
    if (ALine == nullptr || ALength <= 0 || ALength > FrameBufferSize) {
        return RefusalText(srLength);
    }
    TSPAResponse R;
    TSPARefusal Why = srNone;
    if (DecodeSPAResponse(TConstRawBytes(ALine, static_cast<size_t>(ALength)), ALength, R, &Why) !=
        0) {
        return RefusalText(Why);
    }
    m_Services.FrameTaken(std::span(ALine, static_cast<size_t>(ALength)));
    // Bound to the outstanding request now, or dropped with the reason its log line gives
    // (another relay's reply, a late one, one of the other form).
    return m_Thread->Offer(R);
}

void TSPAMaster::UpdateOK(const TSPAQuery& ARequest, const TSPAResponse& AResponse) {
    Release(ARequest);
    m_Services.SetConStatus(QStringLiteral("OK"));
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
    m_Services.SetConStatus(QStringLiteral("No response"));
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

void TSPAMaster::ParseForReadResponse(const std::string& AData) {
    // A continued reply's "&" CR LF belong to the line, not to the value.
    const std::string Value = JoinContinuations(AData);
    m_View.ShowReadData(Value.empty() ? QStringLiteral("No data") : Text(Value));
}

void TSPAMaster::ParseForEvents(const std::string& AData) {
    // A continued reply's "&" CR LF may split an event anywhere: they are not part of it.
    std::string Rest = JoinContinuations(AData);
    while (true) {
        const std::string Field = NextSPADataField(Rest);
        if (Field.empty()) {
            break;
        }
        m_View.AddEvent(Text(Field));
    }
}
