// DNP3 codec (IEEE 1815): data link frames with their CRC and the receive framer; the
// application fragment with its headers, object headers, point values, events, 48-bit times and
// their texts; and the records that the device thread passes between its layers.
// No Qt and no state of its own, so every function can be unit-tested and fuzzed alone.
//
// Every byte handed to a decoder comes from a device and is untrusted: the decoders check the
// header before they trust a length, never read or write outside the given buffer, and report
// malformed input through their result.
#pragma once

#include "core/Common.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace dnp3 {

// ---------------------------------------------------------------------------------------------
// Data link layer

// The largest link frame: length byte 255, i.e. 250 user data bytes in 16 blocks with their CRCs.
constexpr int MaxLinkFrameLen = 292;
// The most user data one link frame carries (IEEE 1815 clause 9.2.4.1.3).
constexpr int MaxLinkUserData = 250;
constexpr int LinkHeaderLen = 10;

constexpr uint8_t LinkStart1 = 0x05;
constexpr uint8_t LinkStart2 = 0x64;

// Link function codes (IEEE 1815 clause 9.2.4.1.3.6).
enum : uint8_t {
    // primary frames
    lfResetLinkStates = 0,
    lfResetUserProcess = 1,
    lfTestLinkStates = 2,
    lfConfirmedUserData = 3,
    lfUnconfirmedUserData = 4,
    lfRequestLinkStatus = 9,
    // secondary frames
    lfAck = 0,
    lfNack = 1,
    lfLinkStatus = 11,
};

using TFrameBuffer = std::array<uint8_t, MaxLinkFrameLen>;

// The fixed link header as it stands on the wire.
struct TDnpDllHdr {
    uint8_t start1 = LinkStart1;
    uint8_t start2 = LinkStart2;
    uint8_t length = 0;
    uint8_t control = 0;
    uint8_t destLo = 0;
    uint8_t destHi = 0;
    uint8_t srcLo = 0;
    uint8_t srcHi = 0;
    uint8_t crcLo = 0;
    uint8_t crcHi = 0;
};

// One link PDU in memory: the user data without the block CRCs.
struct TDnpLLPDU {
    bool m_bReady = false; // the slot holds a PDU (the device thread's; the codec ignores it)
    bool m_bDIR = false;
    uint16_t m_wDestination = 0;
    uint16_t m_wSource = 0;
    uint8_t m_bFunction = 0; // 0..15
    TFrameBuffer m_aData = {};
    uint16_t m_wLength = 0; // valid bytes of m_aData, at most MaxLinkUserData
    bool m_bPRM = false;
    // Control bit 5 of a primary frame (FCB) and bit 4 of a secondary frame (DFC) share one field.
    union {
        bool m_bFCB = false;
        bool m_bDFC;
    };
    bool m_bFCV = false;
};

// Wire length of a frame whose length byte is ALength: 10 header bytes, the user data and one
// 2-byte CRC per started 16-byte block. A length byte below 5 gives 10.
int DNPFrameLength(uint8_t ALength);

// CRC-16/DNP (IEEE 1815 clause 9.2.5: polynomial 0x3D65 reflected, initial 0, result inverted)
// of Buf[Start .. Start+Count-1]; the range is clipped to the buffer. 0xFFFF for no bytes.
uint16_t CalculateCRC(const TFrameBuffer& Buf, int Start, int Count);
uint16_t CalculateCRC(const uint8_t* Data, int Count);

// The master's link frame encoder (named from the outstation's side): every frame it sends.
//
// Writes the wire frame of PDU into Buf and its byte count into Len. User data beyond
// MaxLinkUserData bytes is not written (a frame cannot carry it).
void EncodeDNPLLResponse(TFrameBuffer& Buf, int& Len, const TDnpLLPDU& PDU);

// Why the link decoder refused a frame, for the traffic log's line.
enum TDnpLinkRefusal : int {
    dlrNone = 0,
    dlrLength,    // too short or too long, or not as long as its length byte says
    dlrStart,     // it does not start with 05 64
    dlrHeaderCRC, // the header's CRC does not match
    dlrDataCRC,   // a data block's CRC does not match
};
// The text of a refusal ("bad header CRC"); empty for dlrNone.
const char* LinkRefusalText(TDnpLinkRefusal AWhy);

// The master's link frame decoder (named from the outstation's side): every frame it receives.
// Decodes the Len bytes of one received frame into PDU (hand in a cleared record: FCV is left as
// it was for a secondary frame). 0 when the frame is sound; -1 when it is too short or too
// long, does not start with 05 64, its length byte is below 5 or disagrees with Len, or any CRC
// fails (AWhy, when given, says which). A failed decode may leave PDU partly written.
int DecodeDNPLLRequest(const TFrameBuffer& Buf, int Len, TDnpLLPDU& PDU,
                       TDnpLinkRefusal* AWhy = nullptr);

// A pause longer than this (ms) between two bytes closes the frame under way; the master's frame
// assembler measures it.
constexpr uint32_t InterByteTimeout = 1000;

// Receive framer results, the frame assembler's own.
enum TEndOfFrame : int {
    eofCut = 0,      // the held bytes end before B, which has been judged as the next's first
    eofGoOn = 1,     // keep B and go on
    eofComplete = 2, // keep B and close: the frame is complete, or B cannot begin or continue one
};

// The receive framer the master runs on its frame assembler: judges each received byte B and
// cuts the byte stream into link frames; the assembler keeps the bytes and cuts on a pause.
// Count: the bytes held before B (0: B begins a new buffer, after a closed frame, a pause or
// Stop). State (0 nothing under way, 1 first start byte, 2 both start bytes, 3 length byte
// taken) and ExpLen (the wire length of the frame under way) belong to the caller, start at 0
// and carry over between calls. A byte that cannot begin a frame is closed on its own; one that
// cut the held bytes is held alone and closed by the next byte, the pause or Stop.
int EndOfFrame(uint8_t B, int Count, int& State, int& ExpLen);

// ---------------------------------------------------------------------------------------------
// Transport function (IEEE 1815 clause 8)

// The most application bytes one transport segment carries.
constexpr int MaxSegmentData = MaxLinkUserData - 1;

constexpr uint8_t TpFIN = 0x80;
constexpr uint8_t TpFIR = 0x40;
constexpr uint8_t TpSeqMask = 0x3F;

using TDataBuffer = std::array<uint8_t, 254>;

// One transport segment: the header byte apart, the application bytes in m_aData.
struct TDnpTLPDU {
    bool m_bReady = false;
    uint16_t m_wDestination = 0;
    uint16_t m_wSource = 0;
    uint8_t m_bHdr = 0; // bit 7 FIN, bit 6 FIR, bits 5-0 sequence number
    uint16_t m_wLength = 0;
    TDataBuffer m_aData = {};
};

// ---------------------------------------------------------------------------------------------
// Application layer (IEEE 1815 clause 4.2.2)

constexpr int AppDataSize = 2048;
using TADataBuffer = std::array<uint8_t, AppDataSize>;

constexpr uint8_t AcFIR = 0x80;
constexpr uint8_t AcFIN = 0x40;
constexpr uint8_t AcCON = 0x20;
constexpr uint8_t AcUNS = 0x10;
constexpr uint8_t AcSeqMask = 0x0F;

// Application function codes in use (IEEE 1815 clause 4.2.2.5).
enum : uint8_t {
    afConfirm = 0,
    afRead = 1,
    afWrite = 2,
    afSelect = 3,
    afOperate = 4,
    afDirectOperate = 5,
    afResponse = 0x81,
    afUnsolicitedResponse = 0x82,
};

struct TDnpAReqHdr {
    uint8_t applCtrl = 0;
    uint8_t funCode = 0;
};

struct TDnpAResHdr {
    uint8_t applCtrl = 0;
    uint8_t funCode = 0;
    uint8_t intrnlInd1 = 0;
    uint8_t intrnlInd2 = 0;
};

// One application fragment.
struct TDnpALPDU {
    bool m_bReady = false;
    uint16_t m_wDestination = 0;
    uint16_t m_wSource = 0;
    uint16_t m_wLength = 0; // valid bytes of m_aData
    uint8_t m_bControl = 0; // FIR, FIN, CON, UNS, sequence number
    uint8_t m_bFunction = 0;
    uint16_t m_wIIN = 0; // internal indications, first IIN byte low
    // Object headers and objects; after EncodeDNPALRequest/Response, the whole fragment.
    TADataBuffer m_aData = {};
};

// Prepends control and function to m_aData (the first m_wLength bytes move up two places).
// A fragment that would then pass AppDataSize loses its tail.
void EncodeDNPALRequest(TDnpALPDU& PDU);
// Named from the outstation's side; the master uses it for the application confirms it sends.
// Prepends control, function and, unless the function is 0 (confirm), the IIN (low byte first).
void EncodeDNPALResponse(TDnpALPDU& PDU);

// ---------------------------------------------------------------------------------------------
// Objects (IEEE 1815 clause 4.3 and annex A, the object library)
//
// Idx is a byte index into Buf. The decoders take the number of valid bytes Len (the fragment's
// length; AppDataSize when left out): nothing at or past Len is read, and an item that would
// reach past it is not decoded. BitPos is the next bit inside Buf[Idx] for packed points; set it
// to 0 at the start of every object header, and after the last packed point of a header step Idx
// on to the next byte when BitPos is not 0.

// One object header. A range qualifier uses start and stop, a count qualifier the count.
struct TDnpAObjHdr {
    uint8_t m_bObj = 0;  // group
    uint8_t m_bVar = 0;  // variation
    uint8_t m_bQual = 0; // qualifier
    uint32_t m_dwStart = 0;
    uint32_t m_dwStop = 0;
    uint32_t m_dwQuant = 0;
};

// Header length of a qualifier (group, variation and qualifier included): 0x00 5, 0x01 7,
// 0x02 11, 0x06 3, 0x07/0x17/0x27/0x37 4, 0x08/0x18/0x28/0x38 5, 0x09/0x19/0x29/0x39 7; 0 for
// any other qualifier.
int OHdrLength(uint8_t Qual);
// Bytes of the index before each object: 1 (0x1n), 2 (0x2n), 4 (0x3n) or 0.
int OHdrPrefixSize(uint8_t Qual);

// Writes the header at Buf[Idx] and advances Idx. For a qualifier outside the table only group,
// variation and qualifier are written and Idx stays. Nothing is written when it does not fit.
void EncodeOHdr(const TDnpAObjHdr& Hdr, TADataBuffer& Buf, int& Idx);
// Reads the header at Buf[Idx] and advances Idx past it. False, Idx unchanged, when the
// qualifier is outside the table (group, variation and qualifier are then set) or the header
// reaches past Len.
bool DecodeOHdr(TDnpAObjHdr& Hdr, const TADataBuffer& Buf, int& Idx, int Len = AppDataSize);

enum TDnpRawType : int {
    dnptInt = 0,
    dnptUint = 1,
    dnptSingle = 2,
    dnptDouble = 3,
    dnptTime = 4, // a date and time (TDateTime) in m_fDouble
};

// One decoded static value; m_Type says which value field holds it.
struct TDnpValue {
    int m_iStatus = 0; // the flag octet, or the status of a control relay output block
    TDnpRawType m_Type = dnptInt;
    union {
        int32_t m_iValue = 0;
        uint32_t m_uValue;
        float m_fSingle;
    };
    double m_fDouble = 0;
};

// Results of DecodeValue and DecodeEvent besides 0.
constexpr int DecodeUnsupported = -1; // group or variation not supported (Idx unchanged)
constexpr int DecodeTruncated = -2;   // the object reaches past Len (Idx unchanged)

// Writes one point of a static group with Value (flags "on-line"). False, nothing written, for a
// group or variation without an encoding or when the object does not fit.
bool EncodeValue(uint8_t Obj, uint8_t Var, TADataBuffer& Buf, int& Idx, uint8_t& BitPos,
                 int32_t Value);
// Decodes one point of a static group. 0, or DecodeUnsupported / DecodeTruncated. A control
// relay output block with a control code other than 0x03, 0x41 (1) and 0x04, 0x81 (0) is
// consumed whole, sets the status and gives DecodeUnsupported.
int DecodeValue(uint8_t Obj, uint8_t Var, const TADataBuffer& Buf, int& Idx, int& BitPos,
                TDnpValue& Value, int Len = AppDataSize);
// Groups the walk treats apart: the common time of occurrence, and the octet strings whose
// variation is their length.
constexpr uint8_t CtoObject = 51;
constexpr uint8_t OctetStringObject = 110;
constexpr uint8_t OctetStringEventObject = 111;
// Virtual terminal output blocks and event data: octet strings whose variation is their length
// too, which this master sizes but does not show (IEEE 1815 annex A, groups 112 and 113).
constexpr uint8_t VirtualTerminalOutputObject = 112;
constexpr uint8_t VirtualTerminalEventObject = 113;

// Decodes one event point (groups 2, 4, 11, 13, 22, 23, 32, 33, 42, 43, 111) into its text, e.g.
// "BI %d CHANGE Value: 1 Time: 1970-01-01 12:00:00.000"; the "%d" is left for the point index
// (see FillIndex). An event with a relative time (groups 2 and 4, variation 3) is stamped with
// CtoMs (the common time of occurrence, ms since 1970) plus its offset; without CtoMs it is shown
// without a time. 0, or DecodeUnsupported / DecodeTruncated with Idx and Text unchanged.
int DecodeEvent(uint8_t Obj, uint8_t Var, const TADataBuffer& Buf, int& Idx, std::string& Text,
                int Len = AppDataSize, const uint64_t* CtoMs = nullptr);
// True for the event groups that DecodeEvent handles.
bool IsEventGroup(uint8_t Obj);

// DNP3 time: 48-bit milliseconds since 1970-01-01 00:00, no time-zone conversion. A time before
// 1970, or no finite time, is written as 0; one past the 48-bit range as its largest value.
void EncodeDNPTime(TDateTime DT, TADataBuffer& Buf, int& Idx);
// False, DT and Idx unchanged, when the 6 bytes reach past Len.
bool DecodeDNPTime(TDateTime& DT, const TADataBuffer& Buf, int& Idx, int Len = AppDataSize);

// The value as text: "%d", "%u" or "%g" (15 significant digits) by its type.
std::string ValueToString(const TDnpValue& Value);
// The point label of a group with "%d" left for the index, e.g. "AI %d ".
std::string ObjectToString(uint8_t Obj);
// The text of m_iStatus as a control status code (IEEE 1815 table 11-4 of the CROB).
std::string StatusToString(const TDnpValue& Value);
// Text with its first "%d" replaced by the unsigned decimal Index (indexes run up to 2^32-1).
std::string FillIndex(const std::string& Text, uint32_t Index);

// ---------------------------------------------------------------------------------------------
// Walking the objects of a response

// One point met by WalkDNPObjects, or one header of objects it stepped over.
struct TDnpPoint {
    TDnpAObjHdr Hdr;  // its object header
    uint32_t Index;   // its point index (the first one of a header stepped over)
    bool IsEvent;     // an event group: Value is unset, Text is the event's line
    TDnpValue Value;  // a static point's value
    std::string Text; // the event-list line of the point, index filled in
    int End;          // the byte index just past the point's object (or the header's last)
    // The whole header's objects were sized and stepped over, not decoded (virtual terminal
    // data): Value is unset, Text names them in one line.
    bool Skipped;
};

enum TDnpWalkResult : int {
    dwEnd = 0,      // every header up to Len was walked
    dwStopped,      // the callback asked to stop
    dwBadQualifier, // a qualifier without points to walk (0x06 included) or unknown
    dwUnsupported,  // a group or variation that cannot be decoded
    dwTruncated,    // a header, index or object reaches past Len
};

// Walks the object headers and points of a fragment's object data Buf[0..Len-1], calling
// OnPoint for each point in order until it returns false. A common time of occurrence (group 51)
// is no point: it stamps the relative-time events behind it. The objects of a header of virtual
// terminal data (groups 112 and 113) are sized, index prefixes included, and stepped over with
// one call for the whole header (Skipped). Every header, index prefix and object is checked
// against Len; point counts are 64-bit, so a range 0..0xFFFFFFFF ends when the data does, and no
// walk reads past Len or loops without end. When the walk ends on an object it
// cannot size (dwBadQualifier, dwUnsupported, dwTruncated), AStopHdr gets that object's header.
TDnpWalkResult WalkDNPObjects(const TADataBuffer& Buf, int Len,
                              const std::function<bool(const TDnpPoint&)>& OnPoint,
                              TDnpAObjHdr* AStopHdr = nullptr);
// The event-list line for the object where a walk ended with AResult, naming its group and
// variation, e.g. "Cannot decode group 70 variation 3".
std::string UndecodableText(const TDnpAObjHdr& Hdr, TDnpWalkResult AResult);

// Internal indications of a response (m_wIIN, first octet low) that say the outstation refused
// the request (IEEE 1815 clause 4.2.2.7.2): IIN2.0, IIN2.1 and IIN2.2.
constexpr uint16_t IinFunctionNotSupported = 0x0100;
constexpr uint16_t IinObjectUnknown = 0x0200;
constexpr uint16_t IinParameterError = 0x0400;
constexpr uint16_t IinDeviceRestart = 0x0080; // IIN1.7
// IIN2.3: the outstation's event buffer overflowed and events were lost (IEEE 1815 clause
// 4.2.2.7.2).
constexpr uint16_t IinEventBufferOverflow = 0x0800;
// "Function not supported", "Object unknown" or "Parameter error" for the first refusal IIN
// carries; empty when it carries none.
std::string RefusalText(uint16_t AIIN);
// The status bar's text for a response: its refusal (RefusalText) and "Event buffer overflow"
// for IIN2.3, joined by ", "; empty when it carries neither.
std::string IINStatusText(uint16_t AIIN);

// ---------------------------------------------------------------------------------------------
// Device thread state records

// Link layer state.
struct TLL {
    int m_iAddress = 0;          // the slave's link address
    int m_iMasterAddress = 0;    // the master's own link address
    bool m_bFCVIn = false;       // the slave has reset the link: check the FCB of its frames
    bool m_bFCBIn = false;       // FCB expected in the slave's next data or test frame
    bool m_bDFCOut = false;      // our data flow control bit (never set)
    uint8_t m_iLastResponse = 0; // function of the last answer, repeated for a repeated frame
};

// Transport state.
struct TTL {
    uint8_t m_iSeqIn = 0;   // sequence number of the last accepted received segment
    uint16_t m_wOffIn = 0;  // bytes reassembled so far
    uint8_t m_iSeqOut = 0;  // sequence number of the next segment sent, 0..63
    uint16_t m_wOffOut = 0; // bytes of the fragment being sent already segmented
    // A received fragment is being reassembled: a segment without FIR continues only this one.
    bool m_bFragmentIn = false;
};

// Application layer state beside the request that awaits its response, which the device
// thread's polling base keeps with its timeout (counted from when it was taken for sending, or
// from its answer's latest fragment).
struct TAL {
    bool m_bFragmentsIn = false; // fragments of the response have come, its FIN not yet
    uint8_t m_bNextSeq = 0;      // sequence number of the response's next fragment
};

} // namespace dnp3
