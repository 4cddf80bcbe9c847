#include "protocols/modbus/MBMaster.h"

#include "core/Clock.h"
#include "protocols/common/MasterServices.h"

#include <QLineEdit>
#include <QListWidget>

#include <algorithm>

using namespace MBUnit;

TMBMaster::TMBMaster(uint8_t ASlaveAddr, bool ANetwork, int ABaudRate, bool AStartThread)
    : m_dwInterByteTimeout(RTUInterByteTimeout(ABaudRate)), m_bSlaveAddr(ASlaveAddr),
      m_iMode(ANetwork ? mbTCP : mbRTU), m_Thread(std::make_unique<TMBDeviceThread>(*this)) {
    m_PauseTimer.setSingleShot(true);
    QObject::connect(&m_PauseTimer, &QTimer::timeout, [this] { ClosePausedFrame(); });
    // The thread copies the settings when it starts; requests queued before its first pass wait
    // for it, so no reset is needed here.
    if (AStartThread) {
        m_Thread->Start();
    }
}

TMBMaster::~TMBMaster() {
    // Stop the thread before anything it may call goes away; WaitFor serves its pending call.
    m_Thread.reset();
}

TMBDeviceOwner::TLinkSettings TMBMaster::LinkSettings() const {
    return {m_bSlaveAddr, m_iLLTimeout, m_iLLRetries};
}

bool TMBMaster::Queue(TMBQuery ARequest, TMBRequestKind AKind) {
    ARequest.m_iKind = AKind;
    if (!m_Thread->APLFrameIn(ARequest)) {
        return false; // queue full: refused, no flag set
    }
    ++m_aPendingCount[static_cast<size_t>(AKind)];
    UpdatePendingFlags();
    return true;
}

void TMBMaster::Release(const TMBQuery& ARequest) {
    const size_t K = static_cast<size_t>(
        std::clamp(ARequest.m_iKind, 0, static_cast<int>(m_aPendingCount.size()) - 1));
    m_aPendingCount[K] = std::max(0, m_aPendingCount[K] - 1);
    UpdatePendingFlags();
}

void TMBMaster::UpdatePendingFlags() {
    m_bReadPending = m_aPendingCount[rkRead] > 0;
    m_bWritePending = m_aPendingCount[rkWrite] > 0;
    m_bPollPending = m_aPendingCount[rkPoll] > 0;
}

void TMBMaster::ReadData(int AType, int AIndex, int ACount) {
    if (AType < 0 || AType >= static_cast<int>(MBReadFunctions.size())) {
        return; // no data type chosen
    }
    TMBQuery Q;
    Q.m_bSlaveId = m_bSlaveAddr;
    Q.m_bFunction = MBReadFunctions[static_cast<size_t>(AType)];
    Q.m_wStartAddr = static_cast<uint16_t>(AIndex - 1);
    Q.m_wQuantity = static_cast<uint16_t>(ACount);
    Queue(Q, rkRead);
}

void TMBMaster::WriteData(int AType, int AIndex, int AValue) {
    if (AType < 0 || AType >= static_cast<int>(MBWriteFunctions.size())) {
        return;
    }
    TMBQuery Q;
    Q.m_bSlaveId = m_bSlaveAddr;
    Q.m_bFunction = MBWriteFunctions[static_cast<size_t>(AType)];
    Q.m_wAddress = static_cast<uint16_t>(AIndex - 1);
    // Modbus Application Protocol V1.1b3 6.5: a coil is switched on by FF00 and off by 0000.
    Q.m_wValue = Q.m_bFunction == 5 ? (AValue != 0 ? 0xFF00 : 0x0000)
                                    : static_cast<uint16_t>(AValue & 0xFFFF);
    Queue(Q, rkWrite);
}

void TMBMaster::PollForEvents() {
    if (m_bPollPending || m_bReadPending || m_bWritePending) {
        return;
    }
    TMBQuery Q;
    Q.m_bSlaveId = m_bSlaveAddr;
    Q.m_bFunction = 3;
    Q.m_wStartAddr = m_bFromBackup ? MBBackupEventRecordAddr : MBEventRecordAddr;
    Q.m_wQuantity = MBEventRecordSize;
    Queue(Q, rkPoll);
}

void TMBMaster::TimeSync(TDateTime ATime) {
    TDateTimeParts P;
    DecodeDateTime(ATime, P);
    const uint16_t Year = static_cast<uint16_t>(P.Year);
    TMBQuery Q;
    Q.m_bSlaveId = m_bSlaveAddr;
    Q.m_bFunction = 16;
    Q.m_wWriteStartAddress = MBClockAddr;
    Q.m_wWriteQuantity = MBClockSize;
    Q.m_bByteCount = 2 * MBClockSize;
    const uint8_t Data[8] = {0,
                             static_cast<uint8_t>(P.Second),
                             static_cast<uint8_t>(P.Minute),
                             static_cast<uint8_t>(P.Hour),
                             static_cast<uint8_t>(P.Day),
                             static_cast<uint8_t>(P.Month),
                             static_cast<uint8_t>(Year >> 8),
                             static_cast<uint8_t>(Year & 0xFF)};
    std::copy(std::begin(Data), std::end(Data), Q.m_aData.begin());
    Queue(Q, rkClock);
}

int TMBMaster::SendQuery(const TMBQuery& ARequest) {
    TProtoFrame F;
    EncodeMBQuery(F.m_aData, F.m_iLen, ARequest);
    const std::span<const uint8_t> Pdu(F.m_aData, static_cast<size_t>(F.Size()));
    int TransId = -1;
    if (m_iMode == mbRTU) {
        EncodeRTUMBMessage(Pdu, F.m_iLen, F.m_aData, F.m_iLen);
    } else {
        TransId = m_wTransId;
        EncodeTCPMBMessage(Pdu, F.m_iLen, F.m_aData, F.m_iLen, m_wTransId);
        ++m_wTransId; // 16 bits: 65535 is followed by 0
    }
    if (MainForm != nullptr && F.m_iLen > 0) {
        MainForm->SendFrame(F);
    }
    return TransId;
}

void TMBMaster::LogGathered(int AKind) {
    LogFrame(TProtoFrame::FromBytes(m_aMsg.data(), static_cast<size_t>(m_iMsgLen)), AKind);
}

void TMBMaster::ProcessBytes(const QByteArray& ABytes) {
    const int Limit = m_iMode == mbRTU ? MaxRTUFrameLen : MaxMBAPFrameLen;
    // An MBAP stream has no pause to find the next frame by: after a header was rejected, the
    // bytes behind it are out of step with the frames, and would stay so for every later reply.
    // A reply comes as one piece (and a UDP datagram is always one frame), so framing starts
    // again with the next piece; what is still held from the bad one goes as an error line.
    if (m_bResync && !ABytes.isEmpty()) {
        m_bResync = false;
        if (m_iMsgLen > 0) {
            ProcessMessage(m_aMsg.data(), m_iMsgLen);
            LogGathered(fkError);
        }
        m_iMsgLen = 0;
        m_iEOFState = 0;
        m_iExpLen = 0;
    }
    for (const char C : ABytes) {
        const uint8_t B = static_cast<uint8_t>(C);
        int R = EndOfFrame(B, m_iMsgLen, m_iMode, m_iEOFState, m_iExpLen, m_dwTimeStamp,
                           m_dwInterByteTimeout);
        // The framer cuts long before this; it stays a hard bound on the buffer all the same.
        if (R != eofCut && m_iMsgLen >= Limit) {
            R = eofCut;
        }
        if (R == eofCut) {
            // Bytes cut off by a pause or by a byte that cannot continue a frame: decoded like a
            // frame (a piece whose CRC happens to be good counts) and logged as an error line.
            if (m_iMsgLen > 0) {
                ProcessMessage(m_aMsg.data(), m_iMsgLen);
                LogGathered(fkError);
            }
            m_aMsg[0] = B;
            m_iMsgLen = 1;
            m_bResync = m_iMode == mbTCP;
        } else {
            m_aMsg[static_cast<size_t>(m_iMsgLen)] = B;
            ++m_iMsgLen;
            if (R == eofComplete) {
                ProcessMessage(m_aMsg.data(), m_iMsgLen);
                LogGathered(fkSlaveResponse);
                m_iMsgLen = 0;
            }
        }
    }
    if (m_iMode == mbRTU && m_iMsgLen > 0) {
        m_PauseTimer.start(static_cast<int>(m_dwInterByteTimeout) + 1);
    } else {
        m_PauseTimer.stop();
    }
}

void TMBMaster::ClosePausedFrame() {
    if (m_iMode != mbRTU || m_iMsgLen == 0) {
        return;
    }
    const uint32_t Quiet = GetTickCount() - m_dwTimeStamp;
    if (Quiet <= m_dwInterByteTimeout) {
        m_PauseTimer.start(static_cast<int>(m_dwInterByteTimeout - Quiet) + 1);
        return;
    }
    // As a byte after the pause would: the held bytes are decoded like a frame and logged as an
    // error line, and the next byte starts a new buffer.
    ProcessMessage(m_aMsg.data(), m_iMsgLen);
    LogGathered(fkError);
    m_iMsgLen = 0;
}

void TMBMaster::ProcessMessage(const uint8_t* AFrame, int ALength) {
    TFrameBuffer Work{};
    if (AFrame == nullptr || ALength <= 0 || ALength > static_cast<int>(Work.size())) {
        return;
    }
    std::copy(AFrame, AFrame + ALength, Work.begin());
    const std::span<const uint8_t> Frame(Work.data(), static_cast<size_t>(ALength));
    int PduLen = 0;
    uint16_t TransId = 0;
    const int Unwrapped = m_iMode == mbRTU
                              ? DecodeRTUMBMessage(Frame, ALength, Work, PduLen)
                              : DecodeTCPMBMessage(Frame, ALength, Work, PduLen, TransId);
    if (Unwrapped != 0) {
        return;
    }
    TMBResponse R;
    if (DecodeMBResponse(Work, PduLen, R) != 0 || R.m_bSlaveId != m_bSlaveAddr) {
        return;
    }
    // The device thread compares it with the outstanding request's.
    R.m_iTransId = m_iMode == mbTCP ? TransId : -1;
    m_Thread->DLLFrameIn(R);
}

void TMBMaster::UpdateOK(const TMBQuery& ARequest, const TMBResponse& AResponse) {
    Release(ARequest);
    if (MainForm != nullptr) {
        MainForm->SetConStatus(QStringLiteral("OK"));
    }
    const bool Exception = AResponse.IsException();
    switch (ARequest.m_iKind) {
    case rkPoll:
        if (!Exception) {
            ParseForEvents(AResponse.m_aData, AResponse.m_bByteCount);
        }
        m_bFromBackup = false;
        break;
    case rkRead:
        if (Exception) {
            if (auto* L = MainControl<QListWidget>("MBReadValLB")) {
                L->clear();
                L->addItem(ConvertException(AResponse.ExceptionCode()));
            }
        } else {
            ParseForReadResponse(ARequest, AResponse);
        }
        break;
    case rkWrite:
        if (auto* E = MainControl<QLineEdit>("MBWriteStatusE")) {
            E->setText(Exception ? ConvertException(AResponse.ExceptionCode())
                                 : QStringLiteral("OK"));
        }
        break;
    default: // the clock write: the status alone
        break;
    }
}

void TMBMaster::UpdateNotOK(const TMBQuery& ARequest) {
    Release(ARequest);
    if (MainForm != nullptr) {
        MainForm->SetConStatus(QStringLiteral("No response"));
    }
    switch (ARequest.m_iKind) {
    case rkPoll:
        m_bFromBackup = true;
        break;
    case rkRead:
        if (auto* L = MainControl<QListWidget>("MBReadValLB")) {
            L->clear();
            L->addItem(QStringLiteral("No response"));
        }
        break;
    case rkWrite:
        if (auto* E = MainControl<QLineEdit>("MBWriteStatusE")) {
            E->setText(QStringLiteral("No response"));
        }
        break;
    default:
        break;
    }
}

void TMBMaster::RequestDropped(const TMBQuery& ARequest) {
    Release(ARequest);
}

void TMBMaster::ParseForReadResponse(const TMBQuery& ARequest, const TMBResponse& AResponse) {
    auto* L = MainControl<QListWidget>("MBReadValLB");
    if (L == nullptr) {
        return;
    }
    L->clear();
    // The count of the request this response answers, not of the latest read queued.
    const int N = ARequest.m_wQuantity;
    const int ByteCount = AResponse.m_bByteCount;
    QStringList Lines;
    switch (AResponse.m_bFunction) {
    case 1:
    case 2:
        if (ByteCount == (N - 1) / 8 + 1) {
            for (int i = 0; i < N; ++i) {
                const bool On = (AResponse.m_aData[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
                Lines << (On ? QStringLiteral("1") : QStringLiteral("0"));
            }
        } else {
            Lines << QStringLiteral("Error");
        }
        break;
    case 3:
    case 4:
        if (ByteCount == 2 * N) {
            for (int i = 0; i < N; ++i) {
                const uint16_t W = static_cast<uint16_t>(AResponse.m_aData[2 * i] << 8 |
                                                         AResponse.m_aData[2 * i + 1]);
                Lines << QString::asprintf("%d (%d)", int{W}, int{static_cast<int16_t>(W)});
            }
        } else {
            Lines << QStringLiteral("Error");
        }
        break;
    default:
        Lines << QStringLiteral("Error");
        break;
    }
    L->addItems(Lines);
}

void TMBMaster::ParseForEvents(const TDataBuffer& AData, int AByteCount) {
    if (AByteCount != 2 * MBEventRecordSize) {
        return;
    }
    auto Word = [&](int i) {
        return AData[static_cast<size_t>(i)] << 8 | AData[static_cast<size_t>(i) + 1];
    };
    const int Code = Word(0);
    if (Code == 0) {
        return; // no event
    }
    const int R1 = Word(2);
    const QString Text = QString::asprintf(
        "Event code: %.04d Time: %.04d-%.02d-%.02d %.02d:%.02d:%.02d.%.03d", Code, Word(8),
        int{AData[7]}, int{AData[6]}, int{AData[5]}, int{AData[4]}, R1 & 63, R1 >> 6);
    if (MainForm != nullptr) {
        MainForm->AddEvent(MainControl<QListWidget>("MBEvtsListBox"), Text);
    }
}

QString TMBMaster::ConvertException(uint8_t ACode) {
    return QString::asprintf("Exception %d", int{ACode});
}
