#include "support/Pcap.h"

#include <fstream>

namespace {

void Put16(std::vector<uint8_t>& V, uint16_t X) {
    V.push_back(static_cast<uint8_t>(X >> 8));
    V.push_back(static_cast<uint8_t>(X));
}

void Put32(std::vector<uint8_t>& V, uint32_t X) {
    Put16(V, static_cast<uint16_t>(X >> 16));
    Put16(V, static_cast<uint16_t>(X));
}

// The internet checksum (RFC 1071) over the bytes.
uint16_t Checksum(const std::vector<uint8_t>& D) {
    uint32_t S = 0;
    for (size_t I = 0; I + 1 < D.size(); I += 2) {
        S += static_cast<uint32_t>(D[I] << 8 | D[I + 1]);
    }
    if (D.size() % 2 != 0) {
        S += static_cast<uint32_t>(D.back() << 8);
    }
    while (S >> 16) {
        S = (S & 0xFFFF) + (S >> 16);
    }
    return static_cast<uint16_t>(~S);
}

} // namespace

TPcapFile::TPcapFile(TTransport ATransport, uint16_t AServerPort, uint16_t AClientPort)
    : m_Transport(ATransport), m_wServerPort(AServerPort), m_wClientPort(AClientPort) {}

void TPcapFile::Add(const void* AData, size_t ALen, bool AFromClient) {
    const auto* Data = static_cast<const uint8_t*>(AData);
    const bool IsTcp = m_Transport == Tcp;
    const size_t HeaderLen = IsTcp ? 20 : 8;
    const uint8_t Client[4] = {127, 0, 0, 1}, Server[4] = {127, 0, 0, 2};
    const uint8_t* Src = AFromClient ? Client : Server;
    const uint8_t* Dst = AFromClient ? Server : Client;

    std::vector<uint8_t> Ip;
    Ip.push_back(0x45);
    Ip.push_back(0);
    Put16(Ip, static_cast<uint16_t>(20 + HeaderLen + ALen));
    Put16(Ip, ++m_wIpId);
    Put16(Ip, 0x4000);            // don't fragment
    Ip.push_back(64);             // TTL
    Ip.push_back(IsTcp ? 6 : 17); // protocol
    Put16(Ip, 0);                 // checksum, below
    Ip.insert(Ip.end(), Src, Src + 4);
    Ip.insert(Ip.end(), Dst, Dst + 4);
    const uint16_t IpSum = Checksum(Ip);
    Ip[10] = static_cast<uint8_t>(IpSum >> 8);
    Ip[11] = static_cast<uint8_t>(IpSum);

    std::vector<uint8_t> L4;
    Put16(L4, AFromClient ? m_wClientPort : m_wServerPort);
    Put16(L4, AFromClient ? m_wServerPort : m_wClientPort);
    if (IsTcp) {
        uint32_t& Seq = AFromClient ? m_uSeqClient : m_uSeqServer;
        Put32(L4, Seq);
        Put32(L4, AFromClient ? m_uSeqServer : m_uSeqClient);
        Put16(L4, 0x5018); // header length 20, PSH ACK
        Put16(L4, 65535);  // window
        Put16(L4, 0);      // checksum, below
        Put16(L4, 0);      // urgent pointer
        Seq += static_cast<uint32_t>(ALen);
    } else {
        Put16(L4, static_cast<uint16_t>(8 + ALen));
        Put16(L4, 0);
    }
    L4.insert(L4.end(), Data, Data + ALen);
    std::vector<uint8_t> Pseudo(Src, Src + 4);
    Pseudo.insert(Pseudo.end(), Dst, Dst + 4);
    Pseudo.push_back(0);
    Pseudo.push_back(IsTcp ? 6 : 17);
    Put16(Pseudo, static_cast<uint16_t>(L4.size()));
    Pseudo.insert(Pseudo.end(), L4.begin(), L4.end());
    const uint16_t L4Sum = Checksum(Pseudo);
    const size_t SumAt = IsTcp ? 16 : 6;
    L4[SumAt] = static_cast<uint8_t>(L4Sum >> 8);
    L4[SumAt + 1] = static_cast<uint8_t>(L4Sum);

    Ip.insert(Ip.end(), L4.begin(), L4.end());
    m_Packets.push_back(std::move(Ip));
}

bool TPcapFile::Write(const std::string& APath) const {
    std::ofstream F(APath, std::ios::binary);
    // The file header and record headers are in the writer's byte order (little-endian here).
    auto Le32 = [&](uint32_t V) { F.write(reinterpret_cast<const char*>(&V), 4); };
    auto Le16 = [&](uint16_t V) { F.write(reinterpret_cast<const char*>(&V), 2); };
    Le32(0xA1B2C3D4);
    Le16(2);
    Le16(4);
    Le32(0);
    Le32(0);
    Le32(65535);
    Le32(101); // LINKTYPE_RAW: packets start with the IP header
    uint32_t Sec = 1700000000;
    for (const auto& P : m_Packets) {
        Le32(Sec++);
        Le32(0);
        Le32(static_cast<uint32_t>(P.size()));
        Le32(static_cast<uint32_t>(P.size()));
        F.write(reinterpret_cast<const char*>(P.data()), static_cast<std::streamsize>(P.size()));
    }
    return static_cast<bool>(F);
}
