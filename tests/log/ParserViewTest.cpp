// The log view offscreen: painting, kind colours, auto-scroll, wrap, scrolling, selection,
// find and save.
#include "log/ParserView.h"

#include "LogTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <memory>
#include <string>

namespace {

class ParserViewTest : public TTempDirTest {
protected:
    void SetUp() override {
        TTempDirTest::SetUp();
        View = std::make_unique<TParserView>(nullptr);
        SetRows(10);
    }
    void TearDown() override {
        View.reset();
        TTempDirTest::TearDown();
    }
    void SetRows(int ARows, int AWidth = 400) { View->resize(AWidth, ARows * View->CharHeight()); }
    void AddLines(int ACount, const char* APrefix = "S|line ") {
        for (int i = 0; i < ACount; ++i) {
            View->AddString(QString::fromLatin1(APrefix) + QString::number(i));
        }
    }
    QImage Paint() {
        QImage Img(View->size(), QImage::Format_RGB32);
        Img.fill(Qt::black);
        QPainter P(&Img);
        View->Paint(P);
        return Img;
    }
    // The colour at the right end of a row, where short lines leave only the background.
    QRgb RowBack(const QImage& AImg, int ARow) const {
        return AImg.pixel(AImg.width() - 2, ARow * View->CharHeight() + View->CharHeight() / 2) &
               0xFFFFFF;
    }
    // Pixels of the row that are not the given background: how much text was drawn.
    int InkInRow(const QImage& AImg, int ARow, QRgb ABack) const {
        return AImg.width() * View->CharHeight() - CountInRow(AImg, ARow, ABack);
    }
    int CountInRow(const QImage& AImg, int ARow, QRgb AColour) const {
        int N = 0;
        for (int y = ARow * View->CharHeight(); y < (ARow + 1) * View->CharHeight(); ++y) {
            for (int x = 0; x < AImg.width(); ++x) {
                N += (AImg.pixel(x, y) & 0xFFFFFF) == (AColour & 0xFFFFFF);
            }
        }
        return N;
    }
    void Mouse(QEvent::Type AType, int ARow, Qt::MouseButtons AHeld,
               Qt::MouseButton AButton = Qt::LeftButton) {
        const QPointF P(5, ARow * View->CharHeight() + 2);
        QMouseEvent E(AType, P, View->mapToGlobal(P), AButton, AHeld, Qt::NoModifier);
        QApplication::sendEvent(View.get(), &E);
    }
    void Drag(int AFrom, int ATo) {
        Mouse(QEvent::MouseButtonPress, AFrom, Qt::LeftButton);
        Mouse(QEvent::MouseMove, (AFrom + ATo) / 2, Qt::LeftButton, Qt::NoButton);
        Mouse(QEvent::MouseButtonRelease, ATo, Qt::NoButton);
    }

    std::unique_ptr<TParserView> View;
    const QRgb Navy = qRgb(0, 0, 128), Green = qRgb(0, 128, 0), Red = qRgb(255, 0, 0),
               Gray = qRgb(128, 128, 128), Purple = qRgb(128, 0, 128), White = qRgb(255, 255, 255);
};

TEST_F(ParserViewTest, EmptyLogPaintsNoneBackgroundAtPositionZero) {
    const QImage Img = Paint();
    for (int Row = 0; Row < 10; ++Row) {
        EXPECT_EQ(CountInRow(Img, Row, Gray), Img.width() * View->CharHeight()) << Row;
    }
    EXPECT_EQ(View->GetVPos(), 0);
    EXPECT_EQ(View->LinesInView(), 10);
}

TEST_F(ParserViewTest, EachKindHasItsColoursAndOnlyKnownPrefixesAreHidden) {
    struct TCase {
        const char* Line;
        QRgb Back;
    };
    const TCase Cases[] = {
        {"M|W", Navy}, {"S|W", Green}, {"E|W", Red}, {"P|W", Purple}, {"U|W", Gray}, {"m|W", Gray},
        {"X|W", Gray}, {"M", Gray},    {"M|", Navy}, {"MW", Gray},    {"|W", Gray},
    };
    SetRows(12);
    for (const TCase& C : Cases) {
        View->AddString(QString::fromLatin1(C.Line));
    }
    const QImage Img = Paint();
    for (int i = 0; i < static_cast<int>(std::size(Cases)); ++i) {
        EXPECT_EQ(RowBack(Img, i), Cases[i].Back & 0xFFFFFF) << Cases[i].Line;
    }
    // "M|" alone is an empty row of its kind; "M" alone is drawn as the letter.
    EXPECT_EQ(CountInRow(Img, 8, Navy), Img.width() * View->CharHeight());
    EXPECT_GT(InkInRow(Img, 7, Gray), 0);
    // A hidden prefix draws less text than the same line with a shown one.
    const int InkW = InkInRow(Img, 0, Navy);
    EXPECT_GT(InkW, 0);
    EXPECT_GT(InkInRow(Img, 6, Gray), InkW + 10) << "X| is drawn whole";
    EXPECT_GT(InkInRow(Img, 5, Gray), InkW + 10) << "m| is drawn whole";
    EXPECT_EQ(InkInRow(Img, 4, Gray), InkW) << "U| is hidden";
    EXPECT_EQ(InkInRow(Img, 1, Green), InkW) << "S| is hidden";
}

TEST_F(ParserViewTest, ColourChangesAreTakenOnTheNextPaint) {
    View->AddString("S|x");
    View->Colors().SetSlaveBG(qRgb(1, 2, 3));
    EXPECT_EQ(RowBack(Paint(), 0), qRgb(1, 2, 3) & 0xFFFFFF);
}

TEST_F(ParserViewTest, AutoScrollShowsTheLastLines) {
    View->SetAutoScroll(true);
    AddLines(8);
    Paint();
    EXPECT_EQ(View->CurrentLine(), 0);
    AddLines(17);
    const QImage Img = Paint();
    EXPECT_EQ(View->CurrentLine(), 15);
    EXPECT_EQ(RowBack(Img, 9), Green & 0xFFFFFF);
}

TEST_F(ParserViewTest, AddedTextStopsAtTheFirstEmptyLine) {
    View->AddString("S|one\r\n\r\nS|lost");
    View->AddString("S|two\r\n");
    View->AddString("");
    View->AddString("S|three\r\nS|four");
    TParserFile& F = View->DataFile();
    ASSERT_EQ(View->GetLinesNum(), 4);
    EXPECT_EQ(F.GetString(0), "S|one");
    EXPECT_EQ(F.GetString(1), "S|two");
    EXPECT_EQ(F.GetString(2), "S|three");
    EXPECT_EQ(F.GetString(3), "S|four");
}

TEST_F(ParserViewTest, PositionEventComesBeforeTheCountIsUpdated) {
    std::vector<std::pair<int64_t, int64_t>> Seen; // (view count, store count)
    View->SetOnPosChange([&](TParserView* Sender) {
        Seen.emplace_back(Sender->GetLinesNum(), Sender->DataFile().GetLinesNum());
    });
    View->AddString("S|a\r\nS|b");
    View->AddString(""); // nothing added: no event
    View->Clear();
    EXPECT_EQ(Seen, (std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {0, 0}}));
}

TEST_F(ParserViewTest, RepaintIsAskedOnlyWhenTheNewLinesCanBeSeen) {
    Paint(); // 10 rows on screen, auto-scroll off
    AddLines(5);
    EXPECT_TRUE(View->NeedsRepaint()) << "the end of the log is on screen";
    View->OnRefresh();
    EXPECT_FALSE(View->NeedsRepaint());
    AddLines(5); // lines 5..9: the last of them is in the bottom row
    EXPECT_TRUE(View->NeedsRepaint());
    View->OnRefresh();
    AddLines(5);
    EXPECT_FALSE(View->NeedsRepaint()) << "lines below the view with auto-scroll off";
    View->SetAutoScroll(true);
    View->OnRefresh();
    AddLines(1);
    EXPECT_TRUE(View->NeedsRepaint());
}

TEST_F(ParserViewTest, RefreshTimerCoalescesABurstIntoOnePaint) {
    EXPECT_EQ(View->RefreshTimer()->interval(), 200);
    EXPECT_TRUE(View->RefreshTimer()->isActive());
    View->RefreshTimer()->stop(); // the test ticks it by hand
    View->SetAutoScroll(true);
    int Paints = 0;
    struct TCounter : QObject {
        int* N;
        explicit TCounter(int* AN) : N(AN) {}
        bool eventFilter(QObject*, QEvent* E) override {
            *N += E->type() == QEvent::Paint;
            return false;
        }
    } Counter(&Paints);
    View->installEventFilter(&Counter);
    // The paint that showing the view brings, however late a loaded machine delivers it.
    View->show();
    ASSERT_TRUE(WaitUntil([&] { return Paints > 0; }));
    RunEvents(50);
    Paints = 0;
    AddLines(1000);
    RunEvents(50);
    EXPECT_EQ(Paints, 0) << "adding lines never paints by itself";
    View->OnRefresh();
    View->OnRefresh();
    ASSERT_TRUE(WaitUntil([&] { return Paints > 0; }));
    RunEvents(50);
    EXPECT_EQ(Paints, 1);
    EXPECT_EQ(View->CurrentLine(), 1000 - View->LinesInView());
    View->removeEventFilter(&Counter);
}

TEST_F(ParserViewTest, ScrollCodesMoveTheTopLine) {
    struct TCase {
        const char* Name;
        int Lines;
        int64_t Top;
        int Code;
        int PosIn;
        int64_t WantTop;
        int WantPos;
    };
    const TCase Cases[] = {
        {"line up", 25, 5, scLineUp, 0, 4, 16},
        {"line up at top", 25, 0, scLineUp, 0, 0, 0},
        {"line down", 25, 5, scLineDown, 0, 6, 24},
        {"line down at last", 25, 24, scLineDown, 0, 24, 96},
        {"page up", 25, 15, scPageUp, 0, 5, 20},
        {"page up past top", 25, 5, scPageUp, 0, 0, 0},
        {"page down", 25, 5, scPageDown, 0, 15, 60},
        {"page down past end", 25, 20, scPageDown, 0, 24, 96},
        {"position", 1000, 0, scPosition, 50, 499, 49},
        {"track", 1000, 0, scTrack, 100, 999, 99},
        {"position above range", 1000, 0, scPosition, 250, 999, 99},
        {"position below range", 1000, 5, scPosition, -7, 0, 0},
        {"top", 25, 12, scTop, 0, 0, 0},
        {"bottom", 25, 0, scBottom, 0, 24, 96},
        {"bottom of empty log", 0, 0, scBottom, 0, 0, 0},
        {"position on empty log", 0, 0, scPosition, 50, 0, 0},
        {"unknown code", 25, 7, 42, 0, 7, 28},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        View = std::make_unique<TParserView>(nullptr);
        SetRows(10);
        AddLines(C.Lines);
        Paint();
        int Pos = 0;
        View->VScroll(scTop, Pos);
        for (int64_t i = 0; i < C.Top; ++i) {
            View->VScroll(scLineDown, Pos);
        }
        ASSERT_EQ(View->CurrentLine(), C.Top);
        View->SetAutoScroll(true);
        View->OnRefresh();
        Pos = C.PosIn;
        View->VScroll(C.Code, Pos);
        EXPECT_EQ(View->CurrentLine(), C.WantTop);
        EXPECT_EQ(Pos, C.WantPos);
        EXPECT_FALSE(View->GetAutoScroll());
        EXPECT_EQ(View->NeedsRepaint(), C.WantTop != C.Top);
    }
}

TEST_F(ParserViewTest, EndScrollOnlySwitchesAutoScrollOff) {
    AddLines(25);
    View->SetAutoScroll(true);
    Paint();
    View->OnRefresh();
    int Pos = 33;
    View->VScroll(scEndScroll, Pos);
    EXPECT_FALSE(View->GetAutoScroll());
    EXPECT_EQ(Pos, 33);
    EXPECT_EQ(View->CurrentLine(), 15);
    EXPECT_FALSE(View->NeedsRepaint());
}

TEST_F(ParserViewTest, BottomLeavesTheLastLineAloneOnTop) {
    AddLines(25);
    int Pos = 0;
    View->VScroll(scBottom, Pos);
    const QImage Img = Paint();
    EXPECT_EQ(RowBack(Img, 0), Green & 0xFFFFFF);
    for (int Row = 1; Row < 10; ++Row) {
        EXPECT_EQ(RowBack(Img, Row), Gray & 0xFFFFFF) << Row;
    }
}

TEST_F(ParserViewTest, SwitchingAutoScrollOnMovesToTheEndAndReports) {
    AddLines(25);
    Paint();
    int Events = 0;
    View->SetOnPosChange([&](TParserView*) { ++Events; });
    View->SetAutoScroll(true);
    EXPECT_EQ(View->CurrentLine(), 15);
    EXPECT_EQ(Events, 1);
    EXPECT_EQ(View->GetVPos(), 60);
    EXPECT_TRUE(View->NeedsRepaint());
}

// Wrapped lines take several rows; with auto-scroll the newest line must still be on screen.
TEST_F(ParserViewTest, WrapWithAutoScrollShowsTheLastLine) {
    SetRows(10, 200);
    const QString Long = QString("01 ").repeated(30);
    for (int i = 0; i < 19; ++i) {
        View->AddString("S|" + Long);
    }
    View->AddString("E|" + Long);
    View->SetWordWrap(true);
    View->SetAutoScroll(true);
    const QImage Img = Paint();
    int LastRed = -1, RedRows = 0;
    for (int y = 0; y < Img.height(); ++y) {
        if ((Img.pixel(Img.width() - 1, y) & 0xFFFFFF) == (Red & 0xFFFFFF)) {
            LastRed = y;
            ++RedRows;
        }
    }
    ASSERT_GE(RedRows, 2 * View->CharHeight()) << "the newest (error) line is drawn whole";
    int64_t Line = 0;
    int Col = 0;
    View->PointToChar(QPoint(5, LastRed), Line, Col);
    EXPECT_EQ(Line, 19);
    EXPECT_GT(View->CurrentLine(), 10) << "fewer lines fit than rows";
}

TEST_F(ParserViewTest, WrappedLineTakesSeveralRowsInItsColour) {
    SetRows(10, 200);
    View->AddString("S|" + QString("0A ").repeated(40));
    AddLines(20, "M|");
    View->SetWordWrap(true);
    const QImage Img = Paint();
    EXPECT_EQ(RowBack(Img, 0), Green & 0xFFFFFF);
    EXPECT_EQ(RowBack(Img, 1), Green & 0xFFFFFF);
    int64_t Line = 0;
    int Col = 0;
    View->PointToChar(QPoint(5, 1 * View->CharHeight() + 2), Line, Col);
    EXPECT_EQ(Line, 0);
    View->PointToChar(QPoint(5, View->height() - 1), Line, Col);
    EXPECT_LT(Line, 9) << "fewer log lines are drawn than rows";
    View->SetWordWrap(false);
    Paint();
    View->PointToChar(QPoint(5, View->height() - 1), Line, Col);
    EXPECT_EQ(Line, 9);
}

TEST_F(ParserViewTest, MouseSelectsWholeLines) {
    struct TCase {
        int From, To;
        bool Active;
        int64_t Low, High;
    };
    const TCase Cases[] = {
        {5, 8, true, 5, 8},
        {8, 5, true, 5, 8},
        {5, 5, false, 0, 0},
        {5, 6, true, 5, 6},
    };
    AddLines(25);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.From) + " -> " + std::to_string(C.To));
        View->SetAutoScroll(true);
        Paint();
        View->SetAutoScroll(false);
        int Pos = 0;
        View->VScroll(scTop, Pos);
        Drag(C.From, C.To);
        EXPECT_FALSE(View->GetAutoScroll()) << "a press stops following the end";
        ASSERT_EQ(View->SelectionActive(), C.Active);
        const QImage Img = Paint();
        for (int Row = 0; Row < 10; ++Row) {
            const bool Marked = C.Active && Row >= C.Low && Row < C.High;
            EXPECT_EQ(RowBack(Img, Row), (Marked ? White : Green) & 0xFFFFFF) << "row " << Row;
        }
    }
    // A press alone removes the marking; the right button does nothing.
    Drag(2, 4);
    ASSERT_TRUE(View->SelectionActive());
    Mouse(QEvent::MouseButtonPress, 3, Qt::RightButton, Qt::RightButton);
    EXPECT_TRUE(View->SelectionActive());
    Mouse(QEvent::MouseButtonPress, 3, Qt::LeftButton);
    EXPECT_FALSE(View->SelectionActive());
}

TEST_F(ParserViewTest, SelectionBeyondTheLogIsNotDrawn) {
    AddLines(3);
    Paint();
    Drag(5, 8);
    EXPECT_FALSE(View->SelectionActive());
    Drag(2, 8);
    EXPECT_TRUE(View->SelectionActive());
}

// ---------------------------------------------------------------------------------------------
// Find

class ParserViewFindTest : public ParserViewTest {
protected:
    void SetUp() override {
        ParserViewTest::SetUp();
        // Frames as the window logs them: a header and a hex line each.
        for (int i = 0; i < 10; ++i) {
            const bool Sent = i % 2 == 0;
            View->AddString(QString(Sent ? "M|--> 2015-03-07 14:05:0%1.000\r\nM|01 03 0%1 "
                                         : "S|<-- 2015-03-07 14:05:0%1.500\r\nS|01 03 0A %1F ")
                                .arg(i));
        }
        Paint();
        View->SetOnPosChange([this](TParserView*) { ++PosEvents; });
    }
    void FindNext(const QString& AText, bool ADown, bool AMatchCase = false) {
        View->FindDialog()->SetFindText(AText);
        View->FindDialog()->SetDown(ADown);
        View->FindDialog()->SetMatchCase(AMatchCase);
        View->OnFind();
    }
    int PosEvents = 0;
    TMessageRecorder Boxes;
};

TEST_F(ParserViewFindTest, HitsWalkThroughTheLogInBothDirections) {
    EXPECT_TRUE(View->FindText("M|", true, false));
    EXPECT_EQ(View->CurrentLine(), 0);
    std::vector<int64_t> Hits;
    while (View->FindText("m|", true, false)) {
        Hits.push_back(View->LastMatchLine());
    }
    EXPECT_EQ(Hits, (std::vector<int64_t>{1, 4, 5, 8, 9, 12, 13, 16, 17}));
    EXPECT_EQ(View->LastMatchLine(), -1);
    int Pos = 0;
    View->VScroll(scTop, Pos);
    // The selection is the hit line, the top line moves to it.
    EXPECT_TRUE(View->FindText("0A 7F", true, true));
    EXPECT_EQ(View->CurrentLine(), 15);
    EXPECT_TRUE(View->SelectionActive());
    EXPECT_EQ(View->SelectionLineStart(), 15);
    EXPECT_EQ(View->SelectionLineEnd(), 16);
    EXPECT_TRUE(View->FindText("<--", false, true));
    EXPECT_EQ(View->LastMatchLine(), 14);
}

TEST_F(ParserViewFindTest, CaseFoldingAndPrefixes) {
    struct TCase {
        const char* Text;
        bool MatchCase;
        int64_t Want;
    };
    const TCase Cases[] = {
        {"0a", false, 3}, {"0a", true, -1}, {"0A", true, 3},   {"|", true, 0},
        {"s|", false, 2}, {"S|", true, 2},  {"7f", false, 15}, {"nothing", false, -1},
    };
    for (const TCase& C : Cases) {
        View->OnClose();
        int Pos = 0;
        View->VScroll(scTop, Pos);
        View->FindText(C.Text, true, C.MatchCase);
        EXPECT_EQ(View->LastMatchLine(), C.Want) << C.Text << " case " << C.MatchCase;
    }
}

TEST_F(ParserViewFindTest, OnlyTheLastLineOrOnlyTheFirstLineHolds) {
    View->AddString("E|--> unique");
    EXPECT_TRUE(View->FindText("unique", true, false));
    EXPECT_EQ(View->CurrentLine(), 20);
    View->OnClose();
    EXPECT_TRUE(View->FindText("14:05:00", false, false));
    EXPECT_EQ(View->CurrentLine(), 0);
}

TEST_F(ParserViewFindTest, MissDownAsksAndRestartsFromTheBeginning) {
    int Pos = 0;
    View->VScroll(scPosition, Pos = 50); // top line 9
    ASSERT_EQ(View->CurrentLine(), 9);
    Boxes.Answer(mbYes);
    FindNext("--> 2015-03-07 14:05:02", true); // only line 4, above the start
    ASSERT_EQ(Boxes.Texts(), QStringList{"End of the file reached. Continue from the beginning?"});
    EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Confirmation);
    EXPECT_EQ(Boxes.Boxes()[0].Buttons, mbYes | mbNo);
    EXPECT_EQ(View->LastMatchLine(), 4);
    EXPECT_EQ(View->CurrentLine(), 4);
    EXPECT_EQ(PosEvents, 1);
}

// The real box, not the recorder: its caption and buttons.
TEST_F(ParserViewFindTest, MissIsAskedInABoxCaptionedConfirm) {
    const TMessageDlgHook Recorder = SetMessageDlgHook({});
    QString Caption, Text;
    bool HasYes = false;
    QTimer Answer;
    Answer.setInterval(10);
    QObject::connect(&Answer, &QTimer::timeout, [&] {
        for (QWidget* W : QApplication::topLevelWidgets()) {
            auto* Box = qobject_cast<QMessageBox*>(W);
            if (Box != nullptr && Box->isVisible()) {
                Caption = Box->windowTitle();
                Text = Box->text();
                HasYes = Box->button(QMessageBox::Yes) != nullptr;
                Box->button(QMessageBox::No)->click();
            }
        }
    });
    Answer.start();
    FindNext("absent", true);
    Answer.stop();
    SetMessageDlgHook(Recorder);
    EXPECT_EQ(Caption, "Confirm");
    EXPECT_EQ(Text, "End of the file reached. Continue from the beginning?");
    EXPECT_TRUE(HasYes);
    EXPECT_EQ(View->LastMatchLine(), -1);
}

TEST_F(ParserViewFindTest, AnsweringNoChangesNothingAndASecondMissIsNotReported) {
    int Pos = 0;
    View->VScroll(scPosition, Pos = 50);
    Boxes.Answer(mbNo);
    FindNext("absent", true);
    EXPECT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(View->CurrentLine(), 9);
    Boxes.Answer(mbYes);
    FindNext("absent", true);
    EXPECT_EQ(Boxes.Boxes().size(), 2u);
    EXPECT_EQ(View->CurrentLine(), 0);
    EXPECT_EQ(View->LastMatchLine(), -1);
    EXPECT_EQ(PosEvents, 2);
}

// An upward search that continues from a hit on line 0 starts at line -1: it must miss cleanly.
TEST_F(ParserViewFindTest, UpwardsFromLineZeroAsksToContinueFromTheEnd) {
    FindNext("M|--> 2015-03-07 14:05:00", false);
    ASSERT_EQ(View->LastMatchLine(), 0);
    Boxes.Answer(mbYes);
    FindNext("M|--> 2015-03-07 14:05:0", false);
    ASSERT_EQ(Boxes.Texts(), QStringList{"Beginning of the file reached. Continue the end?"});
    EXPECT_EQ(View->LastMatchLine(), 16) << "the last sent header, found from the end";
}

TEST_F(ParserViewFindTest, ClosingTheDialogRestartsFromTheTopLine) {
    FindNext("M|01", true);
    EXPECT_EQ(View->LastMatchLine(), 1);
    FindNext("M|01", true);
    EXPECT_EQ(View->LastMatchLine(), 5) << "after a hit on line 1 the search starts at line 2";
    View->Find();
    EXPECT_TRUE(View->FindDialog()->isVisible()) << "the dialog is modeless";
    View->FindDialog()->reject();
    EXPECT_EQ(View->LastMatchLine(), -1);
    int Pos = 0;
    View->VScroll(scTop, Pos);
    FindNext("M|01", true);
    EXPECT_EQ(View->LastMatchLine(), 1);
}

TEST_F(ParserViewFindTest, EmptyLogMissesTwice) {
    View->Clear();
    Boxes.Answer(mbYes);
    FindNext("M|", true);
    EXPECT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(View->LastMatchLine(), -1);
    EXPECT_EQ(View->CurrentLine(), 0);
}

TEST_F(ParserViewFindTest, ClearForgetsTheFindPositionAndSelection) {
    EXPECT_TRUE(View->FindText("S|01", true, true));
    View->Clear();
    EXPECT_EQ(View->LastMatchLine(), -1);
    EXPECT_FALSE(View->SelectionActive());
    View->AddString("S|01 new");
    EXPECT_TRUE(View->FindText("S|01", true, true));
    EXPECT_EQ(View->LastMatchLine(), 0);
}

// ---------------------------------------------------------------------------------------------
// Save and store failures

TEST_F(ParserViewTest, SaveAsksForANameAndCopiesTheLog) {
    AddLines(3);
    const QString Target = TempPath("copy"); // no extension: used as typed
    QWidget* AskedBy = nullptr;
    View->SetSaveDialog([&](QWidget* AParent) {
        AskedBy = AParent;
        return Target;
    });
    EXPECT_TRUE(View->Save());
    EXPECT_EQ(AskedBy, View.get());
    EXPECT_EQ(ReadAll(Target), "S|line 0\r\nS|line 1\r\nS|line 2\r\n");
    View->SetSaveDialog([](QWidget*) { return QString(); });
    QFile::remove(Target);
    EXPECT_FALSE(View->Save()) << "cancelled";
    EXPECT_FALSE(QFileInfo::exists(Target));
}

TEST_F(ParserViewTest, FailedSaveTellsTheUser) {
    AddLines(3);
    TMessageRecorder Boxes;
    const QString Target = TempPath("missing/dir/log.txt");
    View->SetSaveDialog([&](QWidget*) { return Target; });
    EXPECT_FALSE(View->Save());
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Error);
    // The file, the step that failed and the system's reason.
    EXPECT_EQ(Boxes.Boxes()[0].Text,
              QStringLiteral("Cannot save the log to %1: creating it failed: No such file or "
                             "directory")
                  .arg(QDir::toNativeSeparators(Target)));
}

// The box says what became of the file that stood under the name.
TEST_F(ParserViewTest, RefusedSaveTellsTheUserTheFileWasLeftUnchanged) {
    AddLines(3);
    ASSERT_TRUE(QDir(m_Dir.path()).mkdir("out"));
    const QString Target = TempPath("out/log.txt");
    {
        QFile Old(Target);
        ASSERT_TRUE(Old.open(QIODevice::WriteOnly));
        Old.write("S|an earlier log\r\n");
    }
    TMessageRecorder Boxes;
    View->SetSaveDialog([&](QWidget*) { return Target; });
    {
        TFolderTakingNoNewFile NoNewFile(TempPath("out").toStdString());
        ASSERT_TRUE(NoNewFile.Ok());
        EXPECT_FALSE(View->Save());
    }
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Error);
    EXPECT_EQ(Boxes.Boxes()[0].Text,
              QStringLiteral("Cannot save the log to %1: no copy can be made beside it: Permission "
                             "denied; the file was left unchanged")
                  .arg(QDir::toNativeSeparators(Target)));
    EXPECT_EQ(ReadAll(Target), "S|an earlier log\r\n");
}

TEST_F(ParserViewTest, FullDiskWarnsOnceAndClearStartsAgain) {
    TMessageRecorder Boxes;
    {
        TFileSizeLimit Limit(200 * 1000);
        ASSERT_TRUE(Limit.Ok());
        for (int i = 0; i < 20000 && !View->DataFile().Failed(); ++i) {
            View->AddString("S|" + QString("0A ").repeated(20));
        }
        ASSERT_TRUE(View->DataFile().Failed());
        AddLines(100);
        ASSERT_TRUE(WaitUntil([&] { return !Boxes.Boxes().empty(); }));
        RunEvents(20);
    }
    EXPECT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(View->GetLinesNum(), View->DataFile().GetLinesNum());
    EXPECT_EQ(QFileInfo(View->DataFile().IndexFileName()).size(), 8 * View->GetLinesNum());
    Paint();
    View->Clear();
    AddLines(2);
    EXPECT_EQ(View->GetLinesNum(), 2);
    EXPECT_EQ(View->DataFile().GetString(1), "S|line 1");
}

TEST_F(ParserViewTest, LowDiskSpaceWarnsOnceAndSaysWhy) {
    TMessageRecorder Boxes;
    View->DataFile().SetDiskSpaceQuery([] {
        return std::optional<TDiskSpace>(TDiskSpace{int64_t{1} << 30, int64_t{4} << 30});
    });
    AddLines(100);
    View->OnRefresh();
    ASSERT_TRUE(WaitUntil([&] { return !Boxes.Boxes().empty(); }));
    AddLines(100);
    View->OnRefresh();
    RunEvents(20);
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(View->DataFile().Failure(), TStoreFailure::LowDiskSpace);
    EXPECT_TRUE(Boxes.Boxes()[0].Text.contains("less than 1 GB or 5 % free"))
        << Boxes.Boxes()[0].Text.toStdString();
    EXPECT_EQ(View->GetLinesNum(), 0);
}

// Lines not yet written when the disk fills up are lost; a top line among them must come back
// into the log, or the view would show nothing but blank rows.
TEST_F(ParserViewTest, TopLineAmongLinesLostToAFullDiskComesBackIntoTheLog) {
    TMessageRecorder Boxes;
    AddLines(20);
    View->OnRefresh(); // these 20 reach the disk
    AddLines(30, "S|pending ");
    int Pos = 0;
    View->VScroll(scBottom, Pos);
    ASSERT_EQ(View->CurrentLine(), 49);
    {
        TFileSizeLimit Limit(QFileInfo(View->DataFile().FileName()).size() + 10);
        ASSERT_TRUE(Limit.Ok());
        // More than the write buffer holds: the append itself writes, and fails.
        for (int i = 0; i < 2000 && !View->DataFile().Failed(); ++i) {
            View->AddString("S|" + QString("0B ").repeated(20));
        }
        ASSERT_TRUE(View->DataFile().Failed());
    }
    ASSERT_EQ(View->GetLinesNum(), 20);
    EXPECT_EQ(View->CurrentLine(), 19);
    EXPECT_TRUE(View->NeedsRepaint());
    const QImage Img = Paint();
    EXPECT_EQ(View->CurrentLine(), 19);
    EXPECT_EQ(RowBack(Img, 0), Green & 0xFFFFFF) << "the last stored line is on screen";
    View->VScroll(scLineUp, Pos);
    EXPECT_EQ(View->CurrentLine(), 18);
}

// A hidden window on a quiet link never paints: the timer still puts the lines on disk, and a
// full disk is noticed there too.
TEST_F(ParserViewTest, TimerTickWritesTheLinesEvenWithoutAPaint) {
    AddLines(3);
    View->OnRefresh();
    EXPECT_EQ(ReadAll(View->DataFile().FileName()), "S|line 0\r\nS|line 1\r\nS|line 2\r\n");
    EXPECT_EQ(QFileInfo(View->DataFile().IndexFileName()).size(), 3 * 8);

    TMessageRecorder Boxes;
    int Events = 0;
    View->SetOnPosChange([&](TParserView*) { ++Events; });
    {
        TFileSizeLimit Limit(40);
        ASSERT_TRUE(Limit.Ok());
        AddLines(5, "S|more ");
        Events = 0;
        View->OnRefresh();
    }
    ASSERT_TRUE(WaitUntil([&] { return !Boxes.Boxes().empty() && Events > 0; }));
    RunEvents(20);
    EXPECT_TRUE(View->DataFile().Failed());
    EXPECT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(View->GetLinesNum(), 3) << "cut back to the lines written whole";
    EXPECT_EQ(Events, 1) << "the scroll bar follows the shorter log";
    EXPECT_EQ(QFileInfo(View->DataFile().FileName()).size(), 30);
}

// Without its files the view still comes up: it warns once and logs nothing.
TEST_F(ParserViewTest, ViewWithoutItsFilesWarnsOnceAndStaysUsable) {
    View.reset();
    TMessageRecorder Boxes;
    {
        TNoFreeDescriptors NoFds;
        ASSERT_TRUE(NoFds.Ok());
        View = std::make_unique<TParserView>(nullptr);
    }
    SetRows(10);
    AddLines(5);
    View->SetAutoScroll(true);
    const QImage Img = Paint();
    ASSERT_TRUE(WaitUntil([&] { return !Boxes.Boxes().empty(); }));
    RunEvents(20);
    EXPECT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(View->GetLinesNum(), 0);
    EXPECT_EQ(RowBack(Img, 0), Gray & 0xFFFFFF);
    EXPECT_FALSE(View->FindText("S|", true, false));
    View->Clear();
    EXPECT_TRUE(WaitUntil([&] { return Boxes.Boxes().size() == 2u; }))
        << "clearing cannot bring the files back";
}

TEST_F(ParserViewTest, DegenerateSizesNeverDivideByZero) {
    AddLines(5);
    View->resize(0, 0);
    QImage Img(1, 1, QImage::Format_RGB32);
    QPainter P(&Img);
    View->SetWordWrap(true);
    View->SetAutoScroll(true);
    View->Paint(P);
    EXPECT_EQ(View->LinesInView(), 0);
    int64_t Line = -5;
    int Col = -1;
    View->PointToChar(QPoint(3, 100), Line, Col);
    EXPECT_EQ(Col, 0);
    EXPECT_GE(Line, 0);
    EXPECT_GE(View->CharHeight(), 1);
    EXPECT_GE(View->CharWidth(), 1);
}

TEST_F(ParserViewTest, TemporaryFilesLiveAsLongAsTheView) {
    AddLines(3);
    EXPECT_EQ(TempFiles().size(), 2);
    View.reset();
    EXPECT_TRUE(TempFiles().isEmpty());
}

} // namespace
