// DNP3 master as the main window sees it: created at Go with the panel's master and slave
// addresses, called by the actions and timers, fed with received bytes, freed at Stop.
//
// It builds application requests and hands them to its device thread; encodes and queues every
// link frame the thread sends; cuts the received bytes into link frames, logs each of them and
// passes the sound ones from its outstation to the thread; and shows each outcome the thread
// reports in the DNP3 panel and the status bar. Everything here runs on the GUI thread; the
// device thread reaches SendDLresponse, UpdateOK and UpdateNotOK through synchronous calls.
#pragma once

#include "core/Common.h"
#include "protocols/common/FrameAssembler.h"
#include "protocols/common/MasterServices.h"
#include "protocols/common/MasterThread.h"
#include "protocols/dnp3/DNPDeviceThread.h"
#include "protocols/dnp3/DNPUnit.h"
#include "protocols/dnp3/DNPView.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TDNPMaster : public TDNPThreadParent {
public:
    // Groups of the panel's read object items "BI", "DBI", "BO", "Counter", "AI".
    static constexpr std::array<uint8_t, 5> DNPReadObjects{1, 3, 10, 20, 30};
    // Groups of the panel's command object items: "BO" (control relay output block).
    static constexpr std::array<uint8_t, 1> DNPWriteObjects{12};

    // AServices and AView must outlive the master. AStartThread false leaves the device thread
    // unstarted, for tests that drive it pass by pass.
    TDNPMaster(TMasterServices& AServices, TDNPView& AView, uint16_t AMasterAddr,
               uint16_t ASlaveAddr, bool AStartThread = true);
    // Closes and logs what the outstation sent last, then stops the device thread and waits for
    // it (serving its pending synchronous call); queued requests are dropped without an outcome.
    virtual ~TDNPMaster() = default;
    TDNPMaster(const TDNPMaster&) = delete;
    TDNPMaster& operator=(const TDNPMaster&) = delete;

    // Reads one static point: AObjIdx indexes DNPReadObjects, APointIdx is 0..255. An index
    // outside those ranges is ignored.
    void ReadData(int AObjIdx, int APointIdx);
    // A control relay output block on point APointIdx (0..255): ACmdType 0 select before
    // operate, any other value direct operate; AValue 0 trip, otherwise close. AObjIdx indexes
    // DNPWriteObjects; an index outside the table is ignored.
    void WriteData(int AObjIdx, int APointIdx, int ACmdType, int AValue);
    // Class 0 read.
    void GeneralInterrogation();
    // Event poll of classes 1, 2 and 3, unless one is outstanding.
    void PollForEvents();
    // Writes the outstation's clock (local time): the PC's clock as it reads when the request is
    // taken for sending, or the time the user entered.
    void TimeSync(const TSyncTime& ATime);
    // New addresses: the device thread resets and takes them at its next pass.
    void ChangeSlaveId(int AId);
    void ChangeMasterId(int AId);
    // Ends every pending request with AText in its field (Stop, an address change): the read
    // value and the command status show no earlier outcome as if it were this request's, and the
    // actions are free again. Queued time writes are forgotten.
    void EndPending(const QString& AText);

    // Received bytes in order, any count (none included), frames split over calls.
    void ProcessBytes(const QByteArray& ABytes);
    // One closed receive buffer: a sound frame from the outstation to this master goes to the
    // device thread; anything else is ignored. Returns why the link decoder refused the buffer
    // ("bad header CRC"), empty when it did not (a sound frame of another station included).
    std::string ProcessMessage(const dnp3::TFrameBuffer& Msg, int Len);

    // Called by the device thread (on the GUI thread).
    void SendDLresponse(const dnp3::TDnpLLPDU& PDU) override;
    // True when every object of the fragment could be sized, so that it may be confirmed.
    bool UpdateOK(const dnp3::TDnpALPDU& PDU) override;
    void UpdateNotOK(const dnp3::TDnpALPDU& PDU) override;
    void RequestTaken(dnp3::TDnpALPDU& ARequest) override;

    // The response texts, each from a fragment parsed whole first: one event-list line per
    // point (or, for a fragment that cannot be parsed whole, one line naming the object, once
    // until the outstation's events can be read again); the value of the point read; the
    // control status of the point commanded ("Error" when the fragment cannot be parsed whole). A
    // fragment without FIN leaves "No data" for a later fragment to decide; AIIN is the fragment's
    // internal indications, whose refusal bits replace "No data" and "Error".
    void ParseForEvents(const dnp3::TADataBuffer& Buf, int Len);
    void ParseForReadResponse(const dnp3::TADataBuffer& Buf, int Len, bool AFinal = true,
                              uint16_t AIIN = 0);
    // Returns true when the commanded point was echoed whole with status 0 (success).
    bool ParseForWriteResponse(const dnp3::TADataBuffer& Buf, int Len, bool AFinal = true,
                               uint16_t AIIN = 0);

    uint16_t SlaveAddr() const { return m_wSlaveAddr; }
    uint16_t MasterAddr() const { return m_wMasterAddr; }
    int ALTimeout() const { return m_iALTimeout; }
    bool ReadPending() const { return m_bReadPending; }
    bool WritePending() const { return m_bWritePending; }
    TDNPDeviceThread* Thread() const { return m_Thread.get(); }
    TFrameAssembler& Assembler() { return m_Assembler; }

    bool m_bReadPending = false;  // a read or class 0 read is outstanding
    bool m_bWritePending = false; // a command is outstanding
    bool m_bPollPending = false;  // an event poll is outstanding

private:
    // Builds the request with the next sequence number and the object data Buf[0..Len-1], and
    // queues it; a request the thread cannot take is reported as unanswered at once.
    // ASeq, when given, is the sequence number kept for it (an operate's) and AFirst puts it
    // ahead of the queued requests.
    void QueueRequest(uint8_t AFunction, const uint8_t* AObjects, int Len, int ASeq = -1,
                      bool AFirst = false);
    TDNPLinkSettings LinkSettings() const;
    void ApplyAddressChange();
    // What a response says about one point.
    enum class TFind { Found, Absent, Error };
    // Looks for the first static point of group AObj at index AIdx and gives its value. With
    // AEcho, the point's object must also repeat those bytes of the request (a command's echo).
    TFind FindPoint(const dnp3::TADataBuffer& Buf, int Len, uint8_t AObj, int AIdx,
                    const std::vector<uint8_t>* AEcho, dnp3::TDnpValue& AValue) const;
    // Shows an outcome through AShow (the read value or the command status): AText for a found
    // point; for an error, or an absent point once the response is complete (AFinal), the
    // outstation's refusal in AIIN if it gave one, else "Error" or "No data". True when something
    // was shown.
    bool ShowFind(void (TDNPView::*AShow)(const QString&), TFind AFind, const std::string& AText,
                  bool AFinal, uint16_t AIIN);
    // Names the outstation's refusal in AIIN, if any, in the event list: "Time sync: Function not
    // supported".
    void AddRefusal(const char* ARequest, uint16_t AIIN);
    // Queues the operate of a select that the outstation accepted.
    void QueueOperate();

    TMasterServices& m_Services;
    TDNPView& m_View;
    uint16_t m_wSlaveAddr = 0;
    uint16_t m_wMasterAddr = 0;
    int m_iALTimeout = 3000;
    uint8_t m_bSequence = 0; // application sequence number of the next request, 0..15
    uint8_t m_bReadSequence = 0;
    uint8_t m_bSelectSequence = 0xFF; // 0xFF: the pending command is a direct operate
    uint8_t m_bOperSequence = 0;
    uint8_t m_bReadObj = 0; // 60 for a class 0 read
    int m_iReadIdx = 0;
    uint8_t m_bWriteObj = 0;
    int m_iWriteIdx = 0;
    // The object data of the pending command, which the select's answer must echo and the
    // operate repeats.
    std::vector<uint8_t> m_aWriteObjs;
    bool m_bReadShown = false;  // the pending read's field was filled by an earlier fragment
    bool m_bWriteShown = false; // the same for the pending command's status
    bool m_bSelectOk = false;   // the pending select was answered with its echo and status 0
    // Which request the fragments of a response under way answer, and the sequence number of
    // its next fragment.
    enum class TAnswer { None, Read, Select, Operate, Poll, TimeSync, Other };
    TAnswer m_FragmentsOf = TAnswer::None;
    uint8_t m_bNextFragment = 0;
    uint16_t m_wAnswerIIN = 0; // the refusal bits of the fragments so far
    uint8_t m_bPollSequence = 0;
    // The time writes queued or under way, by sequence number: what clock each one sets, read
    // again when it is taken for sending. Its answer, refused, is named in the event list.
    struct TTimeWrite {
        bool m_bQueued = false;
        TSyncTime m_Time;
    };
    std::array<TTimeWrite, dnp3::AcSeqMask + 1> m_aTimeWrites{};
    // The outstation's last response said it lost events (IIN2.3): the event list says so once,
    // and again only after a response without it.
    bool m_bOverflowShown = false;
    // The event list has said that a fragment of the outstation's events cannot be read: it says
    // so again only after such a fragment could be read whole (or a poll found it gone).
    bool m_bUnreadableShown = false;
    // The last unsolicited response: its sequence number and objects, to know it when it is
    // sent again.
    bool m_bLastUnsolicited = false;
    uint8_t m_bLastUnsolicitedSeq = 0;
    std::vector<uint8_t> m_aLastUnsolicited;
    // Gathers received bytes into link frames. Every closed buffer is logged as received, whether
    // or not it decodes: a stray byte, two start bytes without a frame, and bytes cut off by a
    // pause (closed by its timer once the line has stayed silent, so that what the outstation
    // sent before it fell silent reaches the traffic log without waiting for its next byte) or
    // held when the master stops.
    // The link framer's state, kept between bytes.
    int m_iEOFState = 0;
    int m_iExpLen = 0;
    TFrameAssembler m_Assembler;
    // Last, so that its teardown (flush, end the thread, wait for it) runs first.
    TMasterThread<TDNPDeviceThread> m_Thread;
};
