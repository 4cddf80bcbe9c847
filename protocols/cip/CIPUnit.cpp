#include "protocols/cip/CIPUnit.h"

#include "core/ByteReader.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace cip {

namespace {

// Writes little-endian fields into a frame; a field that would run past the frame is not
// written and marks the writer failed.
class TWriter {
public:
    explicit TWriter(TProtoFrame& AFrame) : m_Frame(AFrame) { m_Frame.m_iLen = 0; }

    void U8(uint8_t B) {
        if (!Room(1)) {
            return;
        }
        m_Frame.m_aData[m_Frame.m_iLen++] = B;
    }
    void U16(uint16_t W) {
        U8(static_cast<uint8_t>(W & 0xFF));
        U8(static_cast<uint8_t>(W >> 8));
    }
    void U32(uint32_t D) {
        U16(static_cast<uint16_t>(D & 0xFFFF));
        U16(static_cast<uint16_t>(D >> 16));
    }
    void Bytes(TBytes B) {
        for (uint8_t X : B) {
            U8(X);
        }
    }
    // Overwrites a 16-bit field written earlier.
    void PatchU16(int APos, uint16_t W) {
        if (APos >= 0 && APos + 2 <= m_Frame.m_iLen) {
            m_Frame.m_aData[APos] = static_cast<uint8_t>(W & 0xFF);
            m_Frame.m_aData[APos + 1] = static_cast<uint8_t>(W >> 8);
        }
    }
    int Pos() const { return m_Frame.m_iLen; }
    bool Ok() const { return m_bOk; }

private:
    bool Room(int N) {
        if (m_Frame.m_iLen + N > MaxFrameLen) {
            m_bOk = false;
        }
        return m_bOk;
    }
    TProtoFrame& m_Frame;
    bool m_bOk = true;
};

void PutEncapHeader(TWriter& W, uint16_t ACommand, uint16_t ALength, uint32_t ASession) {
    W.U16(ACommand);
    W.U16(ALength);
    W.U32(ASession);
    W.U32(0); // status
    W.U32(0); // sender context, two words
    W.U32(0);
    W.U32(0); // options
}

// The message router request of an explicit message, written by ABody into its own frame.
using TRouterRequest = TProtoFrame;

// A SendRRData message around a message router request (CIP Vol. 2 clause 2-4.7): interface
// handle 0, the timeout, a null address item and an unconnected data item.
TProtoFrame SendRRData(uint32_t ASession, uint16_t ATimeout, const TRouterRequest& AReq) {
    TProtoFrame F;
    TWriter W(F);
    const auto ReqLen = static_cast<uint16_t>(AReq.m_iLen);
    PutEncapHeader(W, cmdSendRRData, static_cast<uint16_t>(16 + ReqLen), ASession);
    W.U32(0); // interface handle: CIP
    W.U16(ATimeout);
    W.U16(2); // item count
    W.U16(itemNullAddress);
    W.U16(0);
    W.U16(itemUnconnectedData);
    W.U16(ReqLen);
    W.Bytes(TBytes(AReq.m_aData, static_cast<size_t>(AReq.m_iLen)));
    return F;
}

// Service code and the logical path class / instance / attribute (CIP Vol. 1 appendix C-1.4.2):
// 8-bit class segment for classes up to 255, else the 16-bit one with its pad byte.
void PutAttributePath(TWriter& W, uint8_t AService, int AClass, int AInst, int AAttr) {
    const auto Class = static_cast<uint16_t>(AClass);
    W.U8(AService);
    if (Class <= 0xFF) {
        W.U8(3);
        W.U8(0x20);
        W.U8(static_cast<uint8_t>(Class));
    } else {
        W.U8(4);
        W.U8(0x21);
        W.U8(0x00);
        W.U16(Class);
    }
    W.U8(0x24);
    W.U8(static_cast<uint8_t>(AInst));
    W.U8(0x30);
    W.U8(static_cast<uint8_t>(AAttr));
}

// The Connection Manager object, instance 1: the target of Forward_Open and Forward_Close.
void PutConnectionManager(TWriter& W, uint8_t AService) {
    W.U8(AService);
    W.U8(2);
    W.U8(0x20);
    W.U8(0x06);
    W.U8(0x24);
    W.U8(0x01);
}

// A connection point of the Assembly object: the 8-bit logical segment up to 255, above it the
// 16-bit one with its pad byte (CIP Vol. 1 clause C-1.4.2), so that 300 is not sent as 44.
void PutConnectionPoint(TWriter& W, int APoint) {
    if (APoint >= 0 && APoint <= 0xFF) {
        W.U8(0x2C);
        W.U8(static_cast<uint8_t>(APoint));
        return;
    }
    W.U8(0x2D);
    W.U8(0x00);
    W.U16(static_cast<uint16_t>(APoint));
}

// Words a connection point takes in a path.
int ConnectionPointWords(int APoint) {
    return APoint >= 0 && APoint <= 0xFF ? 1 : 2;
}

// Priority/tick time and timeout ticks of an unconnected request: 2^10 ms x 240, about 4 s.
constexpr uint8_t PriorityTickTime = 0x0A;
constexpr uint8_t TimeoutTicks = 0xF0;
constexpr uint8_t TransportClass1Cyclic = 0x01;

} // namespace

int DecodeEncapHeader(TBytes AMsg, TEncapHeader& AHeader) {
    if (AMsg.size() < static_cast<size_t>(EncapHeaderLen)) {
        return -1;
    }
    TByteReader R(AMsg);
    AHeader.m_wCommand = R.U16();
    AHeader.m_wLength = R.U16();
    AHeader.m_dwSession = R.U32();
    AHeader.m_dwStatus = R.U32();
    for (uint8_t& B : AHeader.m_aContext) {
        B = R.U8();
    }
    AHeader.m_dwOptions = R.U32();
    return R.Ok() ? 0 : -1;
}

TProtoFrame EncodeRegisterSession() {
    TProtoFrame F;
    TWriter W(F);
    PutEncapHeader(W, cmdRegisterSession, 4, 0);
    W.U16(1); // protocol version
    W.U16(0); // option flags
    return F;
}

TProtoFrame EncodeUnRegisterSession(uint32_t ASession) {
    TProtoFrame F;
    TWriter W(F);
    PutEncapHeader(W, cmdUnRegisterSession, 0, ASession);
    return F;
}

TProtoFrame EncodeGetAttributeSingle(uint32_t ASession, uint16_t ATimeout, int AClass, int AInst,
                                     int AAttr) {
    TRouterRequest Req;
    TWriter W(Req);
    PutAttributePath(W, svcGetAttributeSingle, AClass, AInst, AAttr);
    return SendRRData(ASession, ATimeout, Req);
}

TProtoFrame EncodeSetAttributeSingle(uint32_t ASession, uint16_t ATimeout, int AClass, int AInst,
                                     int AAttr, int ASize, uint32_t AValue) {
    TRouterRequest Req;
    TWriter W(Req);
    PutAttributePath(W, svcSetAttributeSingle, AClass, AInst, AAttr);
    const int Size = std::clamp(ASize, 1, 4);
    for (int i = 0; i < Size; ++i) {
        W.U8(static_cast<uint8_t>(AValue >> (8 * i)));
    }
    return SendRRData(ASession, ATimeout, Req);
}

bool WriteValueFits(int ASize, int64_t AValue) {
    if (ASize < 1 || ASize > 4) {
        return false;
    }
    const int Bits = 8 * ASize;
    return AValue >= -(int64_t{1} << (Bits - 1)) && AValue <= (int64_t{1} << Bits) - 1;
}

int ConnectionParams(int ADataSize, bool AHeader, uint16_t& AParams) {
    const int Size = ConnectionSize(ADataSize, AHeader);
    if (ADataSize < 0 || Size > MaxConnectionSize) {
        return -1;
    }
    AParams = static_cast<uint16_t>(ConnParamsBase | Size);
    return 0;
}

int EncodeForwardOpen(uint32_t ASession, uint16_t ATimeout, const TForwardOpen& AOpen,
                      TProtoFrame& AFrame) {
    uint16_t OTParams = 0;
    uint16_t TOParams = 0;
    if (ConnectionParams(AOpen.m_iOTSize, AOpen.m_bOTHeader, OTParams) != 0 ||
        ConnectionParams(AOpen.m_iTOSize, AOpen.m_bTOHeader, TOParams) != 0) {
        AFrame = TProtoFrame{};
        return -1;
    }
    // CIP Vol. 1 clause 3-5.5.2, table 3-5.16.
    TRouterRequest Req;
    TWriter W(Req);
    PutConnectionManager(W, svcForwardOpen);
    W.U8(PriorityTickTime);
    W.U8(TimeoutTicks);
    W.U32(AOpen.m_dwOTConnId);
    W.U32(AOpen.m_dwTOConnId);
    W.U16(AOpen.m_wConnSn);
    W.U16(OriginatorVendorId);
    W.U32(OriginatorSerial);
    W.U8(ConnTimeoutMultiplier);
    W.U8(0);
    W.U16(0);
    W.U32(AOpen.m_dwRpiUs);
    W.U16(OTParams);
    W.U32(AOpen.m_dwRpiUs);
    W.U16(TOParams);
    W.U8(TransportClass1Cyclic);
    W.U8(static_cast<uint8_t>((AOpen.m_bPortSegment ? 8 : 7) +
                              ConnectionPointWords(AOpen.m_iOTInst) +
                              ConnectionPointWords(AOpen.m_iTOInst)));
    if (AOpen.m_bPortSegment) {
        W.U8(0x01); // port 1, one-byte link address
        W.U8(AOpen.m_bLinkAddress);
    }
    // Electronic key of format 4 with every field 0: any device matches (CIP Vol. 1 C-1.4.2).
    W.U8(0x34);
    W.U8(0x04);
    W.U16(0); // vendor id
    W.U16(0); // device type
    W.U16(0); // product code
    W.U8(0);  // major revision
    W.U8(0);  // minor revision
    // The Assembly object: configuration instance, then the connection points consumed (O->T)
    // and produced (T->O) by the target.
    W.U8(0x20);
    W.U8(0x04);
    W.U8(0x24);
    W.U8(static_cast<uint8_t>(AOpen.m_iConfigInst));
    PutConnectionPoint(W, AOpen.m_iOTInst);
    PutConnectionPoint(W, AOpen.m_iTOInst);
    AFrame = SendRRData(ASession, ATimeout, Req);
    return 0;
}

TProtoFrame EncodeForwardClose(uint32_t ASession, uint16_t ATimeout, uint16_t AConnSn, int AOTInst,
                               int ATOInst) {
    // CIP Vol. 1 clause 3-5.5.3, table 3-5.20: the connection is found by the triple of
    // connection serial number, vendor id and originator serial number.
    TRouterRequest Req;
    TWriter W(Req);
    PutConnectionManager(W, svcForwardClose);
    W.U8(PriorityTickTime);
    W.U8(TimeoutTicks);
    W.U16(AConnSn);
    W.U16(OriginatorVendorId);
    W.U32(OriginatorSerial);
    // Path size in words.
    W.U8(static_cast<uint8_t>(2 + ConnectionPointWords(AOTInst) + ConnectionPointWords(ATOInst)));
    W.U8(0);
    W.U8(0x20);
    W.U8(0x04);
    W.U8(0x24);
    W.U8(0xFF);
    PutConnectionPoint(W, AOTInst);
    PutConnectionPoint(W, ATOInst);
    return SendRRData(ASession, ATimeout, Req);
}

void SetSenderContext(TProtoFrame& AMsg, uint32_t AContext) {
    if (AMsg.Size() < static_cast<size_t>(EncapHeaderLen)) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        AMsg.m_aData[12 + i] = static_cast<uint8_t>(AContext >> (8 * i));
    }
}

int DecodeRRReply(TBytes AMsg, TReply& AReply) {
    TEncapHeader H;
    if (DecodeEncapHeader(AMsg, H) != 0 || H.m_wCommand != cmdSendRRData) {
        return -1;
    }
    // Only what the encapsulation length covers belongs to this message, and only what was
    // received can be read.
    const size_t End = static_cast<size_t>(EncapHeaderLen) + H.m_wLength;
    if (End > AMsg.size()) {
        return -1;
    }
    TByteReader R(AMsg.first(End));
    R.Skip(EncapHeaderLen);
    R.U32(); // interface handle
    R.U16(); // timeout
    const uint16_t Items = R.U16();
    if (!R.Ok()) {
        return -1;
    }
    // CIP Vol. 2 clause 2-6: the items follow one another, each with its type and length. The
    // data item holds the message router reply (CIP Vol. 1 clause 2-4.2).
    for (uint16_t i = 0; i < Items; ++i) {
        const uint16_t Type = R.U16();
        const uint16_t Len = R.U16();
        if (!R.Ok() || Len > R.Left()) {
            return -1;
        }
        if (Type != itemUnconnectedData) {
            R.Skip(Len);
            continue;
        }
        const size_t Start = R.Pos();
        AReply.m_Header = H;
        AReply.m_bService = R.U8();
        R.U8(); // reserved
        AReply.m_bGeneralStatus = R.U8();
        AReply.m_bAddStatusSize = R.U8();
        const size_t Head = 4 + 2 * static_cast<size_t>(AReply.m_bAddStatusSize);
        if (!R.Ok() || Len < Head) {
            return -1;
        }
        AReply.m_iDataOffset = static_cast<int>(Start + Head);
        AReply.m_iDataLen = static_cast<int>(Len - Head);
        return 0;
    }
    return -1;
}

bool Answers(const TProtoFrame& ARequest, TBytes AReply) {
    TReply R;
    TEncapHeader Req;
    const TBytes Request(ARequest.m_aData, ARequest.Size());
    if (DecodeRRReply(AReply, R) != 0 || DecodeEncapHeader(Request, Req) != 0 ||
        Req.m_wCommand != cmdSendRRData || Request.size() <= static_cast<size_t>(RRHeadLen)) {
        return false;
    }
    const uint8_t Service = Request[RRHeadLen];
    return R.m_Header.m_dwSession == Req.m_dwSession && R.m_Header.m_aContext == Req.m_aContext &&
           R.m_bService == (Service | svcReplyBit);
}

int DecodeForwardOpenReply(TBytes AData, TForwardOpenReply& AReply) {
    if (AData.size() < static_cast<size_t>(ForwardOpenReplyLen)) {
        return -1;
    }
    TByteReader R(AData);
    AReply.m_dwOTConnId = R.U32();
    AReply.m_dwTOConnId = R.U32();
    AReply.m_wConnSn = R.U16();
    AReply.m_wVendorId = R.U16();
    AReply.m_dwOrigSerial = R.U32();
    AReply.m_dwOTApi = R.U32();
    AReply.m_dwTOApi = R.U32();
    AReply.m_bAppReplySize = R.U8();
    R.U8(); // reserved
    return R.Ok() ? 0 : -1;
}

int DecodeIOHead(TBytes ADgram, TIOHead& AHead) {
    if (ADgram.size() < static_cast<size_t>(IOHeadLen)) {
        return -1;
    }
    TByteReader R(ADgram);
    AHead.m_wItemCount = R.U16();
    AHead.m_wAddrType = R.U16();
    AHead.m_wAddrLen = R.U16();
    AHead.m_dwConnId = R.U32();
    AHead.m_dwSeqNo = R.U32();
    AHead.m_wDataType = R.U16();
    AHead.m_wDataLen = R.U16();
    return R.Ok() ? 0 : -1;
}

TBytes IOInputData(TBytes ADgram, const TIOHead& AHead, bool AHeader) {
    const int Lead = SeqCountLen + (AHeader ? RunIdleHeaderLen : 0);
    const size_t Start = static_cast<size_t>(IOHeadLen + Lead);
    const int Claimed = AHead.m_wDataLen - Lead;
    if (Claimed <= 0 || Start >= ADgram.size()) {
        return {};
    }
    return ADgram.subspan(Start, std::min(static_cast<size_t>(Claimed), ADgram.size() - Start));
}

int EncodeIOOutput(const TIOHead& AReceived, uint32_t ATxConnId, uint16_t ASeqCount, bool AHeader,
                   TBytes AData, TProtoFrame& AFrame) {
    const size_t ItemLen = SeqCountLen + (AHeader ? RunIdleHeaderLen : 0) + AData.size();
    if (IOHeadLen + ItemLen > static_cast<size_t>(MaxFrameLen)) {
        AFrame = TProtoFrame{};
        return -1;
    }
    TWriter W(AFrame);
    W.U16(AReceived.m_wItemCount);
    W.U16(AReceived.m_wAddrType);
    W.U16(AReceived.m_wAddrLen);
    W.U32(ATxConnId);
    W.U32(AReceived.m_dwSeqNo + 1);
    W.U16(AReceived.m_wDataType);
    W.U16(static_cast<uint16_t>(ItemLen));
    W.U16(ASeqCount);
    if (AHeader) {
        W.U32(1); // run
    }
    W.Bytes(AData);
    return W.Ok() ? 0 : -1;
}

int TEncapFramer::operator()(uint8_t AByte, int ACount) {
    if (ACount == 0 && !m_bPieceEnd) {
        m_iPos = 0;
        m_iTotal = 0;
    }
    m_bPieceEnd = false;
    if (m_iPos < static_cast<int>(m_aHead.size())) {
        m_aHead[static_cast<size_t>(m_iPos)] = AByte;
    }
    ++m_iPos;
    if (m_iPos == static_cast<int>(m_aHead.size())) {
        m_iTotal = EncapHeaderLen + (m_aHead[2] | m_aHead[3] << 8);
    }
    if (m_iPos >= EncapHeaderLen && m_iPos == m_iTotal) {
        return FrameComplete;
    }
    // A piece of a message longer than a frame ends here; the message goes on.
    if (ACount + 1 >= MaxFrameLen) {
        m_bPieceEnd = true;
        return FrameComplete;
    }
    return FrameGoOn;
}

std::string GeneralStatusText(int AStatus) {
    // CIP Vol. 1 appendix B-1, in this program's wording.
    static constexpr const char* Texts[] = {
        "Success",
        "Connection failure",
        "Resource unavailable",
        "Invalid parameter value",
        "Path segment error",
        "Path destination unknown",
        "Partial transfer",
        "Connection lost",
        "Service not supported",
        "Invalid attribute value",
        "Attribute list error",
        "Already in requested mode/state",
        "Object state conflict",
        "Object already exists",
        "Attribute not settable",
        "Privilege violation",
        "Device state conflict",
        "Reply data too large",
        "Fragmentation of a primitive value",
        "Not enough data",
        "Attribute not supported",
        "Too much data",
        "Object does not exist",
        "Service fragmentation sequence not in progress",
        "No stored attribute data",
        "Store operation failure",
        "Routing failure, request packet too large",
        "Routing failure, response packet too large",
        "Missing attribute list entry data",
        "Invalid attribute value list",
        "Embedded service error",
        "Vendor specific error",
        "Invalid parameter",
        "Write-once value or medium already written",
        "Invalid Reply Received",
        "Buffer Overflow",
        "Message Format Error",
        "Key Failure in path",
        "Path Size Invalid",
        "Unexpected attribute in list",
        "Invalid Member ID",
        "Member not settable",
        "Group 2 only server general failure",
        "Unknown Modbus Error",
    };
    static_assert(std::size(Texts) == 0x2C);
    if (AStatus >= 0 && AStatus < static_cast<int>(std::size(Texts))) {
        return Texts[AStatus];
    }
    char Buf[40];
    std::snprintf(Buf, sizeof Buf, "Unknown general status 0x%02X", AStatus & 0xFF);
    return Buf;
}

std::string EventText(const std::array<uint16_t, 5>& W) {
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%.04d-%.02d-%.02d %.02d:%.02d:%.02d.%.03d %.02dE%.02d", W[4],
                  W[3] & 0xFF, W[3] >> 8, W[2] & 0xFF, W[2] >> 8, W[1] & 63, W[1] >> 6, W[0] >> 6,
                  W[0] & 63);
    return Buf;
}

uint32_t LittleEndianValue(TBytes AData) {
    uint32_t V = 0;
    const size_t N = std::min<size_t>(AData.size(), 4);
    for (size_t i = 0; i < N; ++i) {
        V |= static_cast<uint32_t>(AData[i]) << (8 * i);
    }
    return V;
}

std::string ReadValueText(TBytes AData) {
    if (AData.size() > 4) {
        std::string S;
        char Buf[3];
        for (uint8_t B : AData) {
            std::snprintf(Buf, sizeof Buf, "%.02X", B);
            S += Buf;
        }
        return S;
    }
    const uint32_t V = LittleEndianValue(AData);
    return AData.size() == 4 ? std::to_string(static_cast<int32_t>(V)) : std::to_string(V);
}

std::string WriteRangeText(int ASize) {
    if (ASize < 1 || ASize > 4) {
        return "Size out of range: 1 to 4 bytes";
    }
    const int Bits = 8 * ASize;
    return "Value out of range for " + std::to_string(ASize) +
           (ASize == 1 ? " byte: " : " bytes: ") + std::to_string(-(int64_t{1} << (Bits - 1))) +
           " to " + std::to_string((int64_t{1} << Bits) - 1);
}

} // namespace cip
