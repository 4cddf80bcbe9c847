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

// A whole frame as the master's decoders take it; an RTU frame, which carries no length, also
// has the length its function gives a response (Modbus Application Protocol V1.1b3 clause 6).
// An MBAP length counts the unit id and a PDU of 2 to 253 bytes (Modbus Messaging on TCP/IP
// V1.0b clause 4.1), which the framer checks and the decoder leaves to it; an RTU frame is no
// longer than the framer gathers (a 256-byte ADU, Modbus over Serial Line V1.02 clause 2.5.1, and
// one byte more). Any byte may start an RTU frame and an MBAP header: noise leaves the stream out
// of step until a pause.
inline TFuzzFraming Framing(bool ANetwork) {
    return {[ANetwork](std::span<const uint8_t> F) {
                MBUnit::TFrameBuffer Work{};
                const size_t Longest =
                    ANetwork ? size_t{6 + 254} : static_cast<size_t>(MBUnit::MaxRTUFrameLen);
                if (F.empty() || F.size() > Longest || (ANetwork && F.size() < 6 + 3)) {
                    return false;
                }
                int PduLen = 0;
                uint16_t TransId = 0;
                const int Unwrapped =
                    ANetwork
                        ? MBUnit::DecodeTCPMBMessage(F, static_cast<int>(F.size()), Work, PduLen,
                                                     TransId)
                        : MBUnit::DecodeRTUMBMessage(F, static_cast<int>(F.size()), Work, PduLen);
                MBUnit::TMBResponse R;
                if (Unwrapped != 0 || MBUnit::DecodeMBResponse(Work, PduLen, R) != 0) {
                    return false;
                }
                const int Function = R.m_bFunction;
                return ANetwork || (MBUnit::IsReadFunction(Function) && PduLen == 3 + Work[2]) ||
                       (MBUnit::IsEchoFunction(Function) && PduLen == 6) ||
                       (Function >= 0x80 && PduLen == 3);
            },
            {},
            {}};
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
        default:
            break; // only the event polls
        }
        F.RunMaster(M, [&] { M.PollForEvents(); });
    }
    F.Check();
}

} // namespace mbfuzz
