// One row per protocol, in TProtocolId order: its name in the protocol list, its link defaults,
// its panel and its session.
#include "protocols/common/ProtocolTable.h"

#include "protocols/cip/CIPPanel.h"
#include "protocols/cip/CIPSession.h"
#include "protocols/dnp3/DNPPanel.h"
#include "protocols/dnp3/DNPSession.h"
#include "protocols/iec101/IEC101Panel.h"
#include "protocols/iec101/IEC101Session.h"
#include "protocols/iec103/IEC103Panel.h"
#include "protocols/iec103/IEC103Session.h"
#include "protocols/mbus/MBusPanel.h"
#include "protocols/mbus/MBusSession.h"
#include "protocols/modbus/MBPanel.h"
#include "protocols/modbus/MBSession.h"
#include "protocols/spa/SPAPanel.h"
#include "protocols/spa/SPASession.h"

// clang-format off
const TProtocolRow ProtocolTable[ProtocolCount] = {
    {"DNP 3.0", {{4800, 9600, 19200, 38400}, 9600, 8, "None", 20000}, MakeDNPPanel, MakeDNPSession},
    {"ModBus", {{1200, 2400, 4800, 9600, 19200}, 9600, 8, "Even", 502}, MakeMBPanel, MakeMBSession},
    {"SPABus", {{1200, 2400, 4800, 9600, 19200}, 9600, 7, "Even", 7001}, MakeSPAPanel, MakeSPASession},
    {"IEC 60870-5-103", {{9600, 19200}, 9600, 8, "Even", 2404}, MakeIEC103Panel, MakeIEC103Session},
    {"IEC 60870-5-101", {{1200, 2400, 4800, 9600}, 9600, 8, "Even", 2404}, MakeIEC101Panel, MakeIEC101Session},
    // The baud rates, data bits and parity of the previous protocol stay; the link is TCP.
    {"EthernetIP", {{}, 0, 0, "", 44818, connTCP}, MakeCIPPanel, MakeCIPSession},
    // Even parity on the serial line, the port number as it was.
    {"M-Bus", {{300, 600, 1200, 2400, 4800, 9600, 19200, 38400}, 300, 8, "Even", -1, connSerial, true}, MakeMBusPanel, MakeMBusSession},
};
// clang-format on
