#include "protocols/modbus/MBUnit.h"

#include <algorithm>
#include <cstring>

namespace MBUnit {

namespace {

// The two lookup tables of the table-driven CRC of Modbus over Serial Line V1.02, Appendix B
// ("auchCRCHi" begins 00 C1 81 40, "auchCRCLo" 00 C0 C1 01), built from the reflected
// polynomial 0xA001 instead of being typed in: entry i of the first table is the low byte of
// the byte-wise CRC table, entry i of the second its high byte.
struct TCRCTables {
    std::array<uint8_t, 256> Hi{};
    std::array<uint8_t, 256> Lo{};
};

constexpr TCRCTables MakeCRCTables() {
    TCRCTables T;
    for (int i = 0; i < 256; ++i) {
        uint16_t C = static_cast<uint16_t>(i);
        for (int Bit = 0; Bit < 8; ++Bit) {
            C = (C & 1) != 0 ? static_cast<uint16_t>((C >> 1) ^ 0xA001)
                             : static_cast<uint16_t>(C >> 1);
        }
        T.Hi[static_cast<size_t>(i)] = static_cast<uint8_t>(C & 0xFF);
        T.Lo[static_cast<size_t>(i)] = static_cast<uint8_t>(C >> 8);
    }
    return T;
}

constexpr TCRCTables CRCTables = MakeCRCTables();
static_assert(CRCTables.Hi[1] == 0xC1 && CRCTables.Hi[2] == 0x81 && CRCTables.Hi[3] == 0x40);
static_assert(CRCTables.Lo[1] == 0xC0 && CRCTables.Lo[2] == 0xC1 && CRCTables.Lo[3] == 0x01);

// True when ACount bytes fit the buffer.
bool Fits(size_t ASize, int ACount) {
    return ACount >= 0 && static_cast<size_t>(ACount) <= ASize;
}

void PutWord(uint8_t* P, uint16_t W) {
    P[0] = static_cast<uint8_t>(W >> 8);
    P[1] = static_cast<uint8_t>(W & 0xFF);
}

uint16_t GetWord(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] << 8 | P[1]);
}

} // namespace

uint16_t CalculateCRC(TConstRawBytes ABuffer, int ACount) {
    uint8_t Hi = 0xFF;
    uint8_t Lo = 0xFF;
    const int N = std::min(ACount, static_cast<int>(std::min<size_t>(ABuffer.size(), 0x7FFFFFFF)));
    for (int i = 0; i < N; ++i) {
        const uint8_t Idx = Hi ^ ABuffer[static_cast<size_t>(i)];
        Hi = Lo ^ CRCTables.Hi[Idx];
        Lo = CRCTables.Lo[Idx];
    }
    return static_cast<uint16_t>(Hi << 8 | Lo);
}

void EncodeMBQuery(TRawBytes ABuffer, int& ALength, const TMBQuery& ARequest) {
    const int F = ARequest.m_bFunction;
    const bool Words = (F >= 1 && F <= 6) || F == 8;
    const bool Multiple = F == 15 || F == 16;
    // A byte count above the data buffer would read past it: send what the buffer holds.
    const int ByteCount = Multiple ? std::min<int>(ARequest.m_bByteCount, DataBufferSize) : 0;
    const int Len = Multiple ? 7 + ByteCount : Words ? 6 : 2;
    if (!Fits(ABuffer.size(), Len)) {
        ALength = 0;
        return;
    }
    uint8_t* P = ABuffer.data();
    P[0] = ARequest.m_bSlaveId;
    P[1] = ARequest.m_bFunction;
    if (Words || Multiple) {
        PutWord(P + 2, ARequest.m_wStartAddr);
        PutWord(P + 4, ARequest.m_wQuantity);
    }
    if (Multiple) {
        P[6] = static_cast<uint8_t>(ByteCount);
        std::memcpy(P + 7, ARequest.m_aData.data(), static_cast<size_t>(ByteCount));
    }
    // An unknown function is sent as its slave id and function code alone.
    ALength = Len;
}

int DecodeMBResponse(TConstRawBytes ABuffer, int ALength, TMBResponse& AResponse,
                     TMBRefusal* AWhy) {
    const auto Refuse = [AWhy](TMBRefusal R) {
        if (AWhy != nullptr) {
            *AWhy = R;
        }
        return -1;
    };
    if (AWhy != nullptr) {
        *AWhy = mrNone;
    }
    if (!Fits(ABuffer.size(), ALength) || ALength < 3) {
        return Refuse(mrLength);
    }
    const uint8_t* P = ABuffer.data();
    AResponse.m_bSlaveId = P[0];
    AResponse.m_bFunction = P[1];
    const int F = P[1];
    if (IsReadFunction(F)) {
        const int N = P[2];
        AResponse.m_bByteCount = P[2];
        if (N == 0 || N > 253 || ((F == 3 || F == 4) && N % 2 != 0) || N > ALength - 3) {
            return Refuse(mrByteCount);
        }
        std::memcpy(AResponse.m_aData.data(), P + 3, static_cast<size_t>(N));
        return 0;
    }
    if (IsEchoFunction(F)) {
        if (ALength < 6) {
            return Refuse(mrLength);
        }
        AResponse.m_wAddress = GetWord(P + 2);
        AResponse.m_wValue = GetWord(P + 4);
        return 0;
    }
    if (F >= 0x80) {
        AResponse.m_bByteCount = P[2]; // the exception code
        return 0;
    }
    return 0; // a function this master never sends: slave id and function code only
}

void EncodeRTUMBMessage(TConstRawBytes APDU, int ALength, TRawBytes AFrame, int& AFrameLength) {
    if (!Fits(APDU.size(), ALength) || !Fits(AFrame.size(), ALength + 2)) {
        AFrameLength = 0;
        return;
    }
    const uint16_t CRC = CalculateCRC(APDU, ALength);
    std::memmove(AFrame.data(), APDU.data(), static_cast<size_t>(ALength));
    AFrame[static_cast<size_t>(ALength)] = static_cast<uint8_t>(CRC >> 8);
    AFrame[static_cast<size_t>(ALength) + 1] = static_cast<uint8_t>(CRC & 0xFF);
    AFrameLength = ALength + 2;
}

int DecodeRTUMBMessage(TConstRawBytes AFrame, int ALength, TRawBytes APDU, int& APDULength,
                       TMBRefusal* AWhy) {
    if (AWhy != nullptr) {
        *AWhy = mrNone;
    }
    if (!Fits(AFrame.size(), ALength) || ALength < 3 || !Fits(APDU.size(), ALength - 2)) {
        if (AWhy != nullptr) {
            *AWhy = mrLength;
        }
        return -1;
    }
    const int Len = ALength - 2;
    const uint16_t Got = GetWord(AFrame.data() + Len);
    const uint16_t Want = CalculateCRC(AFrame, Len);
    std::memmove(APDU.data(), AFrame.data(), static_cast<size_t>(Len));
    APDULength = Len;
    if (Got != Want) {
        if (AWhy != nullptr) {
            *AWhy = mrCRC;
        }
        return -1;
    }
    return 0;
}

void EncodeTCPMBMessage(TConstRawBytes APDU, int ALength, TRawBytes AFrame, int& AFrameLength,
                        uint16_t ATransId) {
    if (!Fits(APDU.size(), ALength) || !Fits(AFrame.size(), ALength + 6) || ALength > 0xFFFF) {
        AFrameLength = 0;
        return;
    }
    // Move the PDU up first: the buffers may be the same.
    std::memmove(AFrame.data() + 6, APDU.data(), static_cast<size_t>(ALength));
    PutWord(AFrame.data(), ATransId);
    PutWord(AFrame.data() + 2, 0);
    PutWord(AFrame.data() + 4, static_cast<uint16_t>(ALength));
    AFrameLength = ALength + 6;
}

int DecodeTCPMBMessage(TConstRawBytes AFrame, int ALength, TRawBytes APDU, int& APDULength,
                       uint16_t& ATransId, TMBRefusal* AWhy) {
    const auto Refuse = [AWhy](TMBRefusal R) {
        if (AWhy != nullptr) {
            *AWhy = R;
        }
        return -1;
    };
    if (AWhy != nullptr) {
        *AWhy = mrNone;
    }
    if (!Fits(AFrame.size(), ALength) || ALength < 6) {
        return Refuse(mrLength);
    }
    const uint8_t* P = AFrame.data();
    ATransId = GetWord(P);
    if (P[2] != 0 || P[3] != 0) {
        return Refuse(mrProtocolId);
    }
    const int Len = GetWord(P + 4);
    if (Len != ALength - 6 || !Fits(APDU.size(), Len)) {
        return Refuse(mrLength);
    }
    std::memmove(APDU.data(), P + 6, static_cast<size_t>(Len));
    APDULength = Len;
    return 0;
}

uint32_t RTUInterByteTimeout(int ABaudRate) {
    return static_cast<uint32_t>(350000 / (ABaudRate > 0 ? ABaudRate : 9600));
}

namespace {

int RTUEndOfFrame(uint8_t AByte, int ACount, int& AState, int& AExpLen) {
    if (ACount > MaxRTUFrameLen - 1) {
        AState = 1;
        return eofCut;
    }
    // The first byte of a buffer: the slave id. A silent interval ends the frame before it
    // (Modbus over Serial Line V1.02 2.5.1.1); the frame assembler measures it.
    if (ACount <= 0) {
        AState = 1;
        return eofGoOn;
    }
    switch (AState) {
    case 1: // the function code
        if (IsReadFunction(AByte)) {
            AState = 2;
            return eofGoOn;
        }
        if (IsEchoFunction(AByte)) {
            AExpLen = 8;
            AState = 5;
            return eofGoOn;
        }
        if (AByte >= 0x80) {
            AExpLen = 5;
            AState = 5;
            return eofGoOn;
        }
        return eofCut; // not a response this master can frame; the byte starts the next buffer
    case 2:            // the byte count of a read response
        AExpLen = AByte + 5;
        AState = 5;
        return eofGoOn;
    case 5:
        if (ACount + 1 < AExpLen) {
            return eofGoOn;
        }
        AState = 0;
        return eofComplete;
    default:
        // Only reached when the caller kept bytes after a complete frame: start again.
        AState = 1;
        return eofCut;
    }
}

int MBAPEndOfFrame(uint8_t AByte, int ACount, int& AState, int& AExpLen) {
    if (ACount > MaxMBAPFrameLen - 1) {
        return eofCut;
    }
    switch (AState) {
    case 0: // transaction id
        if (ACount == 1) {
            AState = 1;
        }
        return eofGoOn;
    case 1: // protocol id, high byte (Modbus Messaging on TCP/IP V1.0b 3.1.3: always 0)
    case 2: // protocol id, low byte
        if (AByte != 0) {
            AState = 0;
            return eofCut;
        }
        AState += 1;
        return eofGoOn;
    case 3: // length, high byte
        AExpLen = AByte * 256;
        AState = 4;
        return eofGoOn;
    case 4: // length, low byte: unit id and a PDU of 2 to 253 bytes (Modbus Messaging on
            // TCP/IP V1.0b 4.1: the PDU is at most 253 bytes, so the length is at most 254)
        AExpLen += AByte;
        if (AExpLen >= 3 && AExpLen <= 254) {
            AState = 5;
            return eofGoOn;
        }
        AState = 0;
        return eofCut;
    case 5:
        if (ACount < AExpLen + 5) {
            return eofGoOn;
        }
        AState = 0;
        return eofComplete;
    default:
        AState = 0;
        return eofCut;
    }
}

} // namespace

const char* RefusalText(TMBRefusal AWhy) {
    switch (AWhy) {
    case mrLength:
        return "bad length";
    case mrCRC:
        return "bad CRC";
    case mrProtocolId:
        return "bad protocol id";
    case mrByteCount:
        return "bad byte count";
    default:
        return "";
    }
}

int EndOfFrame(uint8_t AByte, int ACount, int AMode, int& AState, int& AExpLen) {
    if (AMode == mbRTU) {
        return RTUEndOfFrame(AByte, ACount, AState, AExpLen);
    }
    return MBAPEndOfFrame(AByte, ACount, AState, AExpLen);
}

int FrameLength(std::span<const uint8_t> AHeld, int AMode, uint8_t ASlaveId) {
    const size_t N = AHeld.size();
    if (N == 0) {
        return 0;
    }
    if (AMode != mbRTU) {
        if (N < 7 || AHeld[2] != 0 || AHeld[3] != 0 || AHeld[6] != ASlaveId) {
            return 0;
        }
        const int Length = AHeld[4] * 256 + AHeld[5];
        return Length >= 3 && Length <= 254 ? Length + 6 : 0;
    }
    if (N < 2 || AHeld[0] != ASlaveId) {
        return 0;
    }
    const uint8_t F = AHeld[1];
    if (IsReadFunction(F)) {
        return N < 3 ? MaxRTUFrameLen : AHeld[2] + 5;
    }
    if (IsEchoFunction(F)) {
        return 8;
    }
    return F >= 0x80 ? 5 : 0;
}

} // namespace MBUnit
