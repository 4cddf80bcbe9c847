#include "protocols/mbus/MBusUnit.h"

#include "core/ByteReader.h"
#include "core/Clock.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace MBusUnit {

namespace {

std::string Format(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* AFormat, ...) {
    char Buf[256];
    va_list Args;
    va_start(Args, AFormat);
    const int N = std::vsnprintf(Buf, sizeof Buf, AFormat, Args);
    va_end(Args);
    if (N < 0) {
        return {};
    }
    return std::string(Buf, static_cast<size_t>(std::min<int>(N, sizeof Buf - 1)));
}

// A text with one "%s" filled with the unit prefix of an exponent. A letter prefix binds to the
// unit before its power: "m" before "m^3" would read as (10^-3 m)^3, a million times too small,
// so a cubed unit takes the power of ten as a number instead ("1e-3 m^3", a litre).
std::string WithPrefix(const char* AText, int AExponent) {
    std::string P = mbus_unit_prefix(AExponent);
    std::string T(AText);
    const size_t At = T.find("%s");
    if (At == std::string::npos) {
        return T;
    }
    const bool Cubed = T.compare(At + 2, 3, "m^3") == 0;
    if (Cubed && !P.empty() && std::isalpha(static_cast<unsigned char>(P.back())) != 0) {
        P = Format("1e%d ", AExponent);
    }
    T.replace(At, 2, P);
    return T;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Link layer

void mbus_frame_new(uint32_t frame_type, Tmbus_frame& frame) {
    frame = Tmbus_frame{};
    frame.frame_type = frame_type;
    switch (frame_type) {
    case MBUS_FRAME_TYPE_ACK:
        frame.start1 = MBUS_FRAME_ACK_START;
        break;
    case MBUS_FRAME_TYPE_SHORT:
        frame.start1 = MBUS_FRAME_SHORT_START;
        frame.stop = MBUS_FRAME_STOP;
        break;
    case MBUS_FRAME_TYPE_CONTROL:
        frame.start1 = frame.start2 = MBUS_FRAME_LONG_START;
        frame.length1 = frame.length2 = 3;
        frame.stop = MBUS_FRAME_STOP;
        break;
    case MBUS_FRAME_TYPE_LONG:
        frame.start1 = frame.start2 = MBUS_FRAME_LONG_START;
        frame.stop = MBUS_FRAME_STOP;
        break;
    default:
        break;
    }
}

bool mbus_frame_calc_length(Tmbus_frame& frame) {
    uint8_t L = 0;
    if (frame.frame_type == MBUS_FRAME_TYPE_CONTROL) {
        L = 3;
    } else if (frame.frame_type == MBUS_FRAME_TYPE_LONG) {
        L = static_cast<uint8_t>(frame.data_size + 3);
    }
    frame.length1 = frame.length2 = L;
    return true;
}

bool mbus_frame_calc_checksum(Tmbus_frame& frame) {
    uint8_t Sum = 0;
    switch (frame.frame_type) {
    case MBUS_FRAME_TYPE_ACK:
        break;
    case MBUS_FRAME_TYPE_SHORT:
        Sum = static_cast<uint8_t>(frame.control + frame.address);
        break;
    case MBUS_FRAME_TYPE_CONTROL:
    case MBUS_FRAME_TYPE_LONG: {
        Sum = static_cast<uint8_t>(frame.control + frame.address + frame.control_information);
        const size_t N = std::min<size_t>(frame.data_size, frame.data.size());
        for (size_t i = 0; i < N; ++i) {
            Sum = static_cast<uint8_t>(Sum + frame.data[i]);
        }
        break;
    }
    default:
        return false;
    }
    frame.checksum = Sum;
    return true;
}

int mbus_frame_pack(Tmbus_frame& frame, TProtoFrame& out) {
    // L is one byte: more user data cannot be framed, and would lie beyond the data array.
    if (frame.frame_type == MBUS_FRAME_TYPE_LONG && frame.data_size > MBUS_MAX_USER_DATA) {
        return -4;
    }
    mbus_frame_calc_length(frame);
    if (!mbus_frame_calc_checksum(frame)) {
        return -3;
    }
    uint8_t* P = out.m_aData;
    switch (frame.frame_type) {
    case MBUS_FRAME_TYPE_ACK:
        P[0] = frame.start1;
        return 1;
    case MBUS_FRAME_TYPE_SHORT:
        P[0] = frame.start1;
        P[1] = frame.control;
        P[2] = frame.address;
        P[3] = frame.checksum;
        P[4] = frame.stop;
        return 5;
    default: {
        const int N =
            frame.frame_type == MBUS_FRAME_TYPE_LONG ? static_cast<int>(frame.data_size) : 0;
        P[0] = frame.start1;
        P[1] = frame.length1;
        P[2] = frame.length2;
        P[3] = frame.start2;
        P[4] = frame.control;
        P[5] = frame.address;
        P[6] = frame.control_information;
        std::memcpy(P + 7, frame.data.data(), static_cast<size_t>(N));
        P[7 + N] = frame.checksum;
        P[8 + N] = frame.stop;
        return 9 + N;
    }
    }
}

int mbus_parse(Tmbus_frame& frame, const TProtoFrame& data) {
    frame = Tmbus_frame{};
    const int N = static_cast<int>(data.Size());
    if (N < 1) {
        return -1;
    }
    const uint8_t* P = data.m_aData;
    switch (P[0]) {
    case MBUS_FRAME_ACK_START:
        frame.start1 = P[0];
        frame.frame_type = MBUS_FRAME_TYPE_ACK;
        return 0;
    case MBUS_FRAME_SHORT_START:
        if (N < 5) {
            return 5 - N;
        }
        if (N > 5) {
            return -2;
        }
        frame.start1 = P[0];
        frame.control = P[1];
        frame.address = P[2];
        frame.checksum = P[3];
        frame.stop = P[4];
        frame.frame_type = MBUS_FRAME_TYPE_SHORT;
        return 0;
    case MBUS_FRAME_LONG_START: {
        if (N < 3) {
            return 3 - N;
        }
        frame.start1 = P[0];
        frame.length1 = P[1];
        frame.length2 = P[2];
        if (frame.length1 != frame.length2 || frame.length1 < 3) {
            return -2;
        }
        const int L = frame.length1;
        if (N < L + 6) {
            return L + 6 - N;
        }
        frame.start2 = P[3];
        frame.control = P[4];
        frame.address = P[5];
        frame.control_information = P[6];
        frame.data_size = static_cast<uint32_t>(L - 3);
        std::memcpy(frame.data.data(), P + 7, frame.data_size);
        frame.checksum = P[N - 2];
        frame.stop = P[N - 1];
        frame.frame_type = frame.data_size == 0 ? MBUS_FRAME_TYPE_CONTROL : MBUS_FRAME_TYPE_LONG;
        return 0;
    }
    default:
        return -4;
    }
}

uint8_t FCB(Tmbus_slave_data& slave) {
    const uint8_t Bit = static_cast<uint8_t>((slave.state_fcb & 1) << 5);
    slave.state_fcb = slave.state_fcb != 0 ? 0 : 1;
    return Bit;
}

bool mbus_answers(const TProtoFrame& ARequest, const TProtoFrame& AReply) {
    Tmbus_frame Q;
    Tmbus_frame R;
    if (mbus_parse(Q, ARequest) != 0 || mbus_parse(R, AReply) != 0) {
        return false;
    }
    // EN 13757-2 clause 5.7: a slave answers with the single character E5 or with RSP_UD (C = 08h,
    // the ACD and DFC bits free) and nothing else. Any other frame on the line (the master's own
    // frame echoed, another master's request) must not end the request.
    const bool Ack = R.frame_type == MBUS_FRAME_TYPE_ACK;
    const bool RspUd =
        (R.frame_type == MBUS_FRAME_TYPE_LONG || R.frame_type == MBUS_FRAME_TYPE_CONTROL) &&
        (R.control & 0xCF) == 0x08;
    if (!Ack && !RspUd) {
        return false;
    }
    // Clause 5.7 (the A field): an RSP_UD carries the address of the slave that sends it. Another
    // slave's data must not end a request to this one; the selected slave (253) and the slave that
    // answers 254 have an address of their own.
    if (RspUd && Q.address != MBUS_ADDRESS_NETWORK_LAYER &&
        Q.address != MBUS_ADDRESS_BROADCAST_REPLY && R.address != Q.address) {
        return false;
    }
    // Clause 5.7: SND_NKE is confirmed by E5 alone. It follows every give-up, so the data a
    // slave sends late to the request given up arrives while the link reset is outstanding, and
    // must not end it: the link would stay unreset.
    if ((Q.control & 0x4F) == MBUS_CONTROL_SND_NKE) {
        return Ack;
    }
    // Every other request ends with the slave's answer of either kind; the master shows an
    // answer of the wrong kind (E5 to REQ_UD2, data to SND_UD) as such, once, instead of
    // repeating a request the slave has answered.
    return true;
}

std::optional<uint32_t> mbus_secondary_address(std::string_view AText, bool AWildcards) {
    if (AText.size() != 8) {
        return std::nullopt;
    }
    uint32_t V = 0;
    for (const char C : AText) {
        uint32_t Nibble = 0;
        if (C >= '0' && C <= '9') {
            Nibble = static_cast<uint32_t>(C - '0');
        } else if (AWildcards && (C == 'F' || C == 'f')) {
            Nibble = 0xF;
        } else {
            return std::nullopt;
        }
        V = V << 4 | Nibble;
    }
    return V;
}

void mbus_secondary_address_bytes(uint32_t ANibbles, std::span<uint8_t> AOut) {
    for (size_t i = 0; i < AOut.size() && i < 4; ++i) {
        AOut[i] = static_cast<uint8_t>(ANibbles >> (8 * i));
    }
}

uint32_t mbus_line_time_ms(int ABytes, int ABaud) {
    return SerialLineTimeMs(ABytes, ABaud > 0 ? ABaud : 300);
}

int mbus_frame_length(std::span<const uint8_t> AHeld) {
    const size_t N = AHeld.size();
    if (N == 0) {
        return 0;
    }
    switch (AHeld[0]) {
    case MBUS_FRAME_ACK_START:
        return 1;
    case MBUS_FRAME_SHORT_START:
        return N >= 2 && (AHeld[1] & 0x40) == 0 ? 5 : 0;
    case MBUS_FRAME_LONG_START:
        return N >= 5 && AHeld[2] == AHeld[1] && AHeld[3] == MBUS_FRAME_LONG_START &&
                       (AHeld[4] & 0x40) == 0
                   ? AHeld[1] + 6
                   : 0;
    default:
        return 0;
    }
}

int EndOfFrame(uint8_t B, std::span<const uint8_t> AGathered) {
    const size_t K = AGathered.size();
    if (K == 0) {
        if (B == MBUS_FRAME_ACK_START) {
            return eofComplete;
        }
        return B == MBUS_FRAME_SHORT_START || B == MBUS_FRAME_LONG_START ? eofGoOn : eofCut;
    }
    const uint8_t* M = AGathered.data();
    if (M[0] == MBUS_FRAME_SHORT_START) {
        switch (K) {
        case 1:
        case 2:
            return eofGoOn;
        case 3:
            return B == static_cast<uint8_t>(M[1] + M[2]) ? eofGoOn : eofCut;
        case 4:
            return B == MBUS_FRAME_STOP ? eofComplete : eofCut;
        default:
            return eofCut;
        }
    }
    if (M[0] != MBUS_FRAME_LONG_START) {
        return eofCut;
    }
    if (K == 1) {
        return eofGoOn;
    }
    const size_t L = M[1];
    if (K == 2) {
        return B == M[1] ? eofGoOn : eofCut;
    }
    if (K == 3) {
        return B == MBUS_FRAME_LONG_START ? eofGoOn : eofCut;
    }
    if (K <= L + 3) {
        return eofGoOn;
    }
    if (K == L + 4) {
        uint8_t Sum = 0;
        for (size_t i = 4; i < K; ++i) {
            Sum = static_cast<uint8_t>(Sum + M[i]);
        }
        return B == Sum ? eofGoOn : eofCut;
    }
    if (K == L + 5) {
        return B == MBUS_FRAME_STOP ? eofComplete : eofCut;
    }
    return eofCut;
}

// ---------------------------------------------------------------------------------------------
// Numbers

int32_t mbus_data_bcd_decode(std::span<const uint8_t> bytes, int n) {
    const int N = std::clamp<int>(n, 0, static_cast<int>(bytes.size()));
    uint32_t V = 0;
    for (int i = N - 1; i >= 0; --i) {
        const uint8_t B = bytes[static_cast<size_t>(i)];
        V = V * 100 + (B >> 4) * 10 + (B & 0x0F);
    }
    return static_cast<int32_t>(V);
}

int32_t mbus_data_int_decode(std::span<const uint8_t> bytes, int n) {
    const int N = std::clamp<int>(n, 0, std::min<int>(4, static_cast<int>(bytes.size())));
    uint32_t V = 0;
    for (int i = N - 1; i >= 0; --i) {
        V = V << 8 | bytes[static_cast<size_t>(i)];
    }
    return static_cast<int32_t>(V);
}

void mbus_decode_manufacturer(uint8_t low, uint8_t high, char out[4]) {
    const unsigned M = static_cast<unsigned>(low) | static_cast<unsigned>(high) << 8;
    out[0] = static_cast<char>(((M >> 10) & 31) + 64);
    out[1] = static_cast<char>(((M >> 5) & 31) + 64);
    out[2] = static_cast<char>((M & 31) + 64);
    out[3] = 0;
}

// ---------------------------------------------------------------------------------------------
// Record parse

int mbus_dif_datalength_lookup(uint8_t dif) {
    static constexpr int8_t Len[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, -1, 6, -1};
    return Len[dif & 0x0F];
}

int mbus_lvar_datalength(uint8_t lvar) {
    // EN 13757-3 clause 6.3.3, the coding of the LVAR byte.
    if (lvar <= 0xBF) {
        return lvar; // text of LVAR characters
    }
    if (lvar >= 0xC0 && lvar <= 0xC9) {
        return lvar - 0xC0; // positive BCD, 2 digits a byte
    }
    if (lvar >= 0xD0 && lvar <= 0xD9) {
        return lvar - 0xD0; // negative BCD
    }
    if (lvar >= 0xE0 && lvar <= 0xEF) {
        return lvar - 0xE0; // binary
    }
    if (lvar >= 0xF0 && lvar <= 0xF4) {
        return 4 * (lvar - 0xEC); // binary, 16 to 32 bytes
    }
    if (lvar == 0xF5) {
        return 48;
    }
    if (lvar == 0xF6) {
        return 64;
    }
    return -1;
}

namespace {

// The plain-text unit of VIF 7C/FC (EN 13757-3, the plain-text VIF): a length byte, then that
// many ASCII characters, the last character first. Meters send it right after the VIF, before
// the VIFEs (a humidity meter sends FC 03 48 52 25 74: "%RH", then VIFE 74). False when the data
// ends first.
bool ReadPlainUnit(TByteReader& R, Tmbus_value_information_block& V) {
    uint8_t Len = 0;
    if (!R.Byte(Len)) {
        return false;
    }
    uint8_t Text[255];
    if (!R.Bytes(Text, Len)) {
        return false;
    }
    V.has_plain_unit = true;
    std::reverse(Text, Text + Len);
    V.plain_unit = PrintableText(Text, Len);
    return true;
}

int EndParse(Tmbus_data_variable& V, int AReason, uint8_t AByte) {
    V.end_reason = AReason;
    V.end_record = V.nrecords;
    V.end_byte = AByte;
    return -1;
}

} // namespace

void mbus_data_fixed_parse(const Tmbus_frame& frame, Tmbus_data_fixed& fixed) {
    uint8_t Raw[MBUS_FIXED_LEN] = {};
    std::memcpy(Raw, frame.data.data(), std::min<size_t>(frame.data_size, MBUS_FIXED_LEN));
    std::memcpy(fixed.id_bcd, Raw, 4);
    fixed.tx_cnt = Raw[4];
    fixed.status = Raw[5];
    fixed.cnt1_type = Raw[6];
    fixed.cnt2_type = Raw[7];
    std::memcpy(fixed.cnt1_val, Raw + 8, 4);
    std::memcpy(fixed.cnt2_val, Raw + 12, 4);
}

int mbus_data_variable_parse(const Tmbus_frame& frame, Tmbus_data_variable& variable) {
    variable = Tmbus_data_variable{};
    TByteReader R(
        std::span(frame.data.data(), std::min<size_t>(frame.data_size, frame.data.size())));
    uint8_t H[MBUS_VARIABLE_HEADER_LEN] = {};
    // A header cut short is shown as far as it goes (the rest reads as 0).
    const bool Whole = R.Left() >= sizeof H;
    R.Bytes(H, std::min(R.Left(), sizeof H));
    Tmbus_data_variable_header& Hd = variable.header;
    std::memcpy(Hd.id_bcd, H, 4);
    std::memcpy(Hd.manufacturer, H + 4, 2);
    Hd.version = H[6];
    Hd.medium = H[7];
    Hd.access_no = H[8];
    Hd.status = H[9];
    std::memcpy(Hd.signature, H + 10, 2);
    if (!Whole) {
        return EndParse(variable, mpeHeaderShort, 0);
    }

    while (!R.AtEnd() && variable.nrecords < MBUS_MAX_RECORDS) {
        Tmbus_data_record Rec;
        uint8_t& Dif = Rec.drh.dib.dif;
        R.Byte(Dif);
        // Special functions (EN 13757-3 clause 6.3.2, data field 0xF).
        if (Dif == 0x0F || Dif == 0x1F) {
            // The rest of the user data is manufacturer-specific and not decoded.
            R.SkipToEnd();
            break;
        }
        if (Dif == 0x2F) {
            continue; // idle filler: no VIF, no data
        }
        if ((Dif & 0x0F) == 0x0F) {
            return EndParse(variable, mpeReservedSpecial, Dif);
        }
        uint8_t Last = Dif;
        while ((Last & 0x80) != 0 && Rec.drh.dib.ndife < MBUS_MAX_DIFE) {
            if (!R.Byte(Last)) {
                return EndParse(variable, mpeRecordShort, Dif);
            }
            Rec.drh.dib.dife[Rec.drh.dib.ndife++] = Last;
        }
        // EN 13757-3 allows 10 DIFEs: a tenth that promises one more makes the record malformed,
        // and the bytes after it cannot be told apart.
        if ((Last & 0x80) != 0 && Rec.drh.dib.ndife == MBUS_MAX_DIFE) {
            return EndParse(variable, mpeTooManyDIFE, Dif);
        }
        if (!R.Byte(Rec.drh.vib.vif)) {
            return EndParse(variable, mpeRecordShort, Dif);
        }
        if ((Rec.drh.vib.vif & 0x7F) == 0x7C && !ReadPlainUnit(R, Rec.drh.vib)) {
            return EndParse(variable, mpeRecordShort, Dif);
        }
        Last = Rec.drh.vib.vif;
        while ((Last & 0x80) != 0 && Rec.drh.vib.nvife < MBUS_MAX_VIFE) {
            if (!R.Byte(Last)) {
                return EndParse(variable, mpeRecordShort, Dif);
            }
            Rec.drh.vib.vife[Rec.drh.vib.nvife++] = Last;
        }
        if ((Last & 0x80) != 0 && Rec.drh.vib.nvife == MBUS_MAX_VIFE) {
            return EndParse(variable, mpeTooManyVIFE, Dif);
        }
        int Len = mbus_dif_datalength_lookup(Dif);
        size_t At = 0;
        if (Len < 0) {
            // Variable length (data field 0xD): the LVAR byte heads the data.
            uint8_t LVar = 0;
            if (!R.Byte(LVar)) {
                return EndParse(variable, mpeRecordShort, Dif);
            }
            Len = mbus_lvar_datalength(LVar);
            if (Len < 0) {
                return EndParse(variable, mpeReservedLVAR, LVar);
            }
            Rec.data[At++] = LVar;
        }
        if (static_cast<size_t>(Len) > Rec.data.size() - At ||
            !R.Bytes(Rec.data.data() + At, static_cast<size_t>(Len))) {
            return EndParse(variable, mpeRecordShort, Dif);
        }
        Rec.data_len = static_cast<uint32_t>(At + static_cast<size_t>(Len));
        variable.records[variable.nrecords++] = Rec;
    }
    return 0;
}

void mbus_frame_data_parse(const Tmbus_frame& frame, Tmbus_frame_data& frame_data) {
    frame_data.data_var = Tmbus_data_variable{};
    frame_data.data_fix = Tmbus_data_fixed{};
    frame_data.data_type = MBUS_DATA_TYPE_NONE;
    frame_data.has_error_code = false;
    frame_data.error_code = 0;
    if (frame.control_information == MBUS_CI_APPLICATION_ERROR) {
        // One byte of error code; a telegram without it reports an unspecified error.
        frame_data.data_type = MBUS_DATA_TYPE_ERROR;
        frame_data.has_error_code = frame.data_size > 0;
        frame_data.error_code = frame.data_size > 0 ? frame.data[0] : 0;
        return;
    }
    if (frame.data_size == 0) {
        return;
    }
    if (frame.control_information == MBUS_CI_RESP_FIXED) {
        mbus_data_fixed_parse(frame, frame_data.data_fix);
        frame_data.data_type = MBUS_DATA_TYPE_FIXED;
    } else if (frame.control_information == MBUS_CI_RESP_VARIABLE) {
        mbus_data_variable_parse(frame, frame_data.data_var);
        frame_data.data_type = MBUS_DATA_TYPE_VARIABLE;
    }
}

// ---------------------------------------------------------------------------------------------
// Value texts

namespace {

// EN 13757-3 annex A type B: a signed binary integer of 1 to 4 bytes.
int32_t SignedInt(const uint8_t* P, int N) {
    uint32_t V = 0;
    for (int i = N - 1; i >= 0; --i) {
        V = V << 8 | P[i];
    }
    const int Bits = 8 * N;
    if (Bits < 32 && (V & (1u << (Bits - 1))) != 0) {
        V |= ~0u << Bits;
    }
    return static_cast<int32_t>(V);
}

// EN 13757-3 annex A type A: BCD, where a high nibble 0xF in the most significant byte stands
// for a minus sign.
int64_t SignedBCD(const uint8_t* P, int N) {
    const bool Negative = (P[N - 1] >> 4) == 0x0F;
    int64_t V = 0;
    for (int i = N - 1; i >= 0; --i) {
        const int Hi = i == N - 1 && Negative ? 0 : P[i] >> 4;
        V = V * 100 + Hi * 10 + (P[i] & 0x0F);
    }
    return Negative ? -V : V;
}

// The record's number when its data field is an integer or BCD one; false otherwise.
bool RecordNumber(const Tmbus_data_record& R, int64_t& V) {
    const int Field = R.drh.dib.dif & 0x0F;
    if (Field >= 0x1 && Field <= 0x4) {
        V = SignedInt(R.data.data(), Field);
        return true;
    }
    if (Field >= 0x9 && Field <= 0xC) {
        V = SignedBCD(R.data.data(), Field - 8);
        return true;
    }
    return false;
}

} // namespace

std::string mbus_data_record_decode(const Tmbus_data_record& record) {
    const int Field = record.drh.dib.dif & 0x0F;
    if (Field == 0x0) {
        return "-";
    }
    int64_t V = 0;
    if (RecordNumber(record, V)) {
        return std::to_string(V);
    }
    return "Unknown";
}

std::string mbus_data_record_value(const Tmbus_data_record& record) {
    return mbus_data_record_decode(record);
}

std::string mbus_data_record_unit(const Tmbus_data_record& record) {
    const Tmbus_value_information_block& V = record.drh.vib;
    if (!V.has_plain_unit) {
        return mbus_vif_unit_lookup(V.vif, V.vife[0]);
    }
    // The meter's own unit, then what its first VIFE says of it (a multiplier, for one).
    std::string T = V.plain_unit;
    if (V.nvife > 0) {
        std::string E = mbus_vife_unit_lookup(V.vife[0]);
        while (!E.empty() && E.back() == ' ') {
            E.pop_back();
        }
        T += " " + E;
    }
    return T;
}

// ---------------------------------------------------------------------------------------------
// Unit tables

std::string mbus_unit_prefix(int exponent) {
    switch (exponent) {
    case -6:
        return "my";
    case -3:
        return "m";
    case -2:
        return "0.01 ";
    case -1:
        return "0.1 ";
    case 0:
        return "";
    case 1:
        return "10 ";
    case 2:
        return "100 ";
    case 3:
        return "k";
    case 4:
        return "10 k";
    case 5:
        return "100 k";
    case 6:
        return "M";
    default:
        return Format("10^%d ", exponent);
    }
}

std::string mbus_time_unit(uint8_t value) {
    static const char* const T[4] = {"(seconds)", "(minutes)", "(hours)", "(days)"};
    return T[value & 3];
}

std::string mbus_date_unit(uint8_t value) {
    static const char* const T[4] = {"(hours)", "(days)", "(months)", "(years)"};
    return T[value & 3];
}

std::string mbus_vif_unit_lookup(uint8_t vif, uint8_t vife) {
    const int V = vif & 0x7F;
    const int n = vif & 7;
    const int nn = vif & 3;
    std::string T;
    if (V <= 0x07) {
        T = WithPrefix("Energy (%sWh)", n - 3);
    } else if (V <= 0x0F) {
        T = WithPrefix("Energy (%sJ)", n);
    } else if (V <= 0x17) {
        T = WithPrefix("Volume (%sm^3)", n - 6);
    } else if (V <= 0x1F) {
        T = WithPrefix("Mass (%skg)", n - 3);
    } else if (V <= 0x23) {
        T = "On Time " + mbus_time_unit(static_cast<uint8_t>(nn));
    } else if (V <= 0x27) {
        T = "Operating Time " + mbus_time_unit(static_cast<uint8_t>(nn));
    } else if (V <= 0x2F) {
        T = WithPrefix("Power (%sW)", n - 3);
    } else if (V <= 0x37) {
        T = WithPrefix("Power (%sJ/h)", n);
    } else if (V <= 0x3F) {
        T = WithPrefix("Volume Flow (%sm^3/h)", n - 6);
    } else if (V <= 0x47) {
        T = WithPrefix("Volume Flow ext. (%sm^3/min)", n - 7);
    } else if (V <= 0x4F) {
        T = WithPrefix("Volume Flow ext. (%sm^3/s)", n - 9);
    } else if (V <= 0x57) {
        T = WithPrefix("Mass Flow (%skg/h)", n - 3);
    } else if (V <= 0x5B) {
        T = WithPrefix("Flow Temperature (%sdeg C)", nn - 3);
    } else if (V <= 0x5F) {
        T = WithPrefix("Return Temperature (%sdeg C)", nn - 3);
    } else if (V <= 0x63) {
        T = WithPrefix("Temperature Difference (%sK)", nn - 3);
    } else if (V <= 0x67) {
        T = WithPrefix("External Temperature (%sdeg C)", nn - 3);
    } else if (V <= 0x6B) {
        T = WithPrefix("Pressure (%sbar)", nn - 3);
    } else if (V == 0x6C) {
        T = "Time Point (date)";
    } else if (V == 0x6D) {
        T = "Time Point (time & date)";
    } else if (V == 0x6E) {
        T = "Units for H.C.A. (dimensionless)";
    } else if (V == 0x6F) {
        T = "Reserved";
    } else if (V <= 0x73) {
        T = "Averaging Duration " + mbus_time_unit(static_cast<uint8_t>(nn));
    } else if (V <= 0x77) {
        T = "Actuality Duration " + mbus_time_unit(static_cast<uint8_t>(nn));
    } else if (V == 0x78) {
        T = "Fabrication No";
    } else if (V == 0x79) {
        T = "Enhanced";
    } else if (V == 0x7A) {
        T = "Bus Address";
    } else if (vif == 0xFB) {
        T = mbus_fb_vife_unit_lookup(vife);
    } else if (vif == 0xFD) {
        T = mbus_fd_vife_unit_lookup(vife);
    } else if (V == 0x7B || V == 0x7C || V == 0x7D) {
        // 7B and 7D name a unit only through the extension byte that their bit 7 announces
        // (EN 13757-3, the VIF extension tables): without it the unit is unknown.
        T = Format("Unknown (VIF=0x%.2X)", vif);
    } else if (V == 0x7E) {
        T = "Any VIF";
    } else {
        T = "Manufacturer Specific";
        if ((vif & 0x80) != 0) {
            T += Format("(%d)", vife);
        }
    }
    if ((vif & 0x80) != 0 && vif < 0xFB) {
        T += mbus_vife_unit_lookup(vife);
    }
    return T;
}

std::string mbus_vife_unit_lookup(uint8_t vife) {
    const int V = vife & 0x7F;
    const char* const U = (V & 0x08) != 0 ? "upper" : "lower";
    const char* const F = (V & 0x04) != 0 ? "last" : "first";
    const char* const B = (V & 0x01) != 0 ? "End" : "Begin";
    switch (V) {
    case 0x00:
        return "None";
    case 0x01:
        return "Too many DIFEs";
    case 0x02:
        return "Storage number not implemented";
    case 0x03:
        return "Unit number not implemented";
    case 0x04:
        return "Tariff number not implemented";
    case 0x05:
        return "Function not implemented";
    case 0x06:
        return "Data class not implemented";
    case 0x07:
        return "Data size not implemented";
    case 0x0B:
        return "Too many VIFEs";
    case 0x0C:
        return "Illegal VIF-Group";
    case 0x0D:
        return "Illegal VIF-Exponent";
    case 0x0E:
        return "VIF/DIF mismatch";
    case 0x0F:
        return "Unimplemented action";
    case 0x15:
        return "No data available (undefined value)";
    case 0x16:
        return "Data overflow";
    case 0x17:
        return "Data underflow";
    case 0x18:
        return "Data error";
    case 0x1C:
        return "Premature end of record";
    case 0x20:
        return "per second";
    case 0x21:
        return "per minute";
    case 0x22:
        return "per hour";
    case 0x23:
        return "per day";
    case 0x24:
        return "per week";
    case 0x25:
        return "per month";
    case 0x26:
        return "per year";
    case 0x27:
        return "per revolution / measurement";
    case 0x28:
    case 0x29:
        return Format("increment per input pulse on input channel %d", V & 1);
    case 0x2A:
    case 0x2B:
        return Format("increment per output pulse on output channel %d", V & 1);
    case 0x2C:
        return "per liter";
    case 0x2D:
        return "per m3";
    case 0x2E:
        return "per kg";
    case 0x2F:
        return "per K (Kelvin)";
    case 0x30:
        return "per kWh";
    case 0x31:
        return "per GJ";
    case 0x32:
        return "per kW";
    case 0x33:
        return "per (K*l) (Kelvin*liter)";
    case 0x34:
        return "per V (Volt)";
    case 0x35:
        return "per A (Ampere)";
    case 0x36:
        return "multiplied by sek";
    case 0x37:
        return "multiplied by sek / V";
    case 0x38:
        return "multiplied by sek / A";
    case 0x39:
        return "start date(/time) of";
    case 0x3A:
        return "uncorrected unit";
    case 0x3B:
        return "Accumulation only if positive contributions";
    case 0x3C:
        return "Accumulation of abs value only if negative contributions";
    case 0x40:
    case 0x48:
        return std::string(U) + " limit value";
    case 0x41:
    case 0x49:
        return std::string("# of exceeds of ") + U + " limit";
    case 0x42:
    case 0x43:
    case 0x46:
    case 0x47:
    case 0x4A:
    case 0x4B:
    case 0x4E:
    case 0x4F:
        return std::string(B) + " date(/time) of " + F + " time " + U + " limit exceed";
    case 0x44:
    case 0x45:
    case 0x4C:
    case 0x4D:
        return Format("Unknown (VIFE=0x%.2X)", vife);
    case 0x6A:
    case 0x6B:
    case 0x6E:
    case 0x6F:
        return std::string(B) + " date(/time) of " + F;
    case 0x7D:
        return "Multiplicative correction factor: 10^3";
    case 0x7E:
        return "Future value";
    case 0x7F:
        return "Manufacturer Specific";
    default:
        break;
    }
    if (V >= 0x50 && V <= 0x5F) {
        return Format("Duration (%d) of ", V & 3) + F + " time " + U + " limit exceed";
    }
    if (V >= 0x60 && V <= 0x67) {
        return Format("Duration (%d) of ", V & 3) + F;
    }
    if (V >= 0x70 && V <= 0x77) {
        return "Multiplicative correction factor: " + mbus_unit_prefix((V & 7) - 6);
    }
    if (V >= 0x78 && V <= 0x7B) {
        return "Additive correction constant: " + mbus_unit_prefix((V & 3) - 3) +
               " * unit of VIF (offset)";
    }
    return "Reserved";
}

std::string mbus_fb_vife_unit_lookup(uint8_t vife) {
    const int V = vife & 0x7F;
    const int n = vife & 1;
    const int nn = vife & 3;
    const int nnn = vife & 7;
    if (V <= 0x01) {
        return WithPrefix("Energy (%sMWh)", n - 1);
    }
    if (V == 0x08 || V == 0x09) {
        return WithPrefix("Energy (%sGJ)", n - 1);
    }
    if (V == 0x10 || V == 0x11) {
        return WithPrefix("Volume (%sm^3)", n + 2);
    }
    if (V == 0x18 || V == 0x19) {
        return WithPrefix("Mass (%st)", n + 2);
    }
    if (V == 0x21) {
        return "Volume (0,1 feet^3)";
    }
    if (V == 0x22 || V == 0x23) {
        return WithPrefix("Volume (%samerican gallon)", n - 1);
    }
    if (V == 0x24) {
        return "Volume Flow (0,001 american gallon/min)";
    }
    if (V == 0x25) {
        return "Volume Flow (american gallon/min)";
    }
    if (V == 0x26) {
        return "Volume Flow (american gallon/h)";
    }
    if (V == 0x28 || V == 0x29) {
        return WithPrefix("Power (%sMW)", n - 1);
    }
    if (V == 0x30 || V == 0x31) {
        return WithPrefix("Power (%sGJ/h)", n - 1);
    }
    if (V >= 0x58 && V <= 0x5B) {
        return WithPrefix("Flow Temperature (%sdeg F)", nn - 3);
    }
    if (V >= 0x5C && V <= 0x5F) {
        return WithPrefix("Return Temperature (%sdeg F)", nn - 3);
    }
    if (V >= 0x60 && V <= 0x63) {
        return WithPrefix("Temperature Difference (%sdeg F)", nn - 3);
    }
    if (V >= 0x64 && V <= 0x67) {
        return WithPrefix("External Temperature (%sdeg F)", nn - 3);
    }
    if (V >= 0x70 && V <= 0x73) {
        return WithPrefix("Cold / Warm Temperature Limit (%sdeg F)", nn - 3);
    }
    if (V >= 0x74 && V <= 0x77) {
        return WithPrefix("Cold / Warm Temperature Limit (%sdeg C)", nn - 3);
    }
    if (V >= 0x78) {
        return WithPrefix("Cumul. count max power (%sW)", nnn - 3);
    }
    return "Reserved";
}

std::string mbus_fd_vife_unit_lookup(uint8_t vife) {
    const int V = vife & 0x7F;
    const uint8_t nn = static_cast<uint8_t>(vife & 3);
    static const char* const Named[] = {
        "Access Number",                      // 0x08
        "Medium",                             // 0x09
        "Manufacturer",                       // 0x0A
        "Parameter set identification",       // 0x0B
        "Model / Version",                    // 0x0C
        "Hardware version #",                 // 0x0D
        "Firmware version #",                 // 0x0E
        "Software version #",                 // 0x0F
        "Customer location",                  // 0x10
        "Customer",                           // 0x11
        "Access Code User",                   // 0x12
        "Access Code Operator",               // 0x13
        "Access Code System Operator",        // 0x14
        "Access Code Developer",              // 0x15
        "Password",                           // 0x16
        "Error flags (binary)",               // 0x17
        "Error mask",                         // 0x18
        "Reserved",                           // 0x19
        "Digital Output (binary)",            // 0x1A
        "Digital Input (binary)",             // 0x1B
        "Baudrate (Baud)",                    // 0x1C
        "Response delay time (bittimes)",     // 0x1D
        "Retry",                              // 0x1E
        "Reserved",                           // 0x1F
        "First storage # for cyclic storage", // 0x20
        "Last storage # for cyclic storage",  // 0x21
        "Size of storage block",              // 0x22
        "Reserved",                           // 0x23
    };
    static const char* const Specials[] = {
        "Reset counter",                 // 0x60
        "Cumulation counter",            // 0x61
        "Control signal",                // 0x62
        "Day of week",                   // 0x63
        "Week number",                   // 0x64
        "Time point of day change",      // 0x65
        "State of parameter activation", // 0x66
        "Special supplier information",  // 0x67
    };
    if (V <= 0x03) {
        return WithPrefix("Credit (%s currency)", nn - 3);
    }
    if (V <= 0x07) {
        return WithPrefix("Debit (%s currency)", nn - 3);
    }
    if (V <= 0x23) {
        return Named[V - 0x08];
    }
    if (V <= 0x27) {
        return "Storage interval " + mbus_time_unit(nn);
    }
    if (V == 0x28) {
        return "Storage interval (months)";
    }
    if (V == 0x29) {
        return "Storage interval (years)";
    }
    if (V >= 0x2C && V <= 0x2F) {
        return "Duration since last readout " + mbus_time_unit(nn);
    }
    if (V == 0x30) {
        return "Start (date/time) of tariff ?";
    }
    if (V >= 0x31 && V <= 0x33) {
        return "Duration of tariff " + mbus_time_unit(nn);
    }
    if (V >= 0x34 && V <= 0x37) {
        return "Period of tariff " + mbus_time_unit(nn);
    }
    if (V == 0x38) {
        return "Period of tariff (months)";
    }
    if (V == 0x39) {
        return "Period of tariff (years)";
    }
    if (V == 0x3A) {
        return "dimensionless / no VIF";
    }
    if (V >= 0x40 && V <= 0x4F) {
        return WithPrefix("%sVolts", (V & 15) - 9);
    }
    if (V >= 0x50 && V <= 0x5F) {
        return WithPrefix("%sA", (V & 15) - 12);
    }
    if (V >= 0x60 && V <= 0x67) {
        return Specials[V - 0x60];
    }
    if (V >= 0x68 && V <= 0x6B) {
        return "Duration since last cumulation" + mbus_date_unit(nn);
    }
    if (V >= 0x6C && V <= 0x6F) {
        return "Operating time battery" + mbus_date_unit(nn);
    }
    if (V == 0x70) {
        return "Date and time of battery change";
    }
    return "Reserved";
}

std::string mbus_data_fixed_unit(int code) {
    static const char* const T[64] = {
        "h,m,s",         "D,M,Y",      "Wh",
        "Wh * 10",       "Wh * 100",   "kWh",
        "kWh * 10",      "kWh * 100",  "MWh",
        "MWh * 10",      "MWh * 100",  "kJ",
        "kJ * 10",       "kJ * 100",   "MJ",
        "MJ * 10",       "MJ * 100",   "GJ",
        "GJ * 10",       "GJ * 100",   "W",
        "W * 10",        "W * 100",    "kW",
        "kW * 10",       "kW * 100",   "MW",
        "MW * 10",       "MW * 100",   "kJ/h",
        "kJ/h * 10",     "kJ/h * 100", "MJ/h",
        "MJ/h * 10",     "MJ/h * 100", "GJ/h",
        "GJ/h * 10",     "GJ/h * 100", "ml",
        "ml * 10",       "ml * 100",   "l",
        "l * 10",        "l * 100",    "m3",
        "m3 * 10",       "m3 * 100",   "ml/h",
        "ml/h * 10",     "ml/h * 100", "l/h",
        "l/h * 10",      "l/h * 100",  "m3/h",
        "m3/h * 10",     "m3/h * 100", "deg C * 10-3",
        "units for HCA", "reserved",   "reserved",
        "reserved",      "reserved",   "same but historic",
        "without units",
    };
    return T[code & 0x3F];
}

std::string mbus_data_error_lookup(uint8_t code) {
    static const char* const T[10] = {
        "Unspecified error",
        "Unimplemented CI-Field",
        "Buffer too long, truncated",
        "Too many records",
        "Premature end of record",
        "More than 10 DIFE's",
        "More than 10 VIFE's",
        "Reserved",
        "Application too busy for handling readout request",
        "Too many readouts (for slaves with limited readouts per time)",
    };
    return code < 10 ? T[code] : "Reserved";
}

std::string mbus_data_variable_medium_lookup(uint8_t medium) {
    static const char* const T[0x20] = {
        "Other",
        "Oil",
        "Electricity",
        "Gas",
        "Heat (outlet)",
        "Steam",
        "Hot Water",
        "Water",
        "Heat Cost Allocator",
        "Compressed Air",
        "Cooling load meter (outlet)",
        "Cooling load meter (inlet)",
        "Heat (inlet)",
        "Heat / Cooling load meter",
        "Bus / System",
        "Unknown Medium",
        "Reserved",
        "Reserved",
        "Reserved",
        "Reserved",
        "Reserved",
        "Reserved",
        "Cold Water",
        "Dual Water",
        "Pressure",
        "A/D Converter",
        "Unknown",
        "Unknown",
        "Unknown",
        "Unknown",
        "Unknown",
        "Unknown",
    };
    return medium < 0x20 ? T[medium] : "Reserved";
}

// ---------------------------------------------------------------------------------------------
// Print

std::string mbus_data_fixed_print(const Tmbus_data_fixed& fixed) {
    const bool Binary = (fixed.status & 0x80) != 0;
    auto Counter = [&](const uint8_t* AVal, uint8_t AType) {
        const std::string Num = Binary ? Format(" %d", mbus_data_int_decode(std::span(AVal, 4), 4))
                                       : Format("%d", mbus_data_bcd_decode(std::span(AVal, 4), 4));
        return Num + " " + mbus_data_fixed_unit(AType);
    };
    return Counter(fixed.cnt1_val, fixed.cnt1_type) + "  |  " +
           Counter(fixed.cnt2_val, fixed.cnt2_type);
}

bool mbus_is_event_record(const Tmbus_data_variable& variable) {
    if (variable.nrecords == 0) {
        return false;
    }
    const Tmbus_data_record& R = variable.records[0];
    return R.drh.dib.dif == 0x32 && R.drh.vib.vif == 0xFD && R.drh.vib.nvife > 0 &&
           R.drh.vib.vife[0] == 0x67;
}

std::string mbus_event_decode(const Tmbus_data_variable& variable) {
    std::string R;
    std::string T;
    const uint32_t N = std::min<uint32_t>(variable.nrecords, MBUS_MAX_RECORDS);
    for (uint32_t i = 0; i < N; ++i) {
        const Tmbus_data_record& Rec = variable.records[i];
        std::string S = mbus_data_record_value(Rec);
        switch (Rec.drh.vib.vife[0]) {
        case 0x24:
            T = S;
            S.clear();
            break;
        case 0x25:
        case 0x26:
        case 0x28:
        case 0x29:
            T = S + ":" + T;
            S.clear();
            break;
        case 0x27:
            T = S + "   " + T;
            S.clear();
            break;
        case 0x67: {
            // The code is taken from the data bytes, unsigned, so that a code with bit 15 set
            // splits the same way. A record without an integer or BCD coding keeps its value
            // text.
            const int Field = Rec.drh.dib.dif & 0x0F;
            int64_t V = 0;
            if (Field >= 0x1 && Field <= 0x4) {
                V = static_cast<uint32_t>(mbus_data_int_decode(Rec.data, Field));
            } else if (!RecordNumber(Rec, V)) {
                break;
            }
            S = Format("Event: %.02dE%.02d", static_cast<int>((V & 0xFFC0) >> 6),
                       static_cast<int>(V & 0x3F));
            break;
        }
        default:
            break;
        }
        if (!S.empty()) {
            R = R.empty() ? S : R + " | " + S;
        }
    }
    return R + " | Time stamp: " + T;
}

std::string mbus_data_variable_end_text(const Tmbus_data_variable& variable) {
    switch (variable.end_reason) {
    case mpeHeaderShort:
        return "Data header cut short";
    case mpeRecordShort:
        return Format("Record %u cut short by the end of the data", variable.end_record);
    case mpeReservedLVAR:
        return Format("Record %u has a reserved LVAR 0x%.2X", variable.end_record,
                      variable.end_byte);
    case mpeReservedSpecial:
        return Format("Record %u has a reserved DIF 0x%.2X", variable.end_record,
                      variable.end_byte);
    case mpeTooManyDIFE:
        return Format("Record %u has more than %d DIFEs", variable.end_record, MBUS_MAX_DIFE);
    case mpeTooManyVIFE:
        return Format("Record %u has more than %d VIFEs", variable.end_record, MBUS_MAX_VIFE);
    default:
        return {};
    }
}

std::string mbus_data_variable_print(const Tmbus_data_variable& variable) {
    std::string S;
    if (mbus_is_event_record(variable)) {
        S = mbus_event_decode(variable);
    } else {
        const uint32_t N = std::min<uint32_t>(variable.nrecords, MBUS_MAX_RECORDS);
        for (uint32_t i = 0; i < N; ++i) {
            const Tmbus_data_record& R = variable.records[i];
            if (i > 0) {
                S += "  |  ";
            }
            S += mbus_data_record_value(R) + " " + mbus_data_record_unit(R);
        }
    }
    const std::string End = mbus_data_variable_end_text(variable);
    if (!End.empty()) {
        S += S.empty() ? End : "  |  " + End;
    }
    return S;
}

std::string mbus_frame_data_print(const Tmbus_frame_data& frame_data) {
    switch (frame_data.data_type) {
    case MBUS_DATA_TYPE_FIXED:
        return mbus_data_fixed_print(frame_data.data_fix);
    case MBUS_DATA_TYPE_VARIABLE:
        return mbus_data_variable_print(frame_data.data_var);
    case MBUS_DATA_TYPE_ERROR:
        if (!frame_data.has_error_code) {
            return "Application error: " + mbus_data_error_lookup(0);
        }
        return Format("Application error %d: ", frame_data.error_code) +
               mbus_data_error_lookup(frame_data.error_code);
    default:
        return {};
    }
}

std::string mbus_status_text(uint8_t status) {
    std::string T;
    const auto Add = [&T](const std::string& AText) { T += (T.empty() ? "" : ", ") + AText; };
    // Bits 0 and 1: the application's state.
    static const char* const Application[] = {nullptr, "Application busy", "Application error",
                                              "Abnormal situation"};
    if ((status & 0x03) != 0) {
        Add(Application[status & 0x03]);
    }
    if ((status & 0x04) != 0) {
        Add("Power low");
    }
    if ((status & 0x08) != 0) {
        Add("Permanent error");
    }
    if ((status & 0x10) != 0) {
        Add("Temporary error");
    }
    if ((status & 0xE0) != 0) {
        Add(Format("Manufacturer specific 0x%.2X", status & 0xE0));
    }
    return T.empty() ? "OK" : T;
}

std::array<std::string, 3> mbus_header_lines(const Tmbus_frame_data& frame_data) {
    if (frame_data.data_type != MBUS_DATA_TYPE_VARIABLE) {
        return {};
    }
    const Tmbus_data_variable_header& H = frame_data.data_var.header;
    char Mfr[4];
    mbus_decode_manufacturer(H.manufacturer[0], H.manufacturer[1], Mfr);
    const int32_t Id = mbus_data_bcd_decode(H.id_bcd, 4);
    return {Format("Version: %d", H.version),
            Format("Manufacturer: %s%s%s       ID Number: %d", std::string(1, Mfr[0]).c_str(),
                   std::string(1, Mfr[1]).c_str(), std::string(1, Mfr[2]).c_str(), Id),
            Format("Device Type: %s       Status: %s",
                   mbus_data_variable_medium_lookup(H.medium).c_str(),
                   mbus_status_text(H.status).c_str())};
}

} // namespace MBusUnit
