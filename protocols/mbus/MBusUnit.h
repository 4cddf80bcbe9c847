// M-Bus codec: the link layer frames of EN 13757-2 (ACK, short, control and long frames with
// their length and checksum rules, packing, parsing and the byte-wise receive framer) and the
// application layer of EN 13757-3 (the fixed and the variable data structure, the data records,
// their value and unit texts, the medium and manufacturer codes, the device's event record).
// Free functions over caller-owned records; no Qt and no state of its own, so every function can
// be unit-tested and fuzzed alone.
//
// Every byte handed to a parser comes from a device and is untrusted: the record parser reads
// the user data through one bounded reader, and a record that the data ends in the middle of
// ends the parse with a text instead of being read past the frame.
#pragma once

#include "core/Common.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace MBusUnit {

// ---------------------------------------------------------------------------------------------
// Link layer (EN 13757-2 clause 5)

constexpr uint8_t MBUS_FRAME_ACK_START = 0xE5;
constexpr uint8_t MBUS_FRAME_SHORT_START = 0x10;
constexpr uint8_t MBUS_FRAME_LONG_START = 0x68;
constexpr uint8_t MBUS_FRAME_STOP = 0x16;

// frame_type
enum : uint32_t {
    MBUS_FRAME_TYPE_NONE = 0, // a failed or incomplete parse
    MBUS_FRAME_TYPE_ACK = 1,
    MBUS_FRAME_TYPE_SHORT = 2,
    MBUS_FRAME_TYPE_CONTROL = 3,
    MBUS_FRAME_TYPE_LONG = 4,
};

// Control codes the master sends (EN 13757-2 clause 5.7.1); FCB is bit 5.
enum : uint8_t {
    MBUS_CONTROL_SND_NKE = 0x40,
    MBUS_CONTROL_SND_UD = 0x53,
    MBUS_CONTROL_REQ_UD2 = 0x5B,
    MBUS_CONTROL_REQ_UD1 = 0x5A,
    MBUS_CONTROL_FCB = 0x20,
    MBUS_CONTROL_FCV = 0x10,
};

// CI values (EN 13757-3 clause 5).
enum : uint8_t {
    MBUS_CI_APPLICATION_RESET = 0x50,
    MBUS_CI_DATA_SEND = 0x51,
    MBUS_CI_SELECTION = 0x52,
    MBUS_CI_APPLICATION_ERROR = 0x70,
    MBUS_CI_RESP_VARIABLE = 0x72,
    MBUS_CI_RESP_FIXED = 0x73,
};

// Special addresses: every slave answers 254; 253 is the slave selected by secondary address.
constexpr uint8_t MBUS_ADDRESS_BROADCAST_REPLY = 0xFE;
constexpr uint8_t MBUS_ADDRESS_NETWORK_LAYER = 0xFD;

// L counts C, A, CI and the user data and is one byte: at most 252 user data bytes, so a long
// frame is at most 261 bytes.
constexpr int MBUS_MAX_USER_DATA = 252;
constexpr int MBUS_MAX_FRAME_LEN = MBUS_MAX_USER_DATA + 9;

struct Tmbus_frame {
    uint8_t start1 = 0;
    uint8_t length1 = 0;
    uint8_t length2 = 0;
    uint8_t start2 = 0;
    uint8_t control = 0;
    uint8_t address = 0;
    uint8_t control_information = 0;
    uint8_t checksum = 0;
    uint8_t stop = 0;
    std::array<uint8_t, 253> data{};
    uint32_t data_size = 0; // valid bytes of data; at most MBUS_MAX_USER_DATA
    uint32_t frame_type = MBUS_FRAME_TYPE_NONE;
};

// Clears every field and sets frame_type and the fixed bytes of that type.
void mbus_frame_new(uint32_t frame_type, Tmbus_frame& frame);
// Sets length1 = length2: 3 for a control frame, data_size + 3 for a long frame, else 0.
bool mbus_frame_calc_length(Tmbus_frame& frame);
// Sets the checksum (the sum of C to the last user data byte, modulo 256); false for an unknown
// frame type.
bool mbus_frame_calc_checksum(Tmbus_frame& frame);
// Writes the wire bytes from out.m_aData[0] and returns their count: 1, 5, 9 or 9 + data_size.
// -3 for an unknown frame type, -4 for user data that no long frame can carry (above 252 bytes,
// since L is one byte). The caller stores the count in out.m_iLen.
int mbus_frame_pack(Tmbus_frame& frame, TProtoFrame& out);
// 0 a whole frame was parsed; n > 0 the bytes begin a frame and n more are needed; -1 no bytes,
// -2 a bad length, -4 an unknown start byte. frame_type stays 0 unless the result is 0. Checks
// neither the checksum nor the stop byte: the receive framer has checked both.
int mbus_parse(Tmbus_frame& frame, const TProtoFrame& data);

// The frame count bit that the master keeps for its slave (EN 13757-2 clause 5.7.5).
struct Tmbus_slave_data {
    uint32_t state_fcb = 0; // the next frame count bit, 0 or 1
    uint32_t state_acd = 0;
};
// Returns the bit to OR into the C field (0x20 or 0x00) and toggles it.
uint8_t FCB(Tmbus_slave_data& slave);

// True when AReply answers ARequest: the one rule that binds a slave's frame to the master's
// frame outstanding (EN 13757-2 clause 5.7). Whether the answer is of the kind awaited is the
// master's to judge, so that a wrong kind ends the request at once instead of being repeated.
bool mbus_answers(const TProtoFrame& ARequest, const TProtoFrame& AReply);

// The secondary address as the user types it: 8 characters, the most significant digit first,
// each a decimal digit or, with AWildcards (a selection), F for any digit (EN 13757-3 clause 7:
// a nibble F of the identification number in a selection matches every digit). Returns the
// 8 nibbles ("12345678" gives 0x12345678, "1234FFFF" 0x1234FFFF), or nothing for any other text.
std::optional<uint32_t> mbus_secondary_address(std::string_view AText, bool AWildcards);
// The 8 nibbles of a secondary address as the 4 bytes it is sent as, least significant first.
void mbus_secondary_address_bytes(uint32_t ANibbles, std::span<uint8_t> AOut);

// The time a frame of ABytes takes on the line at ABaud: 11 bits a character (start bit, 8 data
// bits, even parity, stop bit; EN 13757-2 clause 4), rounded up to whole milliseconds. A rate of
// 0 or less counts as 300 baud, the slowest the line runs at.
uint32_t mbus_line_time_ms(int ABytes, int ABaud);

// Receive framer verdicts.
enum TEndOfFrame : int {
    eofCut = 0,      // the byte cannot continue the frame gathered so far
    eofGoOn = 1,     // store the byte and go on
    eofComplete = 2, // store the byte; the frame is complete
};

// The framer's verdict on byte B after the bytes already gathered (AGathered.size() of them).
// Checks the start bytes, the repeated L, the checksum and the stop byte; never lets a frame grow
// beyond MBUS_MAX_FRAME_LEN bytes.
int EndOfFrame(uint8_t B, std::span<const uint8_t> AGathered);

// The whole length of the slave's frame that the bytes gathered so far (AHeld) begin, once its
// header has shown it to be one (EN 13757-2 clause 5): 1 for E5h, 5 for a short frame, L + 6 for
// a long or control frame, whose C field has PRM clear. 0 while the header is not in, and when
// AHeld begins no frame, its header has gone wrong (the two L differ, no second 68h) or it comes
// from a master.
int mbus_frame_length(std::span<const uint8_t> AHeld);

// ---------------------------------------------------------------------------------------------
// Application layer (EN 13757-3)

// Variable data structure header (CI 0x72), 12 bytes.
struct Tmbus_data_variable_header {
    uint8_t id_bcd[4] = {};
    uint8_t manufacturer[2] = {};
    uint8_t version = 0;
    uint8_t medium = 0;
    uint8_t access_no = 0;
    uint8_t status = 0;
    uint8_t signature[2] = {};
};
constexpr int MBUS_VARIABLE_HEADER_LEN = 12;

constexpr int MBUS_MAX_DIFE = 10;
constexpr int MBUS_MAX_VIFE = 10;
// The shortest record is a DIF and a VIF, so the user data after the header holds at most this
// many: every record of a telegram is kept.
constexpr int MBUS_MAX_RECORDS = (MBUS_MAX_USER_DATA - 12) / 2;

struct Tmbus_data_information_block {
    uint8_t dif = 0;
    uint8_t dife[MBUS_MAX_DIFE] = {};
    uint32_t ndife = 0;
};

struct Tmbus_value_information_block {
    uint8_t vif = 0;
    uint8_t vife[MBUS_MAX_VIFE] = {};
    uint32_t nvife = 0;
    // VIF 7C/FC: the unit as plain text (EN 13757-3, the plain-text VIF), in reading order.
    // Characters that cannot be shown on one line are written as \xHH.
    bool has_plain_unit = false;
    std::string plain_unit;
};

struct Tmbus_data_record_header {
    Tmbus_data_information_block dib;
    Tmbus_value_information_block vib;
};

// One data record. A variable-length record (data field 0xD) holds its LVAR byte first and then
// its data, so the array takes the largest one a frame can carry.
struct Tmbus_data_record {
    Tmbus_data_record_header drh;
    std::array<uint8_t, MBUS_MAX_USER_DATA> data{};
    uint32_t data_len = 0;
};

// Why a variable parse ended before the end of the user data.
enum TMBusParseEnd : int {
    mpeNone = 0,
    mpeHeaderShort = 1,     // fewer than 12 bytes of header
    mpeRecordShort = 2,     // a record goes on past the end of the user data
    mpeReservedLVAR = 3,    // an LVAR byte whose length EN 13757-3 leaves undefined
    mpeReservedSpecial = 4, // a special function DIF (data field 0xF) without a defined length
    mpeTooManyDIFE = 5,     // an extension bit still set on the last DIFE a record may have
    mpeTooManyVIFE = 6,     // the same for the VIFEs
};

struct Tmbus_data_variable {
    Tmbus_data_variable_header header;
    std::array<Tmbus_data_record, MBUS_MAX_RECORDS> records{};
    uint32_t nrecords = 0;
    // Set when the parse stopped early; end_record is the index the record would have had, and
    // end_byte the DIF or LVAR byte that stopped it.
    int end_reason = mpeNone;
    uint32_t end_record = 0;
    uint8_t end_byte = 0;
};

// Fixed data structure (CI 0x73), 16 bytes.
struct Tmbus_data_fixed {
    uint8_t id_bcd[4] = {};
    uint8_t tx_cnt = 0;
    uint8_t status = 0;
    uint8_t cnt1_type = 0;
    uint8_t cnt2_type = 0;
    uint8_t cnt1_val[4] = {};
    uint8_t cnt2_val[4] = {};
};
constexpr int MBUS_FIXED_LEN = 16;

enum : uint32_t {
    MBUS_DATA_TYPE_NONE = 0,
    MBUS_DATA_TYPE_FIXED = 1,
    MBUS_DATA_TYPE_VARIABLE = 2,
    MBUS_DATA_TYPE_ERROR = 3, // CI 0x70: the slave reports an application error
};

struct Tmbus_frame_data {
    Tmbus_data_variable data_var;
    Tmbus_data_fixed data_fix;
    uint32_t data_type = MBUS_DATA_TYPE_NONE;
    // MBUS_DATA_TYPE_ERROR: the error code, and whether the telegram carried one at all.
    bool has_error_code = false;
    uint8_t error_code = 0;
};

using FourBytes = std::array<uint8_t, 4>;

// Clears frame_data, then parses a long frame's user data by its CI: 0x73 fixed, 0x72 variable,
// 0x70 an application error (also without user data), anything else (or no user data) nothing.
void mbus_frame_data_parse(const Tmbus_frame& frame, Tmbus_frame_data& frame_data);
// Bytes beyond the user data count as 0.
void mbus_data_fixed_parse(const Tmbus_frame& frame, Tmbus_data_fixed& fixed);
// 0 when the whole user data was parsed (or the rest is manufacturer data); -1 when the parse
// ended early (see end_reason). Never reads past data_size.
int mbus_data_variable_parse(const Tmbus_frame& frame, Tmbus_data_variable& variable);

// The whole response as one line of text.
std::string mbus_frame_data_print(const Tmbus_frame_data& frame_data);
std::string mbus_data_fixed_print(const Tmbus_data_fixed& fixed);
std::string mbus_data_variable_print(const Tmbus_data_variable& variable);
// The text of the device's event record: the event code and its time stamp.
std::string mbus_event_decode(const Tmbus_data_variable& variable);
// The text for a parse that ended early; empty when it did not.
std::string mbus_data_variable_end_text(const Tmbus_data_variable& variable);

// True when record 0 is the device's event record: DIF 0x32, VIF 0xFD, first VIFE 0x67.
bool mbus_is_event_record(const Tmbus_data_variable& variable);

// The value text of one record, by the DIF's data field.
std::string mbus_data_record_decode(const Tmbus_data_record& record);
std::string mbus_data_record_value(const Tmbus_data_record& record);
// The unit text: mbus_vif_unit_lookup of the VIF and the first VIFE.
std::string mbus_data_record_unit(const Tmbus_data_record& record);

// Number of data bytes that a DIF's data field 0x0..0xC and 0xE gives; -1 for 0xD (the LVAR
// byte decides) and 0xF (special functions).
int mbus_dif_datalength_lookup(uint8_t dif);
// Number of data bytes that follow an LVAR byte (EN 13757-3 clause 6.3.3); -1 for a reserved one.
int mbus_lvar_datalength(uint8_t lvar);

// Text tables; each returns a text for every input.
std::string mbus_vif_unit_lookup(uint8_t vif, uint8_t vife);
std::string mbus_vife_unit_lookup(uint8_t vife);
std::string mbus_fb_vife_unit_lookup(uint8_t vife);
std::string mbus_fd_vife_unit_lookup(uint8_t vife);
std::string mbus_unit_prefix(int exponent);
std::string mbus_time_unit(uint8_t value);
std::string mbus_date_unit(uint8_t value);
std::string mbus_data_fixed_unit(int code);
std::string mbus_data_variable_medium_lookup(uint8_t medium);
// The text of an application error code (CI 0x70; EN 13757-3, the application errors).
std::string mbus_data_error_lookup(uint8_t code);

// Packed BCD, least significant byte first; nibbles above 9 count with their binary value.
int32_t mbus_data_bcd_decode(std::span<const uint8_t> bytes, int n);
// Little-endian value of the first n bytes (0 to 4), without sign extension.
int32_t mbus_data_int_decode(std::span<const uint8_t> bytes, int n);
// The three letters of a manufacturer code (EN 62056-21 flag id, EN 13757-3 clause 5.6) and a
// terminating 0 byte.
void mbus_decode_manufacturer(uint8_t low, uint8_t high, char out[4]);

// The text of the status byte of a variable data header (EN 13757-3, the status field): "OK"
// when no bit is set, else each condition it reports, joined by ", ".
std::string mbus_status_text(uint8_t status);

// The three header lines of a variable data response, oldest first: the version line, the
// manufacturer line and the device type line. Empty unless the data is a variable structure.
std::array<std::string, 3> mbus_header_lines(const Tmbus_frame_data& frame_data);

} // namespace MBusUnit
