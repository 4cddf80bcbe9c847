// The index of the traffic log's text file: one 8-byte start offset per line.
#pragma once

#include "log/TextFileStream.h"

#include <cstdint>
#include <mutex>

// Index file format (no header): record n lies at byte 8 * n and holds the offset in the text
// file at which line n begins, as a 64-bit signed little-endian integer.
class TParserIndex {
public:
    // Creates the index file ("ixp" prefix) in the temporary folder; see IsOpen().
    TParserIndex();
    // Closes and deletes the index file.
    ~TParserIndex();
    TParserIndex(const TParserIndex&) = delete;
    TParserIndex& operator=(const TParserIndex&) = delete;

    bool IsOpen() const { return m_File.IsOpen(); }
    QString FileName() const { return m_sFileName; }

    // Appends ACount records (buffered until Flush).
    bool WritePositions(const int64_t* APos, size_t ACount);
    // The offset of line ALine, or -1 when the index holds no record for it.
    int64_t ReadPosition(int64_t ALine);
    // Reads the records of lines AFirst .. AFirst + ACount - 1 into AOut; returns how many
    // were read (fewer at the end of the index).
    int64_t ReadPositions(int64_t AFirst, int64_t ACount, int64_t* AOut);
    // Number of records, pending ones included.
    int64_t Count() const { return m_File.Size() / RecordSize; }

    bool Flush();
    size_t PendingSize() const { return m_File.PendingSize(); }
    bool PendingOverThreshold() const {
        return m_File.PendingSize() >= TFileStream::FlushThreshold;
    }
    // Cuts the index to ALines records (0 empties it).
    bool Truncate(int64_t ALines);
    bool ClearFile() { return Truncate(0); }

    static constexpr int64_t RecordSize = 8;

private:
    TFileStream m_File;
    std::recursive_mutex m_CriticalSection;
    QString m_sFileName;
};
