#include "log/ParserFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace {

// Case folding of the find: only the letters a to z, as the log's lines are ASCII. Sixteen bytes
// at a time with the compiler's vector types (SSE2 on x86-64).
void FoldUpper(char* P, size_t N) {
    using TVec = unsigned char __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + sizeof(TVec) <= N; i += sizeof(TVec)) {
        TVec X;
        std::memcpy(&X, P + i, sizeof X);
        const TVec Lower = reinterpret_cast<TVec>((X >= 'a') & (X <= 'z'));
        X -= Lower & 0x20;
        std::memcpy(P + i, &X, sizeof X);
    }
    for (; i < N; ++i) {
        const auto C = static_cast<unsigned char>(P[i]);
        P[i] = static_cast<char>(static_cast<unsigned char>(C - 'a') < 26 ? C - 32 : C);
    }
}

const char* Find(const char* AHay, int64_t ALen, std::string_view ANeedle) {
    if (ALen < static_cast<int64_t>(ANeedle.size())) {
        return nullptr;
    }
#if defined(__GLIBC__)
    // glibc's two-way search is several times faster than a first-byte scan on hex lines.
    return static_cast<const char*>(
        memmem(AHay, static_cast<size_t>(ALen), ANeedle.data(), ANeedle.size()));
#else
    const std::string_view Hay(AHay, static_cast<size_t>(ALen));
    const size_t At = Hay.find(ANeedle);
    return At == std::string_view::npos ? nullptr : AHay + At;
#endif
}

// A run of whole lines read into memory: line i is Text[Starts[i] .. Starts[i + 1]), its text
// ending at the first CR LF in that range.
struct TBlock {
    const char* Text;
    const int64_t* Starts; // Lines + 1 entries, Starts[0] == 0
    int64_t Lines;

    bool IsEmpty(int64_t i) const {
        const int64_t Len = Starts[i + 1] - Starts[i];
        return Len == 0 || (Len >= 2 && Text[Starts[i]] == '\r' && Text[Starts[i] + 1] == '\n');
    }
    int64_t TextEnd(int64_t i) const {
        const char* Crlf = Find(Text + Starts[i], Starts[i + 1] - Starts[i], "\r\n");
        return Crlf != nullptr ? Crlf - Text : Starts[i + 1];
    }
    bool HitFits(int64_t i, int64_t APos, size_t ALen) const {
        return APos + static_cast<int64_t>(ALen) <= TextEnd(i);
    }
};

// The first line of the block, from the top, that holds the needle (AHit) or is empty.
int64_t ScanDown(const TBlock& B, std::string_view ANeedle, bool& AHit) {
    const int64_t Size = B.Starts[B.Lines];
    int64_t Cursor = 0;
    int64_t From = 0;
    for (;;) {
        const char* H = Find(B.Text + From, Size - From, ANeedle);
        const int64_t Limit = H != nullptr ? H - B.Text : Size;
        while (Cursor < B.Lines && B.Starts[Cursor + 1] <= Limit) {
            if (B.IsEmpty(Cursor)) {
                AHit = false;
                return Cursor;
            }
            ++Cursor;
        }
        if (H == nullptr) {
            return -1;
        }
        if (B.IsEmpty(Cursor)) {
            AHit = false;
            return Cursor;
        }
        if (B.HitFits(Cursor, Limit, ANeedle.size())) {
            AHit = true;
            return Cursor;
        }
        From = Limit + 1; // the match runs past the line's text: look further
    }
}

// The last line of the block that holds the needle (AHit) or is empty.
int64_t ScanUp(const TBlock& B, std::string_view ANeedle, bool& AHit) {
    const int64_t Size = B.Starts[B.Lines];
    int64_t LastEmpty = -1;
    for (int64_t i = B.Lines - 1; i >= 0; --i) {
        if (B.IsEmpty(i)) {
            LastEmpty = i;
            break;
        }
    }
    int64_t LastHit = -1;
    int64_t Cursor = LastEmpty + 1;
    int64_t From = Cursor < B.Lines ? B.Starts[Cursor] : Size;
    while (Cursor < B.Lines) {
        const char* H = Find(B.Text + From, Size - From, ANeedle);
        if (H == nullptr) {
            break;
        }
        const int64_t P = H - B.Text;
        while (B.Starts[Cursor + 1] <= P) {
            ++Cursor;
        }
        if (B.HitFits(Cursor, P, ANeedle.size())) {
            LastHit = Cursor;
            if (++Cursor >= B.Lines) {
                break;
            }
            From = B.Starts[Cursor];
        } else {
            From = P + 1;
        }
    }
    if (LastHit >= 0) {
        AHit = true;
        return LastHit;
    }
    AHit = false;
    return LastEmpty;
}

// Offsets read from the index must rise and stay inside the text before any of them is used
// to address the buffer.
bool OffsetsSane(const int64_t* AOffs, int64_t ACount, int64_t ATextSize) {
    if (ACount <= 0 || AOffs[0] < 0 || AOffs[ACount - 1] > ATextSize) {
        return false;
    }
    for (int64_t i = 1; i < ACount; ++i) {
        if (AOffs[i] < AOffs[i - 1]) {
            return false;
        }
    }
    return true;
}

} // namespace

TParserFile::TParserFile() {
    if (m_File.CreateTemporary(QStringLiteral("bfw"))) {
        m_sFileName = m_File.FileName();
    }
    m_DiskSpace = [Folder = std::filesystem::path(
                       QDir::tempPath().toStdU16String())]() -> std::optional<TDiskSpace> {
        std::error_code Ec;
        const std::filesystem::space_info Info = std::filesystem::space(Folder, Ec);
        if (Ec) {
            return std::nullopt;
        }
        return TDiskSpace{static_cast<int64_t>(Info.available),
                          static_cast<int64_t>(Info.capacity)};
    };
}

int64_t TParserFile::FreeSpaceFloor(int64_t ACapacity) {
    constexpr int64_t GiB = int64_t{1} << 30;
    return std::max(GiB, ACapacity / 20);
}

void TParserFile::SetDiskSpaceQuery(TDiskSpaceQuery AQuery) {
    std::lock_guard Lock(m_CriticalSection);
    m_DiskSpace = std::move(AQuery);
    m_bSpaceKnown = false;
}

bool TParserFile::RoomFor(int64_t ABytes) {
    const auto Now = std::chrono::steady_clock::now();
    if (!m_bSpaceKnown || ABytes > m_llHeadroom ||
        Now - m_SpaceCheckedAt >= std::chrono::seconds(1)) {
        const std::optional<TDiskSpace> Space =
            m_DiskSpace ? m_DiskSpace() : std::optional<TDiskSpace>();
        m_SpaceCheckedAt = Now;
        m_bSpaceKnown = Space.has_value();
        if (!Space) {
            return true; // the file system cannot tell: a failing write still stops the store
        }
        m_llHeadroom = Space->Available - FreeSpaceFloor(Space->Capacity);
    }
    if (ABytes > m_llHeadroom) {
        return false;
    }
    m_llHeadroom -= ABytes;
    return true;
}

TParserFile::~TParserFile() = default;

bool TParserFile::AddString(std::string_view S) {
    return AddStrings(&S, 1);
}

bool TParserFile::AddStrings(const std::string_view* ALines, size_t ACount) {
    std::lock_guard Lock(m_CriticalSection);
    if (m_bFailed || !IsOpen()) {
        return false;
    }
    while (ACount > 0) {
        int64_t Offsets[16];
        const size_t N = std::min<size_t>(ACount, 16);
        for (size_t i = 0; i < N; ++i) {
            Offsets[i] = m_File.Size();
            m_File.WriteString(ALines[i]);
        }
        m_Index.WritePositions(Offsets, N);
        m_llLinesNum.store(m_llLinesNum.load(std::memory_order_relaxed) + static_cast<int64_t>(N),
                           std::memory_order_relaxed);
        if ((m_File.PendingSize() >= TFileStream::FlushThreshold ||
             m_Index.PendingOverThreshold()) &&
            !Flush()) {
            return false;
        }
        ALines += N;
        ACount -= N;
    }
    return true;
}

bool TParserFile::Flush() {
    std::lock_guard Lock(m_CriticalSection);
    if (m_bFailed || !IsOpen()) {
        return false;
    }
    const auto Bytes = static_cast<int64_t>(m_File.PendingSize() + m_Index.PendingSize());
    if (Bytes > 0 && !RoomFor(Bytes)) {
        Rollback(TStoreFailure::LowDiskSpace);
        return false;
    }
    // The text first: an offset only reaches the index once its line is in the text file.
    if (m_File.Flush() && m_Index.Flush()) {
        m_llCommittedLines = m_llLinesNum.load(std::memory_order_relaxed);
        m_llCommittedText = m_File.FlushedSize();
        return true;
    }
    Rollback(TStoreFailure::WriteFailed);
    return false;
}

void TParserFile::Rollback(TStoreFailure AWhy) {
    // Cut both files back to the lines written whole, so that the index and the text stay in
    // step and no later line reads shifted.
    m_File.Truncate(m_llCommittedText);
    m_Index.Truncate(m_llCommittedLines);
    m_llLinesNum.store(m_llCommittedLines, std::memory_order_relaxed);
    m_bFailed = true;
    m_Failure = AWhy;
}

bool TParserFile::SyncForRead() {
    if (m_File.PendingSize() > 0 || m_Index.Count() > m_llCommittedLines) {
        Flush();
    }
    return IsOpen();
}

std::string TParserFile::GetRawString(int64_t ALine) {
    std::lock_guard Lock(m_CriticalSection);
    std::string S;
    if (ALine < 0 || ALine >= GetLinesNum() || !SyncForRead() || ALine >= GetLinesNum()) {
        return S;
    }
    const int64_t Offset = m_Index.ReadPosition(ALine);
    if (Offset < 0) {
        return S;
    }
    m_File.Seek(Offset);
    m_File.ReadString(S);
    return S;
}

QString TParserFile::GetString(int64_t ALine) {
    const std::string S = GetRawString(ALine);
    return QString::fromLocal8Bit(S.data(), static_cast<qsizetype>(S.size()));
}

void TParserFile::GetStrings(int64_t AStart, int ACount, QStringList& AList) {
    std::lock_guard Lock(m_CriticalSection);
    AList.clear();
    if (ACount <= 0) {
        return;
    }
    AList.reserve(ACount);
    const QString Blank = QStringLiteral(" ");
    int64_t Line = AStart;
    while (AList.size() < ACount && Line < 0) {
        AList.append(Blank);
        ++Line;
    }
    if (AList.size() < ACount && SyncForRead() && Line < GetLinesNum()) {
        const int64_t Offset = m_Index.ReadPosition(Line);
        if (Offset >= 0) {
            // One positioning, then the lines one after the other.
            m_File.Seek(Offset);
            std::string S;
            const int64_t Count = GetLinesNum();
            while (AList.size() < ACount && Line < Count) {
                m_File.ReadString(S);
                AList.append(
                    S.empty() ? Blank
                              : QString::fromLocal8Bit(S.data(), static_cast<qsizetype>(S.size())));
                ++Line;
            }
        }
    }
    while (AList.size() < ACount) {
        AList.append(Blank);
    }
}

bool TParserFile::ClearFile() {
    std::lock_guard Lock(m_CriticalSection);
    const bool Ok = IsOpen() && m_Index.ClearFile() && m_File.Truncate(0);
    m_llLinesNum.store(0, std::memory_order_relaxed);
    m_llCommittedLines = 0;
    m_llCommittedText = 0;
    m_bFailed = !Ok;
    m_Failure = Ok ? TStoreFailure::None : TStoreFailure::WriteFailed;
    m_bSpaceKnown = false;
    return Ok;
}

bool TParserFile::SaveToFile(const QString& AFileName, QString* AError) {
    std::lock_guard Lock(m_CriticalSection);
    // QFileInfo follows a symbolic link, so a link to a device (a serial port's by-id name) is
    // judged by what it names.
    const QFileInfo Target(AFileName);
    const bool Existed = Target.exists();
    // The reason names the step that failed and what the system said about it, and, where the
    // name was taken, that what stood there is as it was.
    auto Fail = [&](const QString& AStep, const QString& AWhy = {}) {
        if (AError != nullptr) {
            *AError = AWhy.isEmpty() ? AStep : AStep + QStringLiteral(": ") + AWhy;
            if (Existed && Target.isFile()) {
                *AError += QStringLiteral("; the file was left unchanged");
            } else if (Existed) {
                *AError += QStringLiteral("; it was left as it is");
            }
        }
        return false;
    };
    // A copy renamed over a device node, a pipe or a folder would destroy it (as root even
    // /dev/null or a serial port), and writing into one is no save either.
    if (Target.isDir()) {
        return Fail(QStringLiteral("it is a folder"));
    }
    if (Existed && !Target.isFile()) {
        return Fail(QStringLiteral("it is not a regular file but a device, a pipe or a socket"));
    }
    if (!SyncForRead()) {
        return Fail(QStringLiteral("the log's temporary file could not be created"));
    }
    // QSaveFile writes a new file beside the target and renames it over the target only once
    // every byte is written, so a failed save never leaves a cut copy or a damaged original. It
    // gives the copy the old file's permissions. Where no file can be made beside the target
    // the save is refused: writing over the old file in place would leave it half old, half
    // new when the disk fills.
    QSaveFile Safe(AFileName);
    if (!Safe.open(QIODevice::WriteOnly)) {
        if (!Existed) {
            return Fail(QStringLiteral("creating it failed"), Safe.errorString());
        }
        if (!Target.isWritable()) {
            return Fail(QStringLiteral("it is write-protected"));
        }
        return Fail(QStringLiteral("no copy can be made beside it"), Safe.errorString());
    }
    const int64_t Size = m_File.FlushedSize();
    constexpr int64_t Chunk = 1024 * 1024;
    std::vector<char> Buf(static_cast<size_t>(Chunk));
    for (int64_t InPos = 0; InPos < Size;) {
        const int64_t N = m_File.ReadAt(InPos, Buf.data(), std::min(Chunk, Size - InPos));
        if (N <= 0) {
            Safe.cancelWriting();
            return Fail(QStringLiteral("reading the log's temporary file failed"));
        }
        // A short write is no failure yet: the write of the rest then names the reason (a file
        // size limit lets the first part through and refuses the next).
        for (int64_t Done = 0; Done < N;) {
            const qint64 W = Safe.write(Buf.data() + Done, N - Done);
            if (W <= 0) {
                const QString Why = Safe.errorString();
                Safe.cancelWriting();
                return Fail(QStringLiteral("writing failed"), Why);
            }
            Done += W;
        }
        InPos += N;
    }
    // commit() makes the data durable before the copy takes the target's name.
    if (!Safe.commit()) {
        return Fail(QStringLiteral("finishing it failed"), Safe.errorString());
    }
    return true;
}

void TParserFile::SetFindBlockSize(int64_t ATextBytes, int64_t AIndexLines) {
    std::lock_guard Lock(m_CriticalSection);
    m_llFindBlock = std::max<int64_t>(ATextBytes, 16);
    m_llFindIndexLines = std::max<int64_t>(AIndexLines, 1);
}

int64_t TParserFile::ScanLongLine(int64_t AStart, int64_t AEnd, std::string_view ANeedle,
                                  bool AFold, bool& AHit) {
    // A line longer than one block is read in windows that overlap by the needle's length,
    // so neither a match nor the CR LF that ends the line's text is missed at a window edge.
    const int64_t Keep = std::max<int64_t>(static_cast<int64_t>(ANeedle.size()), 1);
    std::string Win;
    int64_t Pos = AStart;
    bool First = true;
    while (Pos < AEnd) {
        const int64_t N = std::min(m_llFindBlock, AEnd - Pos);
        const size_t Old = Win.size();
        Win.resize(Old + static_cast<size_t>(N));
        if (m_File.ReadAt(Pos, Win.data() + Old, N) != N) {
            return -1;
        }
        Pos += N;
        if (AFold) {
            FoldUpper(Win.data() + Old, static_cast<size_t>(N));
        }
        if (First && Win.size() >= 2 && Win[0] == '\r' && Win[1] == '\n') {
            AHit = false;
            return 0;
        }
        First = false;
        const int64_t Size = static_cast<int64_t>(Win.size());
        const char* Crlf = Find(Win.data(), Size, "\r\n");
        if (Crlf != nullptr) {
            AHit = Find(Win.data(), Crlf - Win.data(), ANeedle) != nullptr;
            return AHit ? 0 : -1;
        }
        // Without a CR LF in the window the text goes on; a CR in the last byte may still
        // start the line's CR LF, so a match may not end on it yet.
        const int64_t Usable = Pos < AEnd && Win.back() == '\r' ? Size - 1 : Size;
        if (Find(Win.data(), Usable, ANeedle) != nullptr) {
            AHit = true;
            return 0;
        }
        Win.erase(0, static_cast<size_t>(std::max<int64_t>(Size - Keep, 0)));
    }
    return -1;
}

int64_t TParserFile::FindText(int64_t AStart, bool ADown, std::string_view AText, bool AMatchCase) {
    std::lock_guard Lock(m_CriticalSection);
    // An empty text occurs in no line; a start outside the store reads as an empty line.
    if (AText.empty() || !SyncForRead() || AStart < 0 || AStart >= GetLinesNum()) {
        return -1;
    }
    const int64_t Count = GetLinesNum();
    const int64_t TextSize = m_File.FlushedSize();
    std::string Needle(AText);
    const bool Fold = !AMatchCase;
    if (Fold) {
        FoldUpper(Needle.data(), Needle.size());
    }
    std::vector<int64_t> Offs;
    std::string Buf;
    // Offsets of lines AFirst .. AFirst + AN - 1 and the end of the last of them.
    auto ReadOffsets = [&](int64_t AFirst, int64_t AN) {
        Offs.resize(static_cast<size_t>(AN + 1));
        if (m_Index.ReadPositions(AFirst, AN, Offs.data()) != AN) {
            return false;
        }
        Offs[static_cast<size_t>(AN)] =
            AFirst + AN < Count ? m_Index.ReadPosition(AFirst + AN) : TextSize;
        return OffsetsSane(Offs.data(), AN + 1, TextSize);
    };
    // Reads lines [AFrom, ATo) of Offs into Buf and scans them.
    auto ScanBlock = [&](int64_t AFrom, int64_t ATo, bool& AHit) {
        const int64_t Base = Offs[static_cast<size_t>(AFrom)];
        const int64_t Len = Offs[static_cast<size_t>(ATo)] - Base;
        Buf.resize(static_cast<size_t>(Len));
        if (m_File.ReadAt(Base, Buf.data(), Len) != Len) {
            return int64_t{-2};
        }
        if (Fold) {
            FoldUpper(Buf.data(), Buf.size());
        }
        for (int64_t i = AFrom; i <= ATo; ++i) {
            Offs[static_cast<size_t>(i)] -= Base;
        }
        const TBlock B{Buf.data(), Offs.data() + AFrom, ATo - AFrom};
        return ADown ? ScanDown(B, Needle, AHit) : ScanUp(B, Needle, AHit);
    };

    bool Hit = false;
    if (ADown) {
        for (int64_t Line = AStart; Line < Count;) {
            const int64_t K = std::min(m_llFindIndexLines, Count - Line);
            if (!ReadOffsets(Line, K)) {
                return -1;
            }
            // The lines from Line on that fit one block.
            const int64_t J =
                std::upper_bound(Offs.begin() + 1, Offs.end(), Offs[0] + m_llFindBlock) -
                (Offs.begin() + 1);
            if (J == 0) {
                if (ScanLongLine(Offs[0], Offs[1], Needle, Fold, Hit) >= 0) {
                    return Hit ? Line : -1;
                }
                Line += 1;
                continue;
            }
            const int64_t I = ScanBlock(0, J, Hit);
            if (I == -2) {
                return -1;
            }
            if (I >= 0) {
                return Hit ? Line + I : -1;
            }
            Line += J;
        }
        return -1;
    }
    for (int64_t Line = AStart; Line >= 0;) {
        const int64_t Lo = std::max<int64_t>(0, Line - m_llFindIndexLines + 1);
        const int64_t K = Line - Lo + 1;
        if (!ReadOffsets(Lo, K)) {
            return -1;
        }
        // The lines up to Line that fit one block.
        const int64_t I0 = std::lower_bound(Offs.begin(), Offs.end() - 1,
                                            Offs[static_cast<size_t>(K)] - m_llFindBlock) -
                           Offs.begin();
        if (I0 == K) {
            if (ScanLongLine(Offs[static_cast<size_t>(K - 1)], Offs[static_cast<size_t>(K)], Needle,
                             Fold, Hit) >= 0) {
                return Hit ? Line : -1;
            }
            Line -= 1;
            continue;
        }
        const int64_t I = ScanBlock(I0, K, Hit);
        if (I == -2) {
            return -1;
        }
        if (I >= 0) {
            return Hit ? Lo + I0 + I : -1;
        }
        Line = Lo + I0 - 1;
    }
    return -1;
}
