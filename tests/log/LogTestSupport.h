// Shared pieces of the traffic log tests: a private temporary folder for the log's files.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/OsTestTools.h"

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
