#include "protocols/modbus/MBMaster.h"

#include <algorithm>

using namespace MBUnit;

TMBMaster::TMBMaster(TMasterServices& AServices, TMBView& AView, uint8_t ASlaveAddr, bool ANetwork,
                     int ABaudRate, bool AStartThread)
    : m_Services(AServices), m_View(AView), m_bSlaveAddr(ASlaveAddr),
      m_iMode(ANetwork ? mbTCP : mbRTU),
      // Bytes cut off by a pause (RTU only: an MBAP frame is never cut by one) or by a byte that
      // cannot continue a frame are decoded like a frame and logged as an error line.
      m_Assembler(
          AServices,
          {ANetwork ? MaxMBAPFrameLen : MaxRTUFrameLen,
           ANetwork ? 0u : RTUInterByteTimeout(ABaudRate), fkError},
          [this](uint8_t B, int N) { return Frame(B, N); },
          [this](std::span<const uint8_t> F, TFrameEnd E) { return CloseFrame(F, E); }),
      m_Thread(m_Assembler, std::make_unique<TMBDeviceThread>(*this)),
      m_iLineBaud(ANetwork ? 0 : ABaudRate) {
    // Only a response of this slave under way holds the response timeout, until its end on the
    // line (the pause bounds it on a network link).
    m_Assembler.WatchReplies(m_iLineBaud, [this](std::span<const uint8_t> AHeld) {
        return FrameLength(AHeld, m_iMode, m_bSlaveAddr);
    });
    // The thread copies the settings when it starts; requests queued before its first pass wait
    // for it, so no reset is needed here.
    if (AStartThread) {
        m_Thread->Start();
    }
}

TMBMaster::~TMBMaster() {
    // The thread ends first (what the device sent last reaches the traffic log on the way), so
    // that no outcome can follow the text below.
    m_Thread.Stop();
    // No response can come any more (Stop, or the peer closed the link): a read or a write that
    // was still queued or waiting for its response says so in its field.
    if (m_Pending.Any(rkRead)) {
        m_View.ShowReadValues({QString::fromLatin1(StoppedText)});
    }
    if (m_Pending.Any(rkWrite)) {
        m_View.ShowWriteStatus(QString::fromLatin1(StoppedText));
    }
}

TMBLinkSettings TMBMaster::LinkSettings() const {
    return {m_bSlaveAddr, m_iLLTimeout, m_iLLRetries};
}

bool TMBMaster::Queue(TMBQuery ARequest, TMBRequestKind AKind) {
    ARequest.m_iKind = AKind;
    if (!m_Thread->APLFrameIn(ARequest)) {
        return false; // queue full: refused, no flag set
    }
    m_Pending.Add(AKind);
    UpdatePendingFlags();
    return true;
}

void TMBMaster::Release(const TMBQuery& ARequest) {
    m_Pending.Release(ARequest.m_iKind);
    UpdatePendingFlags();
}

void TMBMaster::UpdatePendingFlags() {
    m_bReadPending = m_Pending.Any(rkRead);
    m_bWritePending = m_Pending.Any(rkWrite);
    m_bPollPending = m_Pending.Any(rkPoll);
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

void TMBMaster::TimeSync(const TSyncTime& ATime) {
    TMBQuery Q;
    Q.m_bSlaveId = m_bSlaveAddr;
    Q.m_bFunction = 16;
    Q.m_wWriteStartAddress = MBClockAddr;
    Q.m_wWriteQuantity = MBClockSize;
    Q.m_bByteCount = 2 * MBClockSize;
    Q.m_SyncTime = ATime; // the registers are filled when the frame is sent
    Queue(Q, rkClock);
}

void TMBMaster::FillClock(TMBQuery& ARequest) {
    TDateTimeParts P;
    DecodeDateTime(m_Services.SyncTimeNow(ARequest.m_SyncTime), P);
    const uint16_t Year = static_cast<uint16_t>(P.Year);
    const uint8_t Data[8] = {0,
                             static_cast<uint8_t>(P.Second),
                             static_cast<uint8_t>(P.Minute),
                             static_cast<uint8_t>(P.Hour),
                             static_cast<uint8_t>(P.Day),
                             static_cast<uint8_t>(P.Month),
                             static_cast<uint8_t>(Year >> 8),
                             static_cast<uint8_t>(Year & 0xFF)};
    std::copy(std::begin(Data), std::end(Data), ARequest.m_aData.begin());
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
    if (F.m_iLen > 0) {
        m_Services.SendFrame(F);
    }
    return TransId;
}

void TMBMaster::SendRequest(TMBQuery& ARequest) {
    // The clock write carries the time at which its frame goes to the link: queued behind a
    // request that waits for its response, a time read at the press would set the device's
    // clock behind by that wait.
    if (ARequest.m_iKind == rkClock) {
        FillClock(ARequest);
    }
    // A repeat goes out with a new id: from then on only the reply to it answers.
    ARequest.m_iTransId = SendQuery(ARequest);
}

void TMBMaster::Written(int ABytes) {
    m_Thread->FrameWritten(SerialLineTimeMs(ABytes, m_iLineBaud));
}

int TMBMaster::Frame(uint8_t AByte, int ACount) {
    return EndOfFrame(AByte, ACount, m_iMode, m_iEOFState, m_iExpLen);
}

std::string TMBMaster::CloseFrame(std::span<const uint8_t> AFrame, TFrameEnd AEnd) {
    // After a header was rejected an MBAP stream is out of step with its frames (see
    // ProcessBytes).
    if (AEnd == TFrameEnd::CutByByte && m_iMode == mbTCP) {
        m_bResync = true;
    }
    return ProcessMessage(AFrame.data(), static_cast<int>(AFrame.size()));
}

void TMBMaster::ProcessBytes(const QByteArray& ABytes) {
    // An MBAP stream has no pause to find the next frame by: after a header was rejected, the
    // bytes behind it are out of step with the frames, and would stay so for every later reply.
    // A reply comes as one piece (and a UDP datagram is always one frame), so framing starts
    // again with the next piece; what is still held from the bad one goes as an error line.
    if (m_bResync && !ABytes.isEmpty()) {
        m_Assembler.CloseHeld(TFrameEnd::CutByByte);
        m_bResync = false;
        m_iEOFState = 0;
        m_iExpLen = 0;
    }
    m_Assembler.ProcessBytes(ABytes);
}

std::string TMBMaster::ProcessMessage(const uint8_t* AFrame, int ALength) {
    TFrameBuffer Work{};
    if (AFrame == nullptr || ALength <= 0 || ALength > static_cast<int>(Work.size())) {
        return RefusalText(mrLength);
    }
    std::copy(AFrame, AFrame + ALength, Work.begin());
    const std::span<const uint8_t> Frame(Work.data(), static_cast<size_t>(ALength));
    int PduLen = 0;
    uint16_t TransId = 0;
    TMBRefusal Why = mrNone;
    const int Unwrapped = m_iMode == mbRTU
                              ? DecodeRTUMBMessage(Frame, ALength, Work, PduLen, &Why)
                              : DecodeTCPMBMessage(Frame, ALength, Work, PduLen, TransId, &Why);
    if (Unwrapped != 0) {
        return RefusalText(Why);
    }
    TMBResponse R;
    if (DecodeMBResponse(Work, PduLen, R, &Why) != 0) {
        return RefusalText(Why);
    }
    m_Services.FrameTaken(std::span(AFrame, static_cast<size_t>(ALength)));
    if (R.m_bSlaveId != m_bSlaveAddr) {
        return {}; // sound, but from another slave: logged as it is and ignored
    }
    // The device thread compares it with the outstanding request's.
    R.m_iTransId = m_iMode == mbTCP ? TransId : -1;
    m_Thread->DLLFrameIn(R);
    return {};
}

void TMBMaster::UpdateOK(const TMBQuery& ARequest, const TMBResponse& AResponse) {
    Release(ARequest);
    m_Services.SetConStatus(QStringLiteral("OK"));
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
            m_View.ShowReadValues({ConvertException(AResponse.ExceptionCode())});
        } else {
            ParseForReadResponse(ARequest, AResponse);
        }
        break;
    case rkWrite:
        m_View.ShowWriteStatus(Exception ? ConvertException(AResponse.ExceptionCode())
                                         : QStringLiteral("OK"));
        break;
    default: // the clock write: the status alone
        break;
    }
}

void TMBMaster::UpdateNotOK(const TMBQuery& ARequest) {
    Release(ARequest);
    m_Services.SetConStatus(QStringLiteral("No response"));
    switch (ARequest.m_iKind) {
    case rkPoll:
        m_bFromBackup = true;
        break;
    case rkRead:
        m_View.ShowReadValues({QStringLiteral("No response")});
        break;
    case rkWrite:
        m_View.ShowWriteStatus(QStringLiteral("No response"));
        break;
    default:
        break;
    }
}

void TMBMaster::ParseForReadResponse(const TMBQuery& ARequest, const TMBResponse& AResponse) {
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
    m_View.ShowReadValues(Lines);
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
    m_View.AddEvent(Text);
}

QString TMBMaster::ConvertException(uint8_t ACode) {
    return QString::asprintf("Exception %d", int{ACode});
}
