// FT1.2 framing of IEC 60870-5-1 as IEC 60870-5-2 uses it (shared by the IEC 60870-5-101 and
// IEC 60870-5-103 masters): fixed frames 10h C A CS 16h, variable frames 68h L L 68h C A data CS
// 16h, the single control character E5h, the checksum, and the receive framer that both masters
// run on their frame assembler to cut the byte stream into frames. The link address has 1 or 2
// bytes, least significant byte first. No Qt and no state of its own: the framer's state lives
// in its caller.
//
// Every byte handed to the checker comes from a device and is untrusted: it never reads outside
// the given length and says through its result why a frame was refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ft12 {

constexpr uint8_t StartFixed = 0x10;
constexpr uint8_t StartVariable = 0x68;
constexpr uint8_t StopByte = 0x16;
// The single control character that a secondary station may send in place of a positive
// acknowledgement or of "requested data not available" (IEC 60870-5-2 clause 5.1).
constexpr uint8_t SingleChar = 0xE5;

// L counts C, A and the user data in one octet.
constexpr int MaxL = 255;
// The longest frame: 68h L L 68h, L octets, CS, 16h.
constexpr int MaxFrameLen = MaxL + 6;
// A pause longer than this (ms) between two bytes of one frame cuts the frame (the line idle
// interval of IEC 60870-5-1 FT1.2, taken generously since the link may be a network).
constexpr uint32_t InterBytePause = 1000;

// Room for any frame (and for a few bytes more, as the masters' frame records have always had).
using TFrameBuffer = std::array<uint8_t, 301>;

// Control field bits (IEC 60870-5-2 clause 5.1.2).
constexpr uint8_t CtlPRM = 0x40;
constexpr uint8_t CtlFCB = 0x20; // primary: frame count bit; secondary: ACD, access demand
constexpr uint8_t CtlFCV = 0x10; // primary: frame count valid; secondary: DFC, data flow control
constexpr uint8_t CtlDIR = 0x80; // reserved (0) in unbalanced transmission

// Control byte of a primary (master) frame: PRM set, the function in bits 0-3.
constexpr uint8_t PrimaryControl(uint8_t Function, bool FCB, bool FCV) {
    return static_cast<uint8_t>(CtlPRM | (Function & 0x0F) | (FCB ? CtlFCB : 0) |
                                (FCV ? CtlFCV : 0));
}

// Bits a character takes on the line (IEC 60870-5-1 FT1.2: a start bit, 8 data bits, even parity
// and a stop bit).
constexpr int BitsPerChar = 11;

// The time Bytes take on a serial line at Baud, in whole milliseconds rounded up; 0 for a rate of
// 0 or less, which stands for a network link (no line time worth counting).
uint32_t LineTimeMs(int Bytes, int Baud);

// The 8-bit arithmetic sum (modulo 256) of Count bytes.
uint8_t Checksum(const uint8_t* Data, int Count);

// Writes a fixed frame 10h C A CS 16h into Buf. Result: its length, 4 + AddrSize; -1 when
// AddrSize is not 1 or 2.
int BuildFixedFrame(TFrameBuffer& Buf, uint8_t Control, uint16_t Address, int AddrSize);

// Writes a variable frame carrying UserLen bytes of user data (the ASDU) into Buf. Result: its
// length, UserLen + AddrSize + 7; -1 when AddrSize is not 1 or 2, UserLen is negative, or L would
// exceed 255.
int BuildVariableFrame(TFrameBuffer& Buf, uint8_t Control, uint16_t Address, int AddrSize,
                       const uint8_t* UserData, int UserLen);

enum TFrameKind : int { fkNone = 0, fkFixed, fkVariable, fkSingleChar };

// What CheckFrame found in an accepted frame. The user data stay in the caller's buffer, at
// UserOffset, UserLen bytes (0 for fixed frames and E5h).
struct TFrameInfo {
    TFrameKind Kind = fkNone;
    uint8_t Control = 0;
    uint16_t Address = 0;
    int UserOffset = 0;
    int UserLen = 0;

    uint8_t Function() const { return Control & 0x0F; }
    bool PRM() const { return (Control & CtlPRM) != 0; }
    bool FCB() const { return (Control & CtlFCB) != 0; }
    bool ACD() const { return (Control & CtlFCB) != 0; }
    bool FCV() const { return (Control & CtlFCV) != 0; }
    bool DFC() const { return (Control & CtlFCV) != 0; }
};

// Why CheckFrame refused a frame. Checked in this order, so a caller learns the first fault.
enum TFrameError : int {
    feNone = 0,
    feTooShort = -1,    // fewer bytes than the shortest frame of its kind
    feStartByte = -2,   // the first byte is none of 10h, 68h, E5h (or E5h with bytes after it)
    feLengthBytes = -3, // the two L octets of a variable frame differ
    feSecondStart = -4, // the fourth byte of a variable frame is not 68h
    feFrameLength = -5, // the byte count is not what L or the address size makes it
    feChecksum = -6,    // CS is not the sum of C, A and the user data
    feStopByte = -7,    // the last byte is not 16h (Info is filled: everything else is sound)
    feAddressSize = -8, // AddrSize is not 1 or 2 (a caller's fault, not the device's)
};

// A short English text for a TFrameError ("checksum", "end byte", ...); "" for feNone.
const char* FrameErrorText(int Error);

// Checks the Len bytes of one gathered frame against FT1.2 with AddrSize link address bytes and
// fills Info. 0 when sound; a TFrameError otherwise. Info is reset first and filled only for 0
// and feStopByte. The control field's meaning (PRM, reserved bit) is the protocol's to judge.
int CheckFrame(const uint8_t* Buf, int Len, int AddrSize, TFrameInfo& Info);

// The receive framer of both masters, one byte at a time: the frame assembler keeps the bytes
// and cuts a frame at a pause of more than InterBytePause; this judges each byte. Its state is
// kept by its caller between bytes and starts afresh with every new buffer.
struct TDetector {
    int State = 0;
    int ExpLen = 0; // frame length without the stop byte, once the kind is known
};

// What EndOfFrame says of a byte. The values are those of the frame assembler's framer results.
enum TDetectResult : int {
    drCut = 0,         // close what was gathered without B; B begins the next buffer
    drGoOn = 1,        // append B, the buffer is not complete
    drComplete = 2,    // append B and close the buffer: a frame, E5h, or a frame broken off at B
    drCutComplete = 4, // close what was gathered without B; B alone is a whole buffer (E5h)
};

// Examines one received byte B; Count is the number of bytes gathered before it for the current
// buffer (0: B begins a new one, and the state starts afresh). A fixed frame completes after
// 4 + AddrSize bytes, a variable frame after L + 6, E5h alone at once. A byte that cannot
// continue a frame (second L differs, no second 68h) closes it with drComplete, unless it is
// itself a start character (10h, 68h, E5h): then the gathered bytes are cut before it and it is
// judged as the first byte of the next frame, so that a frame following lost bytes is received
// whole. Bytes that start no frame are gathered into one buffer until the next start character
// (IEC 60870-5-1 FT1.2: the receiver hunts for a start character), so a broken-off frame is
// logged as one piece and not byte by byte. A buffer never grows past MaxFrameLen. The stop
// byte's value is not compared here; CheckFrame does that.
int EndOfFrame(uint8_t B, int Count, TDetector& D, int AddrSize);

// The whole length of the answer from the secondary station at Address that the Count bytes
// gathered so far begin, once its header has shown it to be one (IEC 60870-5-1 FT1.2,
// IEC 60870-5-2 clause 5.1): 4 + AddrSize for a fixed frame, L + 6 for a variable frame, 1 for
// E5h. 0 while the header is not in, and for bytes that begin no frame, a header gone wrong, a
// primary frame (PRM set) or another station's frame.
int ReplyLength(const uint8_t* Held, int Count, int AddrSize, uint16_t Address);

} // namespace ft12
