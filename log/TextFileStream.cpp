#include "log/TextFileStream.h"

#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>

// A temporary file opened without Qt's own buffer: the stream collects its appends itself and
// reads through its cache, so a second copy in the file object would only cost time.
class TTemporaryFile : public QTemporaryFile {
public:
    using QTemporaryFile::QTemporaryFile;
    bool OpenUnbuffered() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

TFileStream::TFileStream() = default;

// The file object closes the file and deletes it by name.
TFileStream::~TFileStream() = default;

bool TFileStream::CreateTemporary(const QString& APrefix) {
    m_File.reset();
    m_bGood = false;
    // The file is created exclusively (O_CREAT | O_EXCL, mode 0600 where the system has modes)
    // under a name nobody else holds, so no other user can read the traffic or plant a file in
    // its place.
    auto File = std::make_unique<TTemporaryFile>(
        QDir(QDir::tempPath()).filePath(APrefix + QStringLiteral("XXXXXX.tmp")));
    File->setAutoRemove(true);
    if (!File->OpenUnbuffered()) {
        return false;
    }
    m_sFileName = File->fileName();
    m_File = std::move(File);
    m_bGood = true;
    m_llFlushed = 0;
    m_llPosition = 0;
    m_Pending.clear();
    m_Cache.clear();
    m_llCacheStart = 0;
    return true;
}

bool TFileStream::Append(const void* AData, size_t ALen) {
    if (!m_bGood) {
        return false;
    }
    m_Pending.append(static_cast<const char*>(AData), ALen);
    return true;
}

bool TFileStream::Flush() {
    if (m_Pending.empty()) {
        return m_bGood;
    }
    if (!m_bGood || !m_File->seek(m_llFlushed)) {
        m_bGood = false;
        return false;
    }
    const char* P = m_Pending.data();
    size_t Left = m_Pending.size();
    while (Left > 0) {
        const qint64 N = m_File->write(P, static_cast<qint64>(Left));
        if (N <= 0) {
            // Disk full, file too large or an I/O error: what reached the file stays counted so
            // that the owner can truncate back to a size it trusts.
            m_Pending.erase(0, m_Pending.size() - Left);
            m_bGood = false;
            return false;
        }
        P += N;
        Left -= static_cast<size_t>(N);
        m_llFlushed += N;
    }
    m_Pending.clear();
    if (m_Pending.capacity() > 4 * FlushThreshold) {
        m_Pending.shrink_to_fit();
    }
    return true;
}

int64_t TFileStream::ReadAt(int64_t APos, void* ABuf, int64_t ALen) {
    if (!m_File) {
        return -1;
    }
    if (APos < 0 || ALen <= 0) {
        return 0;
    }
    Flush();
    if (!m_File->seek(APos)) {
        return -1;
    }
    int64_t Done = 0;
    char* Out = static_cast<char*>(ABuf);
    while (Done < ALen) {
        const qint64 N = m_File->read(Out + Done, ALen - Done);
        if (N < 0) {
            return Done > 0 ? Done : -1;
        }
        if (N == 0) {
            break;
        }
        Done += N;
    }
    return Done;
}

bool TFileStream::Truncate(int64_t ASize) {
    m_Pending.clear();
    m_Cache.clear();
    if (!m_File || ASize < 0) {
        return false;
    }
    if (!m_File->resize(ASize)) {
        m_bGood = false;
        return false;
    }
    m_llFlushed = ASize;
    m_llPosition = std::min(m_llPosition, ASize);
    m_bGood = true;
    return true;
}

const char* TFileStream::CachedAt(int64_t APos, int64_t& AAvail) {
    AAvail = 0;
    if (APos < 0) {
        return nullptr;
    }
    Flush();
    const int64_t CacheEnd = m_llCacheStart + static_cast<int64_t>(m_Cache.size());
    if (APos < m_llCacheStart || APos >= CacheEnd) {
        m_Cache.resize(CacheSize);
        const int64_t N = ReadAt(APos, m_Cache.data(), CacheSize);
        m_Cache.resize(static_cast<size_t>(std::max<int64_t>(N, 0)));
        m_llCacheStart = APos;
        if (N <= 0) {
            return nullptr;
        }
    }
    AAvail = m_llCacheStart + static_cast<int64_t>(m_Cache.size()) - APos;
    return m_Cache.data() + (APos - m_llCacheStart);
}

bool TTextFileStream::WriteString(std::string_view S) {
    return Append(S.data(), S.size()) && Append("\r\n", 2);
}

void TTextFileStream::ReadString(std::string& S) {
    S.clear();
    int64_t Pos = Position();
    bool PendingCR = false; // the last window ended with a CR whose LF may start the next one
    for (;;) {
        int64_t Avail = 0;
        const char* P = CachedAt(Pos, Avail);
        if (P == nullptr || Avail <= 0) {
            if (PendingCR) {
                S.push_back('\r'); // a CR as the very last byte of the file stays in the line
            }
            Seek(Pos);
            return;
        }
        if (PendingCR) {
            if (P[0] == '\n') {
                Seek(Pos + 1);
                return;
            }
            S.push_back('\r');
            PendingCR = false;
        }
        const char* End = P + Avail;
        for (const char* Cr = P;;) {
            Cr = static_cast<const char*>(std::memchr(Cr, '\r', static_cast<size_t>(End - Cr)));
            if (Cr == nullptr) {
                S.append(P, static_cast<size_t>(End - P));
                break;
            }
            if (Cr + 1 == End) {
                S.append(P, static_cast<size_t>(Cr - P));
                PendingCR = true;
                break;
            }
            if (Cr[1] == '\n') {
                S.append(P, static_cast<size_t>(Cr - P));
                Seek(Pos + (Cr - P) + 2);
                return;
            }
            ++Cr;
        }
        Pos += Avail;
    }
}
