#include "protocols/dnp3/DNPMaster.h"

#include "core/Clock.h"
#include "protocols/common/MasterServices.h"

#include <QLineEdit>
#include <QListWidget>

#include <algorithm>

using namespace dnp3;

namespace {

constexpr uint8_t ClassObject = 60;
constexpr uint8_t TimeObject = 50;
constexpr uint8_t CrobObject = 12;
// A direct operate has no select; this sequence number never matches a response.
constexpr uint8_t NoSelect = 0xFF;

void SetPanelText(const char* AName, const QString& AText) {
    if (QLineEdit* E = MainControl<QLineEdit>(AName)) {
        E->setText(AText);
    }
}

void AddEventLine(const std::string& AText) {
    QListWidget* List = MainControl<QListWidget>("DNPEvtsListBox");
    if (MainForm != nullptr && List != nullptr) {
        MainForm->AddEvent(List, QString::fromStdString(AText));
    }
}

void SetStatus(const QString& AText) {
    if (MainForm != nullptr) {
        MainForm->SetConStatus(AText);
    }
}

// The object header that names one point: start and stop are its index, one octet each.
void EncodePointHeader(uint8_t AGroup, uint8_t AVar, int APointIdx, TADataBuffer& Buf, int& Idx) {
    TDnpAObjHdr Hdr;
    Hdr.m_bObj = AGroup;
    Hdr.m_bVar = AVar;
    Hdr.m_bQual = 0x00;
    Hdr.m_dwStart = Hdr.m_dwStop = static_cast<uint32_t>(APointIdx);
    EncodeOHdr(Hdr, Buf, Idx);
}

// The application sequence number of a fragment, without FIR, FIN, CON and UNS.
uint8_t SequenceOf(const TDnpALPDU& PDU) {
    return PDU.m_bControl & AcSeqMask;
}

} // namespace

TDNPMaster::TDNPMaster(uint16_t AMasterAddr, uint16_t ASlaveAddr, bool AStartThread)
    : m_wSlaveAddr(ASlaveAddr), m_wMasterAddr(AMasterAddr) {
    m_PauseTimer.setSingleShot(true);
    QObject::connect(&m_PauseTimer, &QTimer::timeout, [this] { ClosePausedFrame(); });
    m_Thread = std::make_unique<TDNPDeviceThread>(this);
    m_Thread->SetLinkSettings(LinkSettings());
    if (AStartThread) {
        m_Thread->Start();
    }
    m_Thread->Reset(0);
}

TDNPMaster::~TDNPMaster() {
    // The thread may be waiting in a synchronous call into this master: WaitFor serves it, and
    // nothing it may touch is released before the thread has ended. Queued requests are dropped
    // without an outcome.
    m_Thread->Terminate();
    m_Thread->WaitFor();
    m_Thread.reset();
}

TDNPLinkSettings TDNPMaster::LinkSettings() const {
    return TDNPLinkSettings{m_wSlaveAddr, m_wMasterAddr, m_iALTimeout};
}

// ---------------------------------------------------------------------------------------------
// Requests

void TDNPMaster::QueueRequest(uint8_t AFunction, const TADataBuffer& Buf, int Len) {
    TDnpALPDU R;
    R.m_wDestination = m_wSlaveAddr;
    R.m_wSource = m_wMasterAddr;
    R.m_bControl = static_cast<uint8_t>(m_bSequence | AcFIR | AcFIN);
    R.m_bFunction = AFunction;
    std::copy_n(Buf.begin(), Len, R.m_aData.begin());
    R.m_wLength = static_cast<uint16_t>(Len);
    m_bSequence = (m_bSequence + 1) & AcSeqMask;
    if (!m_Thread->APLFrameIn(R)) {
        // The thread's queue is full: the request can never be answered, so its pending flag
        // must not stay set.
        UpdateNotOK(R);
    }
}

void TDNPMaster::ReadData(int AObjIdx, int APointIdx) {
    if (AObjIdx < 0 || AObjIdx >= static_cast<int>(DNPReadObjects.size()) || APointIdx < 0 ||
        APointIdx > 0xFF) {
        return;
    }
    const uint8_t Group = DNPReadObjects[static_cast<size_t>(AObjIdx)];
    TADataBuffer Buf{};
    int Idx = 0;
    EncodePointHeader(Group, 0, APointIdx, Buf, Idx); // variation 0: any variation

    m_iReadIdx = APointIdx;
    m_bReadObj = Group;
    m_bReadSequence = m_bSequence;
    m_bReadPending = true;
    QueueRequest(afRead, Buf, Idx);
}

void TDNPMaster::GeneralInterrogation() {
    TADataBuffer Buf{};
    int Idx = 0;
    TDnpAObjHdr Hdr;
    Hdr.m_bObj = ClassObject;
    Hdr.m_bVar = 1; // class 0: all static data
    Hdr.m_bQual = 0x06;
    EncodeOHdr(Hdr, Buf, Idx);

    m_iReadIdx = 0;
    m_bReadObj = ClassObject;
    m_bReadSequence = m_bSequence;
    m_bReadPending = true;
    QueueRequest(afRead, Buf, Idx);
}

void TDNPMaster::PollForEvents() {
    if (m_bPollPending) {
        return;
    }
    TADataBuffer Buf{};
    int Idx = 0;
    for (uint8_t Class = 1; Class <= 3; ++Class) {
        TDnpAObjHdr Hdr;
        Hdr.m_bObj = ClassObject;
        Hdr.m_bVar = static_cast<uint8_t>(Class + 1); // variations 2, 3, 4: classes 1, 2, 3
        Hdr.m_bQual = 0x06;
        EncodeOHdr(Hdr, Buf, Idx);
    }
    m_bPollSequence = m_bSequence;
    m_bPollPending = true;
    QueueRequest(afRead, Buf, Idx);
}

void TDNPMaster::TimeSync(TDateTime ADT) {
    TADataBuffer Buf{};
    int Idx = 0;
    TDnpAObjHdr Hdr;
    Hdr.m_bObj = TimeObject;
    Hdr.m_bVar = 1; // absolute time
    Hdr.m_bQual = 0x07;
    Hdr.m_dwQuant = 1;
    EncodeOHdr(Hdr, Buf, Idx);
    EncodeDNPTime(ADT, Buf, Idx);
    QueueRequest(afWrite, Buf, Idx);
}

void TDNPMaster::WriteData(int AObjIdx, int APointIdx, int ACmdType, int AValue) {
    if (AObjIdx < 0 || AObjIdx >= static_cast<int>(DNPWriteObjects.size()) || APointIdx < 0 ||
        APointIdx > 0xFF) {
        return;
    }
    const uint8_t Group = DNPWriteObjects[static_cast<size_t>(AObjIdx)];
    TADataBuffer Buf{};
    int Idx = 0;
    EncodePointHeader(Group, 1, APointIdx, Buf, Idx);
    uint8_t BitPos = 0;
    EncodeValue(Group, 1, Buf, Idx, BitPos, AValue);

    m_iWriteIdx = APointIdx;
    m_bWriteObj = Group;
    m_bWritePending = true;
    if (ACmdType == 0) {
        // Select before operate (IEEE 1815 clause 4.4.3): the operate repeats the select's
        // objects with the next sequence number and goes out after the select's response or
        // timeout, whatever the select's status.
        m_bSelectSequence = m_bSequence;
        m_bOperSequence = (m_bSequence + 1) & AcSeqMask;
        QueueRequest(afSelect, Buf, Idx);
        QueueRequest(afOperate, Buf, Idx);
    } else {
        m_bSelectSequence = NoSelect;
        m_bOperSequence = m_bSequence;
        QueueRequest(afDirectOperate, Buf, Idx);
        // One sequence number is skipped after a direct operate.
        m_bSequence = (m_bSequence + 1) & AcSeqMask;
    }
}

void TDNPMaster::ApplyAddressChange() {
    if (!m_Thread) {
        return;
    }
    m_Thread->SetLinkSettings(LinkSettings());
    m_Thread->Reset(0);
    // The reset drops every queued and outstanding request without an outcome; their flags
    // would otherwise keep the panel's actions and the event polls blocked until the next Go.
    m_bReadPending = false;
    m_bWritePending = false;
    m_bPollPending = false;
}

void TDNPMaster::ChangeSlaveId(int AId) {
    m_wSlaveAddr = static_cast<uint16_t>(AId);
    ApplyAddressChange();
}

void TDNPMaster::ChangeMasterId(int AId) {
    m_wMasterAddr = static_cast<uint16_t>(AId);
    ApplyAddressChange();
}

// ---------------------------------------------------------------------------------------------
// Link frames in and out

void TDNPMaster::ProcessBytes(const QByteArray& ABytes) {
    for (const char C : ABytes) {
        FeedFramer(static_cast<uint8_t>(C), m_aMsg, m_iMsgLen, m_iEOFState, m_iExpLen,
                   m_dwTimeStamp,
                   [this](const TFrameBuffer& Msg, int Len) { CloseFrame(Msg, Len); });
    }
    if (m_iMsgLen > 0) {
        m_PauseTimer.start(static_cast<int>(InterByteTimeout) + 1);
    } else {
        m_PauseTimer.stop();
    }
}

void TDNPMaster::CloseFrame(const TFrameBuffer& Msg, int Len) {
    ProcessMessage(Msg, Len);
    // Every closed buffer is logged as received, whether or not it decodes: also a stray byte or
    // a frame cut off by a pause.
    LogFrame(TProtoFrame::FromBytes(Msg.data(), static_cast<size_t>(Len)), fkSlaveResponse);
}

void TDNPMaster::ClosePausedFrame() {
    if (m_iMsgLen <= 0) {
        return;
    }
    const uint32_t Quiet = GetTickCount() - m_dwTimeStamp;
    if (Quiet <= InterByteTimeout) {
        m_PauseTimer.start(static_cast<int>(InterByteTimeout - Quiet) + 1);
        return;
    }
    // As a byte after the pause would: the held bytes are closed, and the next byte is judged
    // afresh as the first of a new buffer.
    const int Len = std::min(m_iMsgLen, MaxLinkFrameLen);
    m_iMsgLen = 0;
    m_iEOFState = 0;
    CloseFrame(m_aMsg, Len);
}

void TDNPMaster::ProcessMessage(const TFrameBuffer& Msg, int Len) {
    TDnpLLPDU PDU;
    if (DecodeDNPLLRequest(Msg, Len, PDU) == 0 && PDU.m_wDestination == m_wMasterAddr &&
        PDU.m_wSource == m_wSlaveAddr) {
        m_Thread->DLLFrameIn(PDU);
    }
}

void TDNPMaster::SendDLresponse(const TDnpLLPDU& PDU) {
    TFrameBuffer Buf{};
    int Len = 0;
    EncodeDNPLLResponse(Buf, Len, PDU);
    if (MainForm != nullptr) {
        MainForm->SendFrame(TProtoFrame::FromBytes(Buf.data(), static_cast<size_t>(Len)));
    }
}

// ---------------------------------------------------------------------------------------------
// Outcomes

void TDNPMaster::UpdateOK(const TDnpALPDU& PDU) {
    SetStatus(QStringLiteral("OK"));
    const int Len = std::min<int>(PDU.m_wLength, AppDataSize);
    // Only the sequence bits: a solicited response that carries UNS still answers its request.
    const uint8_t Seq = SequenceOf(PDU);
    if (PDU.m_bFunction != afResponse) {
        ParseForEvents(PDU.m_aData, Len);
    } else if (m_bReadPending && Seq == m_bReadSequence) {
        if (m_bReadObj == ClassObject) {
            ParseForEvents(PDU.m_aData, Len);
        } else {
            ParseForReadResponse(PDU.m_aData, Len);
        }
        m_bReadPending = false;
    } else if (m_bWritePending && Seq == m_bSelectSequence) {
        ParseForWriteResponse(PDU.m_aData, Len);
    } else if (m_bWritePending && Seq == m_bOperSequence) {
        ParseForWriteResponse(PDU.m_aData, Len);
        m_bWritePending = false;
    } else if (m_bPollPending && Seq == m_bPollSequence) {
        m_bPollPending = false;
        ParseForEvents(PDU.m_aData, Len);
    } else {
        // The response to a time write, or to an operate whose select timed out.
        ParseForEvents(PDU.m_aData, Len);
    }
}

void TDNPMaster::UpdateNotOK(const TDnpALPDU& PDU) {
    SetStatus(QStringLiteral("No response"));
    const uint8_t Seq = SequenceOf(PDU);
    switch (PDU.m_bFunction) {
    case afRead:
        if (m_bReadPending && Seq == m_bReadSequence) {
            if (m_bReadObj != ClassObject) {
                SetPanelText("DNPReadDataE", QStringLiteral("No response"));
            }
            m_bReadPending = false;
        } else if (m_bPollPending && Seq == m_bPollSequence) {
            m_bPollPending = false;
        }
        break;
    case afSelect:
        if (m_bWritePending && Seq == m_bSelectSequence) {
            SetPanelText("DNPWriteStatusE", QStringLiteral("No response"));
            m_bWritePending = false;
        }
        break;
    case afOperate:
    case afDirectOperate:
        if (m_bWritePending && Seq == m_bOperSequence) {
            SetPanelText("DNPWriteStatusE", QStringLiteral("No response"));
            m_bWritePending = false;
        }
        break;
    default:
        break; // a time write has no flag
    }
}

// ---------------------------------------------------------------------------------------------
// Response texts

void TDNPMaster::ParseForEvents(const TADataBuffer& Buf, int Len) {
    // An undecodable object ends the walk; the lines of the points before it stay.
    WalkDNPObjects(Buf, Len, [](const TDnpPoint& P) {
        AddEventLine(P.Text);
        return true;
    });
}

void TDNPMaster::ParseForReadResponse(const TADataBuffer& Buf, int Len) {
    ShowPoint(Buf, Len, m_bReadObj, m_iReadIdx, "DNPReadDataE", ValueToString);
}

void TDNPMaster::ParseForWriteResponse(const TADataBuffer& Buf, int Len) {
    ShowPoint(Buf, Len, m_bWriteObj, m_iWriteIdx, "DNPWriteStatusE", StatusToString);
}

void TDNPMaster::ShowPoint(const TADataBuffer& Buf, int Len, uint8_t AObj, int AIdx,
                           const char* AEdit, std::string (*AText)(const TDnpValue&)) {
    // Only the first static point of the group and index counts; events are stepped over.
    QString Text;
    const TDnpWalkResult R = WalkDNPObjects(Buf, Len, [&](const TDnpPoint& P) {
        if (P.IsEvent || P.Hdr.m_bObj != AObj || P.Index != static_cast<uint32_t>(AIdx)) {
            return true;
        }
        Text = QString::fromStdString(AText(P.Value));
        return false;
    });
    if (R == dwStopped) {
        SetPanelText(AEdit, Text);
    } else {
        SetPanelText(AEdit, R == dwEnd ? QStringLiteral("No data") : QStringLiteral("Error"));
    }
}
