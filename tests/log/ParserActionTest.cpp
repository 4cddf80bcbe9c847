// The traffic log window with the real main window: the Parser action shows and hides it, and
// the frames the window sends over a real link are logged in it.
#include "log/ParserView.h"
#include "log/ParserWnd.h"

#include "LogTestSupport.h"
#include "app/AppTestSupport.h"

#include <QAction>
#include <QTimer>

#include <memory>

namespace {

class ParserWindowTest : public TAppTest {
protected:
    ParserWindowTest() {
        EXPECT_TRUE(m_Tmp.isValid());
        m_OldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_Tmp.path().toLocal8Bit());
        MakeForm();
        Parser = std::make_unique<TParserForm>();
        Form->SetParserForm(Parser.get());
        m_PrevLog = ParserForm;
        ParserForm = Parser.get();
    }
    ~ParserWindowTest() override {
        ParserForm = m_PrevLog;
        Form->SetParserForm(nullptr);
        Parser.reset();
        qputenv("TMPDIR", m_OldTmp);
    }
    std::string Line(int64_t ALine) { return Parser->ParserView->DataFile().GetRawString(ALine); }

    QAction* ParserAction() const { return Find<QAction>("ParserAction"); }

    std::unique_ptr<TParserForm> Parser;

private:
    QTemporaryDir m_Tmp;
    QByteArray m_OldTmp;
    TFrameLog* m_PrevLog = nullptr;
};

TEST_F(ParserWindowTest, ParserActionShowsAndHidesTheLogWindow) {
    Form->UpdateActions();
    EXPECT_FALSE(Parser->isVisible());
    EXPECT_FALSE(ParserAction()->isChecked());
    ParserAction()->trigger();
    EXPECT_TRUE(Parser->isVisible());
    Form->UpdateActions();
    EXPECT_TRUE(ParserAction()->isChecked());
    // Closing the log window through its frame hides it; the button follows at the next update.
    EXPECT_TRUE(Parser->close());
    EXPECT_FALSE(Parser->isVisible());
    Form->UpdateActions();
    EXPECT_FALSE(ParserAction()->isChecked());
    ParserAction()->trigger();
    EXPECT_TRUE(Parser->isVisible());
    ParserAction()->trigger();
    EXPECT_FALSE(Parser->isVisible());
}

TEST_F(ParserWindowTest, FramesSentOverTcpAreLoggedWhileTheWindowIsHidden) {
    TTcpPeer Peer;
    SelectProtocol(protoMB);
    ASSERT_TRUE(GoTcp(Peer)) << Boxes.Texts().join('\n').toStdString();
    HoldTimers();
    const QByteArray Bytes = HexBytes("00 01 00 00 00 06 01 03 00 00 00 0A");
    Form->SendFrame(TProtoFrame::FromBytes(Bytes.constData(), static_cast<size_t>(Bytes.size())));
    ASSERT_TRUE(WaitUntil([&] { return Peer.Received() == Bytes; }));
    ASSERT_TRUE(WaitUntil([&] { return Parser->ParserView->GetLinesNum() >= 2; }));
    EXPECT_EQ(Line(0).substr(0, 6), "M|--> ");
    EXPECT_EQ(Line(0).size(), 29u) << Line(0);
    EXPECT_EQ(Line(1), "M|00 01 00 00 00 06 01 03 00 00 00 0A ");
    Stop();
}

} // namespace
