#include "protocols/iec103/IEC103Unit.h"

#include "core/ByteReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace iec103 {

namespace {

// The most ASDU bytes one FT1.2 frame carries: L = 255 less control and address.
constexpr int MaxAsduLen = 253;

// The data elements of a received ASDU: the bytes that arrived, never more than the record holds.
std::span<const uint8_t> Elements(const TIEC103ALPDU& APDU) {
    return std::span(APDU.m_aData.data(), std::min<size_t>(APDU.m_wLength, APDU.m_aData.size()));
}

// An IEEE 754 single, little-endian (IEC 60870-5-103 clause 7.2.6.36, R32.23).
bool Single(TByteReader& R, float& AValue) {
    uint8_t B[4];
    if (!R.Bytes(B, sizeof B)) {
        return false;
    }
    const uint32_t Bits =
        static_cast<uint32_t>(B[0] | B[1] << 8 | B[2] << 16) | static_cast<uint32_t>(B[3]) << 24;
    std::memcpy(&AValue, &Bits, sizeof AValue);
    return true;
}

// ACount characters as they came.
bool Chars(TByteReader& R, size_t ACount, std::string& AText) {
    if (R.Left() < ACount) {
        return false;
    }
    AText.resize(ACount);
    return R.Bytes(reinterpret_cast<uint8_t*>(AText.data()), ACount);
}

template <class... TArgs> std::string Format(const char* AFormat, TArgs... AArgs) {
    char Buf[512];
    const int N = std::snprintf(Buf, sizeof Buf, AFormat, AArgs...);
    return std::string(Buf,
                       static_cast<size_t>(std::clamp(N, 0, static_cast<int>(sizeof Buf) - 1)));
}

// Rows of the grid, in element order, of the measurands of FUN 160 (IEC 60870-5-103 clause
// 7.2.6.8 and the compatible range of clause 7.4).
constexpr int Inf144Rows[] = {2};
constexpr int Inf145Rows[] = {2, 10};
constexpr int Inf146Rows[] = {2, 10, 7, 8};
constexpr int Inf147Rows[] = {11, 12};
constexpr int Inf148Rows[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

constexpr uint8_t FunDistanceProtection = 160;

struct TRowTable {
    const int* Rows = nullptr;
    int Count = 0;
};

template <size_t N> constexpr TRowTable Table(const int (&ARows)[N]) {
    return {ARows, static_cast<int>(N)};
}

// The row table of an ASDU 3 or 9 of FUN 160, by its INF; no rows for any other.
TRowTable RowsOf(const TIEC103ALPDU& APDU) {
    if (APDU.m_wFUN != FunDistanceProtection) {
        return {};
    }
    if (APDU.m_wTYP == tyMeasurandsI) {
        switch (APDU.m_wINF) {
        case 144:
            return Table(Inf144Rows);
        case 145:
            return Table(Inf145Rows);
        case 146:
            return Table(Inf146Rows);
        case 147:
            return Table(Inf147Rows);
        default:
            return {};
        }
    }
    if (APDU.m_wTYP == tyMeasurandsII && APDU.m_wINF == 148) {
        return Table(Inf148Rows);
    }
    return {};
}

// Named event lines need the VSQ that the INF's layout has; ASDU 9 of INF 148 always names.
bool NamedLines(const TIEC103ALPDU& APDU, const TRowTable& ARows) {
    if (ARows.Rows == nullptr) {
        return false;
    }
    return APDU.m_wTYP == tyMeasurandsII || APDU.m_wVSQ == ARows.Count;
}

std::string MeasurandLines(const TIEC103ALPDU& APDU, const TMeasurand& AM, const TRowTable& ARows,
                           bool ANamed, int AIndex) {
    std::string Line;
    if (ANamed && AIndex < ARows.Count) {
        Line = Format("COT: %.2d FUN: %.3d INF: %.3d %s VALUE: %.5f", APDU.m_wCOT, APDU.m_wFUN,
                      APDU.m_wINF, IEC103MeasurementNames[ARows.Rows[AIndex]],
                      static_cast<double>(AM.Value));
    } else {
        Line = Format("COT: %.2d FUN: %.3d INF: %.3d VALUE: %.5f", APDU.m_wCOT, APDU.m_wFUN,
                      APDU.m_wINF, static_cast<double>(AM.Value));
    }
    if (AM.OV) {
        Line += " [OV]";
    }
    if (AM.ER) {
        Line += " [ER]";
    }
    return Line;
}

} // namespace

const char* const IEC103MeasurementNames[13] = {"",
                                                "Current L1",
                                                "Current L2",
                                                "Current L3",
                                                "Voltage L1-E",
                                                "Voltage L2-E",
                                                "Voltage L3-E",
                                                "Active Power P",
                                                "Reactive Power Q",
                                                "Frequency f",
                                                "Voltage V12",
                                                "Current In",
                                                "Voltage Ven"};

void EncodeIEC103LLRequest(TFrameBuffer& ABuffer, int& ALen, const TIEC103LLPDU& APDU) {
    const bool Counted = APDU.m_bFunction == pfUserDataConfirm ||
                         APDU.m_bFunction == pfRequestClass1 || APDU.m_bFunction == pfRequestClass2;
    const uint8_t C = ft12::PrimaryControl(APDU.m_bFunction, Counted && APDU.m_bFCB, Counted);
    const int N = std::min<int>(APDU.m_wLength, MaxAsduLen);
    ALen = N == 0 ? ft12::BuildFixedFrame(ABuffer, C, APDU.m_wAddress, LinkAddrSize)
                  : ft12::BuildVariableFrame(ABuffer, C, APDU.m_wAddress, LinkAddrSize,
                                             APDU.m_aData.data(), N);
    ALen = std::max(ALen, 0);
}

int DecodeIEC103LLResponse(const uint8_t* ABuffer, int ALen, TIEC103LLPDU& APDU) {
    ft12::TFrameInfo Info;
    const int R = ft12::CheckFrame(ABuffer, ALen, LinkAddrSize, Info);
    // Format class FT1.2 of IEC 60870-5-1 requires the end character 16h: a frame without it is
    // refused like any other unsound frame.
    if (R != ft12::feNone) {
        return llRejected;
    }
    if (Info.Kind == ft12::fkSingleChar) {
        APDU.m_bFunction = sfAck;
        APDU.m_wLength = 0;
        APDU.m_bPRM = false;
        APDU.m_bACD = false;
        APDU.m_bDFC = false;
        return llSingleChar;
    }
    if ((Info.Control & ft12::CtlDIR) != 0 || Info.UserLen > MaxAsduLen) {
        return llRejected;
    }
    APDU.m_bFunction = Info.Function();
    APDU.m_wAddress = static_cast<uint8_t>(Info.Address);
    APDU.m_bPRM = Info.PRM();
    APDU.m_bACD = Info.ACD();
    APDU.m_bDFC = Info.DFC();
    APDU.m_wLength = static_cast<uint8_t>(Info.UserLen);
    std::memcpy(APDU.m_aData.data(), ABuffer + Info.UserOffset, static_cast<size_t>(Info.UserLen));
    return llFrame;
}

void EncodeIEC103ALRequest(TIEC103ALPDU& APDU) {
    const int Keep = std::min<int>(APDU.m_wLength, MaxAsduLen - AsduHeadLen);
    std::memmove(APDU.m_aData.data() + AsduHeadLen, APDU.m_aData.data(), static_cast<size_t>(Keep));
    APDU.m_aData[0] = APDU.m_wTYP;
    APDU.m_aData[1] = APDU.m_wVSQ;
    APDU.m_aData[2] = APDU.m_wCOT;
    APDU.m_aData[3] = APDU.m_wCAA;
    APDU.m_aData[4] = APDU.m_wFUN;
    APDU.m_aData[5] = APDU.m_wINF;
    APDU.m_wLength = static_cast<uint8_t>(Keep + AsduHeadLen);
}

bool DecodeIEC103ALResponse(const uint8_t* AData, int ALength, TIEC103ALPDU& APDU) {
    if (AData == nullptr || ALength < AsduHeadLen) {
        return false;
    }
    const int N = std::min(ALength - AsduHeadLen, MaxAsduLen - AsduHeadLen);
    APDU.m_wTYP = AData[0];
    APDU.m_wVSQ = AData[1];
    APDU.m_wCOT = AData[2];
    APDU.m_wCAA = AData[3];
    APDU.m_wFUN = AData[4];
    APDU.m_wINF = AData[5];
    std::memcpy(APDU.m_aData.data(), AData + AsduHeadLen, static_cast<size_t>(N));
    APDU.m_wLength = static_cast<uint8_t>(N);
    return true;
}

void EncodeIECTime(TDateTime ATime, bool ASummer, TADataBuffer& ABuffer, int& AIndex) {
    if (AIndex < 0 || AIndex > static_cast<int>(ABuffer.size()) - 7) {
        return;
    }
    TDateTimeParts P;
    if (!DecodeDateTime(ATime, P)) {
        return;
    }
    const int Ms = P.Second * 1000 + P.MSec;
    const int Year = static_cast<int>(((P.Year % 100) + 100) % 100);
    uint8_t* Out = ABuffer.data() + AIndex;
    Out[0] = static_cast<uint8_t>(Ms & 0xFF);
    Out[1] = static_cast<uint8_t>(Ms >> 8);
    Out[2] = static_cast<uint8_t>(P.Minute & 0x3F);
    Out[3] = static_cast<uint8_t>((P.Hour & 0x1F) | (ASummer ? 0x80 : 0));
    Out[4] = static_cast<uint8_t>((P.Day & 0x1F) | ((P.DayOfWeek & 0x07) << 5));
    Out[5] = static_cast<uint8_t>(P.Month & 0x0F);
    Out[6] = static_cast<uint8_t>(Year & 0x7F);
    AIndex += 7;
}

std::string TimeDecode(const TADataBuffer& ABuffer, int AIndex, int ALength) {
    const int Len = std::min<int>(ALength, static_cast<int>(ABuffer.size()));
    if (AIndex < 0 || AIndex > Len - 4) {
        return {};
    }
    const uint8_t* T = ABuffer.data() + AIndex;
    const int Ms = T[0] | (T[1] << 8);
    return Format("%s %s %2.2d:%2.2d:%2.2d.%3.3d", (T[2] & 0x80) != 0 ? "(Invalid)" : "(Valid)",
                  (T[3] & 0x80) != 0 ? "(Summer time)" : "(Standard time)", T[3] & 0x1F,
                  T[2] & 0x3F, Ms / 1000, Ms % 1000);
}

TMeasurand DecodeMeasurand(uint16_t AWord) {
    const int16_t W = static_cast<int16_t>(AWord);
    TMeasurand M;
    M.OV = (AWord & 0x01) != 0;
    M.ER = (AWord & 0x02) != 0;
    // Bits 3 to 15 are a 13-bit two's-complement number: the word shifted right arithmetically,
    // so the flag bits below never move a negative value toward zero.
    const int Value13 = W >> 3;
    M.Value = static_cast<float>(Value13 * 2.4 / 4096.0);
    return M;
}

std::vector<TMeasurand> DecodeMeasurands(const TIEC103ALPDU& APDU, int AMax) {
    std::vector<TMeasurand> Out;
    TByteReader R(Elements(APDU));
    const int Count = std::min<int>(AMax, APDU.m_wVSQ);
    uint16_t W = 0;
    for (int i = 0; i < Count && R.Word(W); ++i) {
        Out.push_back(DecodeMeasurand(W));
    }
    return Out;
}

std::optional<TTimeTaggedElement> DecodeTimeTagged(const TIEC103ALPDU& APDU) {
    TByteReader R(Elements(APDU));
    TTimeTaggedElement E;
    if (!R.Byte(E.DPI)) {
        return std::nullopt;
    }
    E.TimeIndex = static_cast<int>(R.Pos());
    if (!R.Skip(4) || !R.Byte(E.SIN)) {
        return std::nullopt;
    }
    return E;
}

std::optional<TFaultValueElement> DecodeFaultValue(const TIEC103ALPDU& APDU) {
    TByteReader R(Elements(APDU));
    TFaultValueElement E;
    if (!Single(R, E.FaultValue) || !R.Word(E.RelTime) || !R.Word(E.FaultNo)) {
        return std::nullopt;
    }
    E.TimeIndex = static_cast<int>(R.Pos());
    if (!R.Skip(4)) {
        return std::nullopt;
    }
    return E;
}

std::optional<TIdentificationElement> DecodeIdentification(const TIEC103ALPDU& APDU) {
    TByteReader R(Elements(APDU));
    TIdentificationElement E;
    if (!R.Byte(E.Level) || !Chars(R, 8, E.Name) ||
        !R.Bytes(E.Software.data(), E.Software.size())) {
        return std::nullopt;
    }
    return E;
}

std::optional<uint8_t> DecodeScanNumber(const TIEC103ALPDU& APDU) {
    TByteReader R(Elements(APDU));
    uint8_t Scn = 0;
    if (!R.Byte(Scn)) {
        return std::nullopt;
    }
    return Scn;
}

std::optional<uint8_t> DecodeCommandRII(const TIEC103ALPDU& APDU) {
    const std::optional<TTimeTaggedElement> E = DecodeTimeTagged(APDU);
    if (!E) {
        return std::nullopt;
    }
    return E->SIN;
}

std::vector<std::string> EventLines(const TIEC103ALPDU& APDU) {
    std::vector<std::string> Lines;
    switch (APDU.m_wTYP) {
    case tyTimeTagged:
        if (const auto E = DecodeTimeTagged(APDU)) {
            Lines.push_back(Format("COT: %.2d FUN: %.3d INF: %.3d VALUE: %.3d TIME: %s",
                                   APDU.m_wCOT, APDU.m_wFUN, APDU.m_wINF, E->DPI,
                                   TimeDecode(APDU.m_aData, E->TimeIndex, APDU.m_wLength).c_str()));
        }
        break;
    case tyMeasurandsI:
    case tyMeasurandsII: {
        const TRowTable Rows = RowsOf(APDU);
        const bool Named = NamedLines(APDU, Rows);
        const std::vector<TMeasurand> Ms =
            DecodeMeasurands(APDU, APDU.m_wTYP == tyMeasurandsI ? 4 : 9);
        for (size_t i = 0; i < Ms.size(); ++i) {
            Lines.push_back(MeasurandLines(APDU, Ms[i], Rows, Named, static_cast<int>(i)));
        }
        break;
    }
    case tyFaultValue:
        if (const auto E = DecodeFaultValue(APDU)) {
            Lines.push_back(
                Format("COT: %.2d FUN: %.3d INF: %.3d FAULT VALUE: %0.3f REL TIME %d FAULT NO: %d  "
                       "TIME: %s",
                       APDU.m_wCOT, APDU.m_wFUN, APDU.m_wINF, static_cast<double>(E->FaultValue),
                       E->RelTime, E->FaultNo,
                       TimeDecode(APDU.m_aData, E->TimeIndex, APDU.m_wLength).c_str()));
        }
        break;
    case tyIdentification:
        if (const auto E = DecodeIdentification(APDU)) {
            // The software identification is four octets, not characters: shown as hex, so that
            // a control byte neither shows as a glyph nor breaks the line. A name byte that is no
            // printable ASCII character shows as \xHH, as the M-Bus texts do.
            std::string Line = Format(
                "COT: %.2d FUN: %.3d INF: %.3d Compatibility level: %d Type: %02X %02X %02X %02X",
                APDU.m_wCOT, APDU.m_wFUN, APDU.m_wINF, E->Level, E->Software[0], E->Software[1],
                E->Software[2], E->Software[3]);
            Line += " Name: ";
            Line += PrintableText(reinterpret_cast<const uint8_t*>(E->Name.data()), E->Name.size());
            Lines.push_back(std::move(Line));
        }
        break;
    default:
        break;
    }
    return Lines;
}

std::vector<TGridRow> MeasurementRows(const TIEC103ALPDU& APDU) {
    std::vector<TGridRow> Rows;
    const TRowTable Table = RowsOf(APDU);
    if (Table.Rows == nullptr) {
        return Rows;
    }
    const std::vector<TMeasurand> Ms = DecodeMeasurands(APDU, Table.Count);
    for (size_t i = 0; i < Ms.size(); ++i) {
        TGridRow G;
        G.Row = Table.Rows[i];
        G.OV = Ms[i].OV ? "OV" : "";
        G.ER = Ms[i].ER ? "ER" : "";
        G.Value = Format("%.5f", static_cast<double>(Ms[i].Value));
        Rows.push_back(std::move(G));
    }
    return Rows;
}

std::optional<std::string> ReadValueText(const TIEC103ALPDU& APDU, int AValIdx) {
    switch (APDU.m_wTYP) {
    case tyTimeTagged:
        if (const auto E = DecodeTimeTagged(APDU)) {
            return Format("%d", E->DPI);
        }
        return std::nullopt;
    case tyMeasurandsI:
    case tyMeasurandsII: {
        const std::vector<TMeasurand> Ms = DecodeMeasurands(APDU, 255);
        if (AValIdx < 0 || AValIdx >= static_cast<int>(Ms.size())) {
            return std::string("No data");
        }
        return Format("%.5f ", static_cast<double>(Ms[static_cast<size_t>(AValIdx)].Value));
    }
    default:
        return std::nullopt;
    }
}

} // namespace iec103
