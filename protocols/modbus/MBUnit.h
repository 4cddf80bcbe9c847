// Modbus codec: request encoding, response decoding, RTU framing with its CRC, the MBAP header
// for TCP and UDP, and the receive framer that finds the end of a frame one byte at a time.
// Free functions over fixed records and caller-owned byte buffers; no Qt, no state of its own.
//
// A PDU here always begins with the slave id: slave id, function code, the function's data.
// The RTU frame is that PDU plus the CRC (low byte first); the MBAP frame is a six-byte header
// plus that PDU, the slave id serving as the unit id. Other 16-bit values are big-endian.
//
// Every function takes a buffer (a span, which carries its capacity) and a separate byte
// count. A count that does not fit the buffer is treated as malformed input; nothing is ever
// read or written outside a buffer.
#pragma once

#include "core/Common.h"

#include <array>
#include <cstdint>
#include <span>

namespace MBUnit {

constexpr int DataBufferSize = 254;
// The data area of requests and responses.
using TDataBuffer = std::array<uint8_t, DataBufferSize>;

// The master's receive assembly buffer.
using TFrameBuffer = std::array<uint8_t, 514>;

using TRawBytes = std::span<uint8_t>;
using TConstRawBytes = std::span<const uint8_t>;

// Largest request PDU: slave id, function, two words, byte count and a full data buffer.
constexpr int MaxQueryPDULen = 7 + DataBufferSize;
// Largest frames the framer gathers (Modbus over Serial Line V1.02 2.5.1: 256-byte RTU ADU;
// here one more, since the framer cuts only above 256 bytes already gathered).
constexpr int MaxRTUFrameLen = 257;
constexpr int MaxMBAPFrameLen = 261;

// Framing mode (TMBMode).
enum TMBMode : int {
    mbRTU = 1, // serial line: RTU framing with CRC
    mbTCP = 2, // TCP and UDP: MBAP header
};

// Reads of bits or registers: the reply carries a byte count and the data.
constexpr bool IsReadFunction(int F) {
    return F >= 1 && F <= 4;
}

// Writes and diagnostics: the reply echoes the request's two words (Modbus Application Protocol
// V1.1b3 6.5, 6.6, 6.8, 6.11, 6.12).
constexpr bool IsEchoFunction(int F) {
    return F == 5 || F == 6 || F == 8 || F == 15 || F == 16;
}

// What the master asked for with a request. Travels with the request to its outcome; the codec
// ignores it.
enum TMBRequestKind : int {
    rkRead = 0,
    rkWrite = 1,
    rkPoll = 2,
    rkClock = 3,
};

// One request. The two words carry a different meaning by function; each has one name per use.
struct TMBQuery {
    bool m_bReady = false; // set by the device thread while this copy is outstanding
    uint8_t m_bSlaveId = 0;
    uint8_t m_bFunction = 0;
    union {
        uint16_t m_wStartAddr = 0;     // functions 1 to 4
        uint16_t m_wAddress;           // 5, 6
        uint16_t m_wSubFunction;       // 8
        uint16_t m_wWriteStartAddress; // 15, 16
    };
    union {
        uint16_t m_wQuantity = 0;  // 1 to 4
        uint16_t m_wValue;         // 5, 6
        uint16_t m_wData;          // 8
        uint16_t m_wWriteQuantity; // 15, 16
    };
    uint8_t m_bByteCount = 0; // functions 15 and 16
    TDataBuffer m_aData{};    // functions 15 and 16
    int m_iKind = rkRead;     // TMBRequestKind; not encoded
    // The MBAP transaction id of its latest send, -1 on the serial line; not encoded.
    int m_iTransId = -1;
    // The clock write (rkClock): the time it carries, read when its frame is sent (the master
    // then fills m_aData); not encoded.
    TSyncTime m_SyncTime;
};

// One decoded response.
struct TMBResponse {
    bool m_bReady = false; // set while the device thread's mailbox holds it
    uint8_t m_bSlaveId = 0;
    uint8_t m_bFunction = 0; // bit 7 set for an exception response
    // Functions 1 to 4: the byte count; for an exception response the exception code.
    uint8_t m_bByteCount = 0;
    TDataBuffer m_aData{}; // functions 1 to 4: the data bytes in wire order
    // The echo of functions 5, 6, 8, 15 and 16, decoded from the big-endian wire words.
    union {
        uint16_t m_wAddress = 0;
        uint16_t m_wSubFunction;
        uint16_t m_wWriteStartAddress;
    };
    union {
        uint16_t m_wValue = 0;
        uint16_t m_wData;
        uint16_t m_wWriteQuantity;
    };

    // The MBAP transaction id it came with, -1 on the serial line; the decoder leaves it alone.
    int m_iTransId = -1;

    uint8_t ExceptionCode() const { return m_bByteCount; }
    bool IsException() const { return (m_bFunction & 0x80) != 0; }
};

// The CRC-16/MODBUS of the first ACount bytes with its two bytes swapped, so that the high byte
// of the result is the first CRC byte on the wire. 0xFFFF for ACount <= 0; ACount is clamped to
// the buffer.
uint16_t CalculateCRC(TConstRawBytes ABuffer, int ACount);

// Writes the request PDU. Functions 1 to 6 and 8: 6 bytes; 15 and 16: 7 + byte count (the count
// clamped to the data buffer); any other function: slave id and function code only, length 2.
// A buffer too small for the PDU gets nothing and ALength := 0.
void EncodeMBQuery(TRawBytes ABuffer, int& ALength, const TMBQuery& ARequest);

// Why a decoder refused a frame, for the traffic log's line.
enum TMBRefusal : int {
    mrNone = 0,
    mrLength,     // too short, too long, or the MBAP length field disagrees with the frame
    mrCRC,        // the RTU CRC does not match
    mrProtocolId, // the MBAP protocol id is not 0
    mrByteCount,  // a read reply's byte count does not fit its function or its bytes
};
// The text of a refusal ("bad CRC"); empty for mrNone.
const char* RefusalText(TMBRefusal AWhy);

// 0 decoded, -1 malformed (AWhy, when given, says why). Leaves m_bReady alone.
int DecodeMBResponse(TConstRawBytes ABuffer, int ALength, TMBResponse& AResponse,
                     TMBRefusal* AWhy = nullptr);

// Copies the PDU and appends the CRC; the two buffers may be the same. A frame buffer too small
// (or a PDU length outside the PDU buffer) gives AFrameLength := 0.
void EncodeRTUMBMessage(TConstRawBytes APDU, int ALength, TRawBytes AFrame, int& AFrameLength);
// 0 CRC good, -1 otherwise (AWhy, when given, says why); the two buffers may be the same.
int DecodeRTUMBMessage(TConstRawBytes AFrame, int ALength, TRawBytes APDU, int& APDULength,
                       TMBRefusal* AWhy = nullptr);

// Puts the MBAP header in front of the PDU; the two buffers may be the same.
void EncodeTCPMBMessage(TConstRawBytes APDU, int ALength, TRawBytes AFrame, int& AFrameLength,
                        uint16_t ATransId);
// 0 header good, -1 otherwise (AWhy, when given, says why). The transaction id is returned
// whatever the rest holds.
int DecodeTCPMBMessage(TConstRawBytes AFrame, int ALength, TRawBytes APDU, int& APDULength,
                       uint16_t& ATransId, TMBRefusal* AWhy = nullptr);

// The pause between two received bytes that ends an RTU frame: 350000 div the baud rate in ms,
// about 3.5 character times of 10 bits (Modbus over Serial Line V1.02 2.5.1.1, rounded up).
// A rate of 0 or less counts as 9600 baud.
uint32_t RTUInterByteTimeout(int ABaudRate);

// Framer results.
enum TEndOfFrame : int {
    eofCut = 0,      // the bytes gathered so far end here; the new byte starts the next buffer
    eofGoOn = 1,     // append the byte and go on
    eofComplete = 2, // append the byte; the frame is complete
};

// The receive framer the master runs on its frame assembler, called for every received byte
// before it is stored. ACount: bytes already gathered for the current frame, without the new
// one (0 after a pause, a cut or Stop). AState and AExpLen belong to the caller, start at 0 and
// carry over between calls. The assembler cuts an RTU frame on the pause of
// RTUInterByteTimeout; an MBAP frame is never cut by a pause. Constant work, no allocation.
int EndOfFrame(uint8_t AByte, int ACount, int AMode, int& AState, int& AExpLen);

// The whole length of the response of slave ASlaveId that the bytes gathered so far (AHeld)
// begin, once its header has shown it to be one: as the header gives it, or the longest frame
// while its length is not in. 0 before that, and when they cannot begin such a response. RTU
// (Modbus over Serial Line V1.02 2.5.1): the slave id, then the function code, then a read's byte
// count (a read response is 5 bytes beyond its count, an echo 8, an exception 5). MBAP (Modbus
// Messaging on TCP/IP V1.0b 3.1.3): 6 bytes beyond the length field, with a protocol id of 0.
int FrameLength(std::span<const uint8_t> AHeld, int AMode, uint8_t ASlaveId);

} // namespace MBUnit
