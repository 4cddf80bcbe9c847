// The Modbus master over the serial line (RTU framing); see MasterFuzz.h.
#include "fuzz/modbus/MasterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    mbfuzz::Run(Data, Size, false);
    return 0;
}
