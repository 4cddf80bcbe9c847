// The traffic log's line store: lines in a temporary text file, their offsets in an index file,
// so that the log can grow far beyond memory while the view reads only the lines it shows.
#pragma once

#include "log/ParserIndex.h"
#include "log/TextFileStream.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Space of the file system that holds the temporary folder, in bytes.
struct TDiskSpace {
    int64_t Available = 0; // free for this user
    int64_t Capacity = 0;
};
// Asks the file system; no value when it cannot tell.
using TDiskSpaceQuery = std::function<std::optional<TDiskSpace>()>;

// Why the store stopped taking lines.
enum class TStoreFailure {
    None,
    WriteFailed,  // a write to the files failed (disk full, I/O error)
    LowDiskSpace, // writing on would have left the disk below its free-space floor
};

// Text file ("bfw" prefix): every line as 8-bit text followed by CR LF, in the order added.
// Index file ("ixp" prefix): one record per line (see TParserIndex). After every completed add
// the text ends with the CR LF of the last line and the index has one record per line.
//
// Writes are buffered and reach the files together: the text first, then the offsets. When a
// write fails (disk full), both files are cut back to the last lines that were written whole,
// the store stops taking lines (Failed()) and reads go on over what is stored. ClearFile()
// empties both files and lets the store take lines again.
//
// A chattering device would otherwise fill the disk in minutes: before a write would leave the
// temporary folder's file system with less than FreeSpaceFloor() free, the store stops the same
// way, without writing, and Failure() says why.
//
// Every operation but GetLinesNum() holds the store's lock; the index takes its own inside it.
class TParserFile {
public:
    // Creates both temporary files; IsOpen() tells whether that worked.
    TParserFile();
    // Deletes both temporary files.
    ~TParserFile();
    TParserFile(const TParserFile&) = delete;
    TParserFile& operator=(const TParserFile&) = delete;

    bool IsOpen() const { return m_File.IsOpen() && m_Index.IsOpen(); }
    bool Failed() const { return m_bFailed; }
    TStoreFailure Failure() const { return m_Failure; }
    QString FileName() const { return m_sFileName; }
    QString IndexFileName() const { return m_Index.FileName(); }

    // Appends one line of 8-bit text (S should hold no CR LF: it would end the line on reading).
    // False when the store takes no more lines.
    bool AddString(std::string_view S);
    // Appends ACount lines under one lock; false when the store took not all of them.
    bool AddStrings(const std::string_view* ALines, size_t ACount);
    int64_t GetLinesNum() const { return m_llLinesNum.load(std::memory_order_relaxed); }
    // Line ALine as stored, without CR LF; empty for a line number outside the store.
    std::string GetRawString(int64_t ALine);
    QString GetString(int64_t ALine);
    // Fills AList with exactly ACount entries: lines AStart .. AStart + ACount - 1, a single
    // blank for an empty line and for every line number outside the store.
    void GetStrings(int64_t AStart, int ACount, QStringList& AList);
    // Empties both files; they keep their names and stay open.
    bool ClearFile();
    // Writes a copy of the text file to AFileName: the copy is made beside it and takes its name
    // only when whole, so an existing file is replaced whole or not at all. A target that is not
    // a regular file (a folder, a device, a pipe) is refused, and so is a file beside which no
    // copy can be made. False with a reason in AError when no copy was saved: the step that
    // failed, the system's word for why, and that an existing target was left as it was.
    bool SaveToFile(const QString& AFileName, QString* AError = nullptr);
    // Writes the buffered lines to the files. False when the store has failed.
    bool Flush();

    // The first line, examined from AStart downwards (ADown) or upwards, whose text holds
    // AText; -1 when an empty line, or the end of the store, is reached first. Without
    // AMatchCase the letters a to z match their upper case. Lines are read as stored, prefixes
    // included; the text file is scanned in large sequential blocks.
    int64_t FindText(int64_t AStart, bool ADown, std::string_view AText, bool AMatchCase);
    // Block sizes of FindText (text bytes, index records); tests make them small.
    void SetFindBlockSize(int64_t ATextBytes, int64_t AIndexLines);

    // The free space the store leaves on the temporary folder's file system: 1 GiB or 5 % of
    // its capacity, whichever is larger.
    static int64_t FreeSpaceFloor(int64_t ACapacity);
    // Replaces the file-system query (tests); the next write asks it at once.
    void SetDiskSpaceQuery(TDiskSpaceQuery AQuery);

private:
    bool SyncForRead();
    void Rollback(TStoreFailure AWhy);
    // Whether ABytes more may be written without passing the free-space floor.
    bool RoomFor(int64_t ABytes);
    int64_t ScanLongLine(int64_t AStart, int64_t AEnd, std::string_view ANeedle, bool AFold,
                         bool& AHit);

    TTextFileStream m_File;
    std::recursive_mutex m_CriticalSection;
    QString m_sFileName;
    std::atomic<int64_t> m_llLinesNum{0};
    TParserIndex m_Index;

    // The lines and text bytes known to be written whole to both files.
    int64_t m_llCommittedLines = 0;
    int64_t m_llCommittedText = 0;
    bool m_bFailed = false;
    TStoreFailure m_Failure = TStoreFailure::None;

    // What may still be written before the floor, as of the last query; the file system is
    // asked again after a second, or sooner when a write would not fit.
    TDiskSpaceQuery m_DiskSpace;
    bool m_bSpaceKnown = false;
    int64_t m_llHeadroom = 0;
    std::chrono::steady_clock::time_point m_SpaceCheckedAt{};
    // A block small enough to stay in the processor's cache between reading, folding and
    // searching it.
    int64_t m_llFindBlock = 512 * 1024;
    int64_t m_llFindIndexLines = 16 * 1024;
};
