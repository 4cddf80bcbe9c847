#include "protocols/dnp3/DNPUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

const char* LinkRefusalText(TDnpLinkRefusal AWhy) {
    switch (AWhy) {
    case dlrLength:
        return "bad length";
    case dlrStart:
        return "bad start bytes";
    case dlrHeaderCRC:
        return "bad header CRC";
    case dlrDataCRC:
        return "bad data CRC";
    default:
        return "";
    }
}

int DecodeDNPLLRequest(const TFrameBuffer& Buf, int Len, TDnpLLPDU& PDU, TDnpLinkRefusal* AWhy) {
    auto Refuse = [AWhy](TDnpLinkRefusal R) {
        if (AWhy != nullptr) {
            *AWhy = R;
        }
        return -1;
    };
    if (AWhy != nullptr) {
        *AWhy = dlrNone;
    }
    if (Len < LinkHeaderLen || Len > MaxLinkFrameLen) {
        return Refuse(dlrLength);
    }
    if (Buf[0] != LinkStart1 || Buf[1] != LinkStart2) {
        return Refuse(dlrStart);
    }
    // The length byte counts control, addresses and user data, so it is at least 5, and the
    // frame must be exactly as long as it says (IEEE 1815 clause 9.2.4.1.2).
    if (Buf[2] < 5 || DNPFrameLength(Buf[2]) != Len) {
        return Refuse(dlrLength);
    }
    if (!CrcMatches(Buf.data(), 8, &Buf[8])) {
        return Refuse(dlrHeaderCRC);
    }
    PDU.m_wLength = 0;
    for (int P = LinkHeaderLen; P < Len;) {
        const int K = std::min(BlockSize, Len - P - 2);
        if (K < 1) {
            return Refuse(dlrLength);
        }
        if (!CrcMatches(&Buf[P], K, &Buf[P + K])) {
            return Refuse(dlrDataCRC);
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

namespace {

// B as the first byte of a buffer.
int BeginFrame(uint8_t B, int& State) {
    if (B == LinkStart1) {
        State = 1;
        return eofGoOn;
    }
    State = 0;
    return eofComplete;
}

} // namespace

int EndOfFrame(uint8_t B, int Count, int& State, int& ExpLen) {
    if (Count <= 0) {
        return BeginFrame(B, State);
    }
    // Held bytes that begin no frame (a byte held alone after a cut), or a full buffer: they end
    // here, and B is judged as the first byte of the next buffer.
    if (State < 1 || State > 3 || Count >= MaxLinkFrameLen) {
        BeginFrame(B, State);
        return eofCut;
    }
    switch (State) {
    case 1:
        if (B == LinkStart2) {
            State = 2;
            return eofGoOn;
        }
        // Another 0x05 may begin the real frame: the lone start byte is closed and B begins
        // the next buffer.
        if (B == LinkStart1) {
            return eofCut;
        }
        State = 0;
        return eofComplete;
    case 2:
        ExpLen = DNPFrameLength(B);
        State = 3;
        return eofGoOn;
    default:
        if (Count + 1 < ExpLen) {
            return eofGoOn;
        }
        State = 0;
        return eofComplete;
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

// ---------------------------------------------------------------------------------------------
// Objects

namespace {

// Little-endian reads from Buf[0..Len-1]; the caller asks Has() before it reads.
class TReader {
public:
    TReader(const TADataBuffer& Buf, int Len, int Pos)
        : m_pData(Buf.data()), m_iLen(std::clamp(Len, 0, AppDataSize)), m_iPos(Pos) {}

    bool Has(int N) const { return m_iPos >= 0 && m_iPos <= m_iLen && N <= m_iLen - m_iPos; }
    int Pos() const { return m_iPos; }
    void Skip(int N) { m_iPos += N; }
    uint8_t Peek() const { return m_pData[m_iPos]; }
    uint8_t U8() { return m_pData[m_iPos++]; }
    uint64_t UInt(int Bytes) {
        uint64_t V = 0;
        for (int i = 0; i < Bytes; ++i) {
            V |= static_cast<uint64_t>(m_pData[m_iPos + i]) << (8 * i);
        }
        m_iPos += Bytes;
        return V;
    }
    float F32() {
        const uint32_t Bits = static_cast<uint32_t>(UInt(4));
        float F;
        std::memcpy(&F, &Bits, sizeof F);
        return F;
    }
    double F64() {
        const uint64_t Bits = UInt(8);
        double D;
        std::memcpy(&D, &Bits, sizeof D);
        return D;
    }

private:
    const uint8_t* m_pData;
    int m_iLen;
    int m_iPos;
};

// Little-endian writes into Buf; the caller checks the room first.
void PutUInt(TADataBuffer& Buf, int& Idx, uint64_t V, int Bytes) {
    for (int i = 0; i < Bytes; ++i) {
        Buf[static_cast<size_t>(Idx++)] = static_cast<uint8_t>(V >> (8 * i));
    }
}

bool Fits(int Idx, int N) {
    return Idx >= 0 && Idx <= AppDataSize && N <= AppDataSize - Idx;
}

// How one object of a group and variation is laid out (IEEE 1815 annex A).
enum TField : uint8_t {
    fdBit,             // one packed bit
    fdDoubleBit,       // two packed bits
    fdFlagState,       // one octet: flags, state in bit 7
    fdFlagDoubleState, // one octet: flags, state in bits 7-6
    fdCrob,            // control relay output block, 11 octets
    fdI32,
    fdI16,
    fdU32,
    fdU16,
    fdF32,
    fdF64,
    fdTime48, // the value is itself a 48-bit time
};

struct TLayout {
    TField Field = fdBit;
    bool Flag = false;        // a flag (or command status) octet before the value
    bool Time = false;        // a 48-bit time after the value
    bool StatusAfter = false; // a status octet after the value
    bool RelTime = false;     // a 16-bit time relative to the common time of occurrence
};

constexpr TLayout L(TField F, bool Flag = false, bool Time = false, bool StatusAfter = false) {
    return TLayout{F, Flag, Time, StatusAfter, false};
}

// An event stamped relative to the common time of occurrence (group 51) before it.
constexpr TLayout Rel(TField F) {
    return TLayout{F, false, false, false, true};
}

bool IsPacked(TField F) {
    return F == fdBit || F == fdDoubleBit;
}

int FieldSize(TField F) {
    switch (F) {
    case fdFlagState:
    case fdFlagDoubleState:
        return 1;
    case fdCrob:
        return 11;
    case fdI16:
    case fdU16:
        return 2;
    case fdI32:
    case fdU32:
    case fdF32:
        return 4;
    case fdF64:
        return 8;
    case fdTime48:
        return 6;
    default:
        return 0;
    }
}

int ObjectSize(const TLayout& A) {
    return (A.Flag ? 1 : 0) + FieldSize(A.Field) + (A.StatusAfter ? 1 : 0) + (A.Time ? 6 : 0) +
           (A.RelTime ? 2 : 0);
}

struct TLayoutEntry {
    uint8_t Obj, Var;
    TLayout Layout;
};

// Static groups. Groups 21 and 31 have layouts of their own, not those of groups 20 and 30:
// frozen counters add variations with a time of freeze (5 to 8) and move the flag-less ones to
// 9 to 12; frozen analog inputs have the time of freeze in 3 and 4, no flag in 5 and 6, and the
// floating-point values in 7 and 8. Odd counter variations 3/4/7/8 (21: 3/4/7/8/11/12) are the
// obsolete delta counters, laid out as their neighbours.
constexpr TLayoutEntry StaticLayouts[] = {
    {1, 1, L(fdBit)},
    {1, 2, L(fdFlagState)},
    {3, 1, L(fdDoubleBit)},
    {3, 2, L(fdFlagDoubleState)},
    {10, 1, L(fdBit)},
    {10, 2, L(fdFlagState)},
    {12, 1, L(fdCrob)},
    {20, 1, L(fdU32, true)},
    {20, 2, L(fdU16, true)},
    {20, 3, L(fdU32, true)},
    {20, 4, L(fdU16, true)},
    {20, 5, L(fdU32)},
    {20, 6, L(fdU16)},
    {20, 7, L(fdU32)},
    {20, 8, L(fdU16)},
    {21, 1, L(fdU32, true)},
    {21, 2, L(fdU16, true)},
    {21, 3, L(fdU32, true)},
    {21, 4, L(fdU16, true)},
    {21, 5, L(fdU32, true, true)},
    {21, 6, L(fdU16, true, true)},
    {21, 7, L(fdU32, true, true)},
    {21, 8, L(fdU16, true, true)},
    {21, 9, L(fdU32)},
    {21, 10, L(fdU16)},
    {21, 11, L(fdU32)},
    {21, 12, L(fdU16)},
    {30, 1, L(fdI32, true)},
    {30, 2, L(fdI16, true)},
    {30, 3, L(fdI32)},
    {30, 4, L(fdI16)},
    {30, 5, L(fdF32, true)},
    {30, 6, L(fdF64, true)},
    {31, 1, L(fdI32, true)},
    {31, 2, L(fdI16, true)},
    {31, 3, L(fdI32, true, true)},
    {31, 4, L(fdI16, true, true)},
    {31, 5, L(fdI32)},
    {31, 6, L(fdI16)},
    {31, 7, L(fdF32, true)},
    {31, 8, L(fdF64, true)},
    {40, 1, L(fdI32, true)},
    {40, 2, L(fdI16, true)},
    {40, 3, L(fdF32, true)},
    {40, 4, L(fdF64, true)},
    {41, 1, L(fdI32, false, false, true)},
    {41, 2, L(fdI16, false, false, true)},
    {41, 3, L(fdF32, false, false, true)},
    {41, 4, L(fdF64, false, false, true)},
    // Time and date (50), common time of occurrence (51), time delay in s and ms (52),
    // internal indications (80).
    {50, 1, L(fdTime48)},
    {50, 3, L(fdTime48)},
    {51, 1, L(fdTime48)},
    {51, 2, L(fdTime48)},
    {52, 1, L(fdU16)},
    {52, 2, L(fdU16)},
    {80, 1, L(fdBit)},
};

// Event groups (IEEE 1815 annex A): binary input (2), double-bit input (4), binary output (11),
// binary output command (13), counter (22), frozen counter (23), analog input (32), frozen
// analog input (33), analog output (42) and analog output command (43). The command events
// carry the command status where the others carry their flags. Variation 3 of groups 2 and 4
// is stamped relative to the common time of occurrence that precedes it.
constexpr TLayoutEntry EventLayouts[] = {
    {2, 1, L(fdFlagState)},
    {2, 2, L(fdFlagState, false, true)},
    {2, 3, Rel(fdFlagState)},
    {4, 1, L(fdFlagDoubleState)},
    {4, 2, L(fdFlagDoubleState, false, true)},
    {4, 3, Rel(fdFlagDoubleState)},
    {11, 1, L(fdFlagState)},
    {11, 2, L(fdFlagState, false, true)},
    {13, 1, L(fdFlagState)},
    {13, 2, L(fdFlagState, false, true)},
    {22, 1, L(fdU32, true)},
    {22, 2, L(fdU16, true)},
    {22, 3, L(fdU32, true)},
    {22, 4, L(fdU16, true)},
    {22, 5, L(fdU32, true, true)},
    {22, 6, L(fdU16, true, true)},
    {22, 7, L(fdU32, true, true)},
    {22, 8, L(fdU16, true, true)},
    {23, 1, L(fdU32, true)},
    {23, 2, L(fdU16, true)},
    {23, 3, L(fdU32, true)},
    {23, 4, L(fdU16, true)},
    {23, 5, L(fdU32, true, true)},
    {23, 6, L(fdU16, true, true)},
    {23, 7, L(fdU32, true, true)},
    {23, 8, L(fdU16, true, true)},
    {32, 1, L(fdI32, true)},
    {32, 2, L(fdI16, true)},
    {32, 3, L(fdI32, true, true)},
    {32, 4, L(fdI16, true, true)},
    {32, 5, L(fdF32, true)},
    {32, 6, L(fdF64, true)},
    {32, 7, L(fdF32, true, true)},
    {32, 8, L(fdF64, true, true)},
    {33, 1, L(fdI32, true)},
    {33, 2, L(fdI16, true)},
    {33, 3, L(fdI32, true, true)},
    {33, 4, L(fdI16, true, true)},
    {33, 5, L(fdF32, true)},
    {33, 6, L(fdF64, true)},
    {33, 7, L(fdF32, true, true)},
    {33, 8, L(fdF64, true, true)},
    {42, 1, L(fdI32, true)},
    {42, 2, L(fdI16, true)},
    {42, 3, L(fdI32, true, true)},
    {42, 4, L(fdI16, true, true)},
    {42, 5, L(fdF32, true)},
    {42, 6, L(fdF64, true)},
    {42, 7, L(fdF32, true, true)},
    {42, 8, L(fdF64, true, true)},
    {43, 1, L(fdI32, true)},
    {43, 2, L(fdI16, true)},
    {43, 3, L(fdI32, true, true)},
    {43, 4, L(fdI16, true, true)},
    {43, 5, L(fdF32, true)},
    {43, 6, L(fdF64, true)},
    {43, 7, L(fdF32, true, true)},
    {43, 8, L(fdF64, true, true)},
};

template <size_t N>
bool FindLayout(const TLayoutEntry (&Table)[N], uint8_t Obj, uint8_t Var, TLayout& Out) {
    for (const TLayoutEntry& E : Table) {
        if (E.Obj == Obj && E.Var == Var) {
            Out = E.Layout;
            return true;
        }
    }
    return false;
}

bool StaticLayout(uint8_t Obj, uint8_t Var, TLayout& Out) {
    return FindLayout(StaticLayouts, Obj, Var, Out);
}

bool EventLayout(uint8_t Obj, uint8_t Var, TLayout& Out) {
    return FindLayout(EventLayouts, Obj, Var, Out);
}

constexpr uint64_t Max48 = (uint64_t{1} << 48) - 1;

TDateTime DNPTimeToDateTime(uint64_t Ms) {
    return UnixMsToDateTime(static_cast<int64_t>(Ms & Max48));
}

// Reads one object of layout A at R (BitPos for packed points). On success the reader stands
// past the object; Time gets its 48-bit time and RelMs its relative time, where it has them. A
// control relay output block with an unknown control code is still consumed.
int ReadObject(const TLayout& A, TReader& R, int& BitPos, TDnpValue& V, TDateTime* Time,
               int* RelMs = nullptr) {
    V = TDnpValue{};
    if (IsPacked(A.Field)) {
        if (BitPos < 0 || BitPos > 7) {
            return DecodeUnsupported;
        }
        if (!R.Has(1)) {
            return DecodeTruncated;
        }
        const int Width = A.Field == fdBit ? 1 : 2;
        V.m_iValue = (R.Peek() >> BitPos) & (Width == 1 ? 1 : 3);
        BitPos += Width;
        if (BitPos >= 8) {
            BitPos = 0;
            R.Skip(1);
        }
        return 0;
    }
    if (!R.Has(ObjectSize(A))) {
        return DecodeTruncated;
    }
    if (A.Flag) {
        V.m_iStatus = R.U8();
    }
    int Result = 0;
    switch (A.Field) {
    case fdFlagState: {
        const uint8_t F = R.U8();
        V.m_iStatus = F & 0x7F;
        V.m_iValue = F >> 7;
        break;
    }
    case fdFlagDoubleState: {
        const uint8_t F = R.U8();
        V.m_iStatus = F & 0x3F;
        V.m_iValue = F >> 6;
        break;
    }
    case fdCrob: {
        // Control code, count, on-time, off-time, status (IEEE 1815 clause A.8.1).
        const uint8_t Code = R.U8();
        R.Skip(1 + 4 + 4);
        V.m_iStatus = R.U8();
        if (Code == 0x03 || Code == 0x41) {
            V.m_iValue = 1;
        } else if (Code == 0x04 || Code == 0x81) {
            V.m_iValue = 0;
        } else {
            Result = DecodeUnsupported;
        }
        break;
    }
    case fdI32:
        V.m_iValue = static_cast<int32_t>(static_cast<uint32_t>(R.UInt(4)));
        break;
    case fdI16:
        V.m_iValue = static_cast<int16_t>(static_cast<uint16_t>(R.UInt(2)));
        break;
    case fdU32:
        V.m_Type = dnptUint;
        V.m_uValue = static_cast<uint32_t>(R.UInt(4));
        break;
    case fdU16:
        V.m_Type = dnptUint;
        V.m_uValue = static_cast<uint32_t>(R.UInt(2));
        break;
    case fdF32:
        V.m_Type = dnptSingle;
        V.m_fSingle = R.F32();
        break;
    case fdF64:
        V.m_Type = dnptDouble;
        V.m_fDouble = R.F64();
        break;
    case fdTime48:
        V.m_Type = dnptTime;
        V.m_fDouble = DNPTimeToDateTime(R.UInt(6));
        break;
    default:
        return DecodeUnsupported;
    }
    if (A.StatusAfter) {
        V.m_iStatus = R.U8();
    }
    if (A.Time) {
        const TDateTime T = DNPTimeToDateTime(R.UInt(6));
        if (Time != nullptr) {
            *Time = T;
        }
    }
    if (A.RelTime) {
        const int Rel = static_cast<int>(R.UInt(2));
        if (RelMs != nullptr) {
            *RelMs = Rel;
        }
    }
    return Result;
}

std::string FormatG(double D) {
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%.15g", D);
    return Buf;
}

} // namespace

int OHdrLength(uint8_t Qual) {
    switch (Qual) {
    case 0x00:
        return 5;
    case 0x01:
        return 7;
    case 0x02:
        return 11;
    case 0x06:
        return 3;
    case 0x07:
    case 0x17:
    case 0x27:
    case 0x37:
        return 4;
    case 0x08:
    case 0x18:
    case 0x28:
    case 0x38:
        return 5;
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39:
        return 7;
    default:
        return 0;
    }
}

int OHdrPrefixSize(uint8_t Qual) {
    if (OHdrLength(Qual) == 0) {
        return 0;
    }
    switch (Qual >> 4) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    default:
        return 0;
    }
}

void EncodeOHdr(const TDnpAObjHdr& Hdr, TADataBuffer& Buf, int& Idx) {
    const int HdrLen = OHdrLength(Hdr.m_bQual);
    if (!Fits(Idx, std::max(HdrLen, 3))) {
        return;
    }
    int P = Idx;
    Buf[static_cast<size_t>(P++)] = Hdr.m_bObj;
    Buf[static_cast<size_t>(P++)] = Hdr.m_bVar;
    Buf[static_cast<size_t>(P++)] = Hdr.m_bQual;
    if (HdrLen == 0) {
        return;
    }
    if (Hdr.m_bQual <= 0x02) {
        const int Width = HdrLen == 5 ? 1 : HdrLen == 7 ? 2 : 4;
        PutUInt(Buf, P, Hdr.m_dwStart, Width);
        PutUInt(Buf, P, Hdr.m_dwStop, Width);
    } else if (HdrLen > 3) {
        PutUInt(Buf, P, Hdr.m_dwQuant, HdrLen == 4 ? 1 : HdrLen == 5 ? 2 : 4);
    }
    Idx = P;
}

bool DecodeOHdr(TDnpAObjHdr& Hdr, const TADataBuffer& Buf, int& Idx, int Len) {
    TReader R(Buf, Len, Idx);
    if (!R.Has(3)) {
        return false;
    }
    Hdr.m_bObj = R.U8();
    Hdr.m_bVar = R.U8();
    Hdr.m_bQual = R.U8();
    const int HdrLen = OHdrLength(Hdr.m_bQual);
    if (HdrLen == 0 || !R.Has(HdrLen - 3)) {
        return false;
    }
    if (Hdr.m_bQual <= 0x02) {
        const int Width = HdrLen == 5 ? 1 : HdrLen == 7 ? 2 : 4;
        Hdr.m_dwStart = static_cast<uint32_t>(R.UInt(Width));
        Hdr.m_dwStop = static_cast<uint32_t>(R.UInt(Width));
    } else if (HdrLen > 3) {
        Hdr.m_dwQuant = static_cast<uint32_t>(R.UInt(HdrLen == 4 ? 1 : HdrLen == 5 ? 2 : 4));
    }
    Idx = R.Pos();
    return true;
}

bool EncodeValue(uint8_t Obj, uint8_t Var, TADataBuffer& Buf, int& Idx, uint8_t& BitPos,
                 int32_t Value) {
    TLayout A;
    // Double-bit inputs, times and the variations with a time of freeze have no encoding here.
    const bool Encodable = Obj == 1 || Obj == 10 || Obj == 12 || Obj == 20 || Obj == 21 ||
                           Obj == 30 || Obj == 31 || Obj == 40 || Obj == 41 || Obj == 80;
    if (!Encodable || !StaticLayout(Obj, Var, A) || A.Time) {
        return false;
    }
    if (IsPacked(A.Field)) {
        if (BitPos > 7 || !Fits(Idx, 1)) {
            return false;
        }
        if (Value != 0) {
            Buf[static_cast<size_t>(Idx)] |= static_cast<uint8_t>(1u << BitPos);
        }
        if (++BitPos == 8) {
            BitPos = 0;
            ++Idx;
        }
        return true;
    }
    if (!Fits(Idx, ObjectSize(A))) {
        return false;
    }
    int P = Idx;
    const uint32_t U = static_cast<uint32_t>(Value);
    if (A.Flag) {
        uint8_t Flags = 0x01; // on-line
        // A 16-bit analog input that cannot hold the value is marked over-range (flag bit 5).
        if ((Obj == 30 || Obj == 31) && A.Field == fdI16 && (Value < -32768 || Value > 32767)) {
            Flags |= 0x20;
        }
        Buf[static_cast<size_t>(P++)] = Flags;
    }
    switch (A.Field) {
    case fdFlagState:
        Buf[static_cast<size_t>(P++)] = Value != 0 ? 0x81 : 0x01;
        break;
    case fdCrob:
        Buf[static_cast<size_t>(P++)] = Value != 0 ? 0x41 : 0x81; // pulse on: close or trip
        Buf[static_cast<size_t>(P++)] = 1;                        // count
        PutUInt(Buf, P, 10, 4);                                   // on-time, ms
        PutUInt(Buf, P, 0, 4);                                    // off-time
        Buf[static_cast<size_t>(P++)] = 0;                        // status
        break;
    case fdI32:
    case fdU32:
        PutUInt(Buf, P, U, 4);
        break;
    case fdI16:
    case fdU16:
        PutUInt(Buf, P, U & 0xFFFF, 2);
        break;
    case fdF32: {
        const float F = static_cast<float>(Value);
        uint32_t Bits;
        std::memcpy(&Bits, &F, sizeof Bits);
        PutUInt(Buf, P, Bits, 4);
        break;
    }
    case fdF64: {
        const double D = static_cast<double>(Value);
        uint64_t Bits;
        std::memcpy(&Bits, &D, sizeof Bits);
        PutUInt(Buf, P, Bits, 8);
        break;
    }
    default:
        return false;
    }
    if (A.StatusAfter) {
        Buf[static_cast<size_t>(P++)] = 0;
    }
    Idx = P;
    return true;
}

int DecodeValue(uint8_t Obj, uint8_t Var, const TADataBuffer& Buf, int& Idx, int& BitPos,
                TDnpValue& Value, int Len) {
    TLayout A;
    if (!StaticLayout(Obj, Var, A)) {
        return DecodeUnsupported;
    }
    TReader R(Buf, Len, Idx);
    int Bit = BitPos;
    TDnpValue V;
    const int Result = ReadObject(A, R, Bit, V, nullptr);
    if (Result == 0 || (Result == DecodeUnsupported && A.Field == fdCrob)) {
        Idx = R.Pos();
        BitPos = Bit;
        Value = V;
    }
    return Result;
}

bool IsEventGroup(uint8_t Obj) {
    switch (Obj) {
    case 2:
    case 4:
    case 11:
    case 13:
    case 22:
    case 23:
    case 32:
    case 33:
    case 42:
    case 43:
    case OctetStringEventObject:
        return true;
    default:
        return false;
    }
}

namespace {

// The label of an event group: that of its static group, so that an event reads like the point
// it changed.
const char* EventPrefix(uint8_t Obj) {
    switch (Obj) {
    case 2:
        return "BI %d ";
    case 4:
        return "DBI %d ";
    case 11:
    case 13:
        return "BO %d ";
    case 22:
        return "COUNTER %d ";
    case 23:
        return "FROZEN_COUNTER %d ";
    case 33:
        return "FROZEN AI %d ";
    case 42:
    case 43:
        return "AO %d ";
    case OctetStringEventObject:
        return "OCTET STRING %d ";
    default:
        return "AI %d ";
    }
}

// An octet string (groups 110 and 111): its variation is its length (IEEE 1815 clause A.51),
// shown as hex bytes. Variation 0 names no length and cannot be sized.
int ReadOctets(uint8_t Var, TReader& R, std::string& Hex) {
    if (Var == 0) {
        return DecodeUnsupported;
    }
    if (!R.Has(Var)) {
        return DecodeTruncated;
    }
    static const char Digits[] = "0123456789ABCDEF";
    Hex.clear();
    for (int i = 0; i < Var; ++i) {
        const uint8_t B = R.U8();
        if (i > 0) {
            Hex += ' ';
        }
        Hex += Digits[B >> 4];
        Hex += Digits[B & 0x0F];
    }
    return 0;
}

} // namespace

int DecodeEvent(uint8_t Obj, uint8_t Var, const TADataBuffer& Buf, int& Idx, std::string& Text,
                int Len, const uint64_t* CtoMs) {
    TReader R(Buf, Len, Idx);
    std::string Out = EventPrefix(Obj);
    if (Obj == OctetStringEventObject) {
        std::string Hex;
        const int Result = ReadOctets(Var, R, Hex);
        if (Result != 0) {
            return Result;
        }
        Text = Out + "CHANGE Value: " + Hex;
        Idx = R.Pos();
        return 0;
    }
    TLayout A;
    if (!IsEventGroup(Obj) || !EventLayout(Obj, Var, A)) {
        return DecodeUnsupported;
    }
    int Bit = 0;
    TDnpValue V;
    TDateTime Time = 0;
    int RelMs = 0;
    const int Result = ReadObject(A, R, Bit, V, &Time, &RelMs);
    if (Result != 0) {
        return Result;
    }
    Out += "CHANGE Value: ";
    Out += ValueToString(V);
    // A relative time means something only after a common time of occurrence; without one the
    // event is shown without a time rather than with a wrong one.
    if (A.RelTime && CtoMs != nullptr) {
        Time = DNPTimeToDateTime(*CtoMs + static_cast<uint64_t>(RelMs));
    }
    if (A.Time || (A.RelTime && CtoMs != nullptr)) {
        Out += " Time: ";
        Out += FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Time);
    }
    Text = std::move(Out);
    Idx = R.Pos();
    return 0;
}

void EncodeDNPTime(TDateTime DT, TADataBuffer& Buf, int& Idx) {
    if (!Fits(Idx, 6)) {
        return;
    }
    uint64_t Ms = 0;
    const double X = DT - UnixDateDelta;
    // The 48-bit time cannot hold an instant before 1970.
    if (std::isfinite(X) && X >= 0) {
        const double Days = std::floor(X);
        const double Total = Days * MSecsPerDay + std::nearbyint((X - Days) * MSecsPerDay);
        Ms = Total >= static_cast<double>(Max48) ? Max48 : static_cast<uint64_t>(Total);
    }
    PutUInt(Buf, Idx, Ms, 6);
}

bool DecodeDNPTime(TDateTime& DT, const TADataBuffer& Buf, int& Idx, int Len) {
    TReader R(Buf, Len, Idx);
    if (!R.Has(6)) {
        return false;
    }
    DT = DNPTimeToDateTime(R.UInt(6));
    Idx = R.Pos();
    return true;
}

std::string ValueToString(const TDnpValue& Value) {
    switch (Value.m_Type) {
    case dnptInt:
        return std::to_string(Value.m_iValue);
    case dnptUint:
        return std::to_string(Value.m_uValue);
    case dnptSingle:
        return FormatG(static_cast<double>(Value.m_fSingle));
    case dnptDouble:
        return FormatG(Value.m_fDouble);
    case dnptTime:
        return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Value.m_fDouble);
    default:
        return std::string();
    }
}

std::string ObjectToString(uint8_t Obj) {
    switch (Obj) {
    case 1:
    case 3:
        return "BI %d ";
    case 10:
        return "BO %d ";
    case 20:
        return "COUNTER %d ";
    case 21:
        return "FROZEN_COUNTER %d ";
    case 30:
        return "AI %d ";
    case 31:
        return "FROZEN AI %d ";
    case 40:
        return "AO %d ";
    case 50:
        return "TIME %d ";
    case 52:
        return "TIME DELAY %d ";
    case 80:
        return "IIN %d ";
    case OctetStringObject:
        return "OCTET STRING %d ";
    default:
        return "??? %d ";
    }
}

std::string StatusToString(const TDnpValue& Value) {
    static const char* const Texts[] = {
        "Accepted",       "Timeouted", "Not armed", "Format error", "Not supported",
        "Already active", "HW error",  "Local",     "Too many ops", "Not authorized"};
    if (Value.m_iStatus < 0 || Value.m_iStatus >= static_cast<int>(std::size(Texts))) {
        return "Unknown";
    }
    return Texts[Value.m_iStatus];
}

std::string FillIndex(const std::string& Text, uint32_t Index) {
    const size_t At = Text.find("%d");
    if (At == std::string::npos) {
        return Text;
    }
    return Text.substr(0, At) + std::to_string(Index) + Text.substr(At + 2);
}

// ---------------------------------------------------------------------------------------------
// Walking the objects of a response

namespace {

// The one line for a header of virtual terminal objects stepped over, e.g. "Not shown: group 113
// variation 4 (virtual terminal event data), 1 object".
std::string SkippedText(const TDnpAObjHdr& Hdr, uint64_t Count) {
    return "Not shown: group " + std::to_string(Hdr.m_bObj) + " variation " +
           std::to_string(Hdr.m_bVar) +
           (Hdr.m_bObj == VirtualTerminalEventObject ? " (virtual terminal event data), "
                                                     : " (virtual terminal output block), ") +
           std::to_string(Count) + (Count == 1 ? " object" : " objects");
}

} // namespace

TDnpWalkResult WalkDNPObjects(const TADataBuffer& Buf, int Len,
                              const std::function<bool(const TDnpPoint&)>& OnPoint,
                              TDnpAObjHdr* AStopHdr) {
    Len = std::clamp(Len, 0, AppDataSize);
    int Idx = 0;
    // The common time of occurrence (group 51) stamps the relative-time events after it, up to
    // the next one, within this fragment only (IEEE 1815 clause 4.3.4).
    bool HaveCto = false;
    uint64_t CtoMs = 0;
    TDnpAObjHdr Hdr;
    auto Stop = [&](TDnpWalkResult AResult) {
        if (AStopHdr != nullptr) {
            *AStopHdr = Hdr;
        }
        return AResult;
    };
    while (Idx < Len) {
        Hdr = TDnpAObjHdr{};
        if (!DecodeOHdr(Hdr, Buf, Idx, Len)) {
            // Cut off, or a qualifier outside the table.
            const bool Cut = Len - Idx < 3 || OHdrLength(Buf[static_cast<size_t>(Idx + 2)]) != 0;
            if (Len - Idx >= 1) {
                Hdr.m_bObj = Buf[static_cast<size_t>(Idx)];
            }
            if (Len - Idx >= 2) {
                Hdr.m_bVar = Buf[static_cast<size_t>(Idx + 1)];
            }
            return Stop(Cut ? dwTruncated : dwBadQualifier);
        }
        uint64_t Count = 0;
        const bool Range = Hdr.m_bQual <= 0x02;
        if (Range) {
            Count = Hdr.m_dwStop >= Hdr.m_dwStart
                        ? static_cast<uint64_t>(Hdr.m_dwStop) - Hdr.m_dwStart + 1
                        : 0;
        } else if (Hdr.m_bQual != 0x06) {
            Count = Hdr.m_dwQuant;
        } else {
            return Stop(dwBadQualifier); // "all objects" names no points
        }
        const int Prefix = OHdrPrefixSize(Hdr.m_bQual);
        if (Hdr.m_bObj == VirtualTerminalOutputObject || Hdr.m_bObj == VirtualTerminalEventObject) {
            // Octet strings whose variation is their length: each object is stepped over whole,
            // and the header is named once. Variation 0 names no length.
            if (Hdr.m_bVar == 0) {
                return Stop(dwUnsupported);
            }
            TDnpPoint P{Hdr,
                        0,
                        Hdr.m_bObj == VirtualTerminalEventObject,
                        TDnpValue{},
                        SkippedText(Hdr, Count),
                        0,
                        true};
            // Every object takes at least one octet, so this ends when the data does.
            for (uint64_t K = 0; K < Count; ++K) {
                TReader R(Buf, Len, Idx);
                if (!R.Has(Prefix + Hdr.m_bVar)) {
                    return Stop(dwTruncated);
                }
                const uint32_t Index = Prefix > 0
                                           ? static_cast<uint32_t>(R.UInt(Prefix))
                                           : static_cast<uint32_t>(Range ? Hdr.m_dwStart + K : K);
                if (K == 0) {
                    P.Index = Index;
                }
                R.Skip(Hdr.m_bVar);
                Idx = R.Pos();
            }
            P.End = Idx;
            if (Count > 0 && !OnPoint(P)) {
                return dwStopped;
            }
            continue;
        }
        const bool Event = IsEventGroup(Hdr.m_bObj);
        int BitPos = 0;
        // Every point takes at least one bit of the fragment, so this ends when the data does.
        for (uint64_t K = 0; K < Count; ++K) {
            TDnpPoint P{Hdr, 0, Event, TDnpValue{}, std::string(), 0, false};
            if (Prefix > 0) {
                TReader R(Buf, Len, Idx);
                if (!R.Has(Prefix)) {
                    return Stop(dwTruncated);
                }
                P.Index = static_cast<uint32_t>(R.UInt(Prefix));
                Idx = R.Pos();
            } else {
                P.Index = static_cast<uint32_t>(Range ? Hdr.m_dwStart + K : K);
            }
            int Result;
            if (Hdr.m_bObj == CtoObject) {
                // Not a point: it only stamps the events behind it.
                TReader R(Buf, Len, Idx);
                if (Hdr.m_bVar != 1 && Hdr.m_bVar != 2) {
                    return Stop(dwUnsupported);
                }
                if (!R.Has(6)) {
                    return Stop(dwTruncated);
                }
                CtoMs = R.UInt(6);
                HaveCto = true;
                Idx = R.Pos();
                continue;
            }
            if (Event) {
                Result = DecodeEvent(Hdr.m_bObj, Hdr.m_bVar, Buf, Idx, P.Text, Len,
                                     HaveCto ? &CtoMs : nullptr);
                P.Text = FillIndex(P.Text, P.Index);
            } else if (Hdr.m_bObj == OctetStringObject) {
                TReader R(Buf, Len, Idx);
                std::string Hex;
                Result = ReadOctets(Hdr.m_bVar, R, Hex);
                if (Result == 0) {
                    Idx = R.Pos();
                    P.Text = FillIndex(ObjectToString(Hdr.m_bObj), P.Index) + "Value: " + Hex;
                }
            } else {
                Result = DecodeValue(Hdr.m_bObj, Hdr.m_bVar, Buf, Idx, BitPos, P.Value, Len);
                P.Text = FillIndex(ObjectToString(Hdr.m_bObj), P.Index) +
                         "Value: " + ValueToString(P.Value);
            }
            if (Result == DecodeTruncated) {
                return Stop(dwTruncated);
            }
            if (Result != 0) {
                return Stop(dwUnsupported);
            }
            P.End = Idx;
            if (!OnPoint(P)) {
                return dwStopped;
            }
        }
        // Packed points fill whole octets in each header.
        if (BitPos != 0) {
            ++Idx;
        }
    }
    return dwEnd;
}

std::string UndecodableText(const TDnpAObjHdr& Hdr, TDnpWalkResult Result) {
    std::string Text = "Cannot decode group " + std::to_string(Hdr.m_bObj) + " variation " +
                       std::to_string(Hdr.m_bVar);
    if (Result == dwBadQualifier) {
        char Q[8];
        std::snprintf(Q, sizeof Q, "%02X", Hdr.m_bQual);
        Text += " qualifier 0x";
        Text += Q;
    } else if (Result == dwTruncated) {
        Text += ": cut off";
    }
    return Text;
}

std::string RefusalText(uint16_t AIIN) {
    if ((AIIN & IinFunctionNotSupported) != 0) {
        return "Function not supported";
    }
    if ((AIIN & IinObjectUnknown) != 0) {
        return "Object unknown";
    }
    if ((AIIN & IinParameterError) != 0) {
        return "Parameter error";
    }
    return std::string();
}

std::string IINStatusText(uint16_t AIIN) {
    std::string Text = RefusalText(AIIN);
    if ((AIIN & IinEventBufferOverflow) != 0) {
        Text += Text.empty() ? "Event buffer overflow" : ", Event buffer overflow";
    }
    return Text;
}

} // namespace dnp3
