// The M-Bus master's logic without Qt: the requests it builds (link reset, address setting,
// selection by secondary address, selection read, application reset, REQ_UD2 and REQ_UD1), the
// pending flags with the step of the request under way, the initialisation sequence of each
// addressing mode, and what each answer or give-up means. The Qt master wraps it and connects it
// to its device thread, the main window and its panel; tests drive it alone.
//
// One request is outstanding at a time. Every answer either moves its request to the next step
// or ends it; an answer that fits no step ends the request with a text, so no pending flag can
// stay set. A read or reset the user asks for while a poll or the initialisation is under way
// waits for it and goes once it has ended, as the other masters queue theirs; it holds its
// pending flag meanwhile (the panel's buttons are off) and ends with a text like any other.
#pragma once

#include "core/Common.h"
#include "protocols/mbus/MBusUnit.h"

#include <cstdint>
#include <string>

// What the logic needs of the master around it. All calls come on the GUI thread.
class TMBusMasterSink {
public:
    // Queue one frame on the device thread.
    virtual void QueueFrame(const TProtoFrame& AFrame) = 0;
    // The connection status text of the status bar.
    virtual void ConStatus(const std::string& AText) = 0;
    // The read and the reset result fields.
    virtual void ReadResult(const std::string& AText) = 0;
    virtual void WriteResult(const std::string& AText) = 0;
    // One line on top of the event list; the master puts the time in front of data lines.
    virtual void EventLine(const std::string& AText, bool AWithTime) = 0;

protected:
    ~TMBusMasterSink() = default;
};

class TMBusMasterCore {
public:
    // The step of the request under way: which answer it waits for.
    enum TStep : int {
        stIdle = 0,
        stInitReset,   // SND_NKE of the initialisation
        stInitAddress, // the address-setting SND_UD to 254
        stInitSelect,  // the selection by secondary address
        stReadSelect,  // the selection read's SND_UD (record selection)
        stReadData,    // the selection read's REQ_UD2
        stWrite,       // application reset
        stPollUD2,     // REQ_UD2 from the poll timer
        stPollUD1,     // REQ_UD1 from the read timer
        stUserUD2,     // REQ_UD2 the user asked for
        stUserUD1,     // REQ_UD1 the user asked for
    };

    // Texts of the master.
    static constexpr const char* TextNoResponse = "No response";
    static constexpr const char* TextOK = "OK";
    static constexpr const char* TextAck = "ACK";
    static constexpr const char* TextUnexpected = "Unexpected answer";
    static constexpr const char* TextNoClass1 = "No class 1 data";
    static constexpr const char* TextStopped = "Stopped";

    // ASecAddress: the secondary address as 8 nibbles, most significant digit first; a nibble F
    // is a wildcard in a selection (mbus_secondary_address).
    TMBusMasterCore(TMBusMasterSink& ASink, uint8_t AAddress, uint32_t ASecAddress);

    // The operations of the main window. A read or reset is refused only while a read, a reset
    // or a user REQ_UD2 is pending, when the panel's buttons are off; behind anything else it
    // waits its turn.
    void SlaveInit(bool ASetAddress);
    void ReadData(int AFunc, int AStorage, int ATariff, int AUnit, int AVIF, int AVIFE);
    void WriteData();
    void PollForEvents(bool ATimer);
    void ReadState() { Send_REQ_UD1(true); }
    void Send_REQ_UD1(bool APoll);

    // The device thread's outcomes. AAnswer: the frame answers the frame outstanding (a frame
    // that arrives with nothing outstanding, or that answers nothing, changes no step).
    void UpdateOK(const TProtoFrame& AFrame, bool AAnswer);
    // The exchange under way got no answer: it ends, and so does a read or reset waiting behind
    // it (the slave is silent), each with TextNoResponse; then the link is reset again.
    void UpdateNotOK();
    // Stop: every request still pending ends, the read and the reset with TextStopped in their
    // fields. Called once the device thread has ended.
    void EndPending();

    bool AnyPending() const;
    TStep Step() const { return m_iStep; }
    int InitStep() const { return m_iInitStep; }
    int PollingCounter() const { return m_iPollingCounter; }
    uint8_t Address() const { return m_bAddress; }

    bool m_bReadPending = false;
    bool m_bWritePending = false;
    bool m_bPollPending = false;
    bool m_bInitPending = false;
    bool m_bReqUDXPending = false;
    bool m_bReqUD1Pending = false;

private:
    // A read or reset the user asked for: stReadSelect or stWrite with the read's arguments, or
    // stIdle for none.
    struct TUserRequest {
        TStep Step = stIdle;
        int Func = 0, Storage = 0, Tariff = 0, Unit = 0, Vif = 0, Vife = 0;
    };

    // Takes a user's read or reset: it goes now, or after the request under way.
    void TakeUserRequest(const TUserRequest& ARequest);
    void SendUserRequest(const TUserRequest& ARequest);
    void Answer(const TProtoFrame& AFrame);
    void Queue(MBusUnit::Tmbus_frame& AFrame, TStep AStep);
    void SlaveInitLL(uint8_t AAddress);
    void SlaveConfig();
    void SlaveInitAL();
    void Send_REQ_UD2(TStep AStep);
    void InitAck();
    void PollAnswer(const MBusUnit::Tmbus_frame& AFrame);
    // Ends the request under way; a user's request waiting behind it keeps its flag.
    void EndRequest();
    void EndUnexpected();

    TMBusMasterSink& m_Sink;
    uint8_t m_bAddress;
    uint32_t m_dwSecAddress; // 8 nibbles, sent as 4 bytes least significant first
    int m_iInitStep = 0;
    int m_iPollingCounter = 0;
    TStep m_iStep = stIdle;
    TUserRequest m_Waiting;
    // The address of the SND_NKE under way, so that a silent 253 can be told apart.
    uint8_t m_bResetAddress = 0;
    MBusUnit::Tmbus_slave_data slave_data;
};
