// The M-Bus master's receive path as the window runs it, at 2400 baud: the slave's bytes in
// chunks and pauses through the frame assembler, the frame detector and parser, the device thread
// (stepped after every pause), the record decoder and the master's texts, with the slave's
// initialisation, a read, a reset or a state read outstanding, and the polls, so that replies
// have a request to answer. Every
// byte fed must be in the traffic log exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
#include "protocols/mbus/MBusMaster.h"

#include <cstddef>
#include <cstdint>
#include <numeric>

namespace {

class TNullView final : public TMBusView {
public:
    void ShowReadResult(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override {}
};

constexpr int BaudRate = 2400;
constexpr uint32_t Timeout = 330000 / BaudRate; // 330 bit times

// A whole frame (EN 13757-2 clause 5.4): the single character E5h; the short frame 10h C A CS
// 16h; the long frame 68h L L 68h C A CI, the data, CS and 16h, where L counts C, A, CI and the
// data (3 or more) and CS is the sum of the same bytes modulo 256.
bool Whole(std::span<const uint8_t> F) {
    const auto Sum = [](std::span<const uint8_t> ABytes) {
        return static_cast<uint8_t>(std::accumulate(ABytes.begin(), ABytes.end(), 0u));
    };
    if (F.size() == 1) {
        return F[0] == 0xE5;
    }
    if (F.size() == 5 && F[0] == 0x10) {
        return F[3] == Sum(F.subspan(1, 2)) && F[4] == 0x16;
    }
    return F.size() >= 9 && F[0] == 0x68 && F[1] == F[2] && F[3] == 0x68 && F[1] >= 3 &&
           F.size() == F[1] + size_t{6} && F[F.size() - 2] == Sum(F.subspan(4, F[1])) &&
           F[F.size() - 1] == 0x16;
}

// Noise never holds a start character.
uint8_t Quiet(uint8_t B) {
    return B == 0xE5 || B == 0x10 || B == 0x68 ? static_cast<uint8_t>(B ^ 1) : B;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size, {Whole, Quiet, {}, 0, {}});
    {
        TNullView View;
        TMBusMaster M(F.Services, View, 1, 0, Timeout, BaudRate, false);
        M.Thread()->Configure();
        switch (F.Action()) {
        case 0:
            M.SlaveInit(false);
            break;
        case 1:
            M.SlaveInit(true);
            break;
        case 2:
            M.ReadData(0, 0, 0, 0, 0, 0);
            break;
        case 3:
            M.WriteData();
            break;
        case 4:
            M.ReadState();
            break;
        default:
            break; // only the polls
        }
        F.RunMaster(M, [&] { M.PollForEvents(true); });
    }
    F.Check();
    return 0;
}
