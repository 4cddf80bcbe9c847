// SPA-bus codec: request lines from request records, the line checksum, the receive framer that
// finds the end of a reply one byte at a time, reply decoding, the split of a reply's data into
// its "/"-separated fields, and the texts and tables the master shows. Free functions over
// records and caller-owned byte buffers; no Qt, no state of its own.
//
// SPA-bus is an ASCII protocol of 7-bit characters on the line (8-bit texts here):
//   request  ">" address R|W data [":" value] ":" checksum CR
//   reply    LF "<" address D|A|N ":" data ":" checksum CR LF
// The checksum is the XOR of every byte from the start character up to and including the last
// ":" before it, written as two upper-case hexadecimal digits. Inside a reply's data "&" CR LF
// continues the reply on a further line; those bytes stay part of the reply.
#pragma once

#include "core/Common.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace SPAUnit {

// The master's receive assembly buffer: the framer refuses a 257th byte.
constexpr int FrameBufferSize = 256;
using TFrameBuffer = std::array<uint8_t, FrameBufferSize>;

// A request line is sent as one frame.
constexpr int MaxQueryLen = MaxFrameLen;

// Shortest reply: LF "<" address "A" ":" checksum CR LF with a one-digit address.
constexpr int MinResponseLen = 9;

using TRawBytes = std::span<uint8_t>;
using TConstRawBytes = std::span<const uint8_t>;

// What the master asked for with a request. Travels with the request to its outcome so that a
// reply reaches the operation that asked for it; the encoder ignores it.
enum TSPARequestKind : int {
    rkRead = 0,
    rkWrite = 1,
    rkPoll = 2,
    rkTime = 3,
};

// One request. Every copy owns its value text.
struct TSPAQuery {
    bool m_bReady = false; // set by the device thread while this copy is outstanding
    int m_iSlaveId = 0;
    char m_cFunction = 'R'; // 'R' read or 'W' write
    char m_cType = 0;       // data category letter
    int m_iChannel = 0;
    int m_iIdx = 0;       // data number
    std::string m_sValue; // the value to write ('W' only)
    int m_iKind = rkRead; // TSPARequestKind; not encoded
    // A time write (rkTime): the time it carries, read when its line is sent (the master then
    // fills m_sValue); not encoded.
    TSyncTime m_SyncTime;
};

// One decoded reply.
struct TSPAResponse {
    bool m_bReady = false; // set while the device thread's reply slot holds it
    int m_iSlaveId = 0;
    char m_cFunction = 0; // 'D' data, 'A' acknowledge, 'N' negative acknowledge
    std::string m_sValue; // the data ('D'), the error code ('N'), empty ('A')
};

// Format("%.2X") of the XOR of every byte of the text: "00" for an empty text.
std::string MakeChecksum(std::string_view AText);

// The request line, CR included. Data part by category letter: I, M, O, S, V: the channel in
// decimal unless it is 0, the letter, the data number; A: the channel unless 0, then "A"; B, C,
// D, F, L, T and any other letter: the letter alone; no letter (0): nothing.
std::string SPAQueryLine(const TSPAQuery& ARequest);

// The longest write value a request line of this slave, category, channel and data number can
// carry (the line must fit one frame); 0 when even an empty value does not fit.
int MaxWriteValueLen(const TSPAQuery& ARequest);

// Writes the request line into the buffer and its length. A line longer than the buffer or than
// a frame is not written: ALength := 0, and nothing is to be sent.
void EncodeSPAQuery(TRawBytes ABuffer, int& ALength, const TSPAQuery& ARequest);

// Why the decoder refused a line, for the traffic log's line.
enum TSPARefusal : int {
    srNone = 0,
    srLength,   // shorter than the shortest reply, or a count outside the buffer
    srChecksum, // the two digits are not the checksum in upper-case hexadecimal
    srNoColon,  // no ":" after the function letter
    srFunction, // a function letter other than D, A and N
};
// The text of a refusal ("bad checksum"); empty for srNone.
const char* RefusalText(TSPARefusal AWhy);

// 0 decoded, -1 malformed (AWhy, when given, says why): fewer than 9 bytes (or a count outside
// the buffer), a checksum that is not exactly the two upper-case digits of the bytes from "<" to
// the last ":", no ":", or a function letter other than D, A and N. Reads nothing outside the
// first ALength bytes; leaves m_bReady alone. A non-numeric address decodes as slave 0.
int DecodeSPAResponse(TConstRawBytes ABuffer, int ALength, TSPAResponse& AResponse,
                      TSPARefusal* AWhy = nullptr);

// Framer results.
enum TEndOfFrame : int {
    eofCut = 0,      // hand on what was gathered as cut off; the new byte starts the next buffer
    eofGoOn = 1,     // append the byte and go on
    eofComplete = 2, // append the byte; the reply is complete
    eofError = 3,    // log what was gathered as an error, drop it and the new byte
};

// A pause longer than this within a reply ends it; the master's frame assembler measures it.
constexpr uint32_t ReplyPauseMs = 1000;

// The receive framer the master runs on its frame assembler, called for every received byte
// before it is stored. ACount: bytes already gathered, without the new one (0 after a pause, a
// cut, a rejection or Stop: only an LF begins a reply then). AState belongs to the caller,
// starts at 0 and carries over between calls. Constant work, no allocation. States: 0 waiting
// for LF; 1 LF seen, "<" expected; 2 inside the reply; 3 "&" seen, CR expected; 4 continuation
// CR seen, LF expected; 5 final CR seen, LF expected.
int EndOfFrame(uint8_t AByte, int ACount, int& AState);

// Returns the text before the first "/" and leaves in AText what follows that "/"; with no "/"
// returns the whole text and empties AText.
std::string NextSPADataField(std::string& AText);

// Why a reply does not answer the outstanding request.
enum TSPAMismatch : int {
    smNone = 0,      // it answers
    smOtherSlave,    // another slave's reply
    smEventsForRead, // an event list to a read of one data item
    smValueForPoll,  // data that are not events to an event reading
    smDataForWrite,  // data to a write
    smAckForPoll,    // an acknowledge to an event reading
    smFunction,      // a function letter that answers nothing
};
// The traffic log's note on a reply dropped for AWhy ("answers no request: ..."); empty for
// smNone.
const char* MismatchText(TSPAMismatch AWhy);
// The notes on a reply dropped because no request waited for one: it came after the latest
// request was given up (and before another was sent), after the outstanding request had its
// answer, or with no request sent.
constexpr const char* LateReplyText = "late reply: answers no request";
constexpr const char* AnsweredText = "answers no request: already answered";
constexpr const char* NoneOutstandingText = "answers no request: none outstanding";

// Whether a reply answers the outstanding request: the only test that binds a reply to a
// request. AWhy, when given, says why it does not.
bool ReplyAnswers(const TSPAQuery& ARequest, const TSPAResponse& AReply,
                  TSPAMismatch* AWhy = nullptr);

// A reply's data without the continuation bytes "&" CR LF, which belong to the line and not to
// the data they split.
std::string JoinContinuations(std::string_view AData);

// Whether a reply's data have the form of the event reading's answer: one or more events joined
// by "/", each a time, a channel and an event code ("33.331 4 E7", "45.678 1E1"); the
// continuation bytes "&" CR LF may split them anywhere.
bool IsEventList(std::string_view AData);

// ---------------------------------------------------------------------------------------------
// The master's tables and texts

// Items of the read and write category lists, in list order.
constexpr int ReadCategoryCount = 10;
constexpr int WriteCategoryCount = 8;
extern const std::array<const char*, ReadCategoryCount> SPAReadCategoryNames;
extern const std::array<const char*, WriteCategoryCount> SPAWriteCategoryNames;

// The category letter of a list item; 0 for an index outside the list (-1: nothing selected).
char ReadCategory(int AIndex);
char WriteCategory(int AIndex);

// The text of a negative acknowledge's code; "Undefined" for a code that is missing, not a
// decimal number or not in the table.
std::string ConvertException(std::string_view ACode);

// The value of a time write: long format (category D) "yy-mm-dd hh.nn;ss.zzz", short format
// (category T) "ss.zzz".
std::string TimeSyncValue(TDateTime ATime, bool ALongFormat);

} // namespace SPAUnit
