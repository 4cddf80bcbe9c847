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

// A whole link frame: its CRCs and length hold. Noise never holds 05h, the first start byte.
const TFuzzFraming Framing{[](std::span<const uint8_t> F) {
                               dnp3::TFrameBuffer Msg{};
                               dnp3::TDnpLLPDU PDU;
                               if (F.size() > Msg.size()) {
                                   return false;
                               }
                               std::copy(F.begin(), F.end(), Msg.begin());
                               return dnp3::DecodeDNPLLRequest(Msg, static_cast<int>(F.size()),
                                                               PDU) == 0;
                           },
                           [](uint8_t B) { return B == dnp3::LinkStart1 ? uint8_t{0x04} : B; },
                           {}};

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
