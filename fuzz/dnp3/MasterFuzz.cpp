// The DNP3 master's receive path as the window runs it: the outstation's bytes in chunks and
// pauses through the frame assembler, the link framer and decoder, the device thread (stepped
// after every pause) and the master's response texts, with a read, a class 0 read, a command or
// a time sync outstanding, and the event polls, so that responses have a request to answer.
// Every byte fed must be in the traffic log exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
#include "protocols/dnp3/DNPMaster.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

class TNullView final : public TDNPView {
public:
    void ShowReadValue(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override {}
};

constexpr uint16_t MasterAddr = 1;
constexpr uint16_t SlaveAddr = 1024;

// CRC of the link layer (IEEE 1815 clause 9.2.5): polynomial 3D65h reflected (A6BCh), initial
// 0, inverted, low byte first on the line.
bool CrcHolds(std::span<const uint8_t> ABlock) {
    uint16_t Crc = 0;
    const size_t N = ABlock.size() - 2;
    for (size_t I = 0; I < N; ++I) {
        Crc ^= ABlock[I];
        for (int J = 0; J < 8; ++J) {
            Crc = (Crc & 1) != 0 ? static_cast<uint16_t>((Crc >> 1) ^ 0xA6BC)
                                 : static_cast<uint16_t>(Crc >> 1);
        }
    }
    Crc = static_cast<uint16_t>(~Crc);
    return ABlock[N] == (Crc & 0xFF) && ABlock[N + 1] == (Crc >> 8);
}

// A whole link frame (IEEE 1815 clause 9.2.4): 05h 64h, a length of 5 or more that counts the
// control, the addresses and the user data, the header's CRC, then the user data in blocks of
// 16 bytes (the last one shorter), each with its CRC. Noise never holds 05h, the first start
// byte.
bool Whole(std::span<const uint8_t> F) {
    if (F.size() < 10 || F[0] != 0x05 || F[1] != 0x64 || F[2] < 5) {
        return false;
    }
    const size_t User = F[2] - size_t{5};
    if (F.size() != 10 + User + 2 * ((User + 15) / 16) || !CrcHolds(F.first(10))) {
        return false;
    }
    for (size_t At = 10; At < F.size();) {
        const size_t Block = std::min<size_t>(16, F.size() - At - 2);
        if (!CrcHolds(F.subspan(At, Block + 2))) {
            return false;
        }
        At += Block + 2;
    }
    return true;
}

const TFuzzFraming Framing{
    Whole, [](uint8_t B) { return B == 0x05 ? uint8_t{0x04} : B; }, {}, 0, {}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size, Framing);
    {
        TNullView View;
        TDNPMaster M(F.Services, View, MasterAddr, SlaveAddr, false);
        M.Thread()->Configure();
        switch (F.Action()) {
        case 0:
            M.ReadData(0, 5); // binary input 5
            break;
        case 1:
            M.GeneralInterrogation();
            break;
        case 2:
            M.WriteData(0, 3, 0, 1); // select before operate, close
            break;
        case 3:
            M.WriteData(0, 3, 1, 0); // direct operate, trip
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
    return 0;
}
