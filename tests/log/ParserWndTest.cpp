// The traffic log window: the lines of each frame, exact to the byte, and the window's tool
// bar, scroll bar, wheel and lifetime.
#include "log/ParserWnd.h"
#include "log/ParserView.h"

#include "LogTestSupport.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

// The single-digit month, day, minute, second and millisecond make missing zero padding show up in
// the expected text: 03-07, 05, 09 and .007.
const TDateTime T0 = EncodeDateTime(2015, 3, 7, 14, 5, 9, 7);

// Builds a frame from spaced hex text. An empty text gives a frame of no bytes, which some tests
// use when only the header line matters.
TProtoFrame Frame(const char* AHex) {
    const QByteArray B = HexBytes(AHex);
    return TProtoFrame::FromBytes(B.constData(), static_cast<size_t>(B.size()));
}

class ParserFormTest : public TTempDirTest {
protected:
    // The base set-up runs before the window is created, because the window keeps files among
    // those that TempFiles lists. The separator is otherwise taken from the locale, so fixing it
    // to a colon keeps the expected headers the same on every machine.
    void SetUp() override {
        TTempDirTest::SetUp();
        Form = std::make_unique<TParserForm>();
        Form->SetTimeSeparator(":");
    }
    // The window goes before the base tears down, so its files are released first. A test may
    // already have reset Form; a second reset does nothing.
    void TearDown() override {
        Form.reset();
        TTempDirTest::TearDown();
    }
    // Returns one stored line, counted from zero. Each frame takes two lines, so frame i has its
    // header at 2 * i and its bytes at 2 * i + 1.
    std::string Line(int64_t ALine) { return Form->ParserView->DataFile().GetRawString(ALine); }
    // Adds AFrames equal frames and therefore twice as many lines.
    void Log(int AFrames, int AKind = fkSlaveResponse) {
        for (int i = 0; i < AFrames; ++i) {
            Form->ParseMessage(T0, Frame("01 03 0A"), AKind);
        }
    }
    // Sends one vertical wheel message straight to the view, without waiting for the event loop. A
    // positive delta scrolls towards the start of the log. The view has to accept the message even
    // when the delta is zero and nothing moves.
    void Wheel(int ADelta) {
        const QPointF P(10, 10);
        QWheelEvent E(P, Form->ParserView->mapToGlobal(P), QPoint(), QPoint(0, ADelta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Form->ParserView, &E);
        EXPECT_TRUE(E.isAccepted());
    }

    std::unique_ptr<TParserForm> Form;
};

TEST_F(ParserFormTest, EachKindGivesItsPrefixAndArrow) {
    struct TCase {
        int Kind;
        const char* Header;
        const char* Hex;
    };
    // The last three rows pass bare numbers instead of named kinds. They must come out as error
    // lines, so a kind may not be used as a table index without a range check.
    const TCase Cases[] = {
        {fkMasterRequest, "M|--> 2015-03-07 14:05:09.007", "M|01 03 0A "},
        {fkSlaveResponse, "S|<-- 2015-03-07 14:05:09.007", "S|01 03 0A "},
        {fkError, "E|<-- 2015-03-07 14:05:09.007", "E|01 03 0A "},
        {fkPeerOut, "P|--> 2015-03-07 14:05:09.007", "P|01 03 0A "},
        {fkPeerIn, "P|<-- 2015-03-07 14:05:09.007", "P|01 03 0A "},
        {5, "E|<-- 2015-03-07 14:05:09.007", "E|01 03 0A "},
        {-1, "E|<-- 2015-03-07 14:05:09.007", "E|01 03 0A "},
        {std::numeric_limits<int>::min(), "E|<-- 2015-03-07 14:05:09.007", "E|01 03 0A "},
    };
    for (const TCase& C : Cases) {
        Form->ParseMessage(T0, Frame("01 03 0A"), C.Kind);
    }
    // Stops here on a wrong count, since the loop below reads two lines for each case.
    ASSERT_EQ(Form->ParserView->GetLinesNum(), 2 * static_cast<int64_t>(std::size(Cases)));
    for (size_t i = 0; i < std::size(Cases); ++i) {
        EXPECT_EQ(Line(2 * static_cast<int64_t>(i)), Cases[i].Header) << "kind " << Cases[i].Kind;
        EXPECT_EQ(Line(2 * static_cast<int64_t>(i) + 1), Cases[i].Hex) << "kind " << Cases[i].Kind;
    }
    // The text file holds exactly these lines, each ended by CR LF.
    Form->ParserView->DataFile().Flush();
    EXPECT_TRUE(ReadAll(Form->ParserView->DataFile().FileName())
                    .startsWith("M|--> 2015-03-07 14:05:09.007\r\nM|01 03 0A \r\nS|<--"));
}

// The bytes line depends on the frame's length field, which the code must hold within zero and
// MaxFrameLen before it reads the data.
TEST_F(ParserFormTest, FrameLengthsFromEmptyToBeyondTheRecord) {
    TProtoFrame Full;
    Full.m_iLen = MaxFrameLen;
    for (int i = 0; i < MaxFrameLen; ++i) {
        // The cast keeps the low byte, so the pattern runs through varied values: i = 37 gives
        // 259, stored as 03.
        Full.m_aData[i] = static_cast<uint8_t>(i * 7);
    }
    std::string FullHex = "S|";
    for (int i = 0; i < MaxFrameLen; ++i) {
        static const char H[] = "0123456789ABCDEF";
        // Multiplication binds tighter than the mask, so this is the high digit of the low byte of
        // i * 7. For i = 37, 259 masks to 3, and the two digits are 0 and 3.
        FullHex += H[(i * 7 & 0xFF) >> 4];
        FullHex += H[i * 7 & 15];
        FullHex += ' ';
    }
    TProtoFrame Claimed = Full;
    Claimed.m_iLen = 5000; // a length the record cannot hold: its 1001 bytes and no more
    TProtoFrame Negative = Full;
    // A negative length counts as empty. Turned into an unsigned size it would become huge.
    Negative.m_iLen = -3;
    struct TCase {
        const char* Name;
        TProtoFrame F;
        std::string Hex;
    };
    const TCase Cases[] = {
        {"empty", Frame(""), "S|"},    {"one byte", Frame("FF"), "S|FF "},
        {"1001 bytes", Full, FullHex}, {"claimed 5000", Claimed, FullHex},
        {"negative", Negative, "S|"},
    };
    for (const TCase& C : Cases) {
        Form->ParseMessage(T0, C.F, fkSlaveResponse);
    }
    for (size_t i = 0; i < std::size(Cases); ++i) {
        EXPECT_EQ(Line(2 * static_cast<int64_t>(i) + 1), Cases[i].Hex) << Cases[i].Name;
    }
    EXPECT_EQ(Line(5).size(), 2u + 3u * MaxFrameLen);
}

TEST_F(ParserFormTest, HeaderTimeMatchesTheDateFormatting) {
    // A TDateTime counts days, with the time of day in the fraction. Before day zero the fraction
    // still runs forward, so -1.25 is six in the morning of day -1, not six hours before it. The
    // value -1.0 - 0.9999999999 lies under 9 microseconds before midnight and so tests rounding
    // into the next day on the negative side.
    const TDateTime Times[] = {
        T0,
        EncodeDateTime(1999, 12, 31, 23, 59, 59, 999),
        EncodeDateTime(2000, 1, 1, 0, 0, 0, 0),
        EncodeDateTime(1, 1, 1, 0, 0, 0, 1),
        EncodeDateTime(1899, 12, 29, 6, 0, 0, 0),
        EncodeDateTime(2015, 3, 7, 14, 5, 9, 7) + 0.4999 / MSecsPerDay, // rounds to .007
        // Runs of the same day, and a time of day that rounds up to the next midnight.
        EncodeDateTime(2015, 3, 7, 23, 59, 59, 999),
        EncodeDateTime(2015, 3, 7, 23, 59, 59, 999) + 0.6 / MSecsPerDay,
        EncodeDateTime(2015, 3, 7, 0, 0, 0, 0),
        -1.25,
        -1.75,
        -1.0 - 0.9999999999,
        3.5e9, // beyond year 9999
        -7e8,  // long before year 0
        std::nan(""),
        std::numeric_limits<double>::infinity(),
    };
    for (TDateTime T : Times) {
        Form->ParseMessage(T, Frame(""), fkMasterRequest);
    }
    for (size_t i = 0; i < std::size(Times); ++i) {
        // The expected text comes from FormatDateTime, not from literals, so the header must agree
        // with it even for NaN, infinity and dates out of range. In the pattern, nn stands for
        // minutes, as mm is the month.
        EXPECT_EQ(Line(2 * static_cast<int64_t>(i)),
                  "M|--> " + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Times[i]))
            << "time " << Times[i];
    }
}

TEST_F(ParserFormTest, TimeSeparatorOfTheLocaleStandsBetweenTimeFields) {
    // The fixture has already overridden the separator in Form, so a second window is needed to
    // see the default.
    TParserForm Fresh;
    EXPECT_FALSE(Fresh.TimeSeparator().isEmpty());
    Form->SetTimeSeparator(".");
    Form->ParseMessage(T0, Frame("00"), fkSlaveResponse);
    // Only the separators between hours, minutes and seconds change; the dashes of the date stay.
    EXPECT_EQ(Line(0), "S|<-- 2015-03-07 14.05.09.007");
}

TEST_F(ParserFormTest, WindowStartsHiddenHidesOnCloseAndLogsWhileHidden) {
    EXPECT_EQ(Form->windowTitle(), "Parser window");
    EXPECT_EQ(Form->size(), QSize(680, 444)) << "the client area";
    EXPECT_FALSE(Form->isVisible());
    // Closing must only hide the window. Form owns it through a unique_ptr, and deletion on close
    // would leave that pointer dangling.
    EXPECT_FALSE(Form->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(Form->ParserView->GetAutoScroll());
    EXPECT_FALSE(Form->ParserView->GetWordWrap());
    Log(3);
    Form->show();
    ASSERT_TRUE(WaitUntil([&] { return Form->isVisible(); }));
    EXPECT_TRUE(Form->close());
    EXPECT_FALSE(Form->isVisible());
    Log(2);
    // Three frames logged before the window was shown and two after it closed give five frames, or
    // ten lines.
    EXPECT_EQ(Form->ParserView->GetLinesNum(), 10);
    Form->show();
    EXPECT_TRUE(WaitUntil([&] { return Form->ParserView->LinesInView() > 0; }))
        << "shown, the view paints what was logged";
}

TEST_F(ParserFormTest, SaveAndFindNeedLinesClearIsAlwaysEnabled) {
    // Called by hand, so the enabled states are current without waiting for an idle update.
    Form->UpdateActions();
    EXPECT_FALSE(Form->SaveAction->isEnabled());
    EXPECT_FALSE(Form->FindAction->isEnabled());
    EXPECT_TRUE(Form->ClearAction->isEnabled());
    Log(1);
    Form->UpdateActions();
    EXPECT_TRUE(Form->SaveAction->isEnabled());
    EXPECT_TRUE(Form->FindAction->isEnabled());
    Form->ClearAction->trigger();
    EXPECT_EQ(Form->ParserView->GetLinesNum(), 0);
    // No UpdateActions call stands between the trigger and this check: clearing has to refresh the
    // actions itself.
    EXPECT_FALSE(Form->SaveAction->isEnabled());
    EXPECT_FALSE(Form->FindAction->isEnabled());
    EXPECT_TRUE(Form->ClearAction->isEnabled());
}

TEST_F(ParserFormTest, ActionsCarryTheirHints) {
    struct TCase {
        QAction* A;
        const char* Caption;
        const char* Tip;
        const char* Status;
    };
    const TCase Cases[] = {
        {Form->ClearAction, "Clear", "Clear", "Clear parser window"},
        {Form->SaveAction, "Save", "Save", "Save parser output to file"},
        {Form->FindAction, "Find", "Find", "Find text"},
        {Form->ScrollAction, "Scroll", "Autoscroll", "Toggle autoscrolling"},
        {Form->WrapAction, "Wrap", "Word wrap", "Toggle word wrap"},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(C.A->text(), C.Caption);
        EXPECT_EQ(C.A->toolTip(), C.Tip);
        EXPECT_EQ(C.A->statusTip(), C.Status);
    }
    // Stands in for the mouse resting on a button: the main window shows the text of a status tip
    // event in its status bar.
    QStatusTipEvent Tip(QStringLiteral("Toggle word wrap"));
    QCoreApplication::sendEvent(Form.get(), &Tip);
    EXPECT_EQ(Form->StatusBar->currentMessage(), "Toggle word wrap");
    // The two toggle buttons use image indexes up to 6, so the list needs seven entries.
    EXPECT_EQ(Form->ImageList().size(), 7);
}

TEST_F(ParserFormTest, ToolBarHasItsButtonsInOrderAndTheirSizes) {
    // The window is shown first because the layout settles the sizes of the bars and buttons only
    // then.
    Form->show();
    ASSERT_TRUE(WaitUntil([&] { return Form->isVisible(); }));
    const QList<QAction*> Items = Form->ToolBar->actions();
    ASSERT_EQ(Items.size(), 7);
    // Items[2] and Items[4] are compared with themselves, so this list fixes only the places of
    // the five real buttons. That the other two are separators is checked further down.
    const QList<QAction*> Buttons = {Form->ClearAction, Form->SaveAction, Items[2],
                                     Form->FindAction,  Items[4],         Form->ScrollAction,
                                     Form->WrapAction};
    EXPECT_EQ(Items, Buttons);
    for (int i : {0, 1, 3, 5, 6}) {
        QWidget* B = Form->ToolBar->widgetForAction(Items[i]);
        ASSERT_NE(B, nullptr);
        EXPECT_EQ(B->size(), QSize(39, 38)) << Items[i]->text().toStdString();
    }
    for (int i : {2, 4}) {
        ASSERT_TRUE(Items[i]->isSeparator());
        EXPECT_EQ(Form->ToolBar->widgetForAction(Items[i])->width(), 8);
    }
    EXPECT_EQ(Form->ToolBar->iconSize(), QSize(32, 32));
    EXPECT_EQ(Form->ToolBar->height(), 42);
    EXPECT_EQ(Form->VScrollBar->width(), 16);
    EXPECT_EQ(Form->StatusBar->height(), 19);
}

TEST_F(ParserFormTest, ScrollAndWrapButtonsFollowTheView) {
    EXPECT_TRUE(Form->ScrollAction->isChecked());
    // The image shows the state, and the two buttons number theirs in opposite order: scroll is 4
    // when on and 3 when off, wrap is 5 when on and 6 when off.
    EXPECT_EQ(TParserForm::ImageIndex(Form->ScrollAction), 4);
    EXPECT_FALSE(Form->WrapAction->isChecked());
    EXPECT_EQ(TParserForm::ImageIndex(Form->WrapAction), 6);

    Form->ScrollAction->trigger();
    EXPECT_FALSE(Form->ParserView->GetAutoScroll());
    EXPECT_FALSE(Form->ScrollAction->isChecked());
    EXPECT_EQ(TParserForm::ImageIndex(Form->ScrollAction), 3);
    Form->ScrollAction->trigger();
    EXPECT_TRUE(Form->ParserView->GetAutoScroll());
    EXPECT_EQ(TParserForm::ImageIndex(Form->ScrollAction), 4);

    Form->WrapAction->trigger();
    EXPECT_TRUE(Form->ParserView->GetWordWrap());
    EXPECT_TRUE(Form->WrapAction->isChecked());
    EXPECT_EQ(TParserForm::ImageIndex(Form->WrapAction), 5);

    // Switched off elsewhere (here by the view itself), the button follows at the next update.
    int Pos = 0;
    // The log is empty, so there is no line to move to, yet the request still switches auto-scroll
    // off.
    Form->ParserView->VScroll(scLineUp, Pos);
    Form->UpdateActions();
    EXPECT_FALSE(Form->ScrollAction->isChecked());
    EXPECT_EQ(TParserForm::ImageIndex(Form->ScrollAction), 3);
}

TEST_F(ParserFormTest, ScrollBarDrivesTheViewAndFollowsIt) {
    EXPECT_EQ(Form->VScrollBar->minimum(), 0);
    // The bar runs in percent of the log, not in lines, so its range stays the same however long
    // the log grows.
    EXPECT_EQ(Form->VScrollBar->maximum(), 100);
    Form->show();
    ASSERT_TRUE(WaitUntil([&] { return Form->isVisible(); }));
    Log(500); // 1000 lines
    ASSERT_TRUE(WaitUntil([&] { return Form->ParserView->LinesInView() > 0; }));
    // A page step moves by the number of lines in view, which depends on the font, so it is
    // measured and not written as a constant.
    const int64_t Page = Form->ParserView->LinesInView();
    // The position event puts the bar where the view is.
    Form->ParserView->SetAutoScroll(true);
    EXPECT_EQ(Form->VScrollBar->value(), Form->ParserView->GetVPos());
    EXPECT_GT(Form->VScrollBar->value(), 90);

    Form->VScrollBar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(Form->ParserView->CurrentLine(), 0);
    EXPECT_EQ(Form->VScrollBar->value(), 0);
    EXPECT_FALSE(Form->ScrollAction->isChecked()) << "scrolling stops auto-scroll";
    // The steps count lines although the bar counts percent: from 0 to 1, to 1 + Page, back to
    // Page and back to 0.
    Form->VScrollBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(Form->ParserView->CurrentLine(), 1);
    Form->VScrollBar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(Form->ParserView->CurrentLine(), 1 + Page);
    Form->VScrollBar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(Form->ParserView->CurrentLine(), Page);
    Form->VScrollBar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(Form->ParserView->CurrentLine(), 0);
    EXPECT_EQ(Form->VScrollBar->value(), 0);
    Form->VScrollBar->setSliderPosition(50); // dragging the thumb
    EXPECT_EQ(Form->ParserView->CurrentLine(), 499);
    EXPECT_EQ(Form->VScrollBar->value(), 49);
    Form->VScrollBar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(Form->ParserView->CurrentLine(), 999);
    // The last line, 999 of 1000, is 99.9 percent and is cut to 99, so the bar steps back from its
    // maximum of 100.
    EXPECT_EQ(Form->VScrollBar->value(), 99);
}

TEST_F(ParserFormTest, WheelScrollsOneLinePerMessage) {
    Log(50);
    Form->ParserView->SetAutoScroll(true);
    const int64_t End = Form->ParserView->CurrentLine();
    // Hidden, the view has never painted: the end is still a line of the log.
    EXPECT_EQ(End, Form->ParserView->GetLinesNum() - 1);
    EXPECT_EQ(Form->VScrollBar->value(), 99);
    Wheel(0);
    EXPECT_EQ(Form->ParserView->CurrentLine(), End);
    EXPECT_TRUE(Form->ParserView->GetAutoScroll()) << "a zero delta scrolls nothing";
    Wheel(120);
    EXPECT_EQ(Form->ParserView->CurrentLine(), End - 1);
    EXPECT_FALSE(Form->ParserView->GetAutoScroll());
    Wheel(1200); // one line, whatever the delta
    EXPECT_EQ(Form->ParserView->CurrentLine(), End - 2);
    // A delta far smaller than a usual notch of 120 still moves one whole line: only the sign
    // counts, and nothing is saved up for later messages. The view has gone from 99 to 98, 97 and
    // now back to 98.
    Wheel(-15);
    EXPECT_EQ(Form->ParserView->CurrentLine(), End - 1);
    EXPECT_EQ(Form->VScrollBar->value(), Form->ParserView->GetVPos());
    Form->UpdateActions();
    EXPECT_FALSE(Form->ScrollAction->isChecked());
}

TEST_F(ParserFormTest, SaveAndFindActionsReachTheView) {
    Log(2, fkMasterRequest);
    const QString Target = TempPath("log.txt");
    // Replaces the file dialog with a function that returns the path, so the save runs through
    // without waiting for a user.
    Form->ParserView->SetSaveDialog([&](QWidget*) { return Target; });
    Form->UpdateActions(); // what the idle update does
    // Triggering a disabled action does nothing, so the update above must come after the frames
    // are logged and before this.
    Form->SaveAction->trigger();
    EXPECT_EQ(ReadAll(Target), "M|--> 2015-03-07 14:05:09.007\r\nM|01 03 0A \r\n"
                               "M|--> 2015-03-07 14:05:09.007\r\nM|01 03 0A \r\n");
    Form->FindAction->trigger();
    // The trigger has returned while the dialog is still open, so the find dialog does not block
    // the window.
    EXPECT_TRUE(Form->ParserView->FindDialog()->isVisible());
    Form->ParserView->FindDialog()->reject();
}

TEST_F(ParserFormTest, DestroyingTheWindowRemovesItsFilesAndTheGlobal) {
    Log(5);
    EXPECT_EQ(TempFiles().size(), 2);
    // Set by hand so that the check below can show the destructor clearing the global. Left as it
    // was, the global would point to a destroyed window.
    ParserForm = Form.get();
    Form.reset();
    EXPECT_EQ(ParserForm, nullptr);
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(",").toStdString();
}

TEST_F(ParserFormTest, LogFrameReachesTheWindowThroughTheGlobal) {
    // LogFrame takes no window and finds it through this global. It is set back to null before the
    // fixture destroys the window.
    ParserForm = Form.get();
    LogFrame(Frame("AA BB"), fkPeerIn);
    ParserForm = nullptr;
    EXPECT_EQ(Line(1), "P|AA BB ");
    // LogFrame is given no time, so only the part of the header before the date can be compared.
    EXPECT_EQ(Line(0).substr(0, 6), "P|<-- ");
}

// A frame the master's decoder refused carries the reason at the end of its header line; the
// bytes line is as for any frame, and an empty reason logs the plain header.
TEST_F(ParserFormTest, RefusalReasonClosesTheHeaderLine) {
    ParserForm = Form.get();
    LogFrame(Frame("01 03 02 00 07 F9 87"), fkSlaveResponse, "bad CRC");
    LogFrame(Frame("00 00 00"), fkError, std::string(200, 'x'));
    LogFrame(Frame("E5"), fkSlaveResponse, "");
    ParserForm = nullptr;
    EXPECT_EQ(Line(0).substr(0, 6), "S|<-- ");
    // The last eight characters are the blank that parts the reason from the time, and the seven
    // characters of the reason.
    EXPECT_EQ(Line(0).substr(Line(0).size() - 8), " bad CRC");
    EXPECT_EQ(Line(1), "S|01 03 02 00 07 F9 87 ");
    // A reason is cut to 80 characters.
    EXPECT_EQ(Line(2).substr(0, 6), "E|<-- ");
    EXPECT_EQ(Line(2).size(), Line(4).size() + 1 + 80);
    EXPECT_EQ(Line(3), "E|00 00 00 ");
    // The prefix fills positions 0 to 5, the date 6 to 15 and the blank 16, so the search starts
    // at the time. Finding no blank there proves that an empty reason leaves no trailing one.
    EXPECT_EQ(Line(4).find(' ', 17), std::string::npos); // date, one blank, time, no more
}

} // namespace
