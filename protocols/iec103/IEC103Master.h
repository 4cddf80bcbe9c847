// IEC 60870-5-103 master as its session sees it: created at Go with the window's services, the
// slave's link address and its view (the IEC 60870-5-103 panel), called by the actions and
// timers, fed with received bytes, freed at Stop.
//
// It builds the requests (general interrogation, read through an interrogation, general command,
// clock synchronisation, class polls) and hands them to its device thread; encodes and queues
// every link frame the thread sends; cuts the received bytes into FT1.2 frames, logs each of them
// and passes the sound ones of its relay to the thread; and shows what each received ASDU answers
// in its view and the status bar. Everything here runs on the GUI thread; the device thread
// reaches it only through synchronous calls.
#pragma once

#include "core/Common.h"
#include "protocols/common/FrameAssembler.h"
#include "protocols/common/MasterServices.h"
#include "protocols/common/MasterThread.h"
#include "protocols/iec103/IEC103DeviceThread.h"
#include "protocols/iec103/IEC103Unit.h"
#include "protocols/iec103/IEC103View.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class TIEC103Master final : public TIEC103ThreadParent {
public:
    // AServices: the window's services. AView: where the outcomes go (the IEC 60870-5-103 panel).
    // AStartThread false leaves the device thread unstarted, for tests that drive it pass by pass.
    // ALineBaud: the serial line's rate, for the time a written frame takes on it; 0 on a network
    // link.
    TIEC103Master(TMasterServices& AServices, uint8_t AAddress, TIEC103View& AView,
                  bool AStartThread = true, int ALineBaud = 0);
    // Closes what the relay sent last (it reaches the traffic log), then stops the device thread
    // and waits for it, serving its pending synchronous call; what is still pending ends
    // "Stopped".
    ~TIEC103Master();
    TIEC103Master(const TIEC103Master&) = delete;
    TIEC103Master& operator=(const TIEC103Master&) = delete;

    // A new link address; the thread drops what is queued and under way and resets the link, and
    // each pending operation ends "Address changed".
    void ChangeSlaveId(int AAddress);
    void GeneralInterrogation();
    // A read is answered through the interrogation it starts: the first ASDU 1, 3 or 9 of the
    // point, or "Point not found" when the point has not come one application timeout after
    // the interrogation ended.
    void ReadData(int AFun, int AInf);
    // General command: AValue 0 OFF (DCO 1), 1 ON (DCO 2).
    void WriteData(int AFun, int AInf, int AValue);
    // Clock synchronisation; the time (and, for the PC's clock, the summer flag) is read when
    // its frame goes to the link.
    void TimeSync(const TSyncTime& ATime);
    // Asks for a class poll unless one is under way.
    void PollForEvents();
    // Received bytes in order, any count (none included), frames split over calls. Bytes of a
    // reply still arriving keep the link frame they answer from timing out.
    void ProcessBytes(const QByteArray& ABytes);
    // The window has just written a frame of ABytes to the link: the link frame's timeout counts
    // from its end on the line.
    void Written(int ABytes);
    // One closed receive buffer: a sound frame of this relay (or E5) goes to the device thread.
    // Returns why the frame was refused ("bad checksum"), empty when it was not.
    std::string ProcessMessage(const uint8_t* AFrame, int ALen);
    // What the relay sent and the master has not yet closed is closed now (at Stop).
    void Flush() { m_Assembler.Flush(); }

    // Called by the device thread: LinkSettings on it, the others on the GUI thread.
    TLinkSettings LinkSettings() const override;
    void SendRequest(iec103::TIEC103ALPDU& ARequest) override;
    void SendDLresponse(const iec103::TIEC103LLPDU& APDU) override;
    void UpdateOK(const iec103::TIEC103ALPDU& ARequest,
                  const iec103::TIEC103LLPDU& AFrame) override;
    void UpdateNotOK(const iec103::TIEC103ALPDU& APDU) override;
    void RequestDropped(const iec103::TIEC103ALPDU& APDU) override;
    void PollUpdate() override;

    // What one received ASDU answers and shows.
    void AsduIn(const iec103::TIEC103ALPDU& APDU);

    // The panel's texts of a received ASDU.
    void ParseForEvents(const iec103::TIEC103ALPDU& APDU);
    void ParseForMeasurements(const iec103::TIEC103ALPDU& APDU);
    void ParseForReadResponse(const iec103::TIEC103ALPDU& APDU);
    void ParseForWriteResponse(const iec103::TIEC103ALPDU& APDU);

    bool ReadPending() const { return m_bReadPending; }
    bool WritePending() const { return m_bWritePending; }
    bool GIPending() const { return m_bGIPending; }
    uint8_t LLAddress() const { return m_wAddress.load(); }
    TIEC103DeviceThread* Thread() const { return m_Thread.get(); }
    TFrameAssembler& Assembler() { return m_Assembler; }

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
    bool m_bGIPending = false;

private:
    void QueueRequest(const iec103::TIEC103ALPDU& APDU);
    iec103::TIEC103ALPDU Request(uint8_t ATYP, uint8_t ACOT, uint8_t AFUN, uint8_t AINF) const;
    int Framer(uint8_t AByte, int ACount);
    // Ends the operation a request belongs to (the interrogation and a read through it, or the
    // general command) with AText in its status field.
    void EndOperation(const iec103::TIEC103ALPDU& ARequest, const QString& AText);
    void EndInterrogation(const QString& AText);
    void EndCommand(const QString& AText);
    // Ends every pending operation with AText (Stop, an address change).
    void EndAll(const QString& AText);
    // A read whose interrogation has ended and whose point has not come in time ends.
    void CheckReadTimeout();

    TMasterServices& m_Services;
    TIEC103View& m_View;
    ft12::TDetector m_Detector;
    // The link address: changed on the GUI thread, read by the device thread at each reset.
    std::atomic<uint8_t> m_wAddress{0};
    const int m_iLineBaud;
    int m_iLLTimeout = 300;
    int m_iLLRetries = 3;
    int m_iALTimeout = 3000;
    int m_iALRetries = 0;
    uint8_t m_bRII = 0;
    uint8_t m_bGI = 0;
    uint8_t m_bReadFUN = 0;
    uint8_t m_bReadINF = 0;
    uint8_t m_bWriteFUN = 0;
    uint8_t m_bWriteINF = 0;
    bool m_bReadWaitAfterGI = false; // the read's interrogation ended; m_dwReadDeadline runs
    uint32_t m_dwReadDeadline = 0;
    // Gathers received bytes into FT1.2 frames; bytes cut off by a pause, by a byte that cannot
    // continue them, by the next frame sent or by Stop are decoded and logged like a frame.
    TFrameAssembler m_Assembler;
    // Last, so that its teardown (flush, end the thread, wait for it) runs first.
    TMasterThread<TIEC103DeviceThread> m_Thread;
};
