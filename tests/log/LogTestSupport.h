// Shared pieces of the traffic log tests: a private temporary folder for the log's files.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

// Points TMPDIR (and so QDir::tempPath()) at a fresh folder for the test's lifetime, so the
// log's temporary files can be found and counted. Each test runs in its own process.
class TTempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Dir.isValid());
        m_OldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_Dir.path().toLocal8Bit());
        ASSERT_EQ(QDir::tempPath(), QDir::cleanPath(m_Dir.path()));
    }
    void TearDown() override {
        if (m_OldTmp.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", m_OldTmp);
        }
    }
    QStringList TempFiles() const {
        return QDir(m_Dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QString TempPath(const QString& AName) const { return QDir(m_Dir.path()).filePath(AName); }
    static QByteArray ReadAll(const QString& AFileName) {
        QFile F(AFileName);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir m_Dir;
    QByteArray m_OldTmp;
};

// A full disk, made real with the file-size limit: writes beyond it fail with EFBIG.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t ABytes) {
        m_OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_Old);
        rlimit L = m_Old;
        L.rlim_cur = ABytes;
        m_bOk = setrlimit(RLIMIT_FSIZE, &L) == 0;
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_Old);
        std::signal(SIGXFSZ, m_OldHandler);
    }
    bool Ok() const { return m_bOk; }

private:
    rlimit m_Old{};
    void (*m_OldHandler)(int) = nullptr;
    bool m_bOk = false;
};

// No free file descriptor while it lives: every file the process tries to open fails.
class TNoFreeDescriptors {
public:
    TNoFreeDescriptors() {
        const int Lowest = ::dup(0);
        if (Lowest < 0) {
            return;
        }
        ::close(Lowest);
        getrlimit(RLIMIT_NOFILE, &m_Old);
        rlimit L = m_Old;
        L.rlim_cur = static_cast<rlim_t>(Lowest);
        m_bOk = setrlimit(RLIMIT_NOFILE, &L) == 0;
    }
    ~TNoFreeDescriptors() {
        if (m_bOk) {
            setrlimit(RLIMIT_NOFILE, &m_Old);
        }
    }
    TNoFreeDescriptors(const TNoFreeDescriptors&) = delete;
    TNoFreeDescriptors& operator=(const TNoFreeDescriptors&) = delete;
    bool Ok() const { return m_bOk; }

private:
    rlimit m_Old{};
    bool m_bOk = false;
};
