// The two halves of start-up: what the first frame shows, and what follows right after it (the
// serial ports with the stored port, the other panels, the About dialog and the traffic log).
// Whatever the order, the window must end as if everything had been made at once.
#include "AppTestSupport.h"

#include "app/AboutUnit.h"
#include "app/MainControls.h"
#include "app/Program.h"
#include "core/Thread.h"
#include "log/ParserView.h"
#include "log/ParserWnd.h"
#include "protocols/common/ProtocolPanel.h"
#include "support/OsTestTools.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

namespace {

class StartUp : public TAppTest {
protected:
    StartUp() {
        Options.ListPorts = [this] {
            ++PortScans;
            return std::optional<QStringList>(QStringList({"/dev/ttyS0", "/dev/ttyS1"}));
        };
    }
    // The window as the program makes it: its start-up is left to its first frame.
    void MakeUnfinished() { Form = std::make_unique<TMainForm>(Options); }
    std::vector<int> BuiltPanels() const {
        std::vector<int> L;
        for (int i = 0; i < ProtocolCount; ++i) {
            if (Form->BuiltPanel(i) != nullptr) {
                L.push_back(i);
            }
        }
        return L;
    }
    QString ComboText(const char* AName) const { return Find<QComboBox>(AName)->currentText(); }

    int PortScans = 0;
};

TEST_F(StartUp, TheFirstFrameHasTheStoredProtocolsPanelAndTheRestFollowsIt) {
    Store({{"Protocol", "ModBus"},
           {"Port", "/dev/ttyS1"},
           {"IP", "10.0.0.5"},
           {"ConnType", 1},
           {"IPPort", 600}});
    MakeUnfinished();
    // Before the first frame: only the selected panel, no port scan, the stored link settings.
    EXPECT_EQ(BuiltPanels(), std::vector<int>({protoMB}));
    EXPECT_FALSE(Form->BuiltPanel(protoMB)->isHidden());
    EXPECT_EQ(ComboText("MBReadTypeCB"), QStringLiteral("HR"));
    EXPECT_EQ(PortScans, 0);
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), connTCP);
    EXPECT_EQ(Find<QSpinBox>("IPPortSE")->value(), 600);
    EXPECT_FALSE(Form->StartUpFinished());

    // The first frame brings the rest, without anyone asking for it.
    Form->show();
    ASSERT_TRUE(WaitUntil([&] { return Form->StartUpFinished(); }));
    EXPECT_EQ(PortScans, 1);
    EXPECT_EQ(Find<QComboBox>("PortCB")->count(), 2);
    EXPECT_EQ(Find<QComboBox>("PortCB")->currentText(), QStringLiteral("/dev/ttyS1"));
    EXPECT_EQ(BuiltPanels().size(), size_t(ProtocolCount));
    for (int i = 0; i < ProtocolCount; ++i) {
        EXPECT_EQ(Form->BuiltPanel(i)->isHidden(), i != protoMB) << i;
    }
    // The panels built late are as the start would have left them: DNP3 was selected (and set
    // up) before the stored protocol replaced it; IEC 60870-5-103 never was.
    EXPECT_EQ(ComboText("DNPReadObjCB"), QStringLiteral("BI"));
    EXPECT_EQ(ComboText("DNPWriteCmdCB"), QStringLiteral("SBO"));
    EXPECT_EQ(Find<QComboBox>("IEC103WriteDataCB")->currentIndex(), -1);
    // Nothing the start-up did changed the stored settings the first half applied.
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), connTCP);
    EXPECT_EQ(Find<QSpinBox>("IPPortSE")->value(), 600);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(StartUp, APanelChosenBeforeTheRestFollowedIsBuiltSetUpAndShown) {
    MakeUnfinished();
    EXPECT_EQ(BuiltPanels(), std::vector<int>({protoDNP}));
    SelectProtocol(protoIEC103);
    ASSERT_NE(Form->BuiltPanel(protoIEC103), nullptr);
    EXPECT_FALSE(Form->BuiltPanel(protoIEC103)->isHidden());
    EXPECT_TRUE(Form->BuiltPanel(protoDNP)->isHidden());
    EXPECT_EQ(ComboText("IEC103WriteDataCB"), QStringLiteral("OFF (1)"));
    EXPECT_EQ(Find<QTableWidget>("IEC103MeasurementsSG")->rowCount(), 13);
    Form->FinishStartUp();
    // Built once: the late step finds it there and leaves it as it is.
    EXPECT_EQ(Form->findChildren<TProtocolPanel*>().size(), size_t(ProtocolCount));
    EXPECT_FALSE(Form->BuiltPanel(protoIEC103)->isHidden());
}

TEST_F(StartUp, AWindowThatGoesBeforeItsStartUpFinishedKeepsTheStoredSettings) {
    Store({{"Protocol", "IEC 60870-5-103"},
           {"Port", "/dev/ttyS1"},
           {"IP", "10.0.0.5"},
           {"ConnType", 2},
           {"IPPort", 2405}});
    MakeUnfinished();
    Form.reset();
    EXPECT_EQ(PortScans, 0);
    EXPECT_EQ(Stored("Protocol").toString(), QStringLiteral("IEC 60870-5-103"));
    EXPECT_EQ(Stored("Port").toString(), QStringLiteral("/dev/ttyS1"));
    EXPECT_EQ(Stored("IP").toString(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(Stored("ConnType").toInt(), connUDP);
    EXPECT_EQ(Stored("IPPort").toInt(), 2405);
    // And the next start reads them back, the port too.
    MakeForm();
    EXPECT_EQ(Find<QComboBox>("PortCB")->currentText(), QStringLiteral("/dev/ttyS1"));
    EXPECT_EQ(Find<QComboBox>("ProtocolCB")->currentIndex(), protoIEC103);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

class NeedsTheRest;

struct TNeedCase {
    const char* Name;
    void (*Act)(NeedsTheRest&);
    // Port scans in all: opening the list scans again.
    int PortScans;
};

// The case's name: a failing case is run again by it.
void PrintTo(const TNeedCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class NeedsTheRest : public StartUp, public ::testing::WithParamInterface<TNeedCase> {
public:
    void GoUdp() {
        SelectConnType(connUDP);
        EXPECT_TRUE(Go());
    }
    void OpenPortList() {
        emit Find<TPortComboBox>("PortCB")->DropDown();
        EXPECT_EQ(Find<QComboBox>("PortCB")->currentText(), QStringLiteral("/dev/ttyS1"));
    }
    void Trigger(const char* AAction) { Find<QAction>(AAction)->trigger(); }
};

// Whatever uses the second half finds it done, also when it comes before the first frame: Go
// opens the port the stored settings chose, and the traffic log is there for its first frame.
TEST_P(NeedsTheRest, FinishesTheStartUpFirst) {
    Store({{"Port", "/dev/ttyS1"}});
    MakeUnfinished();
    bool StepRan = false;
    Form->AddStartUpStep([&] {
        StepRan = true;
        EXPECT_EQ(Find<QComboBox>("PortCB")->currentText(), QStringLiteral("/dev/ttyS1"));
        EXPECT_FALSE(Form->Connected());
    });
    GetParam().Act(*this);
    EXPECT_TRUE(StepRan);
    EXPECT_TRUE(Form->StartUpFinished());
    EXPECT_EQ(PortScans, GetParam().PortScans);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Actions, NeedsTheRest,
    ::testing::Values(TNeedCase{"Go", [](NeedsTheRest& T) { T.GoUdp(); }, 1},
                      TNeedCase{"PortListOpened", [](NeedsTheRest& T) { T.OpenPortList(); }, 2},
                      TNeedCase{"About", [](NeedsTheRest& T) { T.Trigger("AboutAction"); }, 1},
                      TNeedCase{"Parser", [](NeedsTheRest& T) { T.Trigger("ParserAction"); }, 1}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The program's own windows: the About dialog and the traffic log come right after the first
// frame, and go in the program's order.
TEST_F(StartUp, TheProgramMakesItsAboutDialogAndTrafficLogAfterTheFirstFrame) {
    TFrameLog* const Before = ParserForm;
    {
        TProgram Program(Options);
        TMainForm& Main = Program.Main();
        EXPECT_EQ(MainForm, &Main);
        EXPECT_EQ(Main.findChild<TAboutBox*>(), nullptr);
        EXPECT_EQ(ParserForm, Before);
        Main.show();
        ASSERT_TRUE(WaitUntil([&] { return Main.StartUpFinished(); }));
        EXPECT_NE(Main.findChild<TAboutBox*>(), nullptr);
        auto* Log = dynamic_cast<TParserForm*>(ParserForm);
        ASSERT_NE(Log, nullptr);
        EXPECT_TRUE(Log->isHidden());
        // The Parser action shows that very window.
        Main.findChild<QAction*>(QStringLiteral("ParserAction"))->trigger();
        EXPECT_TRUE(Log->isVisible());
    }
    EXPECT_EQ(ParserForm, nullptr);
    EXPECT_EQ(MainForm, nullptr);
    ParserForm = Before;
    // The program's end took the wake-up of the GUI thread away; the tests after this one need it.
    SetWakeMainThread([] {
        QMetaObject::invokeMethod(
            qApp, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });
}

// Under a file-size limit (ulimit -f, a quota) a write beyond it raises SIGXFSZ, whose default
// action ends the process: the unsaved log would be gone without a word. The program as its
// start-up leaves it takes the failed write like a full disk. The save runs in a child process
// started as a shell starts the program, with the signal at its default action, since the test
// runner may ignore it; the child ends with 0 only when the save was refused and the old file is
// whole.
using StartUpDeathTest = StartUp;

TEST_F(StartUpDeathTest, ASaveBeyondTheFileSizeLimitIsRefusedInsteadOfEndingTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto SaveUnderTheLimit = [this] {
        DefaultFileSizeSignal();
        TProgram Program(Options);
        Program.Main().FinishStartUp();
        auto* LogWindow = dynamic_cast<TParserForm*>(ParserForm);
        if (LogWindow == nullptr) {
            std::fprintf(stderr, "no traffic log\n");
            std::_Exit(2);
        }
        // Some 540 KB of log, on disk before the limit takes effect.
        TParserView* View = LogWindow->ParserView;
        for (int i = 0; i < 8000; ++i) {
            View->AddString(QStringLiteral("S|") + QStringLiteral("0A ").repeated(22));
        }
        View->OnRefresh();
        const QString Target = AppDir.filePath(QStringLiteral("log.txt"));
        const QByteArray Old = "S|an earlier log\r\n";
        {
            QFile F(Target);
            if (!F.open(QIODevice::WriteOnly) || F.write(Old) != Old.size()) {
                std::_Exit(3);
            }
        }
        bool Saved = true;
        {
            TFileSizeLimit Limit(100000, TFileSizeSignal::AsSet);
            if (!Limit.Ok()) {
                std::_Exit(4);
            }
            Saved = View->Save(Target);
        }
        QFile F(Target);
        const bool OldWhole = F.open(QIODevice::ReadOnly) && F.readAll() == Old;
        const QStringList Left = QDir(AppDir.path()).entryList(QDir::Files);
        std::fprintf(stderr, "saved %d; old file whole %d; files %s; boxes: %s\n", Saved, OldWhole,
                     qPrintable(Left.join(QLatin1Char(' '))),
                     qPrintable(Boxes.Texts().join(QLatin1Char('|'))));
        std::fflush(stderr);
        std::_Exit(!Saved && OldWhole && Left.contains(QStringLiteral("log.txt")) &&
                           Boxes.Texts().size() == 1
                       ? 0
                       : 1);
    };
    const QString Expected =
        QStringLiteral("saved 0; old file whole 1; files .*; boxes: Cannot save "
                       "the log to .*log.txt: writing failed: File too "
                       "large; the file was left unchanged\n");
    EXPECT_EXIT(SaveUnderTheLimit(), ::testing::ExitedWithCode(0), Expected.toStdString());
}

} // namespace
