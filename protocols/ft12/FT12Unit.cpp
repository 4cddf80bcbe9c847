/*
 * Builds outgoing FT1.2 frames, cuts a received byte stream into buffers and checks what was
 * gathered. On receive, the caller passes each byte to EndOfFrame with the count already gathered,
 * keeps one TDetector between calls, and appends or cuts as the result says. EndOfFrame also
 * closes broken frames and stray bytes, so CheckFrame tests a buffer's header, length and checksum
 * from scratch. ReplyLength reads the gathered bytes alone and needs no detector state.
 */
#include "protocols/ft12/FT12Unit.h"

#include "core/Clock.h"

#include <cstring>

namespace ft12 {

namespace {

bool ValidAddrSize(int AddrSize) {
    return AddrSize == 1 || AddrSize == 2;
}

// Writes C and the address bytes at Buf[At..], least significant byte first.
void PutControlAndAddress(uint8_t* Buf, uint8_t Control, uint16_t Address, int AddrSize) {
    Buf[0] = Control;
    Buf[1] = static_cast<uint8_t>(Address & 0xFF);
    // With one address byte the high half of Address is dropped: 1234h goes out as 34h.
    if (AddrSize == 2) {
        Buf[2] = static_cast<uint8_t>(Address >> 8);
    }
}

uint16_t GetAddress(const uint8_t* Buf, int AddrSize) {
    return AddrSize == 2 ? static_cast<uint16_t>(Buf[0] | (Buf[1] << 8)) : Buf[0];
}

} // namespace

uint32_t LineTimeMs(int Bytes, int Baud) {
    // SerialLineTimeMs is not given the character size, so a change of BitsPerChar stops the build
    // here.
    static_assert(BitsPerChar == 11);
    return SerialLineTimeMs(Bytes, Baud);
}

uint8_t Checksum(const uint8_t* Data, int Count) {
    uint8_t Sum = 0;
    for (int i = 0; i < Count; ++i) {
        Sum = static_cast<uint8_t>(Sum + Data[i]);
    }
    return Sum;
}

int BuildFixedFrame(TFrameBuffer& Buf, uint8_t Control, uint16_t Address, int AddrSize) {
    if (!ValidAddrSize(AddrSize)) {
        return -1;
    }
    Buf[0] = StartFixed;
    PutControlAndAddress(&Buf[1], Control, Address, AddrSize);
    // The sum leaves out the start byte. With AddrSize 2 it covers Buf[1] to Buf[3], CS lands in
    // Buf[4], 16h in Buf[5], and the length is 6.
    Buf[static_cast<size_t>(2 + AddrSize)] = Checksum(&Buf[1], 1 + AddrSize);
    Buf[static_cast<size_t>(3 + AddrSize)] = StopByte;
    return 4 + AddrSize;
}

int BuildVariableFrame(TFrameBuffer& Buf, uint8_t Control, uint16_t Address, int AddrSize,
                       const uint8_t* UserData, int UserLen) {
    if (!ValidAddrSize(AddrSize) || UserLen < 0 || (UserLen > 0 && UserData == nullptr)) {
        return -1;
    }
    const int L = 1 + AddrSize + UserLen;
    // Checked before L is narrowed to one octet; it leaves at most 253 user bytes with AddrSize 1
    // and 252 with AddrSize 2.
    if (L > MaxL) {
        return -1;
    }
    Buf[0] = StartVariable;
    Buf[1] = static_cast<uint8_t>(L);
    Buf[2] = static_cast<uint8_t>(L);
    Buf[3] = StartVariable;
    PutControlAndAddress(&Buf[4], Control, Address, AddrSize);
    if (UserLen > 0) {
        // UserData may lie inside Buf, but only from offset 5 + AddrSize on, because the header
        // has already overwritten the bytes before that.
        std::memmove(&Buf[static_cast<size_t>(5 + AddrSize)], UserData,
                     static_cast<size_t>(UserLen));
    }
    // Summed only once the data are in place. With AddrSize 1 and 3 user bytes, L is 5, CS lands
    // in Buf[9], 16h in Buf[10], and the length is 11.
    Buf[static_cast<size_t>(4 + L)] = Checksum(&Buf[4], L);
    Buf[static_cast<size_t>(5 + L)] = StopByte;
    return L + 6;
}

const char* FrameErrorText(int Error) {
    switch (Error) {
    case feNone:
        return "";
    case feTooShort:
        return "frame too short";
    case feStartByte:
        return "start byte";
    case feLengthBytes:
        return "length bytes differ";
    case feSecondStart:
        return "second start byte";
    case feFrameLength:
        return "frame length";
    case feChecksum:
        return "checksum";
    case feStopByte:
        return "end byte";
    case feAddressSize:
        return "address size";
    default:
        return "unknown error";
    }
}

int CheckFrame(const uint8_t* Buf, int Len, int AddrSize, TFrameInfo& Info) {
    Info = TFrameInfo{};
    if (!ValidAddrSize(AddrSize)) {
        return feAddressSize;
    }
    if (Buf == nullptr || Len < 1) {
        return feTooShort;
    }
    switch (Buf[0]) {
    case SingleChar:
        if (Len != 1) {
            return feStartByte;
        }
        Info.Kind = fkSingleChar;
        return feNone;
    case StartFixed: {
        const int Expect = 4 + AddrSize;
        if (Len < Expect) {
            return feTooShort;
        }
        if (Len != Expect) {
            return feFrameLength;
        }
        if (Buf[2 + AddrSize] != Checksum(&Buf[1], 1 + AddrSize)) {
            return feChecksum;
        }
        Info.Kind = fkFixed;
        Info.Control = Buf[1];
        Info.Address = GetAddress(&Buf[2], AddrSize);
        return Buf[3 + AddrSize] == StopByte ? feNone : feStopByte;
    }
    case StartVariable: {
        if (Len < 4) {
            return feTooShort;
        }
        if (Buf[1] != Buf[2]) {
            return feLengthBytes;
        }
        if (Buf[3] != StartVariable) {
            return feSecondStart;
        }
        const int L = Buf[1];
        // L covers at least C and the address.
        if (L < 1 + AddrSize || Len != L + 6) {
            // An L too small for C and the address ends here too: L = 0 in a 6-byte buffer gives
            // feFrameLength.
            return Len < L + 6 ? feTooShort : feFrameLength;
        }
        // Len equals L + 6 from here on, which keeps the reads at 4 + L and 5 + L inside the
        // buffer.
        if (Buf[4 + L] != Checksum(&Buf[4], L)) {
            return feChecksum;
        }
        Info.Kind = fkVariable;
        Info.Control = Buf[4];
        Info.Address = GetAddress(&Buf[5], AddrSize);
        Info.UserOffset = 5 + AddrSize;
        Info.UserLen = L - 1 - AddrSize;
        return Buf[5 + L] == StopByte ? feNone : feStopByte;
    }
    default:
        return feStartByte;
    }
}

namespace {

// The framer's states.
enum : int {
    stIdle = 0,    // nothing gathered, or a complete buffer closed
    stLength,      // 68h taken: the first L follows
    stLengthAgain, // the second L follows
    stSecondStart, // the second 68h follows
    stBody,        // C, the address, user data and the checksum
    stStop,        // the stop byte follows
    stNoFrame,     // bytes that start no frame, gathered up to the next start character
};

bool StartsFrame(uint8_t B) {
    return B == StartVariable || B == StartFixed || B == SingleChar;
}

// B as the first byte of a buffer.
int Begin(uint8_t B, TDetector& D, int AddrSize) {
    D = TDetector{};
    switch (B) {
    case StartVariable:
        D.State = stLength;
        return drGoOn;
    case StartFixed:
        // Start byte, C, address and checksum, without the stop byte: 4 or 5. Any AddrSize other
        // than 2 counts as 1.
        D.ExpLen = (AddrSize == 2 ? 2 : 1) + 3;
        D.State = stBody;
        return drGoOn;
    case SingleChar:
        return drComplete;
    default:
        D.State = stNoFrame;
        return drGoOn;
    }
}

// The gathered bytes end before B, which begins the next buffer.
int CutBefore(uint8_t B, TDetector& D, int AddrSize) {
    // Begin has already set D for B, so the caller must store B as byte 0 and pass Count 1 with
    // the next byte. Begin returns drComplete only for E5h.
    return Begin(B, D, AddrSize) == drComplete ? drCutComplete : drCut;
}

// B cannot continue the frame under way.
int BrokenOff(uint8_t B, TDetector& D, int AddrSize) {
    if (StartsFrame(B)) {
        return CutBefore(B, D, AddrSize);
    }
    D.State = stIdle;
    return drComplete;
}

} // namespace

int EndOfFrame(uint8_t B, int Count, TDetector& D, int AddrSize) {
    if (Count <= 0) {
        return Begin(B, D, AddrSize);
    }
    // The stop byte of the longest frame arrives with Count 260, so this limit never cuts a
    // well-formed frame; it ends long runs of stray bytes.
    if (Count >= MaxFrameLen) {
        return CutBefore(B, D, AddrSize);
    }
    switch (D.State) {
    case stLength:
        // Four header bytes, L octets and the checksum: L = 9 gives 14, and the stop byte makes
        // 15.
        D.ExpLen = B + 5;
        D.State = stLengthAgain;
        return drGoOn;
    case stLengthAgain:
        // ExpLen - 5 gives back the first L. Equality is tested before B is looked at as a start
        // character, so a length of 68h is accepted.
        if (B != D.ExpLen - 5) {
            return BrokenOff(B, D, AddrSize);
        }
        D.State = stSecondStart;
        return drGoOn;
    case stSecondStart:
        if (B != StartVariable) {
            return BrokenOff(B, D, AddrSize);
        }
        D.State = stBody;
        return drGoOn;
    case stBody:
        // Count leaves out B, hence the + 1. A fixed frame with AddrSize 1 has ExpLen 4, so the
        // byte at Count 3 is its checksum and the next one closes it. Start characters are not
        // looked for here, since data may contain them.
        if (Count + 1 >= D.ExpLen) {
            D.State = stStop;
        }
        return drGoOn;
    case stStop:
        D.State = stIdle;
        return drComplete;
    case stNoFrame:
        return StartsFrame(B) ? CutBefore(B, D, AddrSize) : drGoOn;
    default:
        // Bytes gathered that the state does not account for: closed before B is judged.
        return CutBefore(B, D, AddrSize);
    }
}

int ReplyLength(const uint8_t* Held, int Count, int AddrSize, uint16_t Address) {
    if (Held == nullptr || Count < 1 || !ValidAddrSize(AddrSize)) {
        return 0;
    }
    // The control field at At and the address after it: a secondary frame of this station.
    const auto Ours = [&](int At) {
        // The count is tested first so that neither C nor the address is read before it has
        // arrived.
        return Count >= At + 1 + AddrSize && (Held[At] & CtlPRM) == 0 &&
               GetAddress(&Held[At + 1], AddrSize) == Address;
    };
    switch (Held[0]) {
    case SingleChar:
        return 1;
    case StartFixed:
        return Ours(1) ? 4 + AddrSize : 0;
    case StartVariable:
        // The length is known well before the frame ends: with AddrSize 1 and L = 9, six gathered
        // bytes are enough to return 15. The checksum plays no part.
        return Count >= 4 && Held[2] == Held[1] && Held[3] == StartVariable && Ours(4) ? Held[1] + 6
                                                                                       : 0;
    default:
        return 0;
    }
}

} // namespace ft12
