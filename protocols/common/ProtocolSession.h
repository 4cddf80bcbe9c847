// One Go..Stop session of a protocol, as the main window drives it. Go opens the link and asks the
// protocol's row of the protocol table for a session; the session creates its master from the
// panel's values and lives until Stop frees it. The window hands it every received byte, asks it
// which shared action is enabled, runs the actions through it and ticks it from its timers; the
// session turns panel values into master calls and nothing else. GUI thread only.
#pragma once

#include "core/Common.h"
#include "protocols/common/MasterServices.h"

#include <QByteArray>

#include <optional>
#include <stdexcept>

// The link that received bytes; it decides what a master gets (EtherNet/IP takes TCP and UDP,
// M-Bus only the serial line).
enum class TRxPath { Serial, Tcp, Udp };

// The shared actions of the main window that a panel button is bound to.
enum class TPanelAction { Read, Write, GI, CI, Clear, IO, Timesync };

// What the window adds to the master services for a session.
class TSessionServices : public TMasterServices {
public:
    // EtherNet/IP cyclic I/O: opens the window's UDP socket on local port APort, or closes it.
    // False when it cannot be opened (the port is in use). On a UDP link the link's own socket is
    // never closed or moved: the I/O shares it when APort is its port, and has a socket of its
    // own beside it otherwise, which is the only one CloseIOSocket closes.
    virtual bool OpenIOSocket(quint16 APort) = 0;
    virtual void CloseIOSocket() = 0;

protected:
    ~TSessionServices() = default;
};

// The link as Go opened it, for the master's constructor.
struct TSessionLink {
    TConnTypeId ConnType = connSerial;
    // The number of the selected baud-rate entry; also passed on a TCP or UDP link.
    int BaudRate = 9600;
};

// Thrown by a session's constructor when the panel's values cannot start its master (a setting
// the device cannot be reached with): Go ends with the window not connected, nothing sent, and
// the text in a message box.
class TSessionRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TProtocolSession {
public:
    // Frees the master: it stops its device thread and waits for it.
    virtual ~TProtocolSession() = default;

    // Received bytes of any length (zero included), in the order received. The session drops
    // the paths its protocol does not use.
    virtual void ProcessBytes(const QByteArray& AData, TRxPath APath) = 0;

    // The enable rule of a shared action while connected (Clear is the window's own and always
    // enabled). An action the panel has no button for is never enabled.
    virtual bool ActionEnabled(TPanelAction AAction) const = 0;
    // Runs a shared action with the panel's current values. Read is also run by the read timer.
    virtual void RunAction(TPanelAction AAction) = 0;

    // The paced sender has just written a frame of ABytes to the link (a protocol whose response
    // timeout must not count the frame's wait in the send queue starts it here).
    virtual void FrameWritten(int ABytes) { (void)ABytes; }

    // Poll timer tick (750 ms): the master's event poll.
    virtual void PollTick() {}
    // Read timer tick (the read-cycle interval): the cyclic read, if the panel asks for one.
    virtual void ReadTick() {}
    // Whether the read timer runs now. Asked at Go and whenever the panel reports a change of
    // its timer settings (M-Bus "Poll for data").
    virtual bool ReadTimerOn() const { return false; }
    // The cyclic time-sync cycle in seconds while the panel's "Cyclic timesync" is ticked, else
    // nothing. Asked at Go (the time-sync timer runs only if it is ticked then) and at every tick.
    virtual std::optional<int> TimeSyncCycleSeconds() const { return std::nullopt; }

    // Stop, while the link is still open and the window still connected. The master closes what
    // it holds (received bytes not yet framed go to the traffic log) and may queue a last request
    // (EtherNet/IP UnRegisterSession on TCP). True asks the window to write out the send queue
    // at once and give the device a moment before the link closes.
    virtual bool BeforeStop(TConnTypeId AConnType) {
        (void)AConnType;
        return false;
    }
};
