// Speed and memory of the traffic log, each figure beside its baseline from the same run:
//   append  ParseMessage against a plain buffered fwrite loop writing the same bytes;
//   memory  resident memory growth per logged line;
//   paint   jump to the end and paint a full window, large log against small log;
//   find    a find that misses, against grep -c -F over the same text file;
//   save    a save of the log, against cp of the text file.
//
// Usage: log_bench [large-frames]   (default 2000000; the small log has 1000 frames)
// Runs offscreen; the logs go to a private folder under $TMPDIR (about 300 MB at the default).
#include "bench/Rss.h"
#include "log/ParserView.h"
#include "log/ParserWnd.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const TDateTime T0 = EncodeDateTime(2024, 5, 17, 9, 30, 0, 0);

// Typical traffic: a Modbus read request and responses of several sizes.
std::vector<TProtoFrame> SampleFrames() {
    std::vector<TProtoFrame> Frames;
    for (int Len : {8, 13, 25, 64}) {
        TProtoFrame F;
        F.m_iLen = Len;
        for (int i = 0; i < Len; ++i) {
            F.m_aData[i] = static_cast<uint8_t>(i * 37 + Len);
        }
        Frames.push_back(F);
    }
    return Frames;
}

double Seconds(const QElapsedTimer& T) {
    return static_cast<double>(T.nsecsElapsed()) / 1e9;
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

double RunTool(const QString& AProgram, const QStringList& AArgs) {
    QProcess P;
    P.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer T;
    T.start();
    P.start(AProgram, AArgs);
    if (!P.waitForFinished(-1)) {
        std::fprintf(stderr, "cannot run %s\n", qPrintable(AProgram));
        std::exit(1);
    }
    return Seconds(T);
}

struct TLog {
    std::unique_ptr<TParserForm> Form;
    int64_t Frames = 0;
    double AppendSecs = 0;
    int64_t Bytes = 0; // text and index
    long RssBeforeKb = 0;
    long RssGrowthKb = 0;
};

TLog MakeLog(int64_t AFrames) {
    const std::vector<TProtoFrame> Frames = SampleFrames();
    TLog L;
    L.Form = std::make_unique<TParserForm>();
    L.Frames = AFrames;
    // Warm-up: the first frames allocate the buffers that stay.
    for (int i = 0; i < 1000; ++i) {
        L.Form->ParseMessage(T0, Frames[static_cast<size_t>(i) % Frames.size()], i & 1);
    }
    L.Form->ParserView->Clear();
    const long Rss0 = RssKb();
    QElapsedTimer T;
    T.start();
    for (int64_t i = 0; i < AFrames; ++i) {
        L.Form->ParseMessage(T0 + static_cast<double>(i) / MSecsPerDay,
                             Frames[static_cast<size_t>(i) % Frames.size()],
                             static_cast<int>(i & 1));
    }
    L.Form->ParserView->DataFile().Flush();
    L.AppendSecs = Seconds(T);
    L.RssBeforeKb = Rss0;
    L.RssGrowthKb = RssKb() - Rss0;
    TParserFile& F = L.Form->ParserView->DataFile();
    L.Bytes = QFile(F.FileName()).size() + QFile(F.IndexFileName()).size();
    return L;
}

// The same bytes as the log writes, through stdio: the text lines and 8 bytes per line.
double FwriteBaseline(const QString& ADir, int64_t AFrames, int64_t& ABytes) {
    const std::vector<TProtoFrame> Frames = SampleFrames();
    std::vector<std::string> Texts;
    for (const TProtoFrame& F : Frames) {
        std::string S = "M|--> 2024-05-17 09:30:00.000\r\nM|";
        for (int i = 0; i < F.m_iLen; ++i) {
            char B[4];
            std::snprintf(B, sizeof B, "%.02X ", F.m_aData[i]);
            S += B;
        }
        S += "\r\n";
        Texts.push_back(S);
    }
    const QByteArray TextName = QDir(ADir).filePath("fwrite.txt").toLocal8Bit();
    const QByteArray IndexName = QDir(ADir).filePath("fwrite.idx").toLocal8Bit();
    QElapsedTimer T;
    T.start();
    FILE* Text = std::fopen(TextName.constData(), "wb");
    FILE* Index = std::fopen(IndexName.constData(), "wb");
    if (Text == nullptr || Index == nullptr) {
        std::fprintf(stderr, "cannot write in %s\n", qPrintable(ADir));
        std::exit(1);
    }
    int64_t Offset = 0;
    for (int64_t i = 0; i < AFrames; ++i) {
        const std::string& S = Texts[static_cast<size_t>(i) % Texts.size()];
        std::fwrite(S.data(), 1, S.size(), Text);
        const int64_t Offs[2] = {Offset, Offset + 31};
        std::fwrite(Offs, sizeof Offs, 1, Index);
        Offset += static_cast<int64_t>(S.size());
    }
    std::fclose(Text);
    std::fclose(Index);
    const double Secs = Seconds(T);
    ABytes = Offset + 16 * AFrames;
    QFile::remove(QString::fromLocal8Bit(TextName));
    QFile::remove(QString::fromLocal8Bit(IndexName));
    return Secs;
}

// Median time of "jump to the end and paint a full window".
double JumpAndPaint(TParserForm& AForm) {
    AForm.show();
    QApplication::processEvents();
    TParserView& V = *AForm.ParserView;
    std::vector<double> Times;
    for (int i = 0; i < 41; ++i) {
        int Pos = 0;
        V.VScroll(scTop, Pos);
        V.repaint();
        QElapsedTimer T;
        T.start();
        V.SetAutoScroll(true);
        V.repaint();
        Times.push_back(Seconds(T));
    }
    AForm.hide();
    return Median(Times);
}

double FindMiss(TParserForm& AForm, const QString& AText, bool AMatchCase) {
    TParserView& V = *AForm.ParserView;
    std::vector<double> Times;
    for (int i = 0; i < 3; ++i) {
        V.OnClose();
        int Pos = 0;
        V.VScroll(scTop, Pos);
        QElapsedTimer T;
        T.start();
        if (V.FindText(AText, true, AMatchCase)) {
            std::fprintf(stderr, "the find was meant to miss\n");
            std::exit(1);
        }
        Times.push_back(Seconds(T));
    }
    return Median(Times);
}

void Row(const char* AWhat, const std::string& AOurs, const std::string& ABase, double ARatio,
         const char* ATarget) {
    std::printf("%-34s %-24s %-24s %8.2f   %s\n", AWhat, AOurs.c_str(), ABase.c_str(), ARatio,
                ATarget);
}

std::string Fmt(const char* AFormat, double AValue) {
    char B[64];
    std::snprintf(B, sizeof B, AFormat, AValue);
    return B;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication App(argc, argv);
    const int64_t LargeFrames = argc > 1 ? std::atoll(argv[1]) : 2000000;
    const int64_t SmallFrames = 1000;

    QTemporaryDir Dir;
    if (!Dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    qputenv("TMPDIR", Dir.path().toLocal8Bit()); // the logs' own files go there too

    std::printf("traffic log bench: small log %lld frames, large log %lld frames (%lld lines)\n\n",
                static_cast<long long>(SmallFrames), static_cast<long long>(LargeFrames),
                static_cast<long long>(2 * LargeFrames));
    std::printf("%-34s %-24s %-24s %8s   %s\n", "measure", "log", "baseline", "ratio", "target");

    TLog Small = MakeLog(SmallFrames);
    TLog Large = MakeLog(LargeFrames);

    for (const TLog* L : {&Small, &Large}) {
        int64_t BaseBytes = 0;
        const double BaseSecs = FwriteBaseline(Dir.path(), L->Frames, BaseBytes);
        const double OurRate = static_cast<double>(L->Bytes) / L->AppendSecs / 1e6;
        const double BaseRate = static_cast<double>(BaseBytes) / BaseSecs / 1e6;
        Row(L == &Small ? "append (small log)" : "append (large log)",
            Fmt("%.0f frames/s", static_cast<double>(L->Frames) / L->AppendSecs) + ", " +
                Fmt("%.0f MB/s", OurRate),
            Fmt("fwrite %.0f MB/s", BaseRate), OurRate / BaseRate, ">= 0.3");
    }
    for (const TLog* L : {&Small, &Large}) {
        // The resident size moves in whole pages, so the small log's figure is coarse.
        const double PerLine =
            static_cast<double>(L->RssGrowthKb) * 1024.0 / static_cast<double>(2 * L->Frames);
        Row(L == &Small ? "memory growth per line (small log)"
                        : "memory growth per line (large log)",
            Fmt("%.3f bytes/line", PerLine),
            Fmt("RSS %.0f kB", static_cast<double>(L->RssBeforeKb)) +
                Fmt(" %+.0f kB", static_cast<double>(L->RssGrowthKb)),
            PerLine, "< 1 byte");
    }

    const double PaintSmall = JumpAndPaint(*Small.Form);
    const double PaintLarge = JumpAndPaint(*Large.Form);
    Row("jump to end + paint (large/small)", Fmt("%.3f ms", PaintLarge * 1e3),
        Fmt("%.3f ms", PaintSmall * 1e3), PaintLarge / PaintSmall, "< 1.5");

    const QString Text = Large.Form->ParserView->DataFile().FileName();
    const double TextMB = static_cast<double>(QFile(Text).size()) / 1e6;
    const QString Missing = QStringLiteral("DE AD BE EF");
    RunTool("grep", {"-c", "-F", Missing, Text}); // same page cache for both
    for (bool MatchCase : {true, false}) {
        std::vector<double> Grep;
        for (int i = 0; i < 3; ++i) {
            Grep.push_back(MatchCase ? RunTool("grep", {"-c", "-F", Missing, Text})
                                     : RunTool("grep", {"-c", "-F", "-i", Missing, Text}));
        }
        const double G = Median(Grep);
        const double F = FindMiss(*Large.Form, Missing, MatchCase);
        Row(MatchCase ? "find miss, match case (large)" : "find miss, any case (large)",
            Fmt("%.0f MB/s", TextMB / F),
            Fmt(MatchCase ? "grep -F %.0f MB/s" : "grep -F -i %.0f MB/s", TextMB / G), G / F,
            ">= 0.5");
    }

    // The save goes through QSaveFile, which syncs the copy to the disk before it takes the
    // target's name; cp leaves it in the page cache. Both baselines are shown: cp alone (the
    // target) and cp followed by sync of the copy (the same work as the save).
    std::vector<double> SaveT, CpT, CpSyncT;
    const QString Copy = QDir(Dir.path()).filePath("saved.txt");
    const QString CpCopy = QDir(Dir.path()).filePath("cp.txt");
    for (int i = 0; i < 3; ++i) {
        QFile::remove(CpCopy);
        CpT.push_back(RunTool("cp", {Text, CpCopy}));
        QFile::remove(CpCopy);
        CpSyncT.push_back(RunTool("sh", {"-c", "cp \"$0\" \"$1\" && sync \"$1\"", Text, CpCopy}));
        QFile::remove(Copy);
        QElapsedTimer T;
        T.start();
        if (!Large.Form->ParserView->Save(Copy)) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
        SaveT.push_back(Seconds(T));
    }
    const double S = Median(SaveT), C = Median(CpT), CS = Median(CpSyncT);
    Row("save vs cp (copy in page cache)", Fmt("%.0f MB/s", TextMB / S),
        Fmt("cp %.0f MB/s", TextMB / C), C / S, ">= 0.5");
    Row("save vs cp + sync (copy on disk)", Fmt("%.0f MB/s", TextMB / S),
        Fmt("cp + sync %.0f MB/s", TextMB / CS), CS / S, "(the save syncs)");
    std::printf("\ntext file of the large log: %.1f MB\n", TextMB);
#ifndef __OPTIMIZE__
    std::printf("this bench was built without optimisation: its figures are not those of the "
                "program (configure with -DCMAKE_BUILD_TYPE=Release)\n");
#endif
    return 0;
}
