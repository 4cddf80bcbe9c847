// DNP3 codec: data link frames with their CRC, the receive framer, and the records that the
// device thread passes between the link, transport and application layers (IEEE 1815).
// No Qt and no state of its own, so every function can be unit-tested and fuzzed alone.
//
// Every byte handed to a decoder comes from a device and is untrusted: the decoders check the
// header before they trust a length, never read or write outside the given buffer, and report
// malformed input through their result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// Writes the wire frame of PDU into Buf and its byte count into Len. User data beyond
// MaxLinkUserData bytes is not written (a frame cannot carry it).
void EncodeDNPLLResponse(TFrameBuffer& Buf, int& Len, const TDnpLLPDU& PDU);

// Decodes the Len bytes of one received frame into PDU (hand in a cleared record: FCV is left as
// it was for a secondary frame). 0 when the frame is sound; -1 when it is too short or too
// long, does not start with 05 64, its length byte is below 5 or disagrees with Len, or any CRC
// fails. A failed decode may leave PDU partly written.
int DecodeDNPLLRequest(const TFrameBuffer& Buf, int Len, TDnpLLPDU& PDU);

// Receive framer: cuts the byte stream into link frames, one call per received byte B.
//   Count  the bytes gathered in the caller's buffer before B;
//   State  0 before the first byte, then the framer's own (keep it between calls);
//   ExpLen the wire length of the frame under way (framer's own);
//   Stamp  the tick count of the previous byte (framer's own).
// Result:
//   1  append B and go on;
//   2  append B and close the buffer: the frame is complete, or B cannot continue one;
//   0  close the buffer WITHOUT B (a pause of more than 1000 ms before B, a full buffer, or a
//      0x05 that can only start a new frame), then call EndOfFrame again with B and Count 0.
//      State is 0 then, so B is judged afresh as the first byte of the next buffer: a stray
//      byte after a pause is closed on its own instead of heading the frame that follows it.
// Every closed buffer is handed to DecodeDNPLLRequest and logged, whether it decodes or not.
// Uses GetTickCount() of app/Clock.h, so a test drives it with a fake clock.
int EndOfFrame(uint8_t B, int Count, int& State, int& ExpLen, uint32_t& Stamp);

// A pause longer than this (ms) between two bytes closes the frame under way.
constexpr uint32_t InterByteTimeout = 1000;

// The caller's side of EndOfFrame for one received byte B: gathers it into Msg (MsgLen bytes so
// far) and hands every buffer it closes to OnClose(const TFrameBuffer& Msg, int Len), after which
// MsgLen is 0. A byte that closes the buffer before it is judged afresh, as EndOfFrame asks.
template <class FOnClose>
void FeedFramer(uint8_t B, TFrameBuffer& Msg, int& MsgLen, int& State, int& ExpLen, uint32_t& Stamp,
                FOnClose&& OnClose) {
    if (MsgLen < 0 || MsgLen > MaxLinkFrameLen) {
        MsgLen = 0;
        State = 0;
    }
    int R = EndOfFrame(B, MsgLen, State, ExpLen, Stamp);
    if (R == 0) {
        if (MsgLen > 0) {
            OnClose(static_cast<const TFrameBuffer&>(Msg), MsgLen);
        }
        MsgLen = 0;
        R = EndOfFrame(B, 0, State, ExpLen, Stamp);
    }
    Msg[static_cast<size_t>(MsgLen++)] = B;
    if (R != 1) {
        OnClose(static_cast<const TFrameBuffer&>(Msg), MsgLen);
        MsgLen = 0;
    }
}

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
// Prepends control, function and, unless the function is 0 (confirm), the IIN (low byte first).
void EncodeDNPALResponse(TDnpALPDU& PDU);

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

// Application layer state.
struct TAL {
    int m_iTimeout = 3000; // ms a request waits for its response
    bool m_bResponsePending = false;
    uint32_t m_dwSendTimestamp = 0; // tick count when the pending request was taken for sending
};

} // namespace dnp3
