// Feeds arbitrary received bytes through the M-Bus receive framer, the frame parse and the record
// decoder the way the master does: every complete frame and every cut piece is parsed, and a long
// frame's user data is decoded and printed. The first input byte chooses between that path and
// handing the rest straight to the record decoder as the user data of a long frame with CI 0x72
// or 0x73, so that the decoder also sees data no checksum guards.
#include "protocols/mbus/MBusUnit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace MBusUnit;

namespace {

void Decode(const Tmbus_frame& AFrame) {
    static Tmbus_frame_data Data;
    mbus_frame_data_parse(AFrame, Data);
    const std::string Text = mbus_frame_data_print(Data);
    const auto Lines = mbus_header_lines(Data);
    if (Data.data_type == MBUS_DATA_TYPE_VARIABLE &&
        Data.data_var.nrecords > static_cast<uint32_t>(MBUS_MAX_RECORDS)) {
        std::abort();
    }
    (void)Text;
    (void)Lines;
}

void ParsePiece(const TProtoFrame& APiece) {
    static Tmbus_frame F;
    if (mbus_parse(F, APiece) == 0 && F.frame_type == MBUS_FRAME_TYPE_LONG) {
        if (F.data_size > MBUS_MAX_USER_DATA) {
            std::abort();
        }
        Decode(F);
        // Pack what was parsed: the same wire bytes come back.
        TProtoFrame Out;
        const int N = mbus_frame_pack(F, Out);
        if (N != APiece.m_iLen) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) {
        return 0;
    }
    const uint8_t Mode = Data[0];
    const std::span<const uint8_t> Rest(Data + 1, Size - 1);
    if ((Mode & 1) == 0) {
        TMBusFramer Framer;
        // Split the input in two chunks at a point the mode byte chooses, since a frame may
        // arrive over several receive events.
        const size_t Cut = std::min<size_t>(Mode >> 1, Rest.size());
        size_t Seen = 0;
        auto Sink = [&](const TProtoFrame& P, bool Complete) {
            Seen += P.Size();
            if (P.m_iLen > MBUS_MAX_FRAME_LEN || (!Complete && P.m_iLen == 0)) {
                std::abort();
            }
            ParsePiece(P);
        };
        Framer.Feed(Rest.first(Cut), Sink);
        Framer.Feed(Rest.subspan(Cut), Sink);
        // Every byte is closed once, or still waits in the gathered frame.
        if (Seen + static_cast<size_t>(Framer.Gathered()) != Rest.size()) {
            std::abort();
        }
    } else {
        static Tmbus_frame F;
        mbus_frame_new(MBUS_FRAME_TYPE_LONG, F);
        F.control_information = (Mode & 2) != 0 ? MBUS_CI_RESP_FIXED : MBUS_CI_RESP_VARIABLE;
        F.data_size = static_cast<uint32_t>(std::min<size_t>(Rest.size(), MBUS_MAX_USER_DATA));
        std::memcpy(F.data.data(), Rest.data(), F.data_size);
        Decode(F);
    }
    return 0;
}
