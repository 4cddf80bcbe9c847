// The M-Bus master's receive path as the window runs it, at 2400 baud: the slave's bytes in
// chunks and pauses through the frame assembler, the frame detector and parser, the device thread
// (stepped after every pause), the record decoder and the master's texts, with the slave's
// initialisation, a read, a reset or a state read outstanding, and the polls, so that replies
// have a request to answer. Every
// byte fed must be in the traffic log exactly once, in order.
#include "fuzz/common/MasterFuzz.h"
#include "protocols/mbus/MBusMaster.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

class TNullView final : public TMBusView {
public:
    void ShowReadResult(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEvent(const QString&) override {}
};

constexpr int BaudRate = 2400;
constexpr uint32_t Timeout = 330000 / BaudRate; // 330 bit times

// A whole frame: one that the parser takes and the codec's encoder writes again byte for byte
// (start and stop bytes, lengths and checksum as EN 13757-2 clause 5.4 has them).
bool Whole(std::span<const uint8_t> F) {
    MBusUnit::Tmbus_frame Frame{};
    if (F.size() > static_cast<size_t>(MaxFrameLen) ||
        MBusUnit::mbus_parse(Frame, TProtoFrame::FromBytes(F.data(), F.size())) != 0) {
        return false;
    }
    // The parser keeps the second start byte and the stop byte as they came; the encoder writes
    // what they must be.
    Frame.start2 = MBusUnit::MBUS_FRAME_LONG_START;
    Frame.stop = MBusUnit::MBUS_FRAME_STOP;
    TProtoFrame Again;
    const int Len = MBusUnit::mbus_frame_pack(Frame, Again);
    return Len == static_cast<int>(F.size()) && std::equal(F.begin(), F.end(), Again.m_aData);
}

// Noise never holds a start character.
uint8_t Quiet(uint8_t B) {
    const bool Starts = B == MBusUnit::MBUS_FRAME_ACK_START ||
                        B == MBusUnit::MBUS_FRAME_SHORT_START ||
                        B == MBusUnit::MBUS_FRAME_LONG_START;
    return Starts ? static_cast<uint8_t>(B ^ 1) : B;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size, {Whole, Quiet, {}});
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
