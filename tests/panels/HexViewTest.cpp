// The I/O hex view: the buffer operations, overwrite editing by keyboard, cursor moves, clicks
// and scrolling.
#include "widgets/HexView.h"
#include "support/TestSupport.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(HexViewTest, BufferKeepsItsBytesAcrossResizes) {
    THexView View;
    EXPECT_EQ(View.DataSize(), 0);
    QSignalSpy Changed(&View, &THexView::Changed);
    View.SetDataSize(4);
    for (int i = 0; i < 4; ++i) {
        View.SetByte(i, static_cast<uint8_t>(0x10 + i));
    }
    View.SetDataSize(6);
    const uint8_t Expected[] = {0x10, 0x11, 0x12, 0x13, 0x00, 0x00};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(View.Byte(i), Expected[i]) << i;
    }
    View.SetDataSize(2);
    View.SetDataSize(3);
    EXPECT_EQ(View.Byte(1), 0x11);
    EXPECT_EQ(View.Byte(2), 0x00);
    // Outside the buffer: reads give 0, writes are dropped.
    View.SetByte(3, 0xFF);
    View.SetByte(-1, 0xFF);
    EXPECT_EQ(View.Byte(3), 0);
    EXPECT_EQ(View.Byte(-1), 0);
    EXPECT_EQ(View.DataSize(), 3);
    // Code that writes bytes is no user edit.
    EXPECT_EQ(Changed.count(), 0);

    View.SetDataSize(-5);
    EXPECT_EQ(View.DataSize(), 0);
    View.SetDataSize(THexView::MaxDataSize + 1);
    EXPECT_EQ(View.DataSize(), THexView::MaxDataSize);
}

class HexViewEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_View.SetDataSize(20);
        m_View.resize(m_View.sizeHint());
        m_View.show();
        m_View.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_View));
        m_View.setFocus();
    }
    void Type(const char* AKeys) { QTest::keyClicks(&m_View, QString::fromLatin1(AKeys)); }

    THexView m_View;
};

TEST_F(HexViewEditTest, HexDigitsOverwriteNibbleByNibble) {
    QSignalSpy Changed(&m_View, &THexView::Changed);
    Type("a1B");
    EXPECT_EQ(m_View.Byte(0), 0xA1);
    EXPECT_EQ(m_View.Byte(1), 0xB0);
    EXPECT_EQ(m_View.CursorPos(), 1);
    EXPECT_TRUE(m_View.CursorInLowNibble());
    EXPECT_EQ(Changed.count(), 3);
    // Anything but a hex digit edits nothing.
    Type("g .-zZ");
    EXPECT_EQ(m_View.Byte(1), 0xB0);
    EXPECT_EQ(Changed.count(), 3);
    EXPECT_EQ(m_View.DataSize(), 20);
}

TEST_F(HexViewEditTest, TheLastNibbleIsOverwrittenAndTheSizeNeverChanges) {
    m_View.SetCursorPos(19, true);
    Type("123");
    EXPECT_EQ(m_View.Byte(19), 0x03);
    EXPECT_EQ(m_View.Byte(18), 0x00);
    EXPECT_EQ(m_View.DataSize(), 20);
    EXPECT_EQ(m_View.CursorPos(), 19);
}

TEST_F(HexViewEditTest, AReadOnlyViewTakesNoEdits) {
    m_View.SetReadOnly(true);
    QSignalSpy Changed(&m_View, &THexView::Changed);
    Type("ff");
    EXPECT_EQ(m_View.Byte(0), 0);
    EXPECT_EQ(Changed.count(), 0);
    // The cursor still moves.
    QTest::keyClick(&m_View, Qt::Key_Right);
    EXPECT_TRUE(m_View.CursorInLowNibble());
}

TEST_F(HexViewEditTest, CursorKeysMoveByNibbleRowAndEnd) {
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        int Pos;
        bool Low;
    } Steps[] = {
        {Qt::Key_Right, Qt::NoModifier, 0, true},      {Qt::Key_Right, Qt::NoModifier, 1, false},
        {Qt::Key_Down, Qt::NoModifier, 9, false},      {Qt::Key_Down, Qt::NoModifier, 17, false},
        {Qt::Key_Down, Qt::NoModifier, 19, true},      {Qt::Key_Up, Qt::NoModifier, 11, true},
        {Qt::Key_Home, Qt::NoModifier, 8, false},      {Qt::Key_End, Qt::NoModifier, 15, true},
        {Qt::Key_Home, Qt::ControlModifier, 0, false}, {Qt::Key_Left, Qt::NoModifier, 0, false},
        {Qt::Key_End, Qt::ControlModifier, 19, true},  {Qt::Key_Right, Qt::NoModifier, 19, true},
    };
    for (const auto& S : Steps) {
        QTest::keyClick(&m_View, S.Key, S.Mods);
        EXPECT_EQ(m_View.CursorPos(), S.Pos) << "key " << S.Key;
        EXPECT_EQ(m_View.CursorInLowNibble(), S.Low) << "key " << S.Key;
    }
}

TEST_F(HexViewEditTest, AClickPutsTheCursorOnTheNibbleUnderIt) {
    const QRect Cell = m_View.ByteRect(10);
    QTest::mouseClick(m_View.viewport(), Qt::LeftButton, {}, Cell.topLeft() + QPoint(1, 1));
    EXPECT_EQ(m_View.CursorPos(), 10);
    EXPECT_FALSE(m_View.CursorInLowNibble());
    QTest::mouseClick(m_View.viewport(), Qt::LeftButton, {}, Cell.topRight() + QPoint(-1, 1));
    EXPECT_EQ(m_View.CursorPos(), 10);
    EXPECT_TRUE(m_View.CursorInLowNibble());
    Type("7");
    EXPECT_EQ(m_View.Byte(10), 0x07);
}

TEST_F(HexViewEditTest, ScrollsToKeepTheCursorInSight) {
    m_View.SetDataSize(512);
    m_View.SetCursorPos(511);
    EXPECT_GT(m_View.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(m_View.viewport()->rect().contains(m_View.ByteRect(511)));
    QTest::keyClick(&m_View, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(m_View.verticalScrollBar()->value(), 0);
    // Shrinking below the cursor brings it back into the buffer.
    m_View.SetCursorPos(300);
    m_View.SetDataSize(4);
    EXPECT_EQ(m_View.CursorPos(), 3);
    Type("e");
    EXPECT_EQ(m_View.Byte(3), 0xE0);
}

TEST_F(HexViewEditTest, AnEmptyViewIgnoresKeysAndClicks) {
    m_View.SetDataSize(0);
    QSignalSpy Changed(&m_View, &THexView::Changed);
    Type("12");
    QTest::keyClick(&m_View, Qt::Key_End, Qt::ControlModifier);
    QTest::mouseClick(m_View.viewport(), Qt::LeftButton, {}, QPoint(40, 5));
    EXPECT_EQ(Changed.count(), 0);
    EXPECT_EQ(m_View.DataSize(), 0);
}

} // namespace
