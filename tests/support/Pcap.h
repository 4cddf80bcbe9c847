// Lets tshark judge frames without capture rights: the frames go into a libpcap file of raw
// IPv4 packets between 127.0.0.1 (the client, the master) and 127.0.0.2 (the server, the
// device), one TCP segment (with running sequence numbers) or one UDP datagram each, and tshark
// reads the file. C++ standard library only, so that codec tests without Qt can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// HaveProgram, RunTshark and TTempFolder, which the tshark tests use with it.
#include "support/OsTestTools.h"

class TPcapFile {
public:
    enum TTransport { Tcp, Udp };
    TPcapFile(TTransport ATransport, uint16_t AServerPort, uint16_t AClientPort = 40000);

    // One payload sent by the client (AFromClient) or by the server.
    void Add(const void* AData, size_t ALen, bool AFromClient);
    size_t Count() const { return m_Packets.size(); }
    // Writes the file; false if it cannot be written.
    bool Write(const std::string& APath) const;

private:
    TTransport m_Transport;
    uint16_t m_wServerPort, m_wClientPort;
    uint32_t m_uSeqClient = 1000, m_uSeqServer = 5000;
    uint16_t m_wIpId = 0;
    std::vector<std::vector<uint8_t>> m_Packets;
};
