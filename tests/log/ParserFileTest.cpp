// The line store: file formats, reading lines back, clearing, saving, failures and find.
#include "log/ParserFile.h"
#include "log/TextFileStream.h"

#include "LogTestSupport.h"
#include "support/TestSupport.h"

#include <QFileInfo>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using TLines = std::vector<std::string>;

constexpr int64_t Cache = TFileStream::CacheSize;

// ---------------------------------------------------------------------------------------------
// Reading lines with TTextFileStream: where a line ends, also across the read cache's windows.

struct TReadCase {
    const char* Name;
    std::string Content;
    TLines Lines; // what successive ReadString calls give until the end of the file
};

std::vector<TReadCase> ReadCases() {
    const std::string Long(static_cast<size_t>(Cache - 1), 'x');
    return {
        {"two lines", "abc\r\ndef\r\n", {"abc", "def"}},
        {"empty line", "\r\n\r\nz\r\n", {"", "", "z"}},
        {"lone CR and LF stay", "a\rb\r\nc\nd\r\n", {"a\rb", "c\nd"}},
        {"CR before CR LF", "a\r\r\nb\r\n", {"a\r", "b"}},
        {"no CR LF at the end", "abc\r\ntail", {"abc", "tail"}},
        {"CR as the last byte", "abc\r\nx\r", {"abc", "x\r"}},
        {"CR LF split by the cache window", Long + "\r\nnext\r\n", {Long, "next"}},
        {"CR at window end, no LF", Long + "\rmore\r\n", {Long + "\rmore"}},
        {"line longer than two windows",
         std::string(static_cast<size_t>(2 * Cache + 3), 'y') + "\r\nz\r\n",
         {std::string(static_cast<size_t>(2 * Cache + 3), 'y'), "z"}},
        {"500-byte lines",
         std::string(499, 'a') + "\r\n" + std::string(500, 'b') + "\r\n",
         {std::string(499, 'a'), std::string(500, 'b')}},
    };
}

class TextFileStreamTest : public TTempDirTest {};

TEST_F(TextFileStreamTest, ReadStringEndsAtFirstCrLf) {
    for (const TReadCase& C : ReadCases()) {
        SCOPED_TRACE(C.Name);
        TTextFileStream S;
        ASSERT_TRUE(S.CreateTemporary("t"));
        ASSERT_TRUE(S.Append(C.Content.data(), C.Content.size()));
        S.Seek(0);
        TLines Got;
        std::string Line;
        while (S.Position() < S.Size()) {
            S.ReadString(Line);
            Got.push_back(Line);
        }
        EXPECT_EQ(Got, C.Lines);
        S.ReadString(Line);
        EXPECT_EQ(Line, "") << "at the end of the file";
        EXPECT_EQ(S.Position(), S.Size());
    }
}

TEST_F(TextFileStreamTest, WriteStringEndsEachLineWithCrLf) {
    TTextFileStream S;
    ASSERT_TRUE(S.CreateTemporary("t"));
    S.WriteString("M|01 ");
    S.WriteString("");
    ASSERT_TRUE(S.Flush());
    EXPECT_EQ(ReadAll(S.FileName()), QByteArray("M|01 \r\n\r\n"));
}

// ---------------------------------------------------------------------------------------------
// TParserFile

class ParserFileTest : public TTempDirTest {
protected:
    static void Fill(TParserFile& F, const TLines& ALines) {
        for (const std::string& L : ALines) {
            ASSERT_TRUE(F.AddString(L));
        }
    }
    static TLines Numbered(int ACount) {
        TLines L;
        for (int i = 0; i < ACount; ++i) {
            L.push_back("S|line " + std::to_string(i));
        }
        return L;
    }
};

TEST_F(ParserFileTest, FilesHoldTheLinesAndLittleEndianOffsets) {
    TParserFile F;
    ASSERT_TRUE(F.IsOpen());
    EXPECT_TRUE(QFileInfo(F.FileName()).fileName().startsWith("bfw"));
    EXPECT_TRUE(QFileInfo(F.IndexFileName()).fileName().startsWith("ixp"));
    EXPECT_EQ(QFileInfo(F.FileName()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());
    Fill(F, {"M|--> 2015-03-07 14:05:09.007", "M|01 03 0A ", ""});
    // A line longer than 255 bytes shows that offsets use more than one byte.
    Fill(F, {std::string(300, 'z'), "S|"});
    ASSERT_TRUE(F.Flush());
    EXPECT_EQ(F.GetLinesNum(), 5);
    EXPECT_EQ(ReadAll(F.FileName()), "M|--> 2015-03-07 14:05:09.007\r\nM|01 03 0A \r\n\r\n" +
                                         QByteArray(300, 'z') + "\r\nS|\r\n");
    const QByteArray Index = ReadAll(F.IndexFileName());
    const QByteArray Expected = QByteArray::fromHex("0000000000000000"
                                                    "1f00000000000000"
                                                    "2c00000000000000"
                                                    "2e00000000000000"
                                                    "5c01000000000000");
    EXPECT_EQ(Index.toHex().toStdString(), Expected.toHex().toStdString());
}

TEST_F(ParserFileTest, LinesReadBackOneByOneAndInRuns) {
    // Lengths around the read cache's window so that lines cross its edges at many places.
    std::mt19937 Rng(7);
    std::uniform_int_distribution<int> Len(0, 3000);
    TLines Lines;
    for (int i = 0; i < 200; ++i) {
        std::string L(static_cast<size_t>(Len(Rng)), 'a' + static_cast<char>(i % 26));
        Lines.push_back(L.empty() ? "x" : L);
    }
    Lines.push_back(std::string(static_cast<size_t>(Cache - 1), 'w'));
    Lines.push_back(std::string(static_cast<size_t>(Cache + 1), 'v'));
    Lines.push_back("");
    Lines.push_back("last");
    TParserFile F;
    Fill(F, Lines);
    ASSERT_EQ(F.GetLinesNum(), static_cast<int64_t>(Lines.size()));
    for (size_t i = 0; i < Lines.size(); ++i) {
        ASSERT_EQ(F.GetRawString(static_cast<int64_t>(i)), Lines[i]) << "line " << i;
    }
    QStringList Run;
    F.GetStrings(0, static_cast<int>(Lines.size()), Run);
    ASSERT_EQ(Run.size(), static_cast<qsizetype>(Lines.size()));
    for (size_t i = 0; i < Lines.size(); ++i) {
        const QString Want = Lines[i].empty() ? " " : QString::fromStdString(Lines[i]);
        ASSERT_EQ(Run[static_cast<qsizetype>(i)], Want) << "line " << i;
    }
}

TEST_F(ParserFileTest, LineNumbersOutsideTheStoreReadAsEmpty) {
    TParserFile F;
    Fill(F, Numbered(10));
    for (int64_t Line :
         {int64_t{-1}, int64_t{-1000}, int64_t{10}, int64_t{11},
          std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        EXPECT_EQ(F.GetString(Line), "") << Line;
    }
    struct TCase {
        int64_t Start;
        int Count;
        QStringList Want;
    };
    const TCase Cases[] = {
        {8, 5, {"S|line 8", "S|line 9", " ", " ", " "}},
        {-2, 4, {" ", " ", "S|line 0", "S|line 1"}},
        {10, 3, {" ", " ", " "}},
        {std::numeric_limits<int64_t>::max(), 2, {" ", " "}},
        {3, 0, {}},
        {3, -4, {}},
    };
    for (const TCase& C : Cases) {
        QStringList Got{"stale"};
        F.GetStrings(C.Start, C.Count, Got);
        EXPECT_EQ(Got, C.Want) << "start " << C.Start << " count " << C.Count;
    }
}

TEST_F(ParserFileTest, ClearEmptiesBothFilesAndStartsAgainAtOffsetZero) {
    TParserFile F;
    Fill(F, Numbered(50));
    const QString Text = F.FileName(), Index = F.IndexFileName();
    ASSERT_TRUE(F.ClearFile());
    EXPECT_EQ(F.GetLinesNum(), 0);
    EXPECT_EQ(QFileInfo(Text).size(), 0);
    EXPECT_EQ(QFileInfo(Index).size(), 0);
    EXPECT_EQ(F.GetString(0), "");
    Fill(F, {"E|after"});
    ASSERT_TRUE(F.Flush());
    EXPECT_EQ(F.FileName(), Text);
    EXPECT_EQ(ReadAll(Text), "E|after\r\n");
    EXPECT_EQ(ReadAll(Index), QByteArray(8, '\0'));
    EXPECT_EQ(F.GetString(0), "E|after");
}

TEST_F(ParserFileTest, TemporaryFilesAreGoneAfterDestruction) {
    {
        TParserFile F;
        Fill(F, Numbered(3));
        ASSERT_TRUE(F.Flush());
        EXPECT_EQ(TempFiles().size(), 2);
    }
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(",").toStdString();
}

// ---------------------------------------------------------------------------------------------
// Saving a copy: a file is replaced whole or not at all, and what is not a regular file is never
// touched.

class ParserFileSaveTest : public ParserFileTest {
protected:
    void SetUp() override {
        ParserFileTest::SetUp();
        ASSERT_TRUE(QDir(m_Dir.path()).mkdir("out"));
        m_Store = std::make_unique<TParserFile>(); // its files in the test's temporary folder
        Fill(Store(), Numbered(20000));
        ASSERT_TRUE(Store().Flush());
    }
    // An earlier save, longer than the log, so that no tail of it may survive a save.
    QByteArray PutOldLog(const QString& ATarget) {
        QByteArray Old;
        for (int i = 0; i < 43424; ++i) {
            Old += "S|old line " + QByteArray::number(i) + "\r\n";
        }
        QFile F(ATarget);
        EXPECT_TRUE(F.open(QIODevice::WriteOnly));
        EXPECT_EQ(F.write(Old), Old.size());
        return Old;
    }
    QStringList OutFolder() const {
        return QDir(TempPath("out"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    TParserFile& Store() { return *m_Store; }

    std::unique_ptr<TParserFile> m_Store;
};

TEST_F(ParserFileSaveTest, ReplacesALongerFileWholeAndKeepsItsPermissions) {
    const QString Target = TempPath("out/saved.txt");
    PutOldLog(Target);
    const auto Perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(Target, Perms));
    QString Error;
    ASSERT_TRUE(Store().SaveToFile(Target, &Error)) << Error.toStdString();
    EXPECT_EQ(ReadAll(Target), ReadAll(Store().FileName()));
    EXPECT_EQ(QFileInfo(Target).permissions() & ~(QFile::ReadUser | QFile::WriteUser), Perms);
    EXPECT_EQ(OutFolder(), QStringList{"saved.txt"});
    // The store goes on as before.
    Fill(Store(), {"M|after save"});
    EXPECT_EQ(Store().GetString(20000), "M|after save");
    EXPECT_EQ(Store().GetString(19999), "S|line 19999");
}

// What stands under the name is no file to replace: it is refused with its reason, and it is
// still there, of the same kind, afterwards.
TEST_F(ParserFileSaveTest, TargetsThatAreNoRegularFileAreRefusedAndLeftAsTheyAre) {
    namespace fs = std::filesystem;
    struct TCase {
        const char* Name;
        std::function<bool(const std::string&)> Make;
        const char* Error;
    };
    const QString NotAFile =
        "it is not a regular file but a device, a pipe or a socket; it was left as it is";
    const std::string Out = TempPath("out").toStdString();
    std::vector<TCase> Cases = {
        {"folder",
         [](const std::string& P) { return fs::create_directory(P) && MakeFifo(P + "/inside"); },
         "it is a folder; it was left as it is"},
        {"named pipe", MakeFifo, nullptr},
        // A serial port's /dev/serial/by-id name is such a link.
        {"link to a named pipe",
         [&](const std::string& P) {
             std::error_code Ec;
             fs::create_symlink(Out + "/pipe", P, Ec);
             return !Ec && MakeFifo(Out + "/pipe");
         },
         nullptr},
    };
    if (RunningAsRoot()) {
        Cases.push_back({"device node (c 1 3)", MakeNullDeviceNode, nullptr});
    } else {
        std::cout << "device node: only root may make one; not tried\n";
    }
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Path = Out + "/" + C.Name;
        ASSERT_TRUE(C.Make(Path));
        const QStringList Before = OutFolder();
        // The kind of the name itself, and of what it names through a link.
        auto Kinds = [&] {
            return std::pair(static_cast<int>(fs::symlink_status(Path).type()),
                             static_cast<int>(fs::status(Path).type()));
        };
        const auto KindsBefore = Kinds();
        QString Error;
        EXPECT_FALSE(Store().SaveToFile(QString::fromStdString(Path), &Error));
        EXPECT_EQ(Error, C.Error != nullptr ? QString::fromLatin1(C.Error) : NotAFile);
        EXPECT_EQ(Kinds(), KindsBefore);
        EXPECT_EQ(OutFolder(), Before);
    }
    EXPECT_EQ(QDir(TempPath("out/folder")).entryList(QDir::System | QDir::NoDotAndDotDot),
              QStringList{"inside"});
}

// A folder where the user may write the file but not make a new one: the copy cannot be made
// beside the file, so nothing is written. Writing over the old file in place would have run
// into the file-size limit (standing in for a full disk) half way, leaving new lines followed
// by old ones.
TEST_F(ParserFileSaveTest, NoCopyBesideTheFileRefusesTheSaveAndKeepsEveryByte) {
    const QString Target = TempPath("out/log.txt");
    const QByteArray Old = PutOldLog(Target);
    QString Error;
    {
        TFolderTakingNoNewFile NoNewFile(TempPath("out").toStdString());
        ASSERT_TRUE(NoNewFile.Ok());
        ASSERT_TRUE(QFileInfo(Target).isWritable());
        TFileSizeLimit Limit(QFileInfo(Store().FileName()).size() / 2);
        ASSERT_TRUE(Limit.Ok());
        EXPECT_FALSE(Store().SaveToFile(Target, &Error));
    }
    EXPECT_EQ(Error, QStringLiteral("no copy can be made beside it: Permission denied; "
                                    "the file was left unchanged"));
    EXPECT_TRUE(ReadAll(Target) == Old) << "the old file was changed";
    EXPECT_EQ(OutFolder(), QStringList{"log.txt"});
}

TEST_F(ParserFileSaveTest, AWriteFailingHalfWayLeavesTheOldFileAndNoCopy) {
    const QString Target = TempPath("out/log.txt");
    const QByteArray Old = PutOldLog(Target);
    QString Error;
    {
        TFileSizeLimit Limit(64 * 1024);
        ASSERT_TRUE(Limit.Ok());
        EXPECT_FALSE(Store().SaveToFile(Target, &Error));
    }
    EXPECT_EQ(Error, QStringLiteral("writing failed: File too large; the file was left unchanged"));
    EXPECT_TRUE(ReadAll(Target) == Old) << "the old file was changed";
    EXPECT_EQ(OutFolder(), QStringList{"log.txt"});

    // Where nothing stood, nothing is said to be left.
    Error.clear();
    EXPECT_FALSE(Store().SaveToFile(TempPath("no/such/folder/x.txt"), &Error));
    EXPECT_EQ(Error, QStringLiteral("creating it failed: No such file or directory"));
}

// A file that exists but takes no writes: the reason is the one of the step that failed.
TEST_F(ParserFileSaveTest, AFileThatCannotBeWrittenIsRefusedWithItsReason) {
    const QString Target = QStringLiteral("/proc/version");
    if (!QFileInfo(Target).isFile()) {
        GTEST_SKIP() << "no /proc here";
    }
    const QByteArray Before = ReadAll(Target);
    QString Error;
    EXPECT_FALSE(Store().SaveToFile(Target, &Error));
    // Root may write the file, but no file can be made in /proc; anyone else may not write it.
    EXPECT_TRUE(Error.startsWith(RunningAsRoot() ? QStringLiteral("no copy can be made beside it: ")
                                                 : QStringLiteral("it is write-protected")))
        << Error.toStdString();
    EXPECT_TRUE(Error.endsWith(QStringLiteral("; the file was left unchanged")))
        << Error.toStdString();
    EXPECT_EQ(ReadAll(Target), Before);
}

TEST_F(ParserFileTest, FullDiskKeepsIndexAndTextInStepAndStopsLogging) {
    TParserFile F;
    TLines Added;
    {
        TFileSizeLimit Limit(300 * 1000);
        ASSERT_TRUE(Limit.Ok());
        for (int i = 0; i < 100000; ++i) {
            const std::string L = "S|frame " + std::to_string(i) + " " + std::string(i % 50, 'f');
            if (!F.AddString(L)) {
                break;
            }
            Added.push_back(L);
        }
        ASSERT_TRUE(F.Failed());
        EXPECT_FALSE(F.AddString("S|refused"));
    }
    const int64_t N = F.GetLinesNum();
    ASSERT_GT(N, 0);
    ASSERT_LE(N, static_cast<int64_t>(Added.size()));
    // One index record per stored line, and the text ends with the last stored line.
    EXPECT_EQ(QFileInfo(F.IndexFileName()).size(), 8 * N);
    int64_t TextBytes = 0;
    for (int64_t i = 0; i < N; ++i) {
        TextBytes += static_cast<int64_t>(Added[static_cast<size_t>(i)].size()) + 2;
    }
    EXPECT_EQ(QFileInfo(F.FileName()).size(), TextBytes);
    for (int64_t i : {int64_t{0}, N / 2, N - 1}) {
        EXPECT_EQ(F.GetRawString(i), Added[static_cast<size_t>(i)]) << "line " << i;
    }
    EXPECT_EQ(F.GetRawString(N), "");
    // Clearing frees the space and lets the store take lines again.
    ASSERT_TRUE(F.ClearFile());
    EXPECT_FALSE(F.Failed());
    EXPECT_TRUE(F.AddString("S|again"));
    EXPECT_EQ(F.GetString(0), "S|again");
}

// ---------------------------------------------------------------------------------------------
// The free-space floor: a chattering device must not fill the disk.

TEST(ParserFileFloorTest, OneGibibyteOrFivePercentWhicheverIsLarger) {
    constexpr int64_t GiB = int64_t{1} << 30;
    const struct {
        int64_t Capacity, Floor;
    } Cases[] = {
        {0, GiB}, {10 * GiB, GiB}, {20 * GiB, GiB}, {40 * GiB, 2 * GiB}, {1000 * GiB, 50 * GiB}};
    for (const auto& C : Cases) {
        EXPECT_EQ(TParserFile::FreeSpaceFloor(C.Capacity), C.Floor) << C.Capacity;
    }
}

TEST_F(ParserFileTest, StopsBeforeTheFreeSpaceFloorWithNothingHalfWritten) {
    constexpr int64_t Capacity = int64_t{100} << 30;
    constexpr int64_t Headroom = 300 * 1000;
    int64_t Written = 0; // what the store may have put on the disk since the query began
    TParserFile F;
    F.SetDiskSpaceQuery([&]() -> std::optional<TDiskSpace> {
        return TDiskSpace{TParserFile::FreeSpaceFloor(Capacity) + Headroom - Written, Capacity};
    });
    TLines Added;
    for (int i = 0; i < 100000; ++i) {
        const std::string L = "S|frame " + std::to_string(i) + " " + std::string(i % 50, 'f');
        if (!F.AddString(L)) {
            break;
        }
        Added.push_back(L);
        Written = QFileInfo(F.FileName()).size() + QFileInfo(F.IndexFileName()).size();
    }
    ASSERT_TRUE(F.Failed());
    EXPECT_EQ(F.Failure(), TStoreFailure::LowDiskSpace);
    EXPECT_FALSE(F.AddString("S|refused"));
    const int64_t N = F.GetLinesNum();
    ASSERT_GT(N, 0);
    const int64_t Text = QFileInfo(F.FileName()).size();
    const int64_t Index = QFileInfo(F.IndexFileName()).size();
    EXPECT_LE(Text + Index, Headroom) << "the floor was passed";
    EXPECT_EQ(Index, 8 * N);
    int64_t TextBytes = 0;
    for (int64_t i = 0; i < N; ++i) {
        TextBytes += static_cast<int64_t>(Added[static_cast<size_t>(i)].size()) + 2;
    }
    EXPECT_EQ(Text, TextBytes);
    EXPECT_EQ(F.GetRawString(N - 1), Added[static_cast<size_t>(N - 1)]);

    // Clear frees the space and the store takes lines again; while the disk stays low it stops
    // again at the next write.
    Written = 0;
    ASSERT_TRUE(F.ClearFile());
    EXPECT_EQ(F.Failure(), TStoreFailure::None);
    EXPECT_TRUE(F.AddString("S|again"));
    EXPECT_TRUE(F.Flush());
    EXPECT_EQ(F.GetString(0), "S|again");
    Written = Headroom;
    ASSERT_TRUE(F.ClearFile());
    EXPECT_TRUE(F.AddString("S|one more"));
    EXPECT_FALSE(F.Flush());
    EXPECT_EQ(F.Failure(), TStoreFailure::LowDiskSpace);
    EXPECT_EQ(F.GetLinesNum(), 0);
}

TEST_F(ParserFileTest, AFileSystemThatCannotTellLeavesTheStoreWriting) {
    TParserFile F;
    F.SetDiskSpaceQuery([] { return std::optional<TDiskSpace>(); });
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(F.AddString("S|" + std::string(40, 'z')));
    }
    EXPECT_TRUE(F.Flush());
    EXPECT_EQ(F.GetLinesNum(), 5000);
}

// No descriptor left for the files: the store must come up closed and refuse everything.
TEST_F(ParserFileTest, StoreWhoseFilesCannotBeCreatedTakesNoLines) {
    // A store made first lets the sanitizers learn the file classes while they can still
    // read what they need; under the limit they could not.
    std::make_unique<TParserFile>().reset();
    std::unique_ptr<TParserFile> F;
    {
        TNoFreeDescriptors NoFds;
        ASSERT_TRUE(NoFds.Ok());
        F = std::make_unique<TParserFile>();
    }
    EXPECT_FALSE(F->IsOpen());
    EXPECT_FALSE(F->AddString("S|x"));
    EXPECT_EQ(F->GetLinesNum(), 0);
    EXPECT_EQ(F->GetString(0), "");
    QStringList Rows;
    F->GetStrings(0, 2, Rows);
    EXPECT_EQ(Rows, (QStringList{" ", " "}));
    EXPECT_EQ(F->FindText(0, true, "x", true), -1);
    QString Error;
    EXPECT_FALSE(F->SaveToFile(TempPath("x.txt"), &Error));
    EXPECT_FALSE(F->ClearFile());
    F.reset();
    EXPECT_TRUE(TempFiles().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Find: the block scan must give exactly the line of a search that reads line by line.

int64_t FindLineByLine(TParserFile& F, int64_t AStart, bool ADown, std::string AText,
                       bool AMatchCase) {
    auto Fold = [&](std::string& S) {
        if (!AMatchCase) {
            for (char& C : S) {
                if (C >= 'a' && C <= 'z') {
                    C = static_cast<char>(C - 32);
                }
            }
        }
    };
    Fold(AText);
    if (AText.empty()) {
        return -1;
    }
    for (int64_t L = AStart; ADown ? L < F.GetLinesNum() : L >= 0; L += ADown ? 1 : -1) {
        std::string S = F.GetRawString(L);
        if (S.empty()) {
            return -1;
        }
        Fold(S);
        if (S.find(AText) != std::string::npos) {
            return L;
        }
    }
    return -1;
}

TEST_F(ParserFileTest, FindGivesTheHitsOfALineByLineSearch) {
    std::mt19937 Rng(11);
    const std::string Alphabet = "aAbB| \r\n0x";
    std::uniform_int_distribution<size_t> Pick(0, Alphabet.size() - 1);
    std::uniform_int_distribution<int> Len(1, 24);
    TLines Lines;
    for (int i = 0; i < 400; ++i) {
        std::string L;
        const int N = i % 97 == 50 ? 150 : Len(Rng); // a few lines longer than a small block
        for (int k = 0; k < N; ++k) {
            L.push_back(Alphabet[Pick(Rng)]);
        }
        if (i % 131 == 130) {
            L.clear(); // empty lines end a search
        }
        Lines.push_back(L);
    }
    TParserFile F;
    Fill(F, Lines);
    std::vector<std::string> Needles = {"a",  "AB",  "ab",   "|",  "b|", "\r",
                                        "\n", "a\r", "\r\n", "x0", "zz", "0x0x0x0x"};
    for (int i = 0; i < 12; ++i) { // substrings of stored lines, of both cases
        const std::string& L = Lines[static_cast<size_t>(i * 31)];
        Needles.push_back(L.substr(L.size() / 3, 3));
    }
    const int64_t Count = F.GetLinesNum();
    int Hits = 0, Misses = 0;
    for (auto [Block, IndexLines] :
         {std::pair<int64_t, int64_t>{16, 3}, {37, 8}, {100, 1000}, {4 << 20, 64 << 10}}) {
        F.SetFindBlockSize(Block, IndexLines);
        for (const std::string& Needle : Needles) {
            for (int64_t Start : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{49}, int64_t{131},
                                  int64_t{200}, int64_t{262}, Count - 1, Count}) {
                for (bool Down : {true, false}) {
                    for (bool MatchCase : {true, false}) {
                        const int64_t Want = FindLineByLine(F, Start, Down, Needle, MatchCase);
                        ASSERT_EQ(F.FindText(Start, Down, Needle, MatchCase), Want)
                            << "needle '" << Needle << "' start " << Start << " down " << Down
                            << " case " << MatchCase << " block " << Block;
                        (Want >= 0 ? Hits : Misses)++;
                    }
                }
            }
        }
    }
    // The table must exercise both outcomes to mean anything.
    EXPECT_GT(Hits, 100);
    EXPECT_GT(Misses, 100);
}

// The store's own block sizes over a log of several blocks: lines straddle the block edges,
// some are longer than a block, and the bytes include CR, letters of both cases and bytes above
// 127 that must not fold. The reference searches the lines as they were added.
TEST_F(ParserFileTest, FindAtFullBlockSizeGivesTheHitsOfALineByLineSearch) {
    std::mt19937 Rng(5);
    const std::string Alphabet = "aAbBzZ|\r 0\xe4\xc4\x80\xff";
    std::uniform_int_distribution<size_t> Pick(0, Alphabet.size() - 1);
    TLines Lines;
    int64_t Text = 0;
    for (int i = 0; Text < 1800 * 1024; ++i) {
        const size_t Len = i % 9000 == 8999 ? 600 * 1024 : 1 + Rng() % 60;
        std::string L;
        for (size_t k = 0; k < Len; ++k) {
            L.push_back(Alphabet[Pick(Rng)]);
        }
        if (L.back() == '\r') {
            L.back() = 'r'; // a CR at the end would join the line's CR LF
        }
        if (i == 30000) {
            L.clear(); // ends every search that reaches it
        }
        Lines.push_back(L);
        Text += static_cast<int64_t>(L.size()) + 2;
    }
    TParserFile F;
    Fill(F, Lines);
    const int64_t Count = F.GetLinesNum();
    auto Fold = [](std::string S, bool AMatchCase) {
        for (char& C : S) {
            C = !AMatchCase && C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C;
        }
        return S;
    };
    auto Reference = [&](int64_t AStart, bool ADown, const std::string& AText, bool AMatchCase) {
        const std::string Needle = Fold(AText, AMatchCase);
        for (int64_t L = AStart; L >= 0 && L < Count; L += ADown ? 1 : -1) {
            const std::string& S = Lines[static_cast<size_t>(L)];
            if (S.empty()) {
                return int64_t{-1};
            }
            if (Fold(S, AMatchCase).find(Needle) != std::string::npos) {
                return L;
            }
        }
        return int64_t{-1};
    };
    std::vector<std::string> Needles = {"aZ\xe4",
                                        "\xc4"
                                        "a",
                                        "zzzzz",
                                        "|0|",
                                        "b\r",
                                        "\xff\xff\xff"};
    for (int k = 0; k < 6; ++k) {
        const std::string& L = Lines[Rng() % Lines.size()];
        Needles.push_back(L.substr(L.size() / 2, 4));
    }
    int Hits = 0;
    for (const std::string& Needle : Needles) {
        for (int64_t Start : {int64_t{0}, Count / 3, Count / 2, Count - 1}) {
            for (bool Down : {true, false}) {
                for (bool MatchCase : {true, false}) {
                    const int64_t Want = Reference(Start, Down, Needle, MatchCase);
                    ASSERT_EQ(F.FindText(Start, Down, Needle, MatchCase), Want)
                        << "needle '" << Needle << "' start " << Start << " down " << Down
                        << " case " << MatchCase;
                    Hits += Want >= 0;
                }
            }
        }
    }
    EXPECT_GT(Hits, 20);
}

TEST_F(ParserFileTest, FindFoldsOnlyAsciiLettersAndSeesPrefixes) {
    TParserFile F;
    Fill(F, {"M|--> 2015-03-07 14:05:09.007", "M|01 03 0A ", "S|<-- 2015", "S|0A ff \xe4"});
    EXPECT_EQ(F.FindText(0, true, "0a", false), 1);
    EXPECT_EQ(F.FindText(0, true, "0a", true), -1);
    EXPECT_EQ(F.FindText(0, true, "FF", false), 3);
    EXPECT_EQ(F.FindText(0, true, "\xc4", false), -1) << "only a to z fold";
    EXPECT_EQ(F.FindText(2, true, "M|", false), -1);
    EXPECT_EQ(F.FindText(3, false, "M|", false), 1);
    EXPECT_EQ(F.FindText(0, true, "", false), -1);
}

// Every byte value against the folding rule: a letter matches its other case, nothing else
// matches anything but itself. Lines are long enough for the sixteen-byte path.
TEST_F(ParserFileTest, CaseBlindFindFoldsExactlyTheLettersAToZ) {
    TParserFile F;
    for (int C = 0; C < 256; ++C) {
        const bool Letter = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
        const char Partner = static_cast<char>(Letter ? C ^ 0x20 : C);
        std::string Others;
        for (int B = 1; B < 256; ++B) {
            if (B != C && static_cast<char>(B) != Partner) {
                Others.push_back(static_cast<char>(B));
            }
        }
        ASSERT_TRUE(F.ClearFile());
        Fill(F, {Others, std::string(40, Partner)});
        const std::string Needle(1, static_cast<char>(C));
        EXPECT_EQ(F.FindText(0, false, Needle, false), -1) << "byte " << C;
        EXPECT_EQ(F.FindText(1, true, Needle, false), Letter || Partner == Needle[0] ? 1 : -1)
            << "byte " << C;
        EXPECT_EQ(F.FindText(1, true, Needle, true), Partner == Needle[0] ? 1 : -1) << "byte " << C;
    }
}

} // namespace
