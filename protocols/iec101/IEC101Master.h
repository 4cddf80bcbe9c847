// IEC 60870-5-101 master as the main window sees it: created at Go with the panel's addresses and
// address sizes, called by the actions and timers, fed with received bytes, freed at Stop.
//
// It builds the ASDUs of general and counter interrogation, read, single and double commands
// and clock synchronisation and hands them to its device thread; frames and queues every link
// PDU the thread sends; cuts the received bytes into FT1.2 frames, logs each of them and passes
// the sound ones of its station to the thread; and shows each outcome in the panel through its
// view and in the status bar. Everything here runs on the GUI thread; the device thread reaches
// SendDLresponse, ASDUIn, UpdateNotOK, LinkNotOK and PollUpdate through synchronous calls.
//
// Each request ends exactly once: with the reply that answers it (bound to the request under
// way by its type, common address and object address), with its own "No response" text when
// its timeout runs out, with the link's failure, or with Stop ("Stopped"). A command the station
// has confirmed keeps its "Positive ACK" if no termination follows.
#pragma once

#include "core/Common.h"
#include "protocols/common/FrameAssembler.h"
#include "protocols/common/MasterServices.h"
#include "protocols/common/MasterThread.h"
#include "protocols/iec101/IEC101DeviceThread.h"
#include "protocols/iec101/IEC101Unit.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Where the master shows its results: the IEC 60870-5-101 panel, or a recorder in tests.
class TIEC101View {
public:
    // GICIstatusE: the state of the general and counter interrogation.
    virtual void ShowGICIStatus(const QString& AText) = 0;
    // IEC101ReadValueE: the result of a read.
    virtual void ShowReadValue(const QString& AText) = 0;
    // IEC101WriteStatusE: the state of a command.
    virtual void ShowWriteStatus(const QString& AText) = 0;
    // One line on top of IEC101EvtsListBox.
    virtual void AddEventLine(const QString& AText) = 0;

protected:
    ~TIEC101View() = default;
};

class TIEC101Master final : public TIEC101DeviceOwner {
public:
    static constexpr int LLTimeout = 1000;
    static constexpr int LLRetries = 3;
    static constexpr int ALTimeout = 5000;
    static constexpr int ALRetries = 0;

    // AServices: the window's services. AView: where results go (the IEC 60870-5-101 panel).
    // AStartThread false leaves the device thread unstarted, for tests that drive it pass by pass.
    // ALineBaud: the serial line's rate, for the time a written frame takes on it; 0 on a network
    // link.
    TIEC101Master(TMasterServices& AServices, TIEC101View& AView, int ALinkAddr, int ACommonAddr,
                  int ALinkAddrSize, int ACommonAddrSize, int AIOASize, bool AStartThread = true,
                  int ALineBaud = 0);
    // Closes what the station sent last (held bytes reach the traffic log), stops the device
    // thread and waits for it (serving its pending synchronous call), then ends every pending
    // request with the text "Stopped" (Stop, and a link the peer closed, free the master).
    ~TIEC101Master();
    TIEC101Master(const TIEC101Master&) = delete;
    TIEC101Master& operator=(const TIEC101Master&) = delete;

    void GeneralInterrogation();
    void CounterInterrogation();
    void ReadData(int AIOA);
    // AMode 0 select before operate, 1 direct; AKind 0 single, 1 double; AValue 0 off, 1 on.
    // With select before operate the execute is sent only after a positive confirmation of
    // the select.
    void WriteData(int AIOA, int AMode, int AKind, int AValue);
    // The time (and, for the PC's time, the summer-time flag) is read when the request's frame
    // is handed to the link.
    void TimeSync(const TSyncTime& ATime);
    void PollForEvents();

    // Received bytes in order, any count (none included), frames split over calls. Bytes of a
    // reply still arriving keep the link frame they answer from timing out.
    void ProcessBytes(const QByteArray& ABytes);
    // The window has just written a frame of ABytes to the link: the link frame's timeout counts
    // from its end on the line.
    void Written(int ABytes);
    // One closed receive buffer: a sound secondary frame of this station (or E5h) goes to the
    // device thread; anything else is dropped. Returns why the decoder refused it, empty when it
    // did not.
    std::string ProcessMessage(const uint8_t* Msg, int Len);

    // Called by the device thread: LinkSettings on the device thread, the others on the GUI
    // thread.
    TIEC101LinkSettings LinkSettings() const override;
    void SendDLresponse(const iec101::TIEC101LLPDU& PDU) override;
    TIEC101Answer ASDUIn(const iec101::TIEC101ALPDU& PDU,
                         const iec101::TIEC101ALPDU* ARequest) override;
    void UpdateNotOK(const iec101::TIEC101ALPDU& PDU) override;
    void LinkNotOK() override;
    void PollUpdate() override;
    void StampRequest(iec101::TIEC101ALPDU& ARequest) override;

    bool ReadPending() const { return m_bReadPending; }
    bool WritePending() const { return m_bWritePending; }
    bool GIPending() const { return m_bGIPending; }
    bool CIPending() const { return m_bCIPending; }
    TIEC101DeviceThread* Thread() const { return m_Thread.get(); }
    TFrameAssembler& Assembler() { return m_Assembler; }

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
    bool m_bGIPending = false;
    bool m_bCIPending = false;

private:
    iec101::TIEC101ALPDU Request(uint8_t ATYP, uint8_t ACOT, uint32_t AIOA, const uint8_t* AElement,
                                 int AElemLen) const;
    void Queue(const iec101::TIEC101ALPDU& ARequest);
    bool EchoesRequest(const iec101::TIEC101ALPDU& PDU, uint8_t ATYP, uint32_t AIOA) const;
    TIEC101Answer Answer(const iec101::TIEC101ALPDU& PDU, const iec101::TIEC101ALPDU& ARequest);
    TIEC101Answer InterrogationReply(const iec101::TIEC101ALPDU& PDU, bool& APending,
                                     const char* APrefix, const char* AAccepted, uint8_t ATYP);
    TIEC101Answer CommandReply(const iec101::TIEC101ALPDU& PDU);
    TIEC101Answer ParseForWriteResponse(const iec101::TIEC101ALPDU& PDU);
    TIEC101Answer ReadReply(const iec101::TIEC101ALPDU& PDU);
    // Ends the pending operation that requests of type ATYP belong to with its text: AText for
    // a read or a command, "GI - " AText and "CI - " AText for the interrogations.
    void EndOperation(uint8_t ATYP, const QString& AText);
    // The same for every pending operation.
    void EndAll(const QString& AText);
    void AddLines(const std::vector<std::string>& ALines);
    char DecimalSeparator() const;
    int Framer(uint8_t AByte, int ACount);

    TMasterServices& m_Services;

    // Fixed from Go to Stop: the panel locks its address and size fields meanwhile.
    const int m_iLLSlaveAddress;
    const int m_iALSlaveAddress;
    const int m_iLLAddressSize;
    const int m_iALAddressSize;
    const int m_iIOASize;
    const int m_iLineBaud;
    ft12::TDetector m_Detector;
    uint32_t m_wReadIOA = 0;
    uint32_t m_wWriteIOA = 0;
    uint8_t m_byWriteTYP = 0;
    // The command under way has been confirmed: its end without a termination keeps "Positive
    // ACK".
    bool m_bWriteConfirmed = false;
    // The execute of a select-before-operate command, sent once its select is confirmed.
    iec101::TIEC101ALPDU m_PendingExecute;
    bool m_bExecuteWaiting = false;
    TIEC101View& m_View;
    // Gathers received bytes into FT1.2 frames and logs each closed buffer as received: a frame,
    // E5h, stray bytes up to the next start character, or bytes cut off by a pause (closed by its
    // timer once the line has stayed silent, so that bytes the station sent before it fell
    // silent reach the traffic log without waiting for its next byte), by the next frame sent or
    // by Stop.
    TFrameAssembler m_Assembler;
    // Last, so that its teardown (flush, end the thread, wait for it) runs first.
    TMasterThread<TIEC101DeviceThread> m_Thread;
};
