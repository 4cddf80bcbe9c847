// IEC 60870-5-103 codec: the records the master and its device thread pass around, the packing of
// a request's six-byte ASDU head, CP56Time2a for clock synchronisation, CP32Time2a as text, the
// measurand words, the element layouts of the ASDUs the master shows (1, 3, 4, 5, 8, 9) and the
// texts made from them. No Qt and no state of its own, so every function can be unit-tested and
// fuzzed alone.
//
// Every received ASDU is untrusted: its elements are read through one bounded reader, every count
// (VSQ included) is cut to the bytes that arrived, and an ASDU too short for its element layout
// gives no element. Received characters that are no printable ASCII show as \xHH.
#pragma once

#include "core/Common.h"
#include "protocols/ft12/FT12Unit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace iec103 {

// Link frame bytes and ASDU data elements. A frame holds at most 261 bytes (L = 255).
constexpr int BufferSize = 301;
using TFrameBuffer = ft12::TFrameBuffer;
using TADataBuffer = std::array<uint8_t, BufferSize>;
static_assert(std::tuple_size_v<TFrameBuffer> == BufferSize);

// The link address of IEC 60870-5-103 has one octet (IEC 60870-5-103 clause 6.1.4).
constexpr int LinkAddrSize = 1;

// Length of the ASDU head: TYP, VSQ, COT, common address, FUN, INF (IEC 60870-5-103 clause 7.2).
constexpr int AsduHeadLen = 6;

// Primary function codes the master sends (IEC 60870-5-103 clause 6.2.2).
enum : uint8_t {
    pfResetRemoteLink = 0,
    pfUserDataConfirm = 3,
    pfRequestLinkStatus = 9,
    pfRequestClass1 = 10,
    pfRequestClass2 = 11,
};

// Secondary function codes the master acts on.
enum : uint8_t {
    sfAck = 0,
    sfNack = 1,
    sfUserData = 8,
    sfNoData = 9,
    sfLinkStatus = 11,
    sfNotImplemented = 15,
};

// Type identifications (IEC 60870-5-103 clause 7.2.1).
enum : uint8_t {
    tyTimeTagged = 1,      // time-tagged message (events, command answers)
    tyMeasurandsI = 3,     // measurands I
    tyFaultValue = 4,      // time-tagged message with relative time and fault value
    tyIdentification = 5,  // identification
    tyTimeSync = 6,        // time synchronisation
    tyGI = 7,              // general interrogation (initiation)
    tyGITermination = 8,   // termination of general interrogation
    tyMeasurandsII = 9,    // measurands II
    tyGeneralCommand = 20, // general command
};

// Causes of transmission in the control direction and of command answers.
enum : uint8_t {
    cotTimeSync = 8,
    cotGI = 9,
    cotGITermination = 10,
    cotCommandPositive = 20, // also the COT of a general command
    cotCommandNegative = 21,
};

// One link PDU, sent or received. FCB of a sent frame and ACD of a received one share their
// storage, as do FCV and DFC.
struct TIEC103LLPDU {
    bool m_bReady = false;
    uint8_t m_bFunction = 0;
    uint8_t m_wAddress = 0;
    uint8_t m_wLength = 0; // ASDU bytes in m_aData; 0 for a fixed frame
    TFrameBuffer m_aData{};
    bool m_bPRM = false;
    union {
        bool m_bFCB = false;
        bool m_bACD;
    };
    union {
        bool m_bFCV = false;
        bool m_bDFC;
    };
};

// One application PDU. On the request side m_wLength counts the data element bytes until
// EncodeIEC103ALRequest packs the head in front, after which it counts the head too; on the
// receive side it counts the bytes after the head.
struct TIEC103ALPDU {
    bool m_bReady = false;
    uint8_t m_wLength = 0;
    uint8_t m_wTYP = 0;
    uint8_t m_wVSQ = 0;
    uint8_t m_wCOT = 0;
    uint8_t m_wCAA = 0;
    uint8_t m_wFUN = 0;
    uint8_t m_wINF = 0;
    TADataBuffer m_aData{};
    // A clock synchronisation request (ASDU 6): the time it carries, read when its frame is
    // handed to the link.
    TSyncTime m_SyncTime{};
};

// ---------------------------------------------------------------------------------------------
// Link frames (FT1.2 with a one-octet address)

// Writes the frame of a primary PDU: fixed when m_wLength is 0, else variable with m_wLength
// ASDU bytes; the address is the PDU's. PRM is set and bit 7 clear; FCV is set, and FCB with the
// PDU's m_bFCB, only for the functions that count frames (3, 10, 11; IEC 60870-5-2 clause
// 5.1.2). ALen is 5 or m_wLength + 8.
void EncodeIEC103LLRequest(TFrameBuffer& ABuffer, int& ALen, const TIEC103LLPDU& APDU);

// Results of DecodeIEC103LLResponse.
enum : int {
    llFrame = 0,      // a fixed or variable frame, decoded
    llSingleChar = 1, // E5: decoded as an acknowledgement with ACD and DFC clear
    llRejected = -1,  // no sound frame: start, lengths, checksum, end byte, or bit 7 of the
                      // control field
};

// Checks and decodes the ALen bytes of one gathered frame. The single control character
// E5 stands for a positive acknowledgement or "no data" (IEC 60870-5-2 clause 5.1) and carries no
// address: the caller takes it for its own station.
int DecodeIEC103LLResponse(const uint8_t* ABuffer, int ALen, TIEC103LLPDU& APDU);

// Moves the first m_wLength data bytes six places up, writes the head in front and adds 6 to
// m_wLength. Elements that would no longer fit a link frame are cut off.
void EncodeIEC103ALRequest(TIEC103ALPDU& APDU);

// Unpacks a received ASDU (head and elements) into a record. False, and the record untouched,
// when fewer than six bytes arrived.
bool DecodeIEC103ALResponse(const uint8_t* AData, int ALength, TIEC103ALPDU& APDU);

// Writes the CP56Time2a of a local date-time at AIndex and advances AIndex by 7 (IEC 60870-5-4
// clause 6.8): SU set when ASummer, IV clear, day of week Monday 1 to Sunday 7. Nothing is
// written when the seven bytes do not fit, or for a date-time outside the calendar.
void EncodeIECTime(TDateTime ATime, bool ASummer, TADataBuffer& ABuffer, int& AIndex);

// The CP32Time2a at AIndex as "(Valid) (Standard time) 10:05:10.000"; reserved bits are masked
// off and no range is tested. Empty when the four bytes reach past ALength.
std::string TimeDecode(const TADataBuffer& ABuffer, int AIndex, int ALength = BufferSize);

// A measurand word (IEC 60870-5-103 clause 7.2.6.8): bit 0 overflow, bit 1 error, bits 3 to 15
// a 13-bit two's-complement value in units of 1/4096 of 2.4 times the rated value: 0xFFF9 is -1
// unit with OV set, not 0.
struct TMeasurand {
    bool OV = false;
    bool ER = false;
    float Value = 0;
};
TMeasurand DecodeMeasurand(uint16_t AWord);

// The measurand elements of an ASDU 3 or 9: at most AMax, at most VSQ (the whole byte counts)
// and at most the whole words that arrived.
std::vector<TMeasurand> DecodeMeasurands(const TIEC103ALPDU& APDU, int AMax);

// ASDU 1 element: DPI, CP32Time2a and the supplementary information (the RII of a command
// answer). Nothing when fewer than its six bytes arrived.
struct TTimeTaggedElement {
    uint8_t DPI = 0;
    int TimeIndex = 1; // where the CP32Time2a starts in m_aData
    uint8_t SIN = 0;
};
std::optional<TTimeTaggedElement> DecodeTimeTagged(const TIEC103ALPDU& APDU);

// ASDU 4 element: fault value (IEEE 754 single), relative time, fault number, CP32Time2a.
struct TFaultValueElement {
    float FaultValue = 0;
    uint16_t RelTime = 0;
    uint16_t FaultNo = 0;
    int TimeIndex = 8;
};
std::optional<TFaultValueElement> DecodeFaultValue(const TIEC103ALPDU& APDU);

// ASDU 5 element (IEC 60870-5-103 identification): compatibility level, 8 ASCII characters of
// the manufacturer's name, and 4 octets of software identification.
struct TIdentificationElement {
    uint8_t Level = 0;
    std::string Name; // 8 characters, as received
    std::array<uint8_t, 4> Software{};
};
std::optional<TIdentificationElement> DecodeIdentification(const TIEC103ALPDU& APDU);

// The scan number of a general interrogation's termination (ASDU 8); nothing when no element
// arrived.
std::optional<uint8_t> DecodeScanNumber(const TIEC103ALPDU& APDU);

// The RII that a command answer (ASDU 1) echoes; nothing for an answer shorter than its
// element, which then matches no command.
std::optional<uint8_t> DecodeCommandRII(const TIEC103ALPDU& APDU);

// ---------------------------------------------------------------------------------------------
// Texts for the panel

// Names of the rows 1 to 12 of the measurement grid; entry 0 is unused.
extern const char* const IEC103MeasurementNames[13];

// The event list lines of an ASDU, in the order they are added: ASDU 1, 4 and 5 give one line
// (none when too short), ASDU 3 up to 4 and ASDU 9 up to 9 measurand lines, others none.
std::vector<std::string> EventLines(const TIEC103ALPDU& APDU);

// One row of the measurement grid: the texts of its columns OV, ER and Value.
struct TGridRow {
    int Row = 0; // 1 to 12
    std::string OV;
    std::string ER;
    std::string Value;
};
// The grid rows an ASDU 3 (FUN 160, INF 144 to 147) or ASDU 9 (FUN 160, INF 148) writes.
std::vector<TGridRow> MeasurementRows(const TIEC103ALPDU& APDU);

// What a read shows for the ASDU that answers it: the value text, or nothing when the type
// carries no value to show (the status is "Done" in either case). AValIdx picks the element of
// an ASDU 3 or 9.
std::optional<std::string> ReadValueText(const TIEC103ALPDU& APDU, int AValIdx);

} // namespace iec103
