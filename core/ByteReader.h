// The one way a decoder reads received bytes: a position that never passes the bytes that
// arrived, whatever lengths and counts those bytes claim. C++ standard library only.
//
// Two styles over one bound:
// - reads that say whether they succeeded (Byte, Word, Bytes, Skip): a read that would pass the
//   end fails and leaves the position where it was, so a parse can stop at the first short field;
// - reads that return the value (U8, U16, U32) for a run of fixed fields: a read past the end
//   yields 0, as does every value read after it, and the caller checks Ok() once after the run.
// Any failed read makes Ok() false. Multi-byte values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class TByteReader {
public:
    explicit TByteReader(std::span<const uint8_t> ABytes) : m_Bytes(ABytes) {}

    size_t Pos() const { return m_uPos; }
    size_t Left() const { return m_Bytes.size() - m_uPos; }
    bool AtEnd() const { return m_uPos >= m_Bytes.size(); }
    bool Ok() const { return m_bOk; }

    bool Byte(uint8_t& AValue) {
        if (!Has(1)) {
            return false;
        }
        AValue = m_Bytes[m_uPos++];
        return true;
    }
    bool Word(uint16_t& AValue) {
        if (!Has(2)) {
            return false;
        }
        AValue = static_cast<uint16_t>(m_Bytes[m_uPos] | m_Bytes[m_uPos + 1] << 8);
        m_uPos += 2;
        return true;
    }
    bool Bytes(uint8_t* ADest, size_t ACount) {
        if (!Has(ACount)) {
            return false;
        }
        if (ACount > 0) {
            std::memcpy(ADest, m_Bytes.data() + m_uPos, ACount);
        }
        m_uPos += ACount;
        return true;
    }
    bool Skip(size_t ACount) {
        if (!Has(ACount)) {
            return false;
        }
        m_uPos += ACount;
        return true;
    }
    void SkipToEnd() { m_uPos = m_Bytes.size(); }

    uint8_t U8() {
        uint8_t V = 0;
        return m_bOk && Byte(V) ? V : 0;
    }
    uint16_t U16() {
        uint16_t V = 0;
        return m_bOk && Word(V) ? V : 0;
    }
    uint32_t U32() {
        const uint16_t Lo = U16();
        const uint16_t Hi = U16();
        return m_bOk ? Lo | static_cast<uint32_t>(Hi) << 16 : 0;
    }

private:
    bool Has(size_t ACount) {
        if (ACount > Left()) {
            m_bOk = false;
            return false;
        }
        return true;
    }

    std::span<const uint8_t> m_Bytes;
    size_t m_uPos = 0;
    bool m_bOk = true;
};
