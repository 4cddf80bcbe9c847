// Feeds arbitrary bytes to the M-Bus codec: the frame parse and the record decoder the master
// runs on every frame its receive path completes. The receive path itself (frame assembler,
// framer, master) has a fuzz target of its own; this one reaches the decoder with what no
// framer lets through, so that it also sees data no checksum guards. The first input byte
// chooses between parsing the rest as one received frame and handing it straight to the record
// decoder as the user data of a long frame with CI 0x72 or 0x73.
#include "protocols/mbus/MBusUnit.h"

#include <algorithm>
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
        Data.data_var.nrecords > Data.data_var.records.size()) {
        std::abort();
    }
    (void)Text;
    (void)Lines;
}

void ParseFrame(std::span<const uint8_t> ABytes) {
    static Tmbus_frame F;
    const TProtoFrame Piece = TProtoFrame::FromBytes(
        ABytes.data(), std::min<size_t>(ABytes.size(), static_cast<size_t>(MBUS_MAX_FRAME_LEN)));
    if (mbus_parse(F, Piece) == 0 && F.frame_type == MBUS_FRAME_TYPE_LONG) {
        if (F.data_size > MBUS_MAX_USER_DATA) {
            std::abort();
        }
        Decode(F);
        // Pack what was parsed: a frame as long as its L says comes back as long.
        TProtoFrame Out;
        const int N = mbus_frame_pack(F, Out);
        if (N != static_cast<int>(F.data_size) + 9) {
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
        ParseFrame(Rest);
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
