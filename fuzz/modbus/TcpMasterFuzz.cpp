// The Modbus master over TCP (MBAP framing); see MasterFuzz.h.
#include "fuzz/modbus/MasterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    mbfuzz::Run(Data, Size, true);
    return 0;
}
