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
#include "protocols/dnp3/DNPDeviceThread.h"
#include "protocols/dnp3/DNPUnit.h"

#include <QByteArray>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class TDNPMaster : public TDNPThreadParent {
public:
    // Groups of the panel's read object items "BI", "DBI", "BO", "Counter", "AI".
    static constexpr std::array<uint8_t, 5> DNPReadObjects{1, 3, 10, 20, 30};
    // Groups of the panel's command object items: "BO" (control relay output block).
    static constexpr std::array<uint8_t, 1> DNPWriteObjects{12};

    // AStartThread false leaves the device thread unstarted, for tests that drive it pass by pass.
    TDNPMaster(uint16_t AMasterAddr, uint16_t ASlaveAddr, bool AStartThread = true);
    // Stops the device thread and waits for it (serving its pending synchronous call); queued
    // requests are dropped without an outcome.
    virtual ~TDNPMaster();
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
    // Writes the outstation's clock (local time).
    void TimeSync(TDateTime ADT);
    // New addresses: the device thread resets and takes them at its next pass.
    void ChangeSlaveId(int AId);
    void ChangeMasterId(int AId);

    // Received bytes in order, any count (none included), frames split over calls.
    void ProcessBytes(const QByteArray& ABytes);
    // One closed receive buffer: a sound frame from the outstation to this master goes to the
    // device thread; anything else is ignored.
    void ProcessMessage(const dnp3::TFrameBuffer& Msg, int Len);

    // Called by the device thread (on the GUI thread).
    void SendDLresponse(const dnp3::TDnpLLPDU& PDU) override;
    void UpdateOK(const dnp3::TDnpALPDU& PDU) override;
    void UpdateNotOK(const dnp3::TDnpALPDU& PDU) override;

    // The response texts: one event-list line per point; the value of the point read; the
    // control status of the point commanded.
    void ParseForEvents(const dnp3::TADataBuffer& Buf, int Len);
    void ParseForReadResponse(const dnp3::TADataBuffer& Buf, int Len);
    void ParseForWriteResponse(const dnp3::TADataBuffer& Buf, int Len);

    uint16_t SlaveAddr() const { return m_wSlaveAddr; }
    uint16_t MasterAddr() const { return m_wMasterAddr; }
    int ALTimeout() const { return m_iALTimeout; }
    bool ReadPending() const { return m_bReadPending; }
    bool WritePending() const { return m_bWritePending; }
    TDNPDeviceThread* Thread() const { return m_Thread.get(); }

    bool m_bReadPending = false;  // a read or class 0 read is outstanding
    bool m_bWritePending = false; // a command is outstanding
    bool m_bPollPending = false;  // an event poll is outstanding

private:
    // Builds the request with the next sequence number and the object data Buf[0..Len-1], and
    // queues it; a request the thread cannot take is reported as unanswered at once.
    void QueueRequest(uint8_t AFunction, const dnp3::TADataBuffer& Buf, int Len);
    TDNPLinkSettings LinkSettings() const;
    void ApplyAddressChange();
    // Shows in the panel edit AEdit the text of the first static point of group AObj at index
    // AIdx; "No data" when the response has none, "Error" when its objects cannot be walked.
    void ShowPoint(const dnp3::TADataBuffer& Buf, int Len, uint8_t AObj, int AIdx,
                   const char* AEdit, std::string (*AText)(const dnp3::TDnpValue&));

    // Hands one closed receive buffer on and logs it as received.
    void CloseFrame(const dnp3::TFrameBuffer& Msg, int Len);
    void ClosePausedFrame();

    dnp3::TFrameBuffer m_aMsg = {}; // receive assembly buffer
    int m_iMsgLen = 0;
    uint32_t m_dwTimeStamp = 0;
    int m_iEOFState = 0;
    int m_iExpLen = 0;
    // Closes the bytes held when the line has stayed silent past the pause, so that bytes the
    // outstation sent before it fell silent reach the traffic log without waiting for its next.
    QTimer m_PauseTimer;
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
    uint8_t m_bPollSequence = 0;
    std::unique_ptr<TDNPDeviceThread> m_Thread;
};
