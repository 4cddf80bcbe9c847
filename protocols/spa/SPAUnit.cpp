#include "protocols/spa/SPAUnit.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace SPAUnit {

namespace {

constexpr uint8_t LF = 10;
constexpr uint8_t CR = 13;

constexpr char HexDigits[] = "0123456789ABCDEF";

uint8_t Xor(std::string_view AText) {
    uint8_t X = 0;
    for (const char C : AText) {
        X ^= static_cast<uint8_t>(C);
    }
    return X;
}

// A decimal number of at most nine digits, nothing else; -1 otherwise.
int ParseDecimal(std::string_view AText) {
    if (AText.empty() || AText.size() > 9) {
        return -1;
    }
    int N = 0;
    for (const char C : AText) {
        if (C < '0' || C > '9') {
            return -1;
        }
        N = N * 10 + (C - '0');
    }
    return N;
}

std::string DataPart(const TSPAQuery& ARequest) {
    const std::string Channel = ARequest.m_iChannel != 0 ? std::to_string(ARequest.m_iChannel) : "";
    switch (ARequest.m_cType) {
    case 'I':
    case 'M':
    case 'O':
    case 'S':
    case 'V':
        return Channel + ARequest.m_cType + std::to_string(ARequest.m_iIdx);
    case 'A':
        return Channel + "A";
    case 'B':
    case 'C':
    case 'D':
    case 'F':
    case 'L':
    case 'T':
        return std::string(1, ARequest.m_cType);
    case 0:
        return "";
    default:
        // Any other letter goes out alone as well, without channel or number, so that the relay
        // answers it with its own negative acknowledge.
        return std::string(1, ARequest.m_cType);
    }
}

// The line up to and including the ":" before the checksum.
std::string ChecksummedPart(const TSPAQuery& ARequest) {
    std::string S = ">" + std::to_string(ARequest.m_iSlaveId) + ARequest.m_cFunction;
    S += DataPart(ARequest);
    if (ARequest.m_cFunction == 'W') {
        S += ':';
        S += ARequest.m_sValue;
    }
    S += ':';
    return S;
}

} // namespace

std::string MakeChecksum(std::string_view AText) {
    const uint8_t X = Xor(AText);
    return {HexDigits[X >> 4], HexDigits[X & 0x0F]};
}

std::string SPAQueryLine(const TSPAQuery& ARequest) {
    std::string S = ChecksummedPart(ARequest);
    S += MakeChecksum(S);
    S += static_cast<char>(CR);
    return S;
}

int MaxWriteValueLen(const TSPAQuery& ARequest) {
    TSPAQuery Q = ARequest;
    Q.m_cFunction = 'W';
    Q.m_sValue.clear();
    const int Empty = static_cast<int>(ChecksummedPart(Q).size()) + 3; // checksum and CR
    return std::max(0, MaxQueryLen - Empty);
}

void EncodeSPAQuery(TRawBytes ABuffer, int& ALength, const TSPAQuery& ARequest) {
    const std::string S = SPAQueryLine(ARequest);
    if (S.size() > ABuffer.size() || S.size() > static_cast<size_t>(MaxQueryLen)) {
        ALength = 0;
        return;
    }
    std::memcpy(ABuffer.data(), S.data(), S.size());
    ALength = static_cast<int>(S.size());
}

const char* RefusalText(TSPARefusal AWhy) {
    switch (AWhy) {
    case srLength:
        return "too short";
    case srChecksum:
        return "bad checksum";
    case srNoColon:
        return "no colon";
    case srFunction:
        return "unknown function";
    default:
        return "";
    }
}

int DecodeSPAResponse(TConstRawBytes ABuffer, int ALength, TSPAResponse& AResponse,
                      TSPARefusal* AWhy) {
    auto Refuse = [AWhy](TSPARefusal R) {
        if (AWhy != nullptr) {
            *AWhy = R;
        }
        return -1;
    };
    if (AWhy != nullptr) {
        *AWhy = srNone;
    }
    if (ALength < MinResponseLen || static_cast<size_t>(ALength) > ABuffer.size()) {
        return Refuse(srLength);
    }
    const std::string_view S(reinterpret_cast<const char*>(ABuffer.data()),
                             static_cast<size_t>(ALength));
    const size_t L = S.size();
    // The checksum covers "<" (after the leading LF) up to the ":" before the two digits, which
    // stand before the closing CR LF. Lower-case digits do not match.
    const std::string_view Covered = S.substr(1, L - 5);
    if (MakeChecksum(Covered) != S.substr(L - 4, 2)) {
        return Refuse(srChecksum);
    }
    const size_t P = S.find(':');
    // The function letter stands before the first ":", the address between "<" and it.
    if (P == std::string_view::npos || P < 1) {
        return Refuse(srNoColon);
    }
    const char Function = S[P - 1];
    if (Function != 'D' && Function != 'A' && Function != 'N') {
        return Refuse(srFunction);
    }
    const int Slave = P >= 3 ? ParseDecimal(S.substr(2, P - 3)) : -1;
    AResponse.m_iSlaveId = Slave < 0 ? 0 : Slave;
    AResponse.m_cFunction = Function;
    AResponse.m_sValue.clear();
    if (Function != 'A' && P + 1 < L - 5) {
        AResponse.m_sValue.assign(S.substr(P + 1, L - 5 - (P + 1)));
    }
    return 0;
}

int EndOfFrame(uint8_t AByte, int ACount, int& AState) {
    if (ACount == 0) {
        AState = 0;
    }
    if (ACount >= FrameBufferSize) {
        AState = 0;
        return eofError;
    }
    switch (AState) {
    case 0:
        if (AByte == LF) {
            AState = 1;
            return eofGoOn;
        }
        return eofError;
    case 1:
        if (AByte == '<') {
            AState = 2;
            return eofGoOn;
        }
        // A second LF replaces one that "<" did not follow.
        return AByte == LF ? eofCut : eofError;
    case 2:
        if (AByte == CR) {
            AState = 5;
        } else if (AByte == '&') {
            AState = 3;
        }
        return eofGoOn;
    case 3:
        if (AByte == CR) {
            AState = 4;
            return eofGoOn;
        }
        AState = 0;
        return eofError;
    case 4:
        if (AByte == LF) {
            AState = 2;
            return eofGoOn;
        }
        AState = 0;
        return eofError;
    case 5:
        AState = 0;
        return AByte == LF ? eofComplete : eofError;
    default:
        AState = 0;
        return eofError;
    }
}

std::string NextSPADataField(std::string& AText) {
    const size_t P = AText.find('/');
    std::string Field;
    if (P == std::string::npos) {
        Field.swap(AText);
        AText.clear();
        return Field;
    }
    Field = AText.substr(0, P);
    AText.erase(0, P + 1);
    return Field;
}

namespace {

// One event of the event reading: a time stamp (it begins with a digit), then, further on, a
// channel with its event code "E" and digits, the channel's digits written before the "E" or
// apart from it.
bool IsEventField(std::string_view AField) {
    std::vector<std::string_view> Tokens;
    size_t P = 0;
    while (P < AField.size()) {
        const size_t End = std::min(AField.find(' ', P), AField.size());
        if (End > P) {
            Tokens.push_back(AField.substr(P, End - P));
        }
        P = End + 1;
    }
    auto Digit = [](char C) { return C >= '0' && C <= '9'; };
    if (Tokens.size() < 2 || !Digit(Tokens[0][0])) {
        return false;
    }
    for (size_t i = 1; i < Tokens.size(); ++i) {
        const std::string_view T = Tokens[i];
        const size_t E = T.find('E');
        if (E != std::string_view::npos && E + 1 < T.size() &&
            std::all_of(T.begin(), T.begin() + static_cast<std::ptrdiff_t>(E), Digit) &&
            std::all_of(T.begin() + static_cast<std::ptrdiff_t>(E) + 1, T.end(), Digit)) {
            return true;
        }
    }
    return false;
}

bool IsEventReading(const TSPAQuery& ARequest) {
    return ARequest.m_cFunction == 'R' && (ARequest.m_cType == 'L' || ARequest.m_cType == 'B');
}

} // namespace

std::string JoinContinuations(std::string_view AData) {
    std::string Joined;
    Joined.reserve(AData.size());
    for (size_t i = 0; i < AData.size(); ++i) {
        if (AData.substr(i, 3) == "&\r\n") {
            i += 2;
            continue;
        }
        Joined += AData[i];
    }
    return Joined;
}

bool IsEventList(std::string_view AData) {
    const std::string Joined = JoinContinuations(AData);
    if (Joined.empty()) {
        return false;
    }
    std::string_view Rest = Joined;
    while (true) {
        const size_t P = Rest.find('/');
        if (!IsEventField(Rest.substr(0, P))) {
            return false;
        }
        if (P == std::string_view::npos) {
            return true;
        }
        Rest.remove_prefix(P + 1);
    }
}

const char* MismatchText(TSPAMismatch AWhy) {
    switch (AWhy) {
    case smOtherSlave:
        return "answers no request: another slave's reply";
    case smEventsForRead:
        return "answers no request: an event list to a read";
    case smValueForPoll:
        return "answers no request: a value to an event poll";
    case smDataForWrite:
        return "answers no request: data to a write";
    case smAckForPoll:
        return "answers no request: an acknowledge to an event poll";
    case smFunction:
        return "answers no request: unknown function";
    default:
        return "";
    }
}

namespace {

TSPAMismatch Mismatch(const TSPAQuery& ARequest, const TSPAResponse& AReply) {
    // A slave answers with its own address; a line shared by several relays carries replies of
    // others (wrong: another relay's data shown as this one's).
    if (AReply.m_iSlaveId != ARequest.m_iSlaveId) {
        return smOtherSlave;
    }
    // SPA-bus reply messages: a read is answered with data or a negative acknowledge, a write
    // with an acknowledge or a negative acknowledge. A late data reply to a read that timed out
    // must not pass for the acknowledge of the write sent after it (wrong: a write reported as
    // done), nor an acknowledge for an event poll's data (wrong: events handed out lost).
    // A relay with nothing to return for a read acknowledges it: that ends the read (wrong
    // otherwise: "No response" from a relay that answered).
    switch (AReply.m_cFunction) {
    case 'N':
        return smNone;
    case 'D':
        if (ARequest.m_cFunction != 'R') {
            return smDataForWrite;
        }
        // SPA-bus event reading (data categories L and B): the data are events, each a time,
        // a channel and an event code, joined by "/"; a read of one data item returns its
        // value. SPA-bus ties no reply to its request, so a late reply can come while the next
        // request waits: a read's late value taken for an event poll's answer would be shown as
        // an event and the poll's own reply dropped, losing the events the relay has just handed
        // out; events taken for a read's answer would be lost the same way. Empty data (no
        // events, an empty value) fit either.
        if (AReply.m_sValue.empty() || IsEventList(AReply.m_sValue) == IsEventReading(ARequest)) {
            return smNone;
        }
        return IsEventReading(ARequest) ? smValueForPoll : smEventsForRead;
    case 'A':
        if (ARequest.m_cFunction == 'W' ||
            (ARequest.m_cFunction == 'R' && ARequest.m_iKind == rkRead)) {
            return smNone;
        }
        return smAckForPoll;
    default:
        return smFunction;
    }
}

} // namespace

bool ReplyAnswers(const TSPAQuery& ARequest, const TSPAResponse& AReply, TSPAMismatch* AWhy) {
    const TSPAMismatch Why = Mismatch(ARequest, AReply);
    if (AWhy != nullptr) {
        *AWhy = Why;
    }
    return Why == smNone;
}

// ---------------------------------------------------------------------------------------------

const std::array<const char*, ReadCategoryCount> SPAReadCategoryNames = {
    "Input (I)",          "Output (O)", "Variable (V)", "Setting (S)",    "Memory (M)",
    "Identification (F)", "Time (T)",   "Date (D)",     "Conditions (C)", "Alarms (A)"};
const std::array<const char*, WriteCategoryCount> SPAWriteCategoryNames = {
    "Input (I)",  "Output (O)", "Variable (V)", "Setting (S)",
    "Memory (M)", "Time (T)",   "Date (D)",     "Conditions (C)"};

namespace {
constexpr char ReadLetters[ReadCategoryCount] = {'I', 'O', 'V', 'S', 'M', 'F', 'T', 'D', 'C', 'A'};
constexpr char WriteLetters[WriteCategoryCount] = {'I', 'O', 'V', 'S', 'M', 'T', 'D', 'C'};
} // namespace

char ReadCategory(int AIndex) {
    return AIndex >= 0 && AIndex < ReadCategoryCount ? ReadLetters[AIndex] : 0;
}

char WriteCategory(int AIndex) {
    return AIndex >= 0 && AIndex < WriteCategoryCount ? WriteLetters[AIndex] : 0;
}

std::string ConvertException(std::string_view ACode) {
    static constexpr const char* Texts[] = {"Checksum error", "Slave busy",    "Overflow",
                                            "Too complex",    "Reserved",      "Syntax error",
                                            "No such data",   "Not permitted", "Data not valid"};
    const int Code = ParseDecimal(ACode);
    if (Code < 0 || Code >= static_cast<int>(std::size(Texts))) {
        return "Undefined";
    }
    return Texts[Code];
}

std::string TimeSyncValue(TDateTime ATime, bool ALongFormat) {
    TDateTimeParts T;
    DecodeDateTime(ATime, T);
    char Buf[64];
    if (ALongFormat) {
        std::snprintf(Buf, sizeof Buf, "%02d-%02d-%02d %02d.%02d;%02d.%03d",
                      static_cast<int>(T.Year % 100), T.Month, T.Day, T.Hour, T.Minute, T.Second,
                      T.MSec);
    } else {
        std::snprintf(Buf, sizeof Buf, "%02d.%03d", T.Second, T.MSec);
    }
    return Buf;
}

} // namespace SPAUnit
