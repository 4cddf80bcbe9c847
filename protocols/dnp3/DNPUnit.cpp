#include "protocols/dnp3/DNPUnit.h"

#include "app/Clock.h"

#include <algorithm>
#include <cstring>

namespace dnp3 {

namespace {

// CRC-16/DNP table: entry i is the CRC of the single byte i under the reflected polynomial
// 0xA6BC (IEEE 1815 clause 9.2.5 and annex E).
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> T{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t C = static_cast<uint16_t>(i);
        for (int Bit = 0; Bit < 8; ++Bit) {
            C = (C & 1) != 0 ? static_cast<uint16_t>((C >> 1) ^ 0xA6BC)
                             : static_cast<uint16_t>(C >> 1);
        }
        T[i] = C;
    }
    return T;
}

constexpr std::array<uint16_t, 256> CrcTable = MakeCrcTable();
static_assert(CrcTable[1] == 0x365E);

constexpr int BlockSize = 16;

bool CrcMatches(const uint8_t* Data, int Count, const uint8_t* Stored) {
    const uint16_t Crc = CalculateCRC(Data, Count);
    return Stored[0] == (Crc & 0xFF) && Stored[1] == (Crc >> 8);
}

void PutCrc(uint8_t* Dst, uint16_t Crc) {
    Dst[0] = static_cast<uint8_t>(Crc & 0xFF);
    Dst[1] = static_cast<uint8_t>(Crc >> 8);
}

// Moves the first m_wLength bytes of the fragment up by AShift and clips them to the buffer.
void MakeRoom(TDnpALPDU& PDU, int AShift) {
    const int Keep = std::min<int>(PDU.m_wLength, AppDataSize - AShift);
    std::memmove(PDU.m_aData.data() + AShift, PDU.m_aData.data(), static_cast<size_t>(Keep));
    PDU.m_wLength = static_cast<uint16_t>(Keep + AShift);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Data link layer

int DNPFrameLength(uint8_t ALength) {
    const int N = ALength - 5;
    if (N <= 0) {
        return LinkHeaderLen;
    }
    return LinkHeaderLen + N + 2 * ((N - 1) / BlockSize + 1);
}

uint16_t CalculateCRC(const uint8_t* Data, int Count) {
    uint16_t Crc = 0;
    for (int i = 0; i < Count; ++i) {
        Crc = static_cast<uint16_t>(CrcTable[(Crc ^ Data[i]) & 0xFF] ^ (Crc >> 8));
    }
    return static_cast<uint16_t>(Crc ^ 0xFFFF);
}

uint16_t CalculateCRC(const TFrameBuffer& Buf, int Start, int Count) {
    const int64_t Size = static_cast<int64_t>(Buf.size());
    const int64_t From = std::clamp<int64_t>(Start, 0, Size);
    const int64_t To = std::clamp<int64_t>(static_cast<int64_t>(Start) + Count, From, Size);
    return CalculateCRC(Buf.data() + From, static_cast<int>(To - From));
}

void EncodeDNPLLResponse(TFrameBuffer& Buf, int& Len, const TDnpLLPDU& PDU) {
    const int N = std::min<int>(PDU.m_wLength, MaxLinkUserData);
    uint8_t Control = 0;
    if (PDU.m_bDIR) {
        Control |= 0x80;
    }
    if (PDU.m_bPRM) {
        Control |= 0x40;
        // An FCB is meaningful only together with FCV (IEEE 1815 clause 9.2.4.1.3.3).
        if (PDU.m_bFCV) {
            Control |= 0x10;
            if (PDU.m_bFCB) {
                Control |= 0x20;
            }
        }
    } else if (PDU.m_bDFC) {
        Control |= 0x10;
    }
    Control |= PDU.m_bFunction & 0x0F;

    Buf[0] = LinkStart1;
    Buf[1] = LinkStart2;
    Buf[2] = static_cast<uint8_t>(N + 5);
    Buf[3] = Control;
    Buf[4] = static_cast<uint8_t>(PDU.m_wDestination & 0xFF);
    Buf[5] = static_cast<uint8_t>(PDU.m_wDestination >> 8);
    Buf[6] = static_cast<uint8_t>(PDU.m_wSource & 0xFF);
    Buf[7] = static_cast<uint8_t>(PDU.m_wSource >> 8);
    PutCrc(&Buf[8], CalculateCRC(Buf.data(), 8));

    Len = LinkHeaderLen;
    for (int Done = 0; Done < N;) {
        const int K = std::min(BlockSize, N - Done);
        std::memcpy(&Buf[Len], &PDU.m_aData[Done], static_cast<size_t>(K));
        PutCrc(&Buf[Len + K], CalculateCRC(&PDU.m_aData[Done], K));
        Len += K + 2;
        Done += K;
    }
}

int DecodeDNPLLRequest(const TFrameBuffer& Buf, int Len, TDnpLLPDU& PDU) {
    if (Len < LinkHeaderLen || Len > MaxLinkFrameLen) {
        return -1;
    }
    if (Buf[0] != LinkStart1 || Buf[1] != LinkStart2) {
        return -1;
    }
    // The length byte counts control, addresses and user data, so it is at least 5, and the
    // frame must be exactly as long as it says (IEEE 1815 clause 9.2.4.1.2).
    if (Buf[2] < 5 || DNPFrameLength(Buf[2]) != Len) {
        return -1;
    }
    if (!CrcMatches(Buf.data(), 8, &Buf[8])) {
        return -1;
    }
    PDU.m_wLength = 0;
    for (int P = LinkHeaderLen; P < Len;) {
        const int K = std::min(BlockSize, Len - P - 2);
        if (K < 1) {
            return -1;
        }
        if (!CrcMatches(&Buf[P], K, &Buf[P + K])) {
            return -1;
        }
        std::memcpy(&PDU.m_aData[PDU.m_wLength], &Buf[P], static_cast<size_t>(K));
        PDU.m_wLength = static_cast<uint16_t>(PDU.m_wLength + K);
        P += K + 2;
    }
    const uint8_t Control = Buf[3];
    PDU.m_bDIR = (Control & 0x80) != 0;
    PDU.m_bPRM = (Control & 0x40) != 0;
    if (PDU.m_bPRM) {
        PDU.m_bFCB = (Control & 0x20) != 0;
        PDU.m_bFCV = (Control & 0x10) != 0;
    } else {
        PDU.m_bDFC = (Control & 0x10) != 0;
    }
    PDU.m_bFunction = Control & 0x0F;
    PDU.m_wDestination = static_cast<uint16_t>(Buf[4] | (Buf[5] << 8));
    PDU.m_wSource = static_cast<uint16_t>(Buf[6] | (Buf[7] << 8));
    return 0;
}

int EndOfFrame(uint8_t B, int Count, int& State, int& ExpLen, uint32_t& Stamp) {
    const uint32_t Now = GetTickCount();
    const bool Gap = Count > 0 && Now - Stamp > InterByteTimeout;
    Stamp = Now;
    if (State < 0 || State > 3) {
        State = 0;
    }
    // A pause, a full buffer, or gathered bytes the state does not account for: close them and
    // let the caller hand B in again as the first byte of the next buffer.
    if (Gap || Count >= MaxLinkFrameLen || (State == 0 && Count > 0)) {
        State = 0;
        return 0;
    }
    switch (State) {
    case 0:
        if (B == LinkStart1) {
            State = 1;
            return 1;
        }
        return 2;
    case 1:
        if (B == LinkStart2) {
            State = 2;
            return 1;
        }
        State = 0;
        // Another 0x05 may begin the real frame: close the lone start byte and start over.
        return B == LinkStart1 ? 0 : 2;
    case 2:
        ExpLen = DNPFrameLength(B);
        if (ExpLen > MaxLinkFrameLen) {
            State = 0;
            return 2;
        }
        State = 3;
        return 1;
    default:
        if (Count + 1 < ExpLen) {
            return 1;
        }
        State = 0;
        return 2;
    }
}

// ---------------------------------------------------------------------------------------------
// Application layer headers

void EncodeDNPALRequest(TDnpALPDU& PDU) {
    MakeRoom(PDU, 2);
    PDU.m_aData[0] = PDU.m_bControl;
    PDU.m_aData[1] = PDU.m_bFunction;
}

void EncodeDNPALResponse(TDnpALPDU& PDU) {
    if (PDU.m_bFunction == afConfirm) {
        EncodeDNPALRequest(PDU);
        return;
    }
    MakeRoom(PDU, 4);
    PDU.m_aData[0] = PDU.m_bControl;
    PDU.m_aData[1] = PDU.m_bFunction;
    PDU.m_aData[2] = static_cast<uint8_t>(PDU.m_wIIN & 0xFF);
    PDU.m_aData[3] = static_cast<uint8_t>(PDU.m_wIIN >> 8);
}

} // namespace dnp3
