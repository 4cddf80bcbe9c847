// File streams of the traffic log: a private temporary file with 64-bit positions, buffered
// appends and a bounded read cache, and the text stream that writes and reads CR LF lines.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TTemporaryFile;

// One temporary file in the user's temporary folder (QDir::tempPath(), which honours TMPDIR).
// It is created exclusively under a fresh unique name, readable and writable by the owner only,
// and deleted when the stream is destroyed.
//
// Appends are collected in memory and written by Flush(), which the owner calls once
// PendingSize() passes FlushThreshold and before it relies on the bytes being on disk, so
// logging a frame costs no system call. Reads see only what has been flushed; every read method
// flushes first. A failed write leaves the stream failed: later appends are refused until a
// Truncate() succeeds. Positions and sizes are 64-bit, so the file is not limited to 2 GiB.
class TFileStream {
public:
    static constexpr size_t FlushThreshold = 64 * 1024;
    // Size of the read cache window; a line of any length is read whole through it.
    static constexpr int64_t CacheSize = 64 * 1024;

    TFileStream();
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Creates the file with the given name prefix; false (and not open) when it cannot be made.
    bool CreateTemporary(const QString& APrefix);
    bool IsOpen() const { return m_File != nullptr; }
    // False after a write failed, until a Truncate() succeeds.
    bool Good() const { return m_bGood; }
    QString FileName() const { return m_sFileName; }

    // Bytes in the file, pending appends included.
    int64_t Size() const { return m_llFlushed + static_cast<int64_t>(m_Pending.size()); }
    // Bytes already written to the file.
    int64_t FlushedSize() const { return m_llFlushed; }
    size_t PendingSize() const { return m_Pending.size(); }

    int64_t Position() const { return m_llPosition; }
    void Seek(int64_t APos) { m_llPosition = APos < 0 ? 0 : APos; }

    // Appends at the end of the file (in memory until Flush). False when the stream has failed.
    bool Append(const void* AData, size_t ALen);
    // Writes the pending appends. False when a write failed; the file may then hold a part of
    // them, and the caller decides where to truncate back to.
    bool Flush();
    // Reads up to ALen bytes at APos (after flushing); returns the count read, 0 at the end,
    // -1 on a read error.
    int64_t ReadAt(int64_t APos, void* ABuf, int64_t ALen);
    // Cuts the file to ASize bytes (drops pending appends) and clears the failed state.
    bool Truncate(int64_t ASize);

    // The read cache: a window of the file's flushed bytes, refilled on a miss.
    // Returns a pointer to the cached bytes at APos and their count (0 at the end or on error).
    const char* CachedAt(int64_t APos, int64_t& AAvail);

private:
    std::unique_ptr<TTemporaryFile> m_File;
    QString m_sFileName;
    bool m_bGood = false;
    int64_t m_llFlushed = 0;
    int64_t m_llPosition = 0;
    std::string m_Pending;
    std::string m_Cache;
    int64_t m_llCacheStart = 0;
};

// The text file of the log: lines of 8-bit text, each ended by CR LF.
class TTextFileStream : public TFileStream {
public:
    // Appends the bytes of S, then CR LF.
    bool WriteString(std::string_view S);
    // Reads the line at the current position, without its CR LF, into S, and leaves the
    // position just after the LF. The line ends at the first CR LF; a lone CR or LF stays part
    // of it; at the end of the file without CR LF the rest of the file is the line. At the end
    // of the file S is empty.
    void ReadString(std::string& S);
};
