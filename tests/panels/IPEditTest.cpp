// The IPv4 address field: the lenient byte reading, text and value, typing rules, focus, clicks
// and the layout rule.
#include "widgets/IPEdit.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

struct TMod256Case {
    const char* Text;
    const char* Expected;
};

TEST(Mod256Test, ReadsLenientlyAndKeepsTheLowEightBits) {
    const TMod256Case Cases[] = {
        {"", "0"},
        {"0", "0"},
        {"255", "255"},
        {"256", "0"},
        {"300", "44"},
        {"007", "7"},
        {"  12", "12"},
        {"\t12", "12"},
        {"+5", "5"},
        {"-1", "255"},
        {"-256", "0"},
        {"-7", "249"},
        {"12abc", "12"},
        {"12.5", "12"},
        {"abc", "0"},
        {"- 5", "0"},
        {"12 3", "12"},
        // Beyond 32 bits: the whole number's low byte, not an overflowed or negative one.
        {"2147483948", "44"},
        {"4294967340", "44"},
        {"123456789012345678901", "53"},
    };
    for (const TMod256Case& C : Cases) {
        EXPECT_EQ(mod256(QString::fromLatin1(C.Text)), QString::fromLatin1(C.Expected))
            << "text '" << C.Text << "'";
    }
}

struct TSetTextCase {
    const char* Text;
    const char* Expected; // the fields start as 9.9.9.9
};

TEST(IPEditTest, SetTextFillsTheFieldsItReaches) {
    const TSetTextCase Cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"10.1", "10.1.9.9"},
        {"1.2.3.4.5", "1.2.3.4"},
        {"300.x.1.2", "44.0.1.2"},
        {"", "0.9.9.9"},
        {"   ", "0.9.9.9"},
        {"  192.168.0.7  ", "192.168.0.7"},
        {"1..3", "1.0.3.9"},
        {"1.2.3.", "1.2.3.0"},
        {"99999999999999999999.1.1.1", "255.1.1.1"},
        {"-1.-2.256.257", "255.254.0.1"},
    };
    TIPEdit Edit;
    for (const TSetTextCase& C : Cases) {
        Edit.SetText(QStringLiteral("9.9.9.9"));
        Edit.SetText(QString::fromLatin1(C.Text));
        EXPECT_EQ(Edit.Text(), QString::fromLatin1(C.Expected)) << "text '" << C.Text << "'";
    }
}

TEST(IPEditTest, StartsAsFourZeroFieldsWithThreeVisibleDots) {
    TIPEdit Edit;
    EXPECT_EQ(Edit.Text(), "0.0.0.0");
    EXPECT_EQ(Edit.Value(), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Edit.Dot(i)->text(), ".");
        EXPECT_FALSE(Edit.Dot(i)->isHidden());
    }
    EXPECT_TRUE(Edit.Dot(3)->isHidden());
    EXPECT_TRUE(Edit.Dot(3)->text().isEmpty());
}

TEST(IPEditTest, ValueAndTextRoundTrip) {
    TIPEdit Edit;
    Edit.SetText(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Edit.Value(), 2130706433u);
    Edit.SetValue(0);
    EXPECT_EQ(Edit.Text(), "0.0.0.0");
    Edit.SetValue(258);
    EXPECT_EQ(Edit.Text(), "0.0.1.2");
    Edit.SetValue(0xFFFFFFFFu);
    EXPECT_EQ(Edit.Text(), "255.255.255.255");
    EXPECT_EQ(Edit.Value(), 0xFFFFFFFFu);
    Edit.SetValue(0xC0A80014u);
    EXPECT_EQ(Edit.Text(), "192.168.0.20");
    EXPECT_EQ(Edit.Value(), 0xC0A80014u);
}

TEST(IPEditTest, ValueReadsEachFieldAsAByteWithoutSpillingIntoItsNeighbour) {
    TIPEdit Edit;
    Edit.SetText(QStringLiteral("1.2.3.4"));
    // A field still holding what was typed (not yet left) or nothing at all.
    Edit.ByteEdit(0)->setText(QStringLiteral("999"));
    Edit.ByteEdit(2)->setText(QString());
    EXPECT_EQ(Edit.Value(), (231u << 24) | (2u << 16) | (0u << 8) | 4u);
    Edit.ByteEdit(0)->setText(QStringLiteral("255"));
    Edit.ByteEdit(1)->setText(QStringLiteral("256"));
    EXPECT_EQ(Edit.Value(), 0xFF000004u);
}

// A shown, active window holding the field and another control to come from.
class IPEditFocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* Layout = new QVBoxLayout(&m_Window);
        m_Other = new QLineEdit(&m_Window);
        m_Edit = new TIPEdit(&m_Window);
        Layout->addWidget(m_Other);
        Layout->addWidget(m_Edit);
        m_Window.show();
        m_Window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_Window));
        m_Other->setFocus();
        ASSERT_TRUE(m_Other->hasFocus());
    }

    TIPByteEdit* Field(int i) const { return m_Edit->ByteEdit(i); }
    // Types key by key into whichever field has the focus at that moment.
    static void Type(const char* AKeys) {
        for (const char* P = AKeys; *P != 0; ++P) {
            QTest::keyClick(QApplication::focusWidget(), *P);
        }
    }
    // Enters the control (which lands in the first field) and moves on to field AIndex.
    void FocusField(int AIndex) {
        m_Edit->setFocus();
        Field(AIndex)->setFocus();
        ASSERT_TRUE(Field(AIndex)->hasFocus());
    }

    QWidget m_Window;
    QLineEdit* m_Other = nullptr;
    TIPEdit* m_Edit = nullptr;
};

TEST_F(IPEditFocusTest, TypedDotsMoveOnWithoutBeingInserted) {
    m_Edit->setFocus(Qt::TabFocusReason);
    Type("192.168.1.20");
    EXPECT_EQ(m_Edit->Text(), "192.168.1.20");
    EXPECT_EQ(m_Edit->Value(), 0xC0A80114u);
    EXPECT_TRUE(Field(3)->hasFocus());
    // A dot in the last field changes nothing.
    Type(".");
    EXPECT_TRUE(Field(3)->hasFocus());
    EXPECT_EQ(m_Edit->Text(), "192.168.1.20");
}

TEST_F(IPEditFocusTest, OnlyDigitsCanBeTypedAndAtMostThree) {
    FocusField(1);
    Field(1)->clear();
    Type("a -+,x1/2;3 4");
    EXPECT_EQ(Field(1)->text(), "123");
    EXPECT_TRUE(Field(1)->hasFocus());
    QTest::keyClick(Field(1), Qt::Key_Backspace);
    EXPECT_EQ(Field(1)->text(), "12");
    Type("75");
    EXPECT_EQ(Field(1)->text(), "127");
}

TEST_F(IPEditFocusTest, LeavingAFieldReducesItToAByte) {
    struct TCase {
        const char* Typed;
        const char* Left;
    };
    const TCase Cases[] = {{"999", "231"}, {"300", "44"},  {"256", "0"},
                           {"007", "7"},   {"255", "255"}, {"", "0"}};
    for (const TCase& C : Cases) {
        FocusField(2);
        Field(2)->clear();
        Type(C.Typed);
        m_Other->setFocus();
        EXPECT_EQ(Field(2)->text(), QString::fromLatin1(C.Left)) << "typed '" << C.Typed << "'";
    }
}

TEST_F(IPEditFocusTest, EnteringFromAnotherControlGoesToTheFirstField) {
    QSignalSpy Entered(m_Edit, &TIPEdit::Enter);
    Field(2)->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(Field(0)->hasFocus());
    EXPECT_EQ(Entered.count(), 1);
    // Moving between the fields is not entering again.
    Field(1)->setFocus();
    EXPECT_TRUE(Field(1)->hasFocus());
    EXPECT_EQ(Entered.count(), 1);
    m_Other->setFocus();
    m_Edit->setFocus();
    EXPECT_TRUE(Field(0)->hasFocus());
    EXPECT_EQ(Entered.count(), 2);
}

TEST_F(IPEditFocusTest, TheClickAfterATypedDotIsSwallowed) {
    QSignalSpy Clicks(m_Edit, &TIPEdit::Click);
    QSignalSpy DblClicks(m_Edit, &TIPEdit::DblClick);
    m_Edit->setFocus();
    Type("10.");
    QTest::mouseClick(Field(1), Qt::LeftButton);
    EXPECT_EQ(Clicks.count(), 0);
    QTest::mouseClick(Field(1), Qt::LeftButton);
    EXPECT_EQ(Clicks.count(), 1);
    QTest::mouseClick(m_Edit->Dot(0), Qt::LeftButton);
    EXPECT_EQ(Clicks.count(), 2);
    QTest::mouseDClick(Field(3), Qt::LeftButton);
    QTest::mouseDClick(m_Edit->Dot(1), Qt::LeftButton);
    EXPECT_EQ(DblClicks.count(), 2);
}

TEST(IPEditTest, ChangeFollowsEveryFieldText) {
    TIPEdit Edit;
    QSignalSpy Changes(&Edit, &TIPEdit::Change);
    Edit.SetText(QStringLiteral("10.1.2.3"));
    EXPECT_EQ(Changes.count(), 4);
    Changes.clear();
    Edit.SetText(QStringLiteral("10.1.2.3"));
    EXPECT_EQ(Changes.count(), 0);
    QTest::keyClicks(Edit.ByteEdit(3), QStringLiteral("4"));
    EXPECT_EQ(Changes.count(), 1);
    EXPECT_EQ(Edit.Text(), "10.1.2.34");
}

TEST(IPEditTest, DisablingGreysEveryFieldAndDot) {
    QWidget Window;
    auto* Edit = new TIPEdit(&Window);
    Edit->setEnabled(false);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(Edit->ByteEdit(i)->isEnabled());
        EXPECT_FALSE(Edit->Dot(i)->isEnabled());
    }
    Edit->setEnabled(true);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Edit->ByteEdit(i)->isEnabled());
        EXPECT_TRUE(Edit->Dot(i)->isEnabled());
    }
}

TEST(IPEditTest, LaysTheFieldsOutAndRefusesToShrinkBelowThem) {
    QWidget Window;
    auto* Edit = new TIPEdit(&Window);
    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    const int Frame = Edit->width() - Edit->contentsRect().width();
    const int DotW = Edit->Dot(0)->width();
    const int DigitW = QFontMetrics(Edit->Dot(0)->font()).horizontalAdvance(QStringLiteral("000"));
    const int TextH = QFontMetrics(Edit->Dot(0)->font()).height();

    Edit->resize(200, 30);
    EXPECT_EQ(Edit->size(), QSize(200, 30));
    const int FieldW = (200 - Frame - 3 * DotW) / 4;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Edit->ByteEdit(i)->width(), FieldW);
        EXPECT_EQ(Edit->ByteEdit(i)->height(), TextH);
        EXPECT_EQ(Edit->ByteEdit(i)->x(), Frame / 2 + i * (DotW + FieldW));
        EXPECT_EQ(Edit->Dot(i)->x(), Edit->ByteEdit(i)->x() + FieldW);
        EXPECT_EQ(Edit->Dot(i)->y(), Edit->ByteEdit(i)->y());
    }

    Edit->resize(10, 30);
    EXPECT_EQ(Edit->width(), 4 * DigitW + 3 * DotW + Frame);
    Edit->resize(200, 2);
    EXPECT_EQ(Edit->height(), TextH + Frame);
}

} // namespace
