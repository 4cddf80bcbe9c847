#include "protocols/dnp3/DNPDeviceThread.h"

#include "core/Clock.h"
#include "core/Common.h"

#include <algorithm>
#include <cstring>

using namespace dnp3;

TDNPDeviceThread::TDNPDeviceThread(TDNPThreadParent* AParent)
    : TPollingThreadBase(
          {MaxRequests, MaxRxFrames, TMailboxFull::RefuseNewest, TResetDrops::WhenAsked}),
      Parent(AParent) {}

TDNPDeviceThread::~TDNPDeviceThread() {
    Stop();
}

// ---------------------------------------------------------------------------------------------
// GUI thread

bool TDNPDeviceThread::APLFrameIn(const TDnpALPDU& PDU, bool AFirst) {
    if (PDU.m_wLength > AppDataSize - 2) {
        return false;
    }
    TDnpALPDU Copy = PDU;
    Copy.m_bReady = true;
    EncodeDNPALRequest(Copy);
    return TPollingThreadBase::APLFrameIn(Copy, AFirst);
}

// ---------------------------------------------------------------------------------------------
// The loop

void TDNPDeviceThread::Configure() {
    TPollingThreadBase::Configure();
    const TDNPLinkSettings& S = Settings();
    m_RxLLPDU.m_bReady = false;
    m_RxTLPDU.m_bReady = false;
    m_RxALPDU.m_bReady = false;
    m_TxLLPDU.m_bReady = false;
    m_TxTLPDU.m_bReady = false;
    m_TxALPDU.m_bReady = false;

    m_LLState.m_iAddress = S.m_wSlaveAddr;
    m_LLState.m_iMasterAddress = S.m_wMasterAddr;
    m_LLState.m_bFCVIn = false;
    m_LLState.m_bDFCOut = false;
    m_LLState.m_iLastResponse = 0;
    // m_bFCBIn keeps its value: it is only compared after the outstation's next reset link
    // states, which sets it.

    m_TLState.m_iSeqOut = 0;
    m_TLState.m_wOffOut = 0;
    m_TLState.m_wOffIn = 0;
    m_TLState.m_bFragmentIn = false;

    // The request in flight is forgotten without an outcome (ReportDropped); the requests queued
    // before the reset was asked for were dropped then.
    DropOutstanding();
    m_ALState.m_bFragmentsIn = false;

    ClearList(m_ALConfList);
}

void TDNPDeviceThread::Cleanup() {
    TPollingThreadBase::Cleanup();
    ClearList(m_ALConfList);
}

void TDNPDeviceThread::ProcessPass() {
    ProcessLL();
    ProcessTL();
    ProcessAL();
    ProcessTL();
    ProcessLL();
}

// ---------------------------------------------------------------------------------------------
// Data link layer (IEEE 1815 clause 9.2.6: secondary station functions)

void TDNPDeviceThread::ProcessLL() {
    if (!m_RxLLPDU.m_bReady && TakeOldestReply(m_RxLLPDU)) {
        m_RxLLPDU.m_bReady = true;
    }
    if (m_RxLLPDU.m_bReady) {
        const uint8_t Fn = m_RxLLPDU.m_bFunction;
        const bool UserData = Fn == lfConfirmedUserData || Fn == lfUnconfirmedUserData;
        // User data waits in its slot, in order, until the transport function took the previous
        // segment.
        if (!(UserData && m_RxTLPDU.m_bReady)) {
            HandleReceivedLL();
            m_RxLLPDU.m_bReady = false;
        }
    }

    if (m_TxTLPDU.m_bReady) {
        m_TxLLPDU = TDnpLLPDU{};
        m_TxLLPDU.m_bDIR = true;
        m_TxLLPDU.m_bPRM = true;
        m_TxLLPDU.m_bFCV = false;
        m_TxLLPDU.m_bFCB = false;
        m_TxLLPDU.m_bFunction = lfUnconfirmedUserData;
        m_TxLLPDU.m_wDestination = m_TxTLPDU.m_wDestination;
        m_TxLLPDU.m_wSource = m_TxTLPDU.m_wSource;
        const int N = std::min<int>(m_TxTLPDU.m_wLength, MaxSegmentData);
        m_TxLLPDU.m_aData[0] = m_TxTLPDU.m_bHdr;
        std::copy_n(m_TxTLPDU.m_aData.begin(), N, m_TxLLPDU.m_aData.begin() + 1);
        m_TxLLPDU.m_wLength = static_cast<uint16_t>(N + 1);
        m_TxTLPDU.m_bReady = false;
        // No link acknowledgement is awaited: the frame is unconfirmed user data.
        SendFrame();
    }
}

void TDNPDeviceThread::HandleReceivedLL() {
    const TDnpLLPDU& P = m_RxLLPDU;
    if (P.m_wSource != m_LLState.m_iAddress) {
        return;
    }
    if (!P.m_bPRM) {
        // The master never has a primary frame that awaits an answer.
        return;
    }
    switch (P.m_bFunction) {
    case lfResetLinkStates:
        m_LLState.m_bFCBIn = true;
        m_LLState.m_bFCVIn = true;
        m_LLState.m_iLastResponse = lfAck;
        AnswerLL(P, lfAck);
        break;
    case lfResetUserProcess:
        m_LLState.m_iLastResponse = lfAck;
        AnswerLL(P, lfAck);
        break;
    case lfTestLinkStates:
    case lfConfirmedUserData:
        if (!m_LLState.m_bFCVIn || !P.m_bFCV) {
            break;
        }
        if (P.m_bFCB == m_LLState.m_bFCBIn) {
            m_LLState.m_iLastResponse = lfAck;
            m_LLState.m_bFCBIn = !m_LLState.m_bFCBIn;
            AnswerLL(P, lfAck);
            if (P.m_bFunction == lfConfirmedUserData) {
                DeliverLL(P);
            }
        } else {
            // A repeated frame: the previous answer again, and its data is not delivered twice.
            AnswerLL(P, m_LLState.m_iLastResponse);
        }
        break;
    case lfUnconfirmedUserData:
        DeliverLL(P);
        break;
    case lfRequestLinkStatus:
        m_LLState.m_iLastResponse = lfLinkStatus;
        AnswerLL(P, lfLinkStatus);
        break;
    default:
        break;
    }
}

void TDNPDeviceThread::AnswerLL(const TDnpLLPDU& ARequest, uint8_t AFunction) {
    m_TxLLPDUSec = TDnpLLPDU{};
    m_TxLLPDUSec.m_wDestination = ARequest.m_wSource;
    m_TxLLPDUSec.m_wSource = ARequest.m_wDestination;
    m_TxLLPDUSec.m_bDIR = true;
    m_TxLLPDUSec.m_bPRM = false;
    m_TxLLPDUSec.m_bDFC = m_LLState.m_bDFCOut;
    m_TxLLPDUSec.m_bFunction = AFunction;
    m_TxLLPDUSec.m_wLength = 0;
    m_TxLLPDUSec.m_bReady = true;
    SendSecondaryFrame();
    m_TxLLPDUSec.m_bReady = false;
}

void TDNPDeviceThread::DeliverLL(const TDnpLLPDU& APDU) {
    if (APDU.m_wLength == 0) {
        return;
    }
    const int N = std::min<int>(APDU.m_wLength, MaxLinkUserData) - 1;
    m_RxTLPDU.m_wDestination = APDU.m_wDestination;
    m_RxTLPDU.m_wSource = APDU.m_wSource;
    m_RxTLPDU.m_bHdr = APDU.m_aData[0];
    std::copy_n(APDU.m_aData.begin() + 1, N, m_RxTLPDU.m_aData.begin());
    m_RxTLPDU.m_wLength = static_cast<uint16_t>(N);
    m_RxTLPDU.m_bReady = true;
}

// ---------------------------------------------------------------------------------------------
// Transport function (IEEE 1815 clause 8)

void TDNPDeviceThread::ProcessTL() {
    if (m_RxTLPDU.m_bReady && !m_RxALPDU.m_bReady) {
        ReceiveTL();
        m_RxTLPDU.m_bReady = false;
    }
    if (m_TxALPDU.m_bReady && !m_TxTLPDU.m_bReady) {
        SendTL();
    }
}

void TDNPDeviceThread::ReceiveTL() {
    const TDnpTLPDU& S = m_RxTLPDU;
    const uint8_t Seq = S.m_bHdr & TpSeqMask;
    const int Len = std::min<int>(S.m_wLength, MaxSegmentData);
    if ((S.m_bHdr & TpFIR) != 0) {
        if (Len < 4) {
            return;
        }
        // A new fragment; whatever was under way is abandoned.
        m_RxALPDU.m_wSource = S.m_wSource;
        m_RxALPDU.m_wDestination = S.m_wDestination;
        m_RxALPDU.m_bControl = S.m_aData[0];
        m_RxALPDU.m_bFunction = S.m_aData[1];
        m_RxALPDU.m_wIIN = static_cast<uint16_t>(S.m_aData[2] | (S.m_aData[3] << 8));
        std::copy_n(S.m_aData.begin() + 4, Len - 4, m_RxALPDU.m_aData.begin());
        m_TLState.m_iSeqIn = Seq;
        m_TLState.m_wOffIn = static_cast<uint16_t>(Len - 4);
        m_TLState.m_bFragmentIn = true;
    } else {
        // A continuation belongs only to a fragment under way (one whose FIN has not come yet),
        // from the same station, with the next sequence number (clause 8.2.3).
        if (!m_TLState.m_bFragmentIn || S.m_wSource != m_RxALPDU.m_wSource ||
            Seq != ((m_TLState.m_iSeqIn + 1) & TpSeqMask)) {
            return;
        }
        if (m_TLState.m_wOffIn + Len > AppDataSize) {
            m_TLState.m_bFragmentIn = false;
            m_TLState.m_wOffIn = 0;
            return;
        }
        std::copy_n(S.m_aData.begin(), Len, m_RxALPDU.m_aData.begin() + m_TLState.m_wOffIn);
        m_TLState.m_wOffIn = static_cast<uint16_t>(m_TLState.m_wOffIn + Len);
        m_TLState.m_iSeqIn = Seq;
    }
    if ((S.m_bHdr & TpFIN) != 0) {
        m_RxALPDU.m_wLength = m_TLState.m_wOffIn;
        m_RxALPDU.m_bReady = true;
        m_TLState.m_bFragmentIn = false;
    }
}

void TDNPDeviceThread::SendTL() {
    TDnpALPDU& F = m_TxALPDU;
    const int Total = std::min<int>(F.m_wLength, AppDataSize);
    uint8_t Hdr = m_TLState.m_iSeqOut & TpSeqMask;
    if (m_TLState.m_wOffOut == 0) {
        Hdr |= TpFIR;
    }
    m_TLState.m_iSeqOut = (m_TLState.m_iSeqOut + 1) & TpSeqMask;
    const int Off = std::min<int>(m_TLState.m_wOffOut, Total);
    const int K = std::min(MaxSegmentData, Total - Off);
    m_TxTLPDU.m_wDestination = F.m_wDestination;
    m_TxTLPDU.m_wSource = F.m_wSource;
    std::copy_n(F.m_aData.begin() + Off, K, m_TxTLPDU.m_aData.begin());
    m_TxTLPDU.m_wLength = static_cast<uint16_t>(K);
    m_TLState.m_wOffOut = static_cast<uint16_t>(Off + K);
    if (m_TLState.m_wOffOut >= Total) {
        Hdr |= TpFIN;
        m_TLState.m_wOffOut = 0;
        F.m_bReady = false;
    }
    m_TxTLPDU.m_bHdr = Hdr;
    m_TxTLPDU.m_bReady = true;
}

// ---------------------------------------------------------------------------------------------
// Application layer (IEEE 1815 clause 4.2.2)

void TDNPDeviceThread::ProcessAL() {
    if (m_RxALPDU.m_bReady) {
        if (m_RxALPDU.m_bFunction == afUnsolicitedResponse) {
            const bool Shown = UpdateGUIOK();
            if ((m_RxALPDU.m_bControl & AcCON) != 0 && Shown) {
                MakeConfirmation(m_RxALPDU);
            }
        } else if (m_RxALPDU.m_bFunction == afResponse && Outstanding()) {
            ReceiveResponse();
        }
        // A response while no request is pending, or any other function, is dropped.
        m_RxALPDU.m_bReady = false;
    }

    if (!m_TxALPDU.m_bReady && Outstanding() && TimedOut()) {
        // A request is sent once and never repeated (TDNPLinkSettings::m_iRetries).
        m_ALState.m_bFragmentsIn = false;
        EndNotOK();
    }

    // Confirms first, so that a confirm never waits behind a request.
    if (!m_TxALPDU.m_bReady && !m_ALConfList.empty()) {
        m_TxALPDU = m_ALConfList.front();
        m_ALConfList.pop_front();
        m_TxALPDU.m_bReady = true;
    }

    // A request queued after a reset was asked for waits until the reset has run, which would
    // otherwise forget it without an outcome (TResetDrops::WhenAsked). The timeout counts from
    // here (StartOutstanding), not from the last segment's send.
    TDnpALPDU Next;
    if (!m_TxALPDU.m_bReady && !Outstanding() && TakeNextRequest(Next)) {
        StartOutstanding(Next);
    }
}

void TDNPDeviceThread::SendRequest(TDnpALPDU& ARequest) {
    // A request is sent once and never repeated, so this is the one moment it is taken.
    TThread::Synchronize([&] { Parent->RequestTaken(ARequest); });
    m_TxALPDU = ARequest;
    m_TxALPDU.m_bReady = true;
}

void TDNPDeviceThread::ReceiveResponse() {
    const uint8_t Ctrl = m_RxALPDU.m_bControl;
    const uint8_t Seq = Ctrl & AcSeqMask;
    const bool Fir = (Ctrl & AcFIR) != 0;
    // A response of several fragments (IEEE 1815 clause 4.2.2.4.3): the first carries FIR and
    // the request's sequence number, each later one the next number without FIR, the last FIN.
    // A later fragment of an earlier response carries the number of the request that followed
    // it, so only a first fragment can begin the answer to a request.
    const bool Ours = m_ALState.m_bFragmentsIn
                          ? !Fir && Seq == m_ALState.m_bNextSeq
                          : Fir && Seq == (OutstandingRequest().m_bControl & AcSeqMask);
    if (!Ours) {
        // Dropped, and not confirmed: a confirm tells the outstation that the master has what
        // the fragment holds, and the outstation then deletes its events (IEEE 1815 clause
        // 4.2.2.4). Unconfirmed, it sends them again.
        return;
    }
    // Only what the master has shown in full is confirmed.
    const bool Confirm = UpdateGUIOK() && (Ctrl & AcCON) != 0;
    if ((Ctrl & AcFIN) != 0) {
        m_ALState.m_bFragmentsIn = false;
        EndAnswered();
    } else {
        // The request stays answered-in-progress, and its timeout starts again for the next
        // fragment.
        m_ALState.m_bFragmentsIn = true;
        m_ALState.m_bNextSeq = (Seq + 1) & AcSeqMask;
        RestartTimeout();
    }
    if (Confirm) {
        MakeConfirmation(m_RxALPDU);
    }
}

void TDNPDeviceThread::MakeConfirmation(const TDnpALPDU& R) {
    if (m_ALConfList.size() >= MaxConfirms) {
        return;
    }
    TDnpALPDU C;
    C.m_wDestination = R.m_wSource;
    C.m_wSource = R.m_wDestination;
    C.m_bFunction = afConfirm;
    // UNS and the sequence number are kept, so an unsolicited response is confirmed as such
    // (IEEE 1815 clause 4.2.2.4).
    C.m_bControl = static_cast<uint8_t>((R.m_bControl | AcFIR | AcFIN) & ~AcCON);
    C.m_wLength = 0;
    C.m_bReady = true;
    EncodeDNPALResponse(C);
    m_ALConfList.push_back(C);
}

// ---------------------------------------------------------------------------------------------
// Synchronous calls

void TDNPDeviceThread::SendFrame() {
    TThread::Synchronize([this] { Parent->SendDLresponse(m_TxLLPDU); });
}

void TDNPDeviceThread::SendSecondaryFrame() {
    TThread::Synchronize([this] { Parent->SendDLresponse(m_TxLLPDUSec); });
}

bool TDNPDeviceThread::UpdateGUIOK() {
    bool Shown = false;
    TThread::Synchronize([this, &Shown] { Shown = Parent->UpdateOK(m_RxALPDU); });
    return Shown;
}

void TDNPDeviceThread::UpdateGUINotOK(const TDnpALPDU& ARequest) {
    TThread::Synchronize([&] { Parent->UpdateNotOK(ARequest); });
}

void TDNPDeviceThread::ReportThreadError(const std::string& AText) {
    TThread::Synchronize([&] { Parent->ThreadError(AText); });
}
