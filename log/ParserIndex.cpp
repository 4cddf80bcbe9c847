#include "log/ParserIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

void PutLE64(int64_t V, unsigned char* Out) {
    const auto U = static_cast<uint64_t>(V);
    for (int i = 0; i < 8; ++i) {
        Out[i] = static_cast<unsigned char>(U >> (8 * i));
    }
}

[[maybe_unused]] int64_t GetLE64(const unsigned char* In) {
    uint64_t U = 0;
    for (int i = 7; i >= 0; --i) {
        U = (U << 8) | In[i];
    }
    return static_cast<int64_t>(U);
}

} // namespace

TParserIndex::TParserIndex() {
    if (m_File.CreateTemporary(QStringLiteral("ixp"))) {
        m_sFileName = m_File.FileName();
    }
}

TParserIndex::~TParserIndex() = default;

bool TParserIndex::WritePositions(const int64_t* APos, size_t ACount) {
    std::lock_guard Lock(m_CriticalSection);
    unsigned char Rec[16 * RecordSize];
    bool Ok = true;
    while (ACount > 0 && Ok) {
        const size_t N = std::min<size_t>(ACount, 16);
        for (size_t i = 0; i < N; ++i) {
            PutLE64(APos[i], Rec + i * RecordSize);
        }
        Ok = m_File.Append(Rec, N * RecordSize);
        APos += N;
        ACount -= N;
    }
    return Ok;
}

int64_t TParserIndex::ReadPosition(int64_t ALine) {
    int64_t Pos = -1;
    return ReadPositions(ALine, 1, &Pos) == 1 ? Pos : -1;
}

int64_t TParserIndex::ReadPositions(int64_t AFirst, int64_t ACount, int64_t* AOut) {
    std::lock_guard Lock(m_CriticalSection);
    const int64_t Records = Count();
    if (AFirst < 0 || AFirst >= Records || ACount <= 0) {
        return 0;
    }
    ACount = std::min(ACount, Records - AFirst);
    // The records are read straight into AOut; on a little-endian machine they are the values.
    const int64_t Got = m_File.ReadAt(AFirst * RecordSize, AOut, ACount * RecordSize);
    const int64_t N = std::max<int64_t>(Got, 0) / RecordSize;
    if constexpr (std::endian::native != std::endian::little) {
        for (int64_t i = 0; i < N; ++i) {
            unsigned char Rec[RecordSize];
            std::memcpy(Rec, AOut + i, RecordSize);
            AOut[i] = GetLE64(Rec);
        }
    }
    return N;
}

bool TParserIndex::Flush() {
    std::lock_guard Lock(m_CriticalSection);
    return m_File.Flush();
}

bool TParserIndex::Truncate(int64_t ALines) {
    std::lock_guard Lock(m_CriticalSection);
    return m_File.Truncate(std::max<int64_t>(ALines, 0) * RecordSize);
}
