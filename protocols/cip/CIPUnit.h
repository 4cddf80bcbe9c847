// EtherNet/IP codec: the encapsulation messages of the explicit link over TCP (RegisterSession,
// UnRegisterSession, SendRRData with its common packet format items), the CIP requests carried
// in them (Get_Attribute_Single, Set_Attribute_Single, Forward_Open, Forward_Close) and their
// replies, the class 1 I/O datagrams over UDP, the framer of the TCP stream, and the texts of the
// general status, the event record and a value read.
//
// Everything on the wire is little-endian. Messages are written and read field by field through
// a bounded writer and reader; no received byte is ever cast to a record. Every byte handed to a
// decoder comes from a device and is untrusted: decoders check the fixed part before they trust
// a length, bound every copy by what was received, and report malformed input through their
// result (0 good, -1 malformed). No Qt and no state besides the framer's.
#pragma once

#include "core/Common.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace cip {

using TBytes = std::span<const uint8_t>;

// Encapsulation commands (CIP Vol. 2, EtherNet/IP adaptation, clause 2-3.2).
enum : uint16_t {
    cmdRegisterSession = 0x0065,
    cmdUnRegisterSession = 0x0066,
    cmdSendRRData = 0x006F,
    cmdSendUnitData = 0x0070,
};

// Common packet format item types (CIP Vol. 2 clause 2-6.3).
enum : uint16_t {
    itemNullAddress = 0x0000,
    itemConnectedAddress = 0x00A1,
    itemConnectedData = 0x00B1,
    itemUnconnectedData = 0x00B2,
    itemSequencedAddress = 0x8002,
};

// CIP services (CIP Vol. 1 appendix A) and the bit a reply sets in the service code.
enum : uint8_t {
    svcGetAttributeSingle = 0x0E,
    svcSetAttributeSingle = 0x10,
    svcForwardClose = 0x4E,
    svcForwardOpen = 0x54,
    svcReplyBit = 0x80,
};

constexpr uint16_t DefaultTcpPort = 44818;
constexpr uint16_t DefaultIOPort = 2222;

constexpr int EncapHeaderLen = 24;
// A SendRRData message up to its message router request: the encapsulation header, interface
// handle, timeout, item count and the heads of the address and data items.
constexpr int RRHeadLen = 40;
// A SendRRData reply up to its reply data: the head above and the message router reply head.
constexpr int ReplyHeadLen = 44;
// The reply data of a successful Forward_Open (CIP Vol. 1 clause 3-5.5.2, table 3-5.18).
constexpr int ForwardOpenReplyLen = 26;
// The head of a class 1 I/O datagram: item count, sequenced address item, data item head.
constexpr int IOHeadLen = 18;

// The connection size of a Forward_Open takes the low 9 bits of the network connection
// parameters (CIP Vol. 1 clause 3-5.5.1.1); bit 9 is the fixed/variable flag.
constexpr int MaxConnectionSize = 511;
// Point-to-point, scheduled priority, fixed size, connection size 0.
constexpr uint16_t ConnParamsBase = 0x4800;
// The 16-bit CIP sequence count that leads the data of every class 1 datagram.
constexpr int SeqCountLen = 2;
// The 32-bit run/idle header; run is bit 0.
constexpr int RunIdleHeaderLen = 4;

// The connection timeout multiplier sent in Forward_Open: a connection whose packets stop for
// its packet interval times 4 << this value (x 16) has timed out (CIP Vol. 1 clause 3-5.5.1.4).
constexpr uint8_t ConnTimeoutMultiplier = 2;
constexpr uint32_t ConnTimeoutFactor = 4u << ConnTimeoutMultiplier;

// This originator's identity in Forward_Open and Forward_Close; the target echoes both.
constexpr uint16_t OriginatorVendorId = 0x4B58;
constexpr uint32_t OriginatorSerial = 0x12345678;

// The event record of the vendor-specific class: words 0 to 4, then the acknowledge attribute.
constexpr std::array<uint8_t, 5> EventAttributes = {0x93, 0x94, 0x95, 0x96, 0x97};
constexpr uint8_t EventAckAttribute = 0x98;
constexpr int EventClass = 100;
constexpr int EventClassTarn = 898;

// ---------------------------------------------------------------------------------------------
// Encapsulation header

struct TEncapHeader {
    uint16_t m_wCommand = 0;
    uint16_t m_wLength = 0; // bytes after the header
    uint32_t m_dwSession = 0;
    uint32_t m_dwStatus = 0;
    std::array<uint8_t, 8> m_aContext{};
    uint32_t m_dwOptions = 0;
};

// 0 decoded, -1 fewer than 24 bytes.
int DecodeEncapHeader(TBytes AMsg, TEncapHeader& AHeader);

// ---------------------------------------------------------------------------------------------
// Requests. Each returns the whole message as it goes on the wire. ATimeout is the SendRRData
// timeout field. Class numbers and connection points above 255 take the 16-bit logical segment;
// instances and attributes are sent as their low byte.

TProtoFrame EncodeRegisterSession();
TProtoFrame EncodeUnRegisterSession(uint32_t ASession);
TProtoFrame EncodeGetAttributeSingle(uint32_t ASession, uint16_t ATimeout, int AClass, int AInst,
                                     int AAttr);
// The ASize (clamped to 1..4) low bytes of AValue, least significant first.
TProtoFrame EncodeSetAttributeSingle(uint32_t ASession, uint16_t ATimeout, int AClass, int AInst,
                                     int AAttr, int ASize, uint32_t AValue);

// The values that ASize bytes (1 to 4) carry whole: from -2^(8n-1) to 2^(8n)-1, since the bytes
// are read as signed or unsigned as the attribute's type says (SINT or USINT and so on). False
// for any other size.
bool WriteValueFits(int ASize, int64_t AValue);

// The parameters of a Forward_Open of a class 1 cyclic point-to-point connection.
struct TForwardOpen {
    uint32_t m_dwOTConnId = 0; // proposed O->T id
    uint32_t m_dwTOConnId = 0; // T->O id
    uint16_t m_wConnSn = 0;    // connection serial number
    uint32_t m_dwRpiUs = 0;    // both requested packet intervals
    int m_iOTSize = 0;         // output data bytes
    int m_iTOSize = 0;         // input data bytes
    bool m_bOTHeader = false;  // output run/idle header
    bool m_bTOHeader = false;  // input run/idle header
    bool m_bPortSegment = false;
    uint8_t m_bLinkAddress = 0; // of the port segment to port 1
    int m_iConfigInst = 0;
    int m_iOTInst = 0; // output assembly (consumed by the target)
    int m_iTOInst = 0; // input assembly (produced by the target)
};

// The connection size of one direction: the sequence count, the run/idle header and the data.
constexpr int ConnectionSize(int ADataSize, bool AHeader) {
    return SeqCountLen + (AHeader ? RunIdleHeaderLen : 0) + ADataSize;
}
// The network connection parameters of one direction; -1 when the connection size does not
// fit its 9 bits (or the data size is negative).
int ConnectionParams(int ADataSize, bool AHeader, uint16_t& AParams);

// 0 and the message; -1 (and an empty frame) when a connection size does not fit.
int EncodeForwardOpen(uint32_t ASession, uint16_t ATimeout, const TForwardOpen& AOpen,
                      TProtoFrame& AFrame);
TProtoFrame EncodeForwardClose(uint32_t ASession, uint16_t ATimeout, uint16_t AConnSn, int AOTInst,
                               int ATOInst);

// Writes AContext into the first word of the sender context of an encapsulation message (bytes
// 12 to 15). The target returns the context unchanged (CIP Vol. 2 clause 2-3.1), so a master that
// gives each request its own context tells the reply to that request from a late reply to an
// earlier one of the same service. A message shorter than a header is left alone.
void SetSenderContext(TProtoFrame& AMsg, uint32_t AContext);

// ---------------------------------------------------------------------------------------------
// Replies

// A SendRRData reply: its header, the message router reply head and where its data lie in the
// message.
struct TReply {
    TEncapHeader m_Header;
    uint8_t m_bService = 0; // the request's service with bit 7 set
    uint8_t m_bGeneralStatus = 0;
    uint8_t m_bAddStatusSize = 0; // in 16-bit words
    int m_iDataOffset = 0;        // reply data: after the additional status
    int m_iDataLen = 0;

    TBytes Data(TBytes AMsg) const {
        return AMsg.subspan(static_cast<size_t>(m_iDataOffset), static_cast<size_t>(m_iDataLen));
    }
};

// Decodes a SendRRData reply as received (header included). The items are walked by their own
// lengths within the encapsulation length and within what was received; the data item must be
// an unconnected data item that holds the message router reply head and its additional status.
// 0 decoded; -1 another command, a message shorter than its fixed part or than its lengths
// claim, no data item, or a data item too short for its head.
int DecodeRRReply(TBytes AMsg, TReply& AReply);

struct TForwardOpenReply {
    uint32_t m_dwOTConnId = 0;
    uint32_t m_dwTOConnId = 0;
    uint16_t m_wConnSn = 0;
    uint16_t m_wVendorId = 0;
    uint32_t m_dwOrigSerial = 0;
    uint32_t m_dwOTApi = 0; // actual packet intervals, microseconds
    uint32_t m_dwTOApi = 0;
    uint8_t m_bAppReplySize = 0;
};

// The reply data of a successful Forward_Open. 0 decoded; -1 fewer than 26 bytes.
int DecodeForwardOpenReply(TBytes AData, TForwardOpenReply& AReply);

// ---------------------------------------------------------------------------------------------
// Requests as the master queues them: the message and what it asks for, so that an outcome goes
// to the request it belongs to.

enum TCIPRequestKind : int {
    rkRead = 0,
    rkWrite = 1,
    rkPoll = 2, // a read of one word of the event record
    rkForwardOpen = 3,
    rkForwardClose = 4,
};

struct TCIPRequest {
    TProtoFrame m_Frame; // a whole SendRRData message
    int m_iKind = rkRead;
};

// Whether a received message answers the request: a SendRRData reply (CIP Vol. 2 clause 2-4.7)
// with the session handle and sender context of the request (clause 2-3.1: the target returns
// both unchanged, so a reply of another session is not taken), and the request's service with
// the reply bit (CIP Vol. 1 clause 2-4.2, so that a late reply of another service is not taken
// for this one). A reply that the reader rejects answers nothing.
bool Answers(const TProtoFrame& ARequest, TBytes AReply);

// ---------------------------------------------------------------------------------------------
// Class 1 I/O datagrams (CIP Vol. 2 clause 3-2.2)

struct TIOHead {
    uint16_t m_wItemCount = 0;
    uint16_t m_wAddrType = 0;
    uint16_t m_wAddrLen = 0;
    uint32_t m_dwConnId = 0;
    uint32_t m_dwSeqNo = 0;
    uint16_t m_wDataType = 0;
    uint16_t m_wDataLen = 0; // sequence count, run/idle header and data
};

// 0 decoded; -1 fewer than 18 bytes.
int DecodeIOHead(TBytes ADgram, TIOHead& AHead);

// The input data of a datagram: from byte 20 (24 with the run/idle header), as many bytes as the
// data item length claims after the sequence count and header, and never more than the
// datagram holds. Empty when the datagram or the claim holds none.
TBytes IOInputData(TBytes ADgram, const TIOHead& AHead, bool AHeader);

// The output datagram that answers an input datagram: the received head with the O->T
// connection id, the next sequence number and the new data item length, then the sequence
// count, the run header 01 00 00 00 when AHeader, and AData. -1 (and an empty frame) when it
// would not fit a frame.
int EncodeIOOutput(const TIOHead& AReceived, uint32_t ATxConnId, uint16_t ASeqCount, bool AHeader,
                   TBytes AData, TProtoFrame& AFrame);

// ---------------------------------------------------------------------------------------------
// The TCP stream: encapsulation messages back to back (CIP Vol. 2 clause 2-2). A message may
// arrive in any number of pieces, and one piece may end one message and begin the next.

// The stream's framer, byte by byte, as the master's frame assembler calls it: ACount is the
// number of bytes the assembler holds before AByte, and 0 starts a new message. Returns
// FrameComplete when AByte ends the message (its 24-byte header and the length that header
// gives), else FrameGoOn. A message longer than a frame is handed on in pieces of a frame each:
// FrameComplete also ends each such piece, and the call after a piece (ACount 0) goes on with the
// same message, so that the message after it is still read from its first byte. LongMessage says
// the current message is longer than a frame.
constexpr int FrameGoOn = 1;
constexpr int FrameComplete = 2;

class TEncapFramer {
public:
    int operator()(uint8_t AByte, int ACount);
    bool LongMessage() const { return m_iTotal > MaxFrameLen; }

private:
    std::array<uint8_t, 4> m_aHead{};
    int m_iPos = 0;           // bytes of the current message so far
    int m_iTotal = 0;         // its whole length, once its length field is in
    bool m_bPieceEnd = false; // the last byte ended a piece of a long message, not the message
};

// ---------------------------------------------------------------------------------------------
// Texts

// The name of a CIP general status (CIP Vol. 1 appendix B); "Unknown general status 0xNN"
// beyond the table.
std::string GeneralStatusText(int AStatus);

// An event record, words 0 to 4: "yyyy-mm-dd hh:nn:ss.zzz CCEcc" (the code's upper 10 bits, then
// its lower 6 bits).
std::string EventText(const std::array<uint16_t, 5>& AWords);

// A value read: more than 4 bytes as two hexadecimal digits each, joined; else the bytes as one
// little-endian number, a 4-byte value as signed 32-bit.
std::string ReadValueText(TBytes AData);

// The reply data as one little-endian number (up to 4 bytes; 0 for none).
uint32_t LittleEndianValue(TBytes AData);

// Why a value is not written at size ASize: the range that size takes ("Value out of range for
// 1 byte: -128 to 255"), or the sizes there are.
std::string WriteRangeText(int ASize);

} // namespace cip
