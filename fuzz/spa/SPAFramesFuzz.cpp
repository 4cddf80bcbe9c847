// Feeds an arbitrary received line through the SPA-bus decoder as the master does at every cut,
// rejected and complete line: the data split into its fields and a negative acknowledge's code
// looked up. Every decoded reply is also checked against a request and its value written back
// in a request line, which must fit a frame or be refused. The receive framer is fuzzed on the
// master's receive path.
#include "protocols/spa/SPAUnit.h"

#include <cstdint>
#include <cstdlib>

using namespace SPAUnit;

namespace {

void Decode(const uint8_t* ALine, int ALen) {
    TSPAResponse Resp;
    if (DecodeSPAResponse(TConstRawBytes(ALine, static_cast<size_t>(ALen)), ALen, Resp) != 0) {
        return;
    }
    std::string Data = Resp.m_sValue;
    while (!Data.empty()) {
        NextSPADataField(Data);
    }
    ConvertException(Resp.m_sValue);
    TSPAQuery Q;
    Q.m_iSlaveId = Resp.m_iSlaveId;
    Q.m_cFunction = 'W';
    Q.m_cType = static_cast<char>(Resp.m_sValue.empty() ? 'V' : Resp.m_sValue[0]);
    Q.m_sValue = Resp.m_sValue + Resp.m_sValue + Resp.m_sValue + Resp.m_sValue + Resp.m_sValue;
    ReplyAnswers(Q, Resp);
    uint8_t Out[MaxQueryLen];
    int Len = -1;
    EncodeSPAQuery(Out, Len, Q);
    if (Len < 0 || Len > MaxQueryLen ||
        (Len == 0) != (static_cast<int>(Q.m_sValue.size()) > MaxWriteValueLen(Q))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const size_t Len = Size < static_cast<size_t>(FrameBufferSize) ? Size : FrameBufferSize;
    if (Len > 0) {
        Decode(Data, static_cast<int>(Len));
    }
    return 0;
}
