// Shared types of every layer: the frame record, the protocol, link and frame-kind ids, the
// date-time helpers and the traffic-log entry point. C++ standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Frames

constexpr int MaxFrameLen = 1001;

// One frame as it travels between the masters, the send queue and the traffic log.
// m_iLen counts the valid bytes of m_aData; a valid frame has 0 <= m_iLen <= MaxFrameLen.
struct TProtoFrame {
    int32_t m_iLen = 0;
    uint8_t m_aData[MaxFrameLen] = {};

    bool IsValid() const { return m_iLen >= 0 && m_iLen <= MaxFrameLen; }
    // Number of bytes that may be read from m_aData: m_iLen clamped to 0..MaxFrameLen.
    size_t Size() const;
    // A frame holding the first min(Len, MaxFrameLen) bytes of Data.
    static TProtoFrame FromBytes(const void* Data, size_t Len);
};

// Releases every record held in a list, then empties it and gives back its storage.
template <class TList> void ClearList(TList& AList) {
    TList().swap(AList);
}

enum TProtocolId : int {
    protoDNP = 0,
    protoMB = 1,
    protoSPA = 2,
    protoIEC103 = 3,
    protoIEC101 = 4,
    protoCIP = 5,
    protoMBus = 6,
};
constexpr int ProtocolCount = 7;

enum TConnTypeId : int {
    connSerial = 0,
    connTCP = 1,
    connUDP = 2,
};

// Kind of a logged frame. The traffic log accepts any int; values outside 0..4 log as errors.
enum TFrameKind : int {
    fkMasterRequest = 0, // sent by the master
    fkSlaveResponse = 1, // received
    fkError = 2,         // received bytes cut off or rejected by a framer
    fkPeerOut = 3,       // peer I/O datagram sent
    fkPeerIn = 4,        // peer I/O datagram received
};

// ---------------------------------------------------------------------------------------------
// Date and time: days since 30 December 1899 as a double, local time. The fractional part is
// the time of day; for negative values it counts forward from midnight of the whole day, as the
// original date-time type does (-1.25 is 29 December 1899 06:00).

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double UnixDateDelta = 25569.0; // 1 January 1970 as a TDateTime

struct TDateTimeParts {
    int64_t Year = 1899;
    int Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    int DayOfWeek = 6; // ISO: Monday 1 .. Sunday 7
};

// The current local date and time, to the millisecond.
TDateTime Now();

// The time a clock synchronisation sets. With m_bPCTime the master reads the PC's clock when the
// frame goes to the link, not when the user asks: a request queued behind a slow one would
// otherwise set the device's clock late by the wait. Otherwise the time the user entered.
struct TSyncTime {
    bool m_bPCTime = true;
    TDateTime m_Entered = 0;
};

// False (and Result untouched) for an invalid calendar date or time of day.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
// As above, 0 for invalid input.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec);

// Splits a date-time into calendar fields, rounded to the millisecond. Works for every finite
// value whose day count fits in 64 bits (years far beyond 9999 included); returns false and
// leaves the 1899-12-30 defaults for NaN, infinities and values beyond that.
bool DecodeDateTime(TDateTime DT, TDateTimeParts& Parts);

// Formats a date-time with the tokens yyyy, yy, mm, m, dd, d, hh, h, nn, n, ss, s and zzz;
// text in double or single quotes and every other character stand as written. A year wider
// than four digits prints in full. A value DecodeDateTime rejects formats as 1899-12-30 00:00.
std::string FormatDateTime(std::string_view Format, TDateTime DT);

// Characters a device sent, as text: printable ASCII (0x20 to 0x7E) stands as it is, every other
// byte as \xHH (upper-case hex), so that a zero, a control or a non-ASCII byte shows what it is
// instead of ending, breaking or changing the line.
std::string PrintableText(const uint8_t* AData, size_t ALen);

// Milliseconds since 1 January 1970 00:00 of the same clock, with no time-zone conversion.
int64_t DateTimeToUnixMs(TDateTime DT);
TDateTime UnixMsToDateTime(int64_t Ms);

// ---------------------------------------------------------------------------------------------
// Traffic log entry point. The traffic log window implements it; tests install a recorder.
// Called on the GUI thread only.
class TFrameLog {
public:
    virtual void ParseMessage(TDateTime Time, const TProtoFrame& Frame, int Kind) = 0;
    // As above, with why a decoder refused the frame ("bad CRC"); an empty reason logs as the
    // three-argument form. A log that shows no reasons keeps this default.
    virtual void ParseMessageWithReason(TDateTime Time, const TProtoFrame& Frame, int Kind,
                                        std::string_view AReason) {
        (void)AReason;
        ParseMessage(Time, Frame, Kind);
    }

protected:
    ~TFrameLog() = default;
};

// The traffic log window of this run (null until it exists and after it is gone).
inline TFrameLog* ParserForm = nullptr;

// Logs a frame with the current local time, if a traffic log exists.
void LogFrame(const TProtoFrame& Frame, int Kind);
// The same with why a decoder refused it (empty: none).
void LogFrame(const TProtoFrame& Frame, int Kind, std::string_view AReason);
