// The EtherNet/IP master's receive paths as the window runs them: the target's TCP stream in
// chunks and pauses through the frame assembler, the encapsulation framer, the master and its
// device thread (stepped after every pause), and the I/O datagrams one by one. The session is
// registered first (at Go the target's reply gives its handle); then a read, a write, a
// Forward_Open that starts I/O, or one followed by the Forward_Close that stops it, is
// outstanding, and the event polls, so that replies have a request to answer and I/O datagrams
// a connection. Side records (every fourth chunk of unframed input) arrive as I/O datagrams.
// The stream's bytes must be in the traffic log exactly once, in order, and so must the
// datagrams'.
#include "fuzz/common/MasterFuzz.h"
#include "protocols/cip/CIPMaster.h"
#include "protocols/cip/CIPPanel.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint32_t Timeout = 1000;
// The handle that the target's RegisterSession reply gives.
constexpr uint32_t Session = 0x01020304;

// A whole encapsulation message (ODVA Vol. 2 clause 2-3.2): a header of 24 bytes whose length
// field (bytes 2 and 3, low byte first) counts the data that follow it. This master keeps a
// message of at most 1001 bytes, the size of a frame of its traffic log; a longer one it logs
// as too long. Any byte may begin a header: noise leaves the stream out of step until a pause.
const TFuzzFraming Framing{[](std::span<const uint8_t> F) {
                               return F.size() >= 24 && F.size() <= 1001 &&
                                      F.size() == 24 + (size_t{F[3]} << 8 | F[2]);
                           },
                           {},
                           {},
                           0,
                           {}};

// The target's reply to RegisterSession: the request with the session handle filled in
// (ODVA Vol. 2 clause 2-4.4).
QByteArray RegisterSessionReply() {
    TProtoFrame F = cip::EncodeRegisterSession();
    for (int I = 0; I < 4; ++I) {
        F.m_aData[4 + I] = static_cast<uint8_t>(Session >> (8 * I));
    }
    return QByteArray(reinterpret_cast<const char*>(F.m_aData), static_cast<int>(F.Size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMasterFuzz F(Data, Size, Framing);
    {
        // One panel for every input: building its widgets costs more than a run.
        static TCIPPanel Panel(nullptr);
        TCIPMaster M(F.Services, Panel, Timeout, false);
        M.Thread().Configure();
        // The session registers at Go; what the master logged of it is no part of the input.
        M.RegisterSession();
        M.ProcessBytes(RegisterSessionReply(), true);
        F.Services.Clear();
        const TCIPIOSettings IO;
        switch (F.Action()) {
        case 0:
            M.ReadData(1, 1, 1, false); // identity object, vendor ID
            break;
        case 1:
            M.WriteData(1, 1, 1, 2, 0x1234);
            break;
        case 2:
            M.StartIO(IO, cip::DefaultIOPort);
            break;
        case 3:
            M.StartIO(IO, cip::DefaultIOPort);
            M.StopIO(IO.m_iRxInst, IO.m_iTxInst);
            break;
        default:
            break; // only the event polls
        }
        F.Run(
            Timeout,
            [&](const QByteArray& AChunk, bool ASide) {
                M.ProcessBytes(AChunk, !ASide);
                return ASide ? TFuzzPath::Datagram : TFuzzPath::Stream;
            },
            [&](bool) {
                if (F.PollDue()) {
                    M.PollForEvents();
                }
                M.Thread().Step();
            });
        M.Flush(); // Stop: the bytes of an incomplete message go to the traffic log
    }
    F.Check();
    return 0;
}
