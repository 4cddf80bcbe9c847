// The Modbus master's receive path as the window runs it, on the serial line (RTU, at 9600 baud:
// a pause of 36 ms ends a frame) or on TCP (MBAP, no pause): the slave's bytes in chunks and
// pauses through the frame assembler, the framer and decoders, the device thread (stepped after
// every pause) and the master's texts, with a read, a write or a time sync outstanding, and the
// event polls, so that replies have a request to answer. Every byte fed must be in the traffic log
// exactly once, in order.
#pragma once

#include "fuzz/common/MasterFuzz.h"
#include "protocols/modbus/MBMaster.h"

#include <cstddef>
#include <cstdint>

namespace mbfuzz {

class TNullView final : public TMBView {
public:
    void ShowReadValues(const QStringList&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override {}
};

// CRC-16 of the RTU frame (Modbus over Serial Line V1.02 clause 6.2.2): polynomial A001h
// reflected, initial FFFFh, low byte first on the line.
inline uint16_t Crc16(std::span<const uint8_t> ABytes) {
    uint16_t Crc = 0xFFFF;
    for (const uint8_t B : ABytes) {
        Crc ^= B;
        for (int I = 0; I < 8; ++I) {
            Crc = (Crc & 1) != 0 ? static_cast<uint16_t>((Crc >> 1) ^ 0xA001)
                                 : static_cast<uint16_t>(Crc >> 1);
        }
    }
    return Crc;
}

// True when APdu is a whole response PDU of a function the master asks for (Modbus Application
// Protocol V1.1b3 clause 6): a read (1 to 4) is its function, a byte count and that many bytes,
// 1 to 250 bytes of coils or inputs (1 to 2000 of them, clauses 6.1 and 6.2) or 2 to 250 of
// registers, two bytes each (1 to 125, clauses 6.3 and 6.4); a single or multiple write (5, 6,
// 15, 16) echoes four bytes; an exception is the function with bit 7 set and one code.
inline bool WholePdu(std::span<const uint8_t> APdu) {
    if (APdu.empty() || APdu.size() > 253) {
        return false;
    }
    const uint8_t Function = APdu[0];
    if (Function >= 1 && Function <= 4) {
        const size_t Count = APdu.size() >= 2 ? APdu[1] : 0;
        return Count >= 1 && Count <= 250 && APdu.size() == 2 + Count &&
               (Function <= 2 || Count % 2 == 0);
    }
    if (Function == 5 || Function == 6 || Function == 15 || Function == 16) {
        return APdu.size() == 5;
    }
    return Function >= 0x81 && APdu.size() == 2;
}

// A whole frame as the standards frame it, written here and not asked of the master's decoder.
// RTU (Modbus over Serial Line V1.02 clause 2.5.1): the slave address, the PDU and its CRC, 256
// bytes at most; the frame carries no length, so its function fixes it. MBAP (Modbus Messaging
// on TCP/IP V1.0b clause 3.1.3): transaction id, protocol id 0, a length that counts the unit id
// and the PDU, the unit id, the PDU. Any byte may start an RTU frame and an MBAP header: noise
// leaves the stream out of step until a pause.
inline TFuzzFraming Framing(bool ANetwork) {
    TFuzzFraming F;
    F.Whole = [ANetwork](std::span<const uint8_t> AFrame) {
        if (ANetwork) {
            return AFrame.size() >= 8 && AFrame[2] == 0 && AFrame[3] == 0 &&
                   (size_t{AFrame[4]} << 8 | AFrame[5]) == AFrame.size() - 6 &&
                   WholePdu(AFrame.subspan(7));
        }
        if (AFrame.size() < 4 || AFrame.size() > 256) {
            return false;
        }
        const size_t N = AFrame.size() - 2;
        const uint16_t Crc = Crc16(AFrame.first(N));
        return AFrame[N] == (Crc & 0xFF) && AFrame[N + 1] == (Crc >> 8) &&
               WholePdu(AFrame.subspan(1, N - 1));
    };
    // The master's answer timeout.
    F.TimeoutMs = 1000;
    return F;
}

inline void Run(const uint8_t* Data, size_t Size, bool ANetwork) {
    TMasterFuzz F(Data, Size, Framing(ANetwork));
    {
        TNullView View;
        TMBMaster M(F.Services, View, 1, ANetwork, 9600, false);
        M.Thread()->Configure();
        switch (F.Action()) {
        case 0:
            M.ReadData(3, 1, 2); // holding registers 1 and 2
            break;
        case 1:
            M.ReadData(0, 1, 8); // coils 1 to 8
            break;
        case 2:
            M.WriteData(1, 1, 7); // holding register 1
            break;
        case 3:
            M.WriteData(0, 1, 1); // coil 1 on
            break;
        case 4:
            M.TimeSync(TSyncTime{});
            break;
        case 5:
            M.ReadData(0, 1, 2000); // the most coils one read may ask for
            break;
        case 6:
            M.ReadData(3, 1, 125); // the most registers one read may ask for
            break;
        default:
            break; // only the event polls
        }
        F.RunMaster(M, [&] { M.PollForEvents(); });
    }
    F.Check();
}

} // namespace mbfuzz
