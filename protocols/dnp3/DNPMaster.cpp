#include "protocols/dnp3/DNPMaster.h"

#include "protocols/common/MasterServices.h"

#include <QStringList>

#include <algorithm>
#include <span>

using namespace dnp3;

namespace {

// The link framer's results are the frame assembler's.
static_assert(int{eofCut} == int{frCut} && int{eofGoOn} == int{frGoOn} &&
              int{eofComplete} == int{frComplete});

constexpr uint8_t ClassObject = 60;
constexpr uint8_t TimeObject = 50;
// A direct operate has no select; this sequence number never matches a response.
constexpr uint8_t NoSelect = 0xFF;
// The status while the outstation sends fragments that cannot be parsed whole.
constexpr const char* UnreadableStatus = "Outstation sends objects that cannot be decoded";

// The object header that names one point: start and stop are its index, one octet each.
void EncodePointHeader(uint8_t AGroup, uint8_t AVar, int APointIdx, TADataBuffer& Buf, int& Idx) {
    TDnpAObjHdr Hdr;
    Hdr.m_bObj = AGroup;
    Hdr.m_bVar = AVar;
    Hdr.m_bQual = 0x00;
    Hdr.m_dwStart = Hdr.m_dwStop = static_cast<uint32_t>(APointIdx);
    EncodeOHdr(Hdr, Buf, Idx);
}

// The objects of a time write: the outstation's absolute time (group 50 variation 1), one object.
void EncodeTimeWrite(TDateTime ADT, TADataBuffer& Buf, int& Idx) {
    TDnpAObjHdr Hdr;
    Hdr.m_bObj = TimeObject;
    Hdr.m_bVar = 1; // absolute time
    Hdr.m_bQual = 0x07;
    Hdr.m_dwQuant = 1;
    EncodeOHdr(Hdr, Buf, Idx);
    EncodeDNPTime(ADT, Buf, Idx);
}

// The control and function octets that lead a request's fragment once it is queued.
constexpr int AppHeaderLen = 2;

// The application sequence number of a fragment, without FIR, FIN, CON and UNS.
uint8_t SequenceOf(const TDnpALPDU& PDU) {
    return PDU.m_bControl & AcSeqMask;
}

} // namespace

TDNPMaster::TDNPMaster(TMasterServices& AServices, TDNPView& AView, uint16_t AMasterAddr,
                       uint16_t ASlaveAddr, bool AStartThread, int ALineBaud)
    : m_Services(AServices), m_View(AView), m_wSlaveAddr(ASlaveAddr), m_wMasterAddr(AMasterAddr),
      m_Assembler(
          AServices, {MaxLinkFrameLen, InterByteTimeout, fkSlaveResponse},
          [this](uint8_t B, int N) { return EndOfFrame(B, N, m_iEOFState, m_iExpLen); },
          [this](std::span<const uint8_t> F, TFrameEnd) {
              TFrameBuffer Msg{};
              const size_t N = std::min(F.size(), Msg.size());
              std::copy_n(F.begin(), N, Msg.begin());
              return ProcessMessage(Msg, static_cast<int>(N));
          }),
      m_Thread(m_Assembler, std::make_unique<TDNPDeviceThread>(this)), m_iLineBaud(ALineBaud) {
    // Only a link frame from the outstation to this master under way holds the response
    // timeout, until its end on the line.
    m_Assembler.WatchReplies(ALineBaud, [this](std::span<const uint8_t> AHeld) {
        return LinkFrameLength(AHeld, m_wMasterAddr, m_wSlaveAddr);
    });
    m_Thread->SetLinkSettings(LinkSettings());
    if (AStartThread) {
        m_Thread->Start();
    }
    m_Thread->Reset(0);
}

TDNPLinkSettings TDNPMaster::LinkSettings() const {
    return TDNPLinkSettings{m_wSlaveAddr, m_wMasterAddr, m_iALTimeout};
}

// ---------------------------------------------------------------------------------------------
// Requests

void TDNPMaster::QueueRequest(uint8_t AFunction, const uint8_t* AObjects, int Len, int ASeq,
                              bool AFirst) {
    TDnpALPDU R;
    R.m_wDestination = m_wSlaveAddr;
    R.m_wSource = m_wMasterAddr;
    const uint8_t Seq = ASeq < 0 ? m_bSequence : static_cast<uint8_t>(ASeq & AcSeqMask);
    R.m_bControl = static_cast<uint8_t>(Seq | AcFIR | AcFIN);
    R.m_bFunction = AFunction;
    Len = std::clamp(Len, 0, AppDataSize);
    std::copy_n(AObjects, Len, R.m_aData.begin());
    R.m_wLength = static_cast<uint16_t>(Len);
    if (ASeq < 0) {
        m_bSequence = (m_bSequence + 1) & AcSeqMask;
    }
    if (AFunction != afWrite) {
        // The number now stands for this request, not for a time write that once had it.
        m_aTimeWrites[Seq] = TTimeWrite{};
    }
    if (!m_Thread->APLFrameIn(R, AFirst)) {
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
    m_bReadShown = false;
    QueueRequest(afRead, Buf.data(), Idx);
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
    QueueRequest(afRead, Buf.data(), Idx);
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
    QueueRequest(afRead, Buf.data(), Idx);
}

void TDNPMaster::TimeSync(const TSyncTime& ATime) {
    // The clock is written again when the request is taken for sending (RequestTaken); the
    // time of now only gives the request its length.
    TADataBuffer Buf{};
    int Idx = 0;
    EncodeTimeWrite(m_Services.SyncTimeNow(ATime), Buf, Idx);
    m_aTimeWrites[m_bSequence] = TTimeWrite{true, ATime};
    QueueRequest(afWrite, Buf.data(), Idx);
}

void TDNPMaster::RequestTaken(TDnpALPDU& ARequest) {
    const TTimeWrite& T = m_aTimeWrites[SequenceOf(ARequest)];
    if (ARequest.m_bFunction != afWrite || !T.m_bQueued) {
        return;
    }
    // A time write waits in the queue behind the requests before it (each up to its timeout):
    // the clock it sets is the one of the moment its frame goes to the link, not of the moment
    // the user asked.
    int Idx = AppHeaderLen;
    EncodeTimeWrite(m_Services.SyncTimeNow(T.m_Time), ARequest.m_aData, Idx);
}

void TDNPMaster::WriteData(int AObjIdx, int APointIdx, int ACmdType, int AValue) {
    if (AObjIdx < 0 || AObjIdx >= static_cast<int>(DNPWriteObjects.size()) || APointIdx < 0 ||
        APointIdx > 0xFF) {
        return;
    }
    const uint8_t Group = DNPWriteObjects[static_cast<size_t>(AObjIdx)];
    // A control relay output block goes with a one-octet count and index (qualifier 0x17): the
    // form the outstations' subset tables accept for select, operate and direct operate (IEEE
    // 1815 clause 4.4 and table 4-4); a start-stop range is refused with IIN2.2.
    TADataBuffer Buf{};
    int Idx = 0;
    TDnpAObjHdr Hdr;
    Hdr.m_bObj = Group;
    Hdr.m_bVar = 1;
    Hdr.m_bQual = 0x17;
    Hdr.m_dwQuant = 1;
    EncodeOHdr(Hdr, Buf, Idx);
    Buf[static_cast<size_t>(Idx++)] = static_cast<uint8_t>(APointIdx);
    uint8_t BitPos = 0;
    EncodeValue(Group, 1, Buf, Idx, BitPos, AValue);

    m_iWriteIdx = APointIdx;
    m_bWriteObj = Group;
    m_aWriteObjs.assign(Buf.begin(), Buf.begin() + Idx);
    m_bWritePending = true;
    m_bWriteShown = false;
    m_bSelectOk = false;
    if (ACmdType == 0) {
        // Select before operate (IEEE 1815 clause 4.4.3): the operate repeats the select's
        // objects with the next sequence number, which is kept for it, and goes out only once
        // the select's answer has echoed the object with status 0.
        m_bSelectSequence = m_bSequence;
        m_bOperSequence = (m_bSequence + 1) & AcSeqMask;
        QueueRequest(afSelect, m_aWriteObjs.data(), Idx);
        m_bSequence = (m_bSequence + 1) & AcSeqMask;
    } else {
        m_bSelectSequence = NoSelect;
        m_bOperSequence = m_bSequence;
        QueueRequest(afDirectOperate, m_aWriteObjs.data(), Idx);
        // One sequence number is skipped after a direct operate.
        m_bSequence = (m_bSequence + 1) & AcSeqMask;
    }
}

void TDNPMaster::QueueOperate() {
    m_bSelectSequence = NoSelect;
    m_bWriteShown = false;
    // Ahead of anything queued meanwhile: an outstation operates only on the request that
    // follows the select.
    QueueRequest(afOperate, m_aWriteObjs.data(), static_cast<int>(m_aWriteObjs.size()),
                 m_bOperSequence, true);
}

void TDNPMaster::ApplyAddressChange() {
    if (!m_Thread) {
        return;
    }
    m_Thread->SetLinkSettings(LinkSettings());
    m_Thread->Reset(0);
    // The reset drops every queued and outstanding request without an outcome; their flags
    // would otherwise keep the panel's actions and the event polls blocked until the next Go.
    EndPending(QStringLiteral("Address changed"));
}

void TDNPMaster::EndPending(const QString& AText) {
    // A read or command whose point an earlier fragment already showed keeps what it showed.
    if (m_bReadPending && m_bReadObj != ClassObject && !m_bReadShown) {
        m_View.ShowReadValue(AText);
    }
    if (m_bWritePending && !m_bWriteShown) {
        m_View.ShowWriteStatus(AText);
    }
    m_bReadPending = false;
    m_bWritePending = false;
    m_bPollPending = false;
    m_FragmentsOf = TAnswer::None;
    m_aTimeWrites.fill(TTimeWrite{});
    // Another outstation, or the same one after Go: what it sends is new.
    m_bLastUnsolicited = false;
    m_bUnreadableShown = false;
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
    m_Assembler.ProcessBytes(ABytes);
}

void TDNPMaster::Written(int ABytes) {
    m_Thread->FrameWritten(SerialLineTimeMs(ABytes, m_iLineBaud));
}

std::string TDNPMaster::ProcessMessage(const TFrameBuffer& Msg, int Len) {
    TDnpLLPDU PDU;
    TDnpLinkRefusal Why = dlrNone;
    if (DecodeDNPLLRequest(Msg, Len, PDU, &Why) != 0) {
        return LinkRefusalText(Why);
    }
    m_Services.FrameTaken(std::span(Msg).first(static_cast<size_t>(Len)));
    // A sound frame between other stations is logged as it is and ignored.
    if (PDU.m_wDestination == m_wMasterAddr && PDU.m_wSource == m_wSlaveAddr) {
        m_Thread->DLLFrameIn(PDU);
    }
    return {};
}

void TDNPMaster::SendDLresponse(const TDnpLLPDU& PDU) {
    TFrameBuffer Buf{};
    int Len = 0;
    EncodeDNPLLResponse(Buf, Len, PDU);
    m_Services.SendFrame(TProtoFrame::FromBytes(Buf.data(), static_cast<size_t>(Len)));
}

// ---------------------------------------------------------------------------------------------
// Outcomes

bool TDNPMaster::UpdateOK(const TDnpALPDU& PDU) {
    const int Len = std::min<int>(PDU.m_wLength, AppDataSize);
    // Only the sequence bits: a solicited response that carries UNS still answers its request.
    const uint8_t Seq = SequenceOf(PDU);
    const bool Fin = (PDU.m_bControl & AcFIN) != 0;
    const bool Fir = (PDU.m_bControl & AcFIR) != 0;
    // The whole fragment is parsed before any of it is shown: one that cannot be shows none of
    // its values and is not confirmed, so the outstation keeps its events and sends them again.
    bool HasEvents = false;
    const bool Sizable = WalkDNPObjects(PDU.m_aData, Len, [&](const TDnpPoint& P) {
                             HasEvents = HasEvents || P.IsEvent;
                             return true;
                         }) == dwEnd;
    // Every response says in its IIN whether the outstation refused the request or lost events;
    // a refused time write, which has no field of its own, must not pass for "OK".
    std::string Status = Sizable ? std::string() : std::string(UnreadableStatus);
    const std::string IINText = IINStatusText(PDU.m_wIIN);
    if (!IINText.empty()) {
        Status += Status.empty() ? IINText : ", " + IINText;
    }
    m_Services.SetConStatus(Status.empty() ? QStringLiteral("OK") : QString::fromStdString(Status));
    // Lost events (IIN2.3) are named in the event list, where the next clean response does not
    // erase it as it does the status.
    const bool Overflow = (PDU.m_wIIN & IinEventBufferOverflow) != 0;
    if (Overflow && !m_bOverflowShown) {
        m_View.AddEvent(QStringLiteral("Event buffer overflow"));
    }
    m_bOverflowShown = Overflow;

    if (PDU.m_bFunction != afResponse) {
        // An unsolicited response that was not confirmed is sent again with the sequence number
        // of the first (IEEE 1815 clause 4.2.2.4): it is confirmed again but shown once. The
        // objects are compared too, so that a new response that happens to reuse the number is
        // shown.
        const std::vector<uint8_t> Objects(PDU.m_aData.begin(), PDU.m_aData.begin() + Len);
        const bool Repeat =
            m_bLastUnsolicited && Seq == m_bLastUnsolicitedSeq && Objects == m_aLastUnsolicited;
        m_bLastUnsolicited = true;
        m_bLastUnsolicitedSeq = Seq;
        m_aLastUnsolicited = Objects;
        if (!Repeat) {
            ParseForEvents(PDU.m_aData, Len);
        }
        return Sizable;
    }
    TAnswer A = TAnswer::Other;
    if (m_FragmentsOf != TAnswer::None && !Fir && Seq == m_bNextFragment) {
        A = m_FragmentsOf;
    } else if (m_bReadPending && Seq == m_bReadSequence) {
        A = TAnswer::Read;
    } else if (m_bWritePending && Seq == m_bSelectSequence) {
        A = TAnswer::Select;
    } else if (m_bWritePending && Seq == m_bOperSequence) {
        A = TAnswer::Operate;
    } else if (m_bPollPending && Seq == m_bPollSequence) {
        A = TAnswer::Poll;
    } else if (m_aTimeWrites[Seq].m_bQueued) {
        A = TAnswer::TimeSync;
    }
    if (A != m_FragmentsOf) {
        m_wAnswerIIN = 0; // the first fragment of an answer
    }
    m_wAnswerIIN |= PDU.m_wIIN;
    // The request stays answered-in-progress until the fragment with FIN.
    m_FragmentsOf = Fin ? TAnswer::None : A;
    m_bNextFragment = (Seq + 1) & AcSeqMask;

    switch (A) {
    case TAnswer::Read:
        if (m_bReadObj == ClassObject) {
            ParseForEvents(PDU.m_aData, Len);
            if (Fin) {
                AddRefusal("Read class 0", m_wAnswerIIN);
            }
        } else {
            ParseForReadResponse(PDU.m_aData, Len, Fin, m_wAnswerIIN);
        }
        m_bReadPending = !Fin;
        break;
    case TAnswer::Select:
        ParseForWriteResponse(PDU.m_aData, Len, Fin, m_wAnswerIIN);
        if (Fin) {
            // The operate follows only a select that the outstation accepted; otherwise the
            // command ends with the select's outcome.
            if (m_bSelectOk) {
                QueueOperate();
            } else {
                m_bWritePending = false;
            }
        }
        break;
    case TAnswer::Operate:
        ParseForWriteResponse(PDU.m_aData, Len, Fin, m_wAnswerIIN);
        m_bWritePending = !Fin;
        break;
    case TAnswer::Poll:
        m_bPollPending = !Fin;
        ParseForEvents(PDU.m_aData, Len);
        break;
    case TAnswer::TimeSync:
        ParseForEvents(PDU.m_aData, Len);
        if (Fin) {
            m_aTimeWrites[Seq] = TTimeWrite{};
            AddRefusal("Time sync", m_wAnswerIIN);
        }
        break;
    default:
        // The response to an operate whose select timed out.
        ParseForEvents(PDU.m_aData, Len);
        break;
    }
    // A fragment of the answer to an event poll or a class 0 read that was parsed whole shows
    // what the outstation has now: a fragment it cannot read, met again, is named again.
    if (Sizable && (A == TAnswer::Poll || (A == TAnswer::Read && m_bReadObj == ClassObject))) {
        m_bUnreadableShown = false;
    }
    // The answer to a read of one point or to a command shows only that point: events in it
    // were stepped over, not shown, so the fragment is not confirmed and the outstation keeps
    // them for the next event poll.
    const bool PointOnly = (A == TAnswer::Read && m_bReadObj != ClassObject) ||
                           A == TAnswer::Select || A == TAnswer::Operate;
    return Sizable && !(PointOnly && HasEvents);
}

void TDNPMaster::UpdateNotOK(const TDnpALPDU& PDU) {
    m_Services.SetConStatus(QStringLiteral("No response"));
    m_FragmentsOf = TAnswer::None;
    const uint8_t Seq = SequenceOf(PDU);
    switch (PDU.m_bFunction) {
    case afRead:
        if (m_bReadPending && Seq == m_bReadSequence) {
            if (m_bReadObj != ClassObject && !m_bReadShown) {
                m_View.ShowReadValue(QStringLiteral("No response"));
            }
            m_bReadPending = false;
        } else if (m_bPollPending && Seq == m_bPollSequence) {
            m_bPollPending = false;
        }
        break;
    case afSelect:
        if (m_bWritePending && Seq == m_bSelectSequence) {
            m_View.ShowWriteStatus(QStringLiteral("No response"));
            m_bWritePending = false;
        }
        break;
    case afOperate:
    case afDirectOperate:
        if (m_bWritePending && Seq == m_bOperSequence) {
            m_View.ShowWriteStatus(QStringLiteral("No response"));
            m_bWritePending = false;
        }
        break;
    case afWrite:
        m_aTimeWrites[Seq] = TTimeWrite{}; // a time write has no flag
        break;
    default:
        break;
    }
}

void TDNPMaster::AddRefusal(const char* ARequest, uint16_t AIIN) {
    // A request without a field of its own keeps its refusal in the event list, named, until
    // the list is cleared; the status shows it only until the next response.
    const std::string Refusal = RefusalText(AIIN);
    if (!Refusal.empty()) {
        m_View.AddEvent(QString::fromLatin1(ARequest) + QStringLiteral(": ") +
                        QString::fromStdString(Refusal));
    }
}

// ---------------------------------------------------------------------------------------------
// Response texts

void TDNPMaster::ParseForEvents(const TADataBuffer& Buf, int Len) {
    // The fragment is parsed whole before any line is shown. One with an object that cannot be
    // sized shows nothing: the outstation, unconfirmed, sends it again, and a line per resend
    // would show the same events over and over. One line names the object, once, until a
    // fragment of the outstation's events can be read again.
    TDnpAObjHdr Stop;
    QStringList Lines;
    const TDnpWalkResult R = WalkDNPObjects(
        Buf, Len,
        [&Lines](const TDnpPoint& P) {
            Lines.append(QString::fromStdString(P.Text));
            return true;
        },
        &Stop);
    if (R == dwEnd) {
        // Objects read whole end the episode; an empty answer to a time write says nothing of
        // the outstation's events.
        if (Len > 0) {
            m_bUnreadableShown = false;
        }
        for (const QString& L : Lines) {
            m_View.AddEvent(L);
        }
    } else if (!m_bUnreadableShown) {
        m_bUnreadableShown = true;
        m_View.AddEvent(QString::fromStdString(UndecodableText(Stop, R)) +
                        QStringLiteral("; fragment not shown"));
    }
}

void TDNPMaster::ParseForReadResponse(const TADataBuffer& Buf, int Len, bool AFinal,
                                      uint16_t AIIN) {
    if (m_bReadShown) {
        return; // only the first matching point counts
    }
    TDnpValue V;
    const TFind F = FindPoint(Buf, Len, m_bReadObj, m_iReadIdx, nullptr, V);
    m_bReadShown = ShowFind(&TDNPView::ShowReadValue, F, ValueToString(V), AFinal, AIIN);
}

bool TDNPMaster::ParseForWriteResponse(const TADataBuffer& Buf, int Len, bool AFinal,
                                       uint16_t AIIN) {
    if (m_bWriteShown) {
        return false;
    }
    TDnpValue V;
    const TFind F = FindPoint(Buf, Len, m_bWriteObj, m_iWriteIdx, &m_aWriteObjs, V);
    m_bWriteShown = ShowFind(&TDNPView::ShowWriteStatus, F, StatusToString(V), AFinal, AIIN);
    const bool Ok = F == TFind::Found && V.m_iStatus == 0;
    m_bSelectOk = m_bSelectOk || Ok;
    return Ok;
}

TDNPMaster::TFind TDNPMaster::FindPoint(const TADataBuffer& Buf, int Len, uint8_t AObj, int AIdx,
                                        const std::vector<uint8_t>* AEcho,
                                        TDnpValue& AValue) const {
    // The object bytes a command's answer must repeat: those after the request's header and
    // index, without the status octet that the outstation fills in (IEEE 1815 clause 4.4.3).
    const size_t EchoFrom = 5;
    bool Mismatch = false;
    bool Found = false;
    // The walk goes on past the point: a fragment that cannot be parsed whole shows none of its
    // values.
    const TDnpWalkResult R = WalkDNPObjects(Buf, Len, [&](const TDnpPoint& P) {
        if (Found || P.IsEvent || P.Skipped || P.Hdr.m_bObj != AObj ||
            P.Index != static_cast<uint32_t>(AIdx)) {
            return true;
        }
        Found = true;
        AValue = P.Value;
        if (AEcho != nullptr && AEcho->size() > EchoFrom) {
            // The walk has just passed the point's object: it ends at P.End.
            const size_t N = AEcho->size() - EchoFrom - 1;
            if (P.End < static_cast<int>(N + 1) ||
                !std::equal(AEcho->begin() + EchoFrom, AEcho->begin() + EchoFrom + N,
                            Buf.begin() + (P.End - static_cast<int>(N) - 1))) {
                Mismatch = true;
            }
        }
        return true;
    });
    if (R != dwEnd || Mismatch) {
        return TFind::Error;
    }
    return Found ? TFind::Found : TFind::Absent;
}

bool TDNPMaster::ShowFind(void (TDNPView::*AShow)(const QString&), TFind AFind,
                          const std::string& AText, bool AFinal, uint16_t AIIN) {
    if (AFind == TFind::Found) {
        (m_View.*AShow)(QString::fromStdString(AText));
        return true;
    }
    if (AFind == TFind::Absent && !AFinal) {
        return false; // a later fragment may still hold the point
    }
    const std::string Refusal = RefusalText(AIIN);
    if (!Refusal.empty()) {
        (m_View.*AShow)(QString::fromStdString(Refusal));
    } else {
        (m_View.*AShow)(AFind == TFind::Absent ? QStringLiteral("No data")
                                               : QStringLiteral("Error"));
    }
    return true;
}
