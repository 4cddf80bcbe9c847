#include "protocols/mbus/MBusMasterCore.h"

using namespace MBusUnit;

TMBusMasterCore::TMBusMasterCore(TMBusMasterSink& ASink, uint8_t AAddress, uint32_t ASecAddress)
    : m_Sink(ASink), m_bAddress(AAddress), m_dwSecAddress(ASecAddress) {}

bool TMBusMasterCore::AnyPending() const {
    return m_bReadPending || m_bWritePending || m_bPollPending || m_bInitPending ||
           m_bReqUDXPending || m_bReqUD1Pending;
}

void TMBusMasterCore::Queue(Tmbus_frame& AFrame, TStep AStep) {
    TProtoFrame F;
    const int N = mbus_frame_pack(AFrame, F);
    if (N <= 0) {
        return;
    }
    F.m_iLen = N;
    m_iStep = AStep;
    m_Sink.QueueFrame(F);
}

// ---------------------------------------------------------------------------------------------
// Requests

void TMBusMasterCore::SlaveInitLL(uint8_t AAddress) {
    Tmbus_frame F;
    mbus_frame_new(MBUS_FRAME_TYPE_SHORT, F);
    F.control = MBUS_CONTROL_SND_NKE;
    F.address = AAddress;
    ++m_iInitStep;
    // EN 13757-2 clause 5.7.5: the first frame after a link reset carries FCB set.
    slave_data.state_fcb = 1;
    m_bResetAddress = AAddress;
    Queue(F, stInitReset);
}

void TMBusMasterCore::SlaveConfig() {
    Tmbus_frame F;
    mbus_frame_new(MBUS_FRAME_TYPE_LONG, F);
    F.control = static_cast<uint8_t>(MBUS_CONTROL_SND_UD | FCB(slave_data));
    F.address = MBUS_ADDRESS_BROADCAST_REPLY;
    F.control_information = MBUS_CI_DATA_SEND;
    if (m_bAddress != MBUS_ADDRESS_NETWORK_LAYER) {
        // DIF 01 (8-bit integer), VIF 7A (bus address): the new primary address.
        F.data[0] = 0x01;
        F.data[1] = 0x7A;
        F.data[2] = m_bAddress;
        F.data_size = 3;
    } else {
        // DIF 0C (8 BCD digits), VIF 79 (enhanced identification): the new secondary address.
        F.data[0] = 0x0C;
        F.data[1] = 0x79;
        mbus_secondary_address_bytes(m_dwSecAddress, std::span(F.data).subspan(2, 4));
        F.data_size = 6;
    }
    ++m_iInitStep;
    Queue(F, stInitAddress);
}

void TMBusMasterCore::SlaveInitAL() {
    Tmbus_frame F;
    mbus_frame_new(MBUS_FRAME_TYPE_LONG, F);
    F.control = static_cast<uint8_t>(MBUS_CONTROL_SND_UD | FCB(slave_data));
    F.address = m_bAddress;
    F.control_information = MBUS_CI_SELECTION;
    // EN 13757-3 clause 7: identification number, then manufacturer, version and medium as
    // wildcards.
    mbus_secondary_address_bytes(m_dwSecAddress, std::span(F.data).first(4));
    for (size_t i = 4; i < 8; ++i) {
        F.data[i] = 0xFF;
    }
    F.data_size = 8;
    ++m_iInitStep;
    Queue(F, stInitSelect);
}

void TMBusMasterCore::Send_REQ_UD2(TStep AStep) {
    Tmbus_frame F;
    mbus_frame_new(MBUS_FRAME_TYPE_SHORT, F);
    F.control = static_cast<uint8_t>(MBUS_CONTROL_REQ_UD2 | FCB(slave_data));
    F.address = m_bAddress;
    Queue(F, AStep);
}

void TMBusMasterCore::SlaveInit(bool ASetAddress) {
    m_iInitStep = 0;
    if (ASetAddress) {
        SlaveInitLL(MBUS_ADDRESS_BROADCAST_REPLY);
    } else {
        m_iInitStep += 2;
        SlaveInitLL(m_bAddress);
    }
    m_bInitPending = true;
}

void TMBusMasterCore::TakeUserRequest(const TUserRequest& ARequest) {
    // The panel's Read and Reset are off while one of these is pending (the window's enable
    // rule); a call that comes all the same is not taken twice.
    if (m_bReadPending || m_bWritePending || m_bReqUDXPending) {
        return;
    }
    const bool Busy = AnyPending();
    (ARequest.Step == stWrite ? m_bWritePending : m_bReadPending) = true;
    if (Busy) {
        // Built when it goes, so that it carries the frame count bit of its turn.
        m_Waiting = ARequest;
        return;
    }
    SendUserRequest(ARequest);
}

void TMBusMasterCore::SendUserRequest(const TUserRequest& ARequest) {
    if (ARequest.Step == stWrite) {
        Tmbus_frame F;
        mbus_frame_new(MBUS_FRAME_TYPE_CONTROL, F);
        F.control = static_cast<uint8_t>(MBUS_CONTROL_SND_UD | FCB(slave_data));
        F.address = m_bAddress;
        F.control_information = MBUS_CI_APPLICATION_RESET;
        Queue(F, stWrite);
        return;
    }
    Tmbus_frame F;
    mbus_frame_new(MBUS_FRAME_TYPE_LONG, F);
    F.control = static_cast<uint8_t>(MBUS_CONTROL_SND_UD | FCB(slave_data));
    F.address = m_bAddress;
    F.control_information = MBUS_CI_DATA_SEND;
    // DIF: data field 8 (selection for readout), the function field and the storage number's
    // lowest bit (EN 13757-3 clause 6.3).
    const uint8_t Dif =
        static_cast<uint8_t>(0x08 | (ARequest.Func & 3) << 4 | (ARequest.Storage & 1) << 6);
    uint32_t N = 0;
    if (ARequest.Storage != 0 || ARequest.Tariff != 0 || ARequest.Unit != 0) {
        F.data[N++] = static_cast<uint8_t>(Dif | 0x80);
        F.data[N++] = static_cast<uint8_t>((ARequest.Storage & 0x1E) >> 1 |
                                           (ARequest.Tariff & 3) << 4 | (ARequest.Unit & 1) << 6);
    } else {
        F.data[N++] = Dif;
    }
    F.data[N++] = static_cast<uint8_t>(ARequest.Vif & 0xFF);
    if ((ARequest.Vif & 0x80) != 0) {
        F.data[N++] = static_cast<uint8_t>(ARequest.Vife & 0xFF);
    }
    F.data_size = N;
    Queue(F, stReadSelect);
}

void TMBusMasterCore::ReadData(int AFunc, int AStorage, int ATariff, int AUnit, int AVIF,
                               int AVIFE) {
    TakeUserRequest({stReadSelect, AFunc, AStorage, ATariff, AUnit, AVIF, AVIFE});
}

void TMBusMasterCore::WriteData() {
    TakeUserRequest({stWrite});
}

void TMBusMasterCore::PollForEvents(bool ATimer) {
    if (ATimer) {
        // The first tick after Go and then every tenth; refused ticks count as well.
        ++m_iPollingCounter;
        if (m_iPollingCounter % 10 != 1) {
            return;
        }
    }
    if (AnyPending()) {
        return;
    }
    if (ATimer) {
        m_bPollPending = true;
    } else {
        m_bReqUDXPending = true;
    }
    Send_REQ_UD2(ATimer ? stPollUD2 : stUserUD2);
}

void TMBusMasterCore::Send_REQ_UD1(bool APoll) {
    if (AnyPending()) {
        return;
    }
    if (APoll) {
        m_bPollPending = true;
    } else {
        m_bReqUD1Pending = true;
    }
    Tmbus_frame F;
    mbus_frame_new(MBUS_FRAME_TYPE_SHORT, F);
    F.control = static_cast<uint8_t>(MBUS_CONTROL_REQ_UD1 | FCB(slave_data));
    F.address = m_bAddress;
    Queue(F, APoll ? stPollUD1 : stUserUD1);
}

// ---------------------------------------------------------------------------------------------
// Outcomes

void TMBusMasterCore::EndRequest() {
    m_bPollPending = m_bInitPending = m_bReqUDXPending = m_bReqUD1Pending = false;
    m_bReadPending = m_Waiting.Step == stReadSelect;
    m_bWritePending = m_Waiting.Step == stWrite;
    m_iStep = stIdle;
}

void TMBusMasterCore::EndUnexpected() {
    switch (m_iStep) {
    case stReadSelect:
    case stReadData:
        m_Sink.ReadResult(TextUnexpected);
        break;
    case stWrite:
        m_Sink.WriteResult(TextUnexpected);
        break;
    default:
        m_Sink.ConStatus(TextUnexpected);
        break;
    }
    EndRequest();
}

void TMBusMasterCore::InitAck() {
    switch (m_iInitStep) {
    case 1:
        SlaveConfig();
        return;
    case 2:
        SlaveInitLL(m_bAddress);
        return;
    case 3:
        if (m_bAddress == MBUS_ADDRESS_NETWORK_LAYER) {
            SlaveInitAL();
            return;
        }
        break;
    default:
        break;
    }
    m_bInitPending = false;
    m_iStep = stIdle;
}

namespace {

// The device's event record with event code 0: no event.
bool NoEventReply(const Tmbus_frame_data& D) {
    if (D.data_type != MBUS_DATA_TYPE_VARIABLE || !mbus_is_event_record(D.data_var)) {
        return false;
    }
    const Tmbus_data_record& R = D.data_var.records[0];
    return R.data_len >= 2 && R.data[0] == 0 && R.data[1] == 0;
}

} // namespace

void TMBusMasterCore::PollAnswer(const Tmbus_frame& AFrame) {
    Tmbus_frame_data D;
    mbus_frame_data_parse(AFrame, D);
    if (!NoEventReply(D) || m_bReqUD1Pending) {
        // Each line goes on top: the list shows the data line above the header lines.
        if (AFrame.control_information == MBUS_CI_RESP_VARIABLE) {
            for (const std::string& L : mbus_header_lines(D)) {
                m_Sink.EventLine(L, false);
            }
        }
        m_Sink.EventLine(mbus_frame_data_print(D), true);
    }
    m_bPollPending = m_bReqUDXPending = m_bReqUD1Pending = false;
    m_iStep = stIdle;
}

void TMBusMasterCore::UpdateOK(const TProtoFrame& AFrame, bool AAnswer) {
    m_Sink.ConStatus(TextOK);
    if (!AAnswer) {
        return;
    }
    Answer(AFrame);
    if (m_iStep == stIdle && m_Waiting.Step != stIdle) {
        const TUserRequest Next = m_Waiting;
        m_Waiting = {};
        SendUserRequest(Next);
    }
}

void TMBusMasterCore::Answer(const TProtoFrame& AFrame) {
    Tmbus_frame F;
    mbus_parse(F, AFrame);
    const bool Ack = F.frame_type == MBUS_FRAME_TYPE_ACK;
    // Data for the read or the poll: a long frame, or an application error (CI 70h), which is
    // a control frame when it carries no error code.
    const bool Long = F.frame_type == MBUS_FRAME_TYPE_LONG ||
                      (F.frame_type == MBUS_FRAME_TYPE_CONTROL &&
                       F.control_information == MBUS_CI_APPLICATION_ERROR);
    switch (m_iStep) {
    case stIdle:
        return;
    case stInitReset:
    case stInitAddress:
    case stInitSelect:
        if (Ack) {
            InitAck();
            return;
        }
        break;
    case stReadSelect:
        if (Ack) {
            // The slave took the record selection: now its data.
            m_Sink.ReadResult(TextAck);
            Send_REQ_UD2(stReadData);
            return;
        }
        break;
    case stReadData:
        if (Long) {
            Tmbus_frame_data D;
            mbus_frame_data_parse(F, D);
            m_Sink.ReadResult(mbus_frame_data_print(D));
            m_bReadPending = false;
            m_iStep = stIdle;
            return;
        }
        break;
    case stWrite:
        if (Ack) {
            m_Sink.WriteResult(TextAck);
            m_bWritePending = false;
            m_iStep = stIdle;
            return;
        }
        break;
    case stPollUD1:
    case stUserUD1:
        if (Ack) {
            // EN 13757-2: a slave without class 1 data answers REQ_UD1 with ACK.
            if (m_iStep == stUserUD1) {
                m_Sink.EventLine(TextNoClass1, true);
            }
            m_bPollPending = m_bReqUD1Pending = false;
            m_iStep = stIdle;
            return;
        }
        [[fallthrough]];
    case stPollUD2:
    case stUserUD2:
        if (Long) {
            PollAnswer(F);
            return;
        }
        break;
    }
    EndUnexpected();
}

void TMBusMasterCore::EndPending() {
    if (m_bReadPending) {
        m_Sink.ReadResult(TextStopped);
    }
    if (m_bWritePending) {
        m_Sink.WriteResult(TextStopped);
    }
    m_Waiting = {};
    EndRequest();
}

void TMBusMasterCore::UpdateNotOK() {
    // A slave that is not selected is silent at 253 (EN 13757-3 clause 7: it answers 253 only
    // while selected, and the SND_NKE there deselects it): the reset before a selection is not
    // answered then, and the selection goes on.
    if (m_iStep == stInitReset && m_bResetAddress == MBUS_ADDRESS_NETWORK_LAYER &&
        m_iInitStep == 3) {
        SlaveInitAL();
        return;
    }
    // A read or reset waiting behind the exchange ends with it: the slave did not answer, and
    // it is never sent later.
    const bool Read = m_bReadPending;
    const bool Write = m_bWritePending;
    m_Waiting = {};
    EndRequest();
    if (Read) {
        m_Sink.ReadResult(TextNoResponse);
    }
    if (Write) {
        m_Sink.WriteResult(TextNoResponse);
    }
    m_Sink.ConStatus(TextNoResponse);
    SlaveInit(false);
}
