#include "protocols/iec101/IEC101Unit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace iec101 {

namespace {

std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* Fmt, ...) {
    char Buf[256];
    va_list Args;
    va_start(Args, Fmt);
    const int N = std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    va_end(Args);
    if (N < 0) {
        return {};
    }
    return std::string(Buf, static_cast<size_t>(std::min<int>(N, sizeof Buf - 1)));
}

// "%.5f" with the locale's decimal separator.
std::string Fixed5(float V, char Dec) {
    std::string S = Format("%.5f", static_cast<double>(V));
    std::replace(S.begin(), S.end(), '.', Dec);
    return S;
}

int ClampSize(int Size, int Lo, int Hi) {
    return std::clamp(Size, Lo, Hi);
}

uint32_t GetLE(const uint8_t* P, int N) {
    uint32_t V = 0;
    for (int i = 0; i < N; ++i) {
        V |= static_cast<uint32_t>(P[i]) << (8 * i);
    }
    return V;
}

int16_t GetI16(const uint8_t* P) {
    return static_cast<int16_t>(static_cast<uint16_t>(P[0] | (P[1] << 8)));
}

int32_t GetI32(const uint8_t* P) {
    return static_cast<int32_t>(GetLE(P, 4));
}

// NVA (IEC 60870-5-101 clause 7.2.6.6): a signed fraction of full scale.
float Normalized(int16_t Raw) {
    return Raw > 0 ? static_cast<float>(Raw) / 32767.0f : static_cast<float>(Raw) / 32768.0f;
}

int Bit(uint8_t Octet, int N) {
    return (Octet >> N) & 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Link PDUs

int EncodeIEC101LLRequest(TFrameBuffer& Buf, const TIEC101LLPDU& PDU, uint16_t Address,
                          int LLSize) {
    const uint8_t C = ft12::PrimaryControl(PDU.m_byFunction, PDU.m_bFCB, PDU.m_bFCV);
    if (PDU.m_byLength == 0) {
        return ft12::BuildFixedFrame(Buf, C, Address, LLSize);
    }
    return ft12::BuildVariableFrame(Buf, C, Address, LLSize, PDU.m_aData.data(), PDU.m_byLength);
}

int DecodeIEC101LLResponse(const uint8_t* Frame, int Len, TIEC101LLPDU& PDU, int LLSize) {
    PDU = TIEC101LLPDU{};
    ft12::TFrameInfo Info;
    const int R = ft12::CheckFrame(Frame, Len, LLSize, Info);
    if (R != ft12::feNone) {
        return R;
    }
    if (Info.Kind == ft12::fkSingleChar) {
        PDU.m_bSingleChar = true;
        PDU.m_byFunction = lfAck;
        return 0;
    }
    if ((Info.Control & (ft12::CtlPRM | ft12::CtlDIR)) != 0) {
        return ErrNotSecondary;
    }
    PDU.m_byFunction = Info.Function();
    PDU.m_wAddress = Info.Address;
    PDU.m_bFCB = Info.ACD();
    PDU.m_bFCV = Info.DFC();
    PDU.m_byLength = static_cast<uint8_t>(Info.UserLen);
    std::memcpy(PDU.m_aData.data(), Frame + Info.UserOffset, static_cast<size_t>(Info.UserLen));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// ASDUs

void EncodeIEC101ALRequest(TIEC101ALPDU& PDU) {
    const int H = ClampSize(PDU.m_byASDULength, 4, 5);
    PDU.m_byASDULength = static_cast<uint8_t>(H);
    // The packed ASDU must fit a frame even with a 1-byte link address.
    const int Objects = std::min<int>(PDU.m_byLength, MaxASDULen(1) - H);
    std::memmove(&PDU.m_aData[static_cast<size_t>(H)], PDU.m_aData.data(),
                 static_cast<size_t>(Objects));
    PDU.m_aData[0] = PDU.m_byTYP;
    PDU.m_aData[1] = PDU.m_byVSQ;
    PDU.m_aData[2] = PDU.m_byCOT;
    PDU.m_aData[3] = static_cast<uint8_t>(PDU.m_wCAA & 0xFF);
    if (H == 5) {
        PDU.m_aData[4] = static_cast<uint8_t>(PDU.m_wCAA >> 8);
    }
    PDU.m_byLength = static_cast<uint8_t>(Objects + H);
}

int UnpackASDU(const uint8_t* Asdu, int Len, int CAASize, TIEC101ALPDU& PDU) {
    PDU = TIEC101ALPDU{};
    const int M = ClampSize(CAASize, 1, 2);
    PDU.m_byASDULength = static_cast<uint8_t>(M + 3);
    if (Asdu == nullptr || Len < M + 3) {
        return -1;
    }
    PDU.m_byTYP = Asdu[0];
    PDU.m_byVSQ = Asdu[1];
    PDU.m_byCOT = Asdu[2];
    PDU.m_wCAA = static_cast<uint16_t>(GetLE(Asdu + 3, M));
    const int N = std::min<int>(Len - 3 - M, 255);
    PDU.m_byLength = static_cast<uint8_t>(N);
    std::memcpy(PDU.m_aData.data(), Asdu + 3 + M, static_cast<size_t>(N));
    return 0;
}

TIEC101ALPDU MakeRequest(uint8_t TYP, uint8_t COT, uint16_t CAA, int CAASize, uint32_t IOA,
                         int IOASize, const uint8_t* Element, int ElemLen) {
    TIEC101ALPDU PDU;
    const int K = ClampSize(IOASize, 2, 3);
    const int E = Element == nullptr ? 0 : ClampSize(ElemLen, 0, 16);
    PDU.m_byTYP = TYP;
    PDU.m_byVSQ = 1;
    PDU.m_byCOT = COT;
    PDU.m_wCAA = CAA;
    PDU.m_byASDULength = static_cast<uint8_t>(ClampSize(CAASize, 1, 2) + 3);
    for (int i = 0; i < K; ++i) {
        PDU.m_aData[static_cast<size_t>(i)] = static_cast<uint8_t>(IOA >> (8 * i));
    }
    if (E > 0) {
        std::memcpy(&PDU.m_aData[static_cast<size_t>(K)], Element, static_cast<size_t>(E));
    }
    PDU.m_byLength = static_cast<uint8_t>(K + E);
    return PDU;
}

int ElementSize(uint8_t TYP) {
    switch (TYP) {
    case M_SP_NA_1:
    case M_DP_NA_1:
    case C_SC_NA_1:
    case C_DC_NA_1:
    case C_IC_NA_1:
    case C_CI_NA_1:
        return 1;
    case M_ME_NA_1:
    case M_ME_NB_1:
        return 3;
    case M_SP_TA_1:
    case M_DP_TA_1:
        return 4;
    case M_ME_NC_1:
    case M_IT_NA_1:
        return 5;
    case M_ME_TA_1:
    case M_ME_TB_1:
        return 6;
    case M_IT_TA_1:
    case M_SP_TB_1:
    case M_DP_TB_1:
        return 8;
    case M_ME_TD_1:
    case M_ME_TE_1:
        return 10;
    case M_IT_TB_1:
        return 12;
    case C_RD_NA_1:
        return 0;
    case C_CS_NA_1:
        return 7;
    default:
        return -1;
    }
}

std::vector<TObjectRef> Objects(const TIEC101ALPDU& PDU, int IOASize, int ElemSize) {
    std::vector<TObjectRef> Out;
    const int K = ClampSize(IOASize, 2, 3);
    const int Len = PDU.m_byLength;
    const int N = PDU.m_byVSQ & 0x7F;
    if (ElemSize < 0) {
        return Out;
    }
    const bool SQ = (PDU.m_byVSQ & 0x80) != 0;
    if (SQ) {
        if (Len < K) {
            return Out;
        }
        const uint32_t First = GetLE(PDU.m_aData.data(), K);
        for (int i = 0; i < N && K + (i + 1) * ElemSize <= Len; ++i) {
            Out.push_back({First + static_cast<uint32_t>(i), K + i * ElemSize});
            if (ElemSize == 0) {
                break; // N elements of no bytes are one address
            }
        }
        return Out;
    }
    const int Size = K + ElemSize;
    for (int i = 0; i < N && (i + 1) * Size <= Len; ++i) {
        Out.push_back({GetLE(&PDU.m_aData[static_cast<size_t>(i * Size)], K), i * Size + K});
    }
    return Out;
}

bool FirstIOA(const TIEC101ALPDU& PDU, int IOASize, uint32_t& IOA) {
    const int K = ClampSize(IOASize, 2, 3);
    if (PDU.m_byLength < K) {
        return false;
    }
    IOA = GetLE(PDU.m_aData.data(), K);
    return true;
}

bool CommandOctet(const TIEC101ALPDU& PDU, int IOASize, uint8_t& Octet) {
    const int K = ClampSize(IOASize, 2, 3);
    if (PDU.m_byLength < K + 1) {
        return false;
    }
    Octet = PDU.m_aData[static_cast<size_t>(K)];
    return true;
}

bool IsEventType(uint8_t TYP) {
    switch (TYP) {
    case M_SP_TA_1:
    case M_DP_TA_1:
    case M_ME_TA_1:
    case M_ME_TB_1:
    case M_IT_TA_1:
    case M_SP_TB_1:
    case M_DP_TB_1:
    case M_ME_TD_1:
    case M_ME_TE_1:
    case M_IT_TB_1:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Time tags

void EncodeIECTime(TDateTime Time, bool Summer, TADataBuffer& Buffer, int& Index) {
    if (Index < 0 || Index + 7 > static_cast<int>(Buffer.size())) {
        return;
    }
    TDateTimeParts P;
    DecodeDateTime(Time, P);
    const int Ms = P.Second * 1000 + P.MSec;
    uint8_t* B = &Buffer[static_cast<size_t>(Index)];
    B[0] = static_cast<uint8_t>(Ms & 0xFF);
    B[1] = static_cast<uint8_t>(Ms >> 8);
    B[2] = static_cast<uint8_t>(P.Minute & 0x3F);
    B[3] = static_cast<uint8_t>((P.Hour & 0x1F) | (Summer ? 0x80 : 0));
    B[4] = static_cast<uint8_t>((P.Day & 0x1F) | ((P.DayOfWeek & 0x07) << 5));
    B[5] = static_cast<uint8_t>(P.Month & 0x0F);
    B[6] = static_cast<uint8_t>(((P.Year % 100) + 100) % 100);
    Index += 7;
}

std::string TimeDecode(const uint8_t* Data, int Len, int Index, bool Short) {
    if (Data == nullptr || Index < 0 || Index + (Short ? 3 : 7) > Len) {
        return {};
    }
    const uint8_t* B = Data + Index;
    const int Ms16 = B[0] | (B[1] << 8);
    const int Sec = Ms16 / 1000;
    const int Msec = Ms16 % 1000;
    const int Minute = B[2] & 0x3F;
    const char* IV = (B[2] & 0x80) ? "(Invalid)" : "(Valid)";
    const char* RES1 = (B[2] & 0x40) ? "(RES1 on)" : "(RES1 off)";
    if (Short) {
        return Format("%s %s %.2d:%.2d.%.3d", IV, RES1, Minute, Sec, Msec);
    }
    static const char* const Days[8] = {"",         "Monday", "Tuesday",  "Wednesday",
                                        "Thursday", "Friday", "Saturday", "Sunday"};
    const int Hour = B[3] & 0x1F;
    const int Day = B[4] & 0x1F;
    const char* WeekDay = Days[(B[4] >> 5) & 0x07];
    const int Month = B[5] & 0x0F;
    const int Y = B[6] & 0x7F;
    const int Year = Y < 96 ? 2000 + Y : 1900 + Y;
    return Format("%s %s %.2d:%.2d:%.2d.%.3d %s %.4d-%.2d-%.2d", IV, RES1, Hour, Minute, Sec, Msec,
                  WeekDay, Year, Month, Day);
}

// ---------------------------------------------------------------------------------------------
// Texts

std::vector<std::string> StaticDataTexts(const TIEC101ALPDU& PDU, int IOASize, char Dec) {
    std::vector<std::string> Lines;
    const uint8_t TYP = PDU.m_byTYP;
    if (TYP != M_SP_NA_1 && TYP != M_DP_NA_1 && TYP != M_ME_NA_1 && TYP != M_ME_NB_1) {
        return Lines;
    }
    const int COT = PDU.m_byCOT;
    for (const TObjectRef& O : Objects(PDU, IOASize, ElementSize(TYP))) {
        const uint8_t* E = &PDU.m_aData[static_cast<size_t>(O.Offset)];
        const int IOA = static_cast<int>(O.IOA);
        switch (TYP) {
        case M_SP_NA_1:
            Lines.push_back(Format("IOA: %.5d COT: %.2d SPI: %d IV: %d NT: %d SB: %d BL: %d", IOA,
                                   COT, Bit(E[0], 0), Bit(E[0], 7), Bit(E[0], 6), Bit(E[0], 5),
                                   Bit(E[0], 4)));
            break;
        case M_DP_NA_1:
            Lines.push_back(Format("IOA: %.5d COT: %.2d DPI: %d IV: %d NT: %d SB: %d BL: %d", IOA,
                                   COT, E[0] & 0x03, Bit(E[0], 7), Bit(E[0], 6), Bit(E[0], 5),
                                   Bit(E[0], 4)));
            break;
        case M_ME_NA_1:
            Lines.push_back(Format("IOA:%.5d COT:%.2d AI: Value:", IOA, COT) +
                            Fixed5(Normalized(GetI16(E)), Dec) +
                            Format(" IV:%d NT:%d SB:%d BL:%d OV:%d", Bit(E[2], 7), Bit(E[2], 6),
                                   Bit(E[2], 5), Bit(E[2], 4), Bit(E[2], 0)));
            break;
        default: // M_ME_NB_1
            Lines.push_back(Format("IOA:%.5d COT:%.2d AI: Value:%d IV:%d NT:%d SB:%d BL:%d OV:%d",
                                   IOA, COT, GetI16(E), Bit(E[2], 7), Bit(E[2], 6), Bit(E[2], 5),
                                   Bit(E[2], 4), Bit(E[2], 0)));
            break;
        }
    }
    return Lines;
}

std::vector<std::string> EventTexts(const TIEC101ALPDU& PDU, int IOASize, char Dec) {
    std::vector<std::string> Lines;
    const uint8_t TYP = PDU.m_byTYP;
    if (!IsEventType(TYP)) {
        return Lines;
    }
    const int COT = PDU.m_byCOT;
    const bool Short = TYP < M_SP_TB_1; // the CP24Time2a types are 2 to 16
    const int Len = PDU.m_byLength;
    const uint8_t* D = PDU.m_aData.data();
    for (const TObjectRef& O : Objects(PDU, IOASize, ElementSize(TYP))) {
        const uint8_t* E = D + O.Offset;
        const int IOA = static_cast<int>(O.IOA);
        switch (TYP) {
        case M_SP_TA_1:
        case M_SP_TB_1:
            Lines.push_back(Format("IOA: %.5d COT: %.2d TIME: %s SPI: %d IV: %d NT: %d SB: %d "
                                   "BL: %d",
                                   IOA, COT, TimeDecode(D, Len, O.Offset + 1, Short).c_str(),
                                   Bit(E[0], 0), Bit(E[0], 7), Bit(E[0], 6), Bit(E[0], 5),
                                   Bit(E[0], 4)));
            break;
        case M_DP_TA_1:
        case M_DP_TB_1:
            Lines.push_back(Format("IOA: %.5d COT: %.2d TIME: %s DPI: %d IV: %d NT: %d SB: %d "
                                   "BL: %d",
                                   IOA, COT, TimeDecode(D, Len, O.Offset + 1, Short).c_str(),
                                   E[0] & 0x03, Bit(E[0], 7), Bit(E[0], 6), Bit(E[0], 5),
                                   Bit(E[0], 4)));
            break;
        case M_ME_TA_1:
        case M_ME_TD_1:
            Lines.push_back(Format("IOA:%.5d COT:%.2d TIME:%s MV: Value:", IOA, COT,
                                   TimeDecode(D, Len, O.Offset + 3, Short).c_str()) +
                            Fixed5(Normalized(GetI16(E)), Dec) +
                            Format(" IV:%d NT:%d SB:%d BL:%d OV:%d", Bit(E[2], 7), Bit(E[2], 6),
                                   Bit(E[2], 5), Bit(E[2], 4), Bit(E[2], 0)));
            break;
        case M_ME_TB_1:
        case M_ME_TE_1:
            Lines.push_back(Format("IOA:%.5d COT:%.2d TIME:%s MV: Value:%d IV:%d NT:%d SB:%d "
                                   "BL:%d OV:%d",
                                   IOA, COT, TimeDecode(D, Len, O.Offset + 3, Short).c_str(),
                                   GetI16(E), Bit(E[2], 7), Bit(E[2], 6), Bit(E[2], 5),
                                   Bit(E[2], 4), Bit(E[2], 0)));
            break;
        default: // M_IT_TA_1, M_IT_TB_1
            Lines.push_back(Format("IOA:%.5d COT:%.2d Time:%s IT: Value:%10.10d IV:%d CA:%d CY:%d",
                                   IOA, COT, TimeDecode(D, Len, O.Offset + 5, Short).c_str(),
                                   GetI32(E), Bit(E[4], 7), Bit(E[4], 6), Bit(E[4], 5)));
            break;
        }
    }
    return Lines;
}

bool ReadResponseText(const TIEC101ALPDU& PDU, int IOASize, std::string& Text, char Dec) {
    const uint8_t TYP = PDU.m_byTYP;
    if (TYP != M_SP_NA_1 && TYP != M_DP_NA_1 && TYP != M_ME_NA_1 && TYP != M_ME_NB_1 &&
        TYP != M_IT_NA_1) {
        return false;
    }
    const std::vector<TObjectRef> Objs = Objects(PDU, IOASize, ElementSize(TYP));
    if (Objs.empty()) {
        return false;
    }
    const uint8_t* E = &PDU.m_aData[static_cast<size_t>(Objs[0].Offset)];
    switch (TYP) {
    case M_SP_NA_1:
    case M_DP_NA_1:
        Text = Format("%d", E[0] & 0x0F);
        break;
    case M_ME_NA_1:
        Text = Fixed5(Normalized(GetI16(E)), Dec);
        break;
    case M_ME_NB_1:
        Text = Format("%d", GetI16(E));
        break;
    default: // M_IT_NA_1
        Text = Format("%d", GetI32(E));
        break;
    }
    return true;
}

} // namespace iec101
