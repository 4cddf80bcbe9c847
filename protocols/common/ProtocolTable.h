// The protocol table: one row per protocol, in TProtocolId order. A row says what the main window
// needs to know of a protocol without knowing the protocol: its name in the protocol list, its
// link defaults and restrictions, how to build its panel and how to start its session at Go.
// The table itself is app/ProtocolTable.cpp; adding a protocol adds one row there.
#pragma once

#include "core/Common.h"
#include "protocols/common/ProtocolSession.h"

#include <memory>
#include <vector>

class QWidget;
class TProtocolPanel;

// What selecting the protocol does to the link settings.
struct TLinkDefaults {
    // Baud rates offered, and the one selected. No rates: the previous protocol's list and
    // selection stay (and so do its data bits and parity).
    std::vector<int> Rates;
    int SelectedRate = 9600;
    int DataBits = 8;
    // Parity list item: "None", "Odd" or "Even".
    const char* Parity = "None";
    // Default port number of TCP and UDP; -1 leaves the field as it is.
    int IPPort = -1;
    // The connection type the protocol keeps to, with the connection-type group locked; -1: the
    // user chooses (the selection starts at "Serial line").
    int FixedConnType = -1;
    // The parity list is locked (M-Bus keeps even parity).
    bool ParityLocked = false;
};

struct TProtocolRow {
    // The protocol's name in the protocol list (and in the stored settings).
    const char* Name;
    TLinkDefaults Link;
    // Builds the protocol's panel, hidden, as a child of AParent.
    TProtocolPanel* (*MakePanel)(QWidget* AParent);
    // Starts a session at Go: the session creates the master from the panel's values.
    std::unique_ptr<TProtocolSession> (*MakeSession)(TSessionServices& AServices,
                                                     TProtocolPanel& APanel,
                                                     const TSessionLink& ALink);
};

// The rows in TProtocolId order.
extern const TProtocolRow ProtocolTable[ProtocolCount];
