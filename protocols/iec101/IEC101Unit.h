// IEC 60870-5-101 codec: the link PDUs of unbalanced transmission over FT1.2 (the framing itself
// is ft12's), the ASDU with a common address of 1 or 2 bytes and information object addresses
// of 2 or 3 bytes, CP56Time2a for clock synchronisation, and the texts of the time tags and of
// the information objects that the master shows.
// No Qt and no state of its own, so every function can be unit-tested and fuzzed alone.
//
// Every byte of a received ASDU is untrusted: each reader checks that the bytes it needs arrived
// before it reads them, and an object that does not lie wholly within the ASDU is not shown.
#pragma once

#include "core/Common.h"
#include "protocols/ft12/FT12Unit.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace iec101 {

using ft12::TFrameBuffer;
// Holds an ASDU (or its objects). No frame carries more than 253 ASDU bytes.
using TADataBuffer = std::array<uint8_t, 301>;

// The most ASDU bytes one variable frame carries: L = 255 less C and the link address.
constexpr int MaxASDULen(int LLAddressSize) {
    return ft12::MaxL - 1 - LLAddressSize;
}

// Link function codes (IEC 60870-5-2 clause 5.1.2, unbalanced transmission).
enum : uint8_t {
    // primary (sent)
    lfResetRemoteLink = 0,
    lfUserDataConfirm = 3,
    lfRequestLinkStatus = 9,
    lfRequestClass1 = 10,
    lfRequestClass2 = 11,
    // secondary (received)
    lfAck = 0,
    lfNack = 1,
    lfUserData = 8,
    lfNoData = 9,
    lfLinkStatus = 11,
    lfNotImplemented = 15,
};

// One link PDU, copied by value.
struct TIEC101LLPDU {
    bool m_bReady = false;      // the slot holding it is occupied (the device thread's)
    uint8_t m_byLength = 0;     // user data (ASDU) bytes; 0 for a fixed frame
    uint8_t m_byFunction = 0;   // 0..15
    uint16_t m_wAddress = 0;    // link address
    TFrameBuffer m_aData = {};  // the ASDU
    bool m_bPRM = false;        // primary message
    bool m_bFCB = false;        // sent: frame count bit; received: ACD
    bool m_bFCV = false;        // sent: frame count valid; received: DFC
    bool m_bSingleChar = false; // received: the single character E5h, no address
    bool ACD() const { return m_bFCB; }
    bool DFC() const { return m_bFCV; }
};

// One application PDU, copied by value.
struct TIEC101ALPDU {
    bool m_bReady = false;
    uint8_t m_byLength = 0;     // valid bytes of m_aData: the objects, or the whole packed ASDU
    uint8_t m_byASDULength = 4; // header length: common address size + 3
    uint8_t m_byTYP = 0;
    uint8_t m_byVSQ = 0;
    uint8_t m_byCOT = 0; // the whole octet: cause, P/N bit 6, T bit 7 (no originator)
    uint16_t m_wCAA = 0;
    TADataBuffer m_aData = {};
    // A clock synchronisation request: the time it carries (m_Clock) is written when its frame
    // is handed to the link, not when it is queued.
    bool m_bClockSync = false;
    TSyncTime m_Clock{};
};

// Type identifications (IEC 60870-5-101 clause 7.2.1.1) that the master builds or shows.
enum : uint8_t {
    M_SP_NA_1 = 1,
    M_SP_TA_1 = 2,
    M_DP_NA_1 = 3,
    M_DP_TA_1 = 4,
    M_ME_NA_1 = 9,
    M_ME_TA_1 = 10,
    M_ME_NB_1 = 11,
    M_ME_TB_1 = 12,
    M_ME_NC_1 = 13,
    M_IT_NA_1 = 15,
    M_IT_TA_1 = 16,
    M_SP_TB_1 = 30,
    M_DP_TB_1 = 31,
    M_ME_TD_1 = 34,
    M_ME_TE_1 = 35,
    M_IT_TB_1 = 37,
    C_SC_NA_1 = 45,
    C_DC_NA_1 = 46,
    C_IC_NA_1 = 100,
    C_CI_NA_1 = 101,
    C_RD_NA_1 = 102,
    C_CS_NA_1 = 103,
};

// Causes of transmission (IEC 60870-5-101 clause 7.2.3).
enum : uint8_t {
    cotSpontaneous = 3,
    cotRequest = 5,
    cotActivation = 6,
    cotActConfirm = 7,
    cotActTermination = 10,
    cotInterrogated = 20,
    cotCounterInterrogated = 37,
    cotUnknownType = 44,
    cotUnknownCause = 45,
    cotUnknownCAA = 46,
    cotUnknownIOA = 47,
};
constexpr uint8_t CotPN = 0x40;   // negative confirmation
constexpr uint8_t CotTest = 0x80; // test
constexpr uint8_t CotCause(uint8_t COT) {
    return COT & 0x3F;
}
// The command octet's select/execute bit (IEC 60870-5-101 clause 7.2.6.26).
constexpr uint8_t CmdSelect = 0x80;

// ---------------------------------------------------------------------------------------------
// Link PDUs

// Builds the whole frame of a primary PDU for the link address Address of LLSize bytes: PRM set,
// FCB and FCV as the PDU says, a fixed frame when m_byLength is 0. Result: the frame length, or
// -1 when it cannot be built (address size, or user data too long).
int EncodeIEC101LLRequest(TFrameBuffer& Buf, const TIEC101LLPDU& PDU, uint16_t Address, int LLSize);

// A secondary frame with PRM or the reserved bit 7 set (IEC 60870-5-2 clause 5.1.2: a primary
// station of unbalanced transmission takes only secondary frames).
constexpr int ErrNotSecondary = -20;

// Decodes one received frame (fixed, variable or E5h) into PDU. 0 when it is a sound FT1.2 frame
// from a secondary station; an ft12::TFrameError or ErrNotSecondary otherwise. PDU is zeroed
// first, and only the bytes received are copied into it. E5h decodes as m_bSingleChar with
// function 0 and no address: the receiver decides what it acknowledges.
int DecodeIEC101LLResponse(const uint8_t* Frame, int Len, TIEC101LLPDU& PDU, int LLSize);

// ---------------------------------------------------------------------------------------------
// ASDUs

// Packs the header (TYP, VSQ, COT, common address of m_byASDULength - 3 bytes) in front of the
// m_byLength object bytes and adds it to m_byLength. Objects that would not fit are cut.
void EncodeIEC101ALRequest(TIEC101ALPDU& PDU);

// Unpacks a received ASDU of Len bytes with a common address of CAASize bytes into PDU: the
// header fields, and the object bytes into m_aData with their count in m_byLength. PDU is zeroed
// first. 0, or -1 when the ASDU is shorter than its header (PDU then stays zeroed).
int UnpackASDU(const uint8_t* Asdu, int Len, int CAASize, TIEC101ALPDU& PDU);

// A request with one object: the IOA in IOASize bytes followed by ElemLen element bytes.
TIEC101ALPDU MakeRequest(uint8_t TYP, uint8_t COT, uint16_t CAA, int CAASize, uint32_t IOA,
                         int IOASize, const uint8_t* Element, int ElemLen);

// Size of the element that follows each IOA for the type identifications this unit knows, -1
// for the others.
int ElementSize(uint8_t TYP);

// The information objects of an ASDU. With SQ = 0 each object is its own IOA and element; with
// SQ = 1 (IEC 60870-5-101 clause 7.2.2.1) one IOA is followed by N elements, whose addresses are
// IOA, IOA + 1, ... Only objects that lie wholly within the object bytes are given.
struct TObjectRef {
    uint32_t IOA = 0;
    int Offset = 0; // of the element in m_aData
};
// The whole objects, at most N = VSQ & 7Fh, each with ElemSize element bytes.
std::vector<TObjectRef> Objects(const TIEC101ALPDU& PDU, int IOASize, int ElemSize);

// The first object's IOA; false when the ASDU holds fewer than IOASize object bytes.
bool FirstIOA(const TIEC101ALPDU& PDU, int IOASize, uint32_t& IOA);
// The command octet (the element of a single or double command); false when it did not arrive.
bool CommandOctet(const TIEC101ALPDU& PDU, int IOASize, uint8_t& Octet);

// Monitor types with a time tag that the event list shows.
bool IsEventType(uint8_t TYP);

// ---------------------------------------------------------------------------------------------
// Time tags

// Writes a CP56Time2a of the local time Time at Buffer[Index] and advances Index by 7. IV and
// RES1 are 0, SU is Summer, the year is sent modulo 100. Nothing is written when the 7 bytes do
// not fit.
void EncodeIECTime(TDateTime Time, bool Summer, TADataBuffer& Buffer, int& Index);

// The text of the CP24Time2a (Short) or CP56Time2a at Data[Index]; "" when its bytes are not all
// within the Len bytes. A two-digit year below 96 is 20yy, otherwise 19yy.
std::string TimeDecode(const uint8_t* Data, int Len, int Index, bool Short);

// ---------------------------------------------------------------------------------------------
// Texts of received objects. Dec is the decimal separator of the user's locale.

// Lines of an ASDU of a general interrogation (single and double points, normalized and scaled
// measured values), one per object in order; other types give none.
std::vector<std::string> StaticDataTexts(const TIEC101ALPDU& PDU, int IOASize, char Dec = '.');
// Lines of an ASDU of a time-tagged event type, one per object in order; other types give none.
std::vector<std::string> EventTexts(const TIEC101ALPDU& PDU, int IOASize, char Dec = '.');
// The read result of the first object of types 1, 3, 9, 11 and 15; false for other types or when
// the first object did not arrive whole.
bool ReadResponseText(const TIEC101ALPDU& PDU, int IOASize, std::string& Text, char Dec = '.');

} // namespace iec101
