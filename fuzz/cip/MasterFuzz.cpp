// The EtherNet/IP master's receive paths as the window runs them: the target's TCP stream in
// chunks and pauses through the frame assembler, the encapsulation framer, the master and its
// device thread (stepped after every pause), with RegisterSession and a read or a write
// outstanding, and the event polls, so that replies have a request to answer; every fourth chunk
// (if not empty) arrives as one I/O datagram instead. The stream's bytes must be in the traffic log
// exactly once, in order, and so must the datagrams'.
#include "fuzz/common/MasterFuzz.h"
#include "protocols/cip/CIPMaster.h"
#include "protocols/cip/CIPPanel.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint32_t Timeout = 1000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size);
    {
        // One panel for every input: building its widgets costs more than a run.
        static TCIPPanel Panel(nullptr);
        TCIPMaster M(F.Services, Panel, Timeout, false);
        M.Thread().Configure();
        // The session registers at Go.
        M.RegisterSession();
        switch (F.Action()) {
        case 0:
            M.ReadData(1, 1, 1, false); // identity object, vendor ID
            break;
        case 1:
            M.WriteData(1, 1, 1, 2, 0x1234);
            break;
        default:
            break; // only the event polls
        }
        F.Run(
            Timeout,
            [&](const QByteArray& AChunk, int AStep) {
                if (AStep % 4 == 3 && !AChunk.isEmpty()) {
                    M.ProcessBytes(AChunk, false);
                    return TFuzzPath::Datagram;
                }
                M.ProcessBytes(AChunk, true);
                return TFuzzPath::Stream;
            },
            [&] {
                if (F.PollDue()) {
                    M.PollForEvents();
                }
                M.Thread().Step();
            });
        M.Flush(); // Stop: the bytes of an incomplete message go to the traffic log
    }
    F.CheckConserved();
    return 0;
}
