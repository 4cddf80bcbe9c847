// The local-echo filter: what reaches the master when the line echoes the master's own frame.
#include "app/Links.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

struct TEchoCase {
    const char* Name;
    const char* Sent;                  // the frame written, hex
    std::vector<const char*> Arrivals; // what the line delivers, piece by piece, hex
    std::vector<const char*> Passed;   // what the filter hands on per piece, hex
};

// The case's name: a failing case is run again by it.
void PrintTo(const TEchoCase& C, std::ostream* Os) {
    *Os << C.Name;
}

const TEchoCase EchoCases[] = {
    {"EchoThenAnswerInOnePiece", "01 03 00 10", {"01 03 00 10 AA BB"}, {"AA BB"}},
    {"EchoInPieces", "01 03 00 10", {"01", "03 00", "10 AA", "BB"}, {"", "", "AA", "BB"}},
    {"BytesBeforeAndAfterTheEcho", "01 02", {"FF 01 02 EE"}, {"FF EE"}},
    {"OnlyTheFirstCopyGoes", "01 02", {"01 02 01 02"}, {"01 02"}},
    {"ChangedEchoHoldsEverything", "01 02 03", {"01 02 04", "05 06"}, {"", ""}},
    {"LaterBytesAfterTheEchoPass", "01", {"01", "02 03", "01"}, {"", "02 03", "01"}},
};

class EchoFilter : public ::testing::TestWithParam<TEchoCase> {};

TEST_P(EchoFilter, HandsOnOnlyWhatIsNotTheEcho) {
    const TEchoCase& C = GetParam();
    TEchoFilter F;
    F.Expect(HexBytes(C.Sent));
    ASSERT_EQ(C.Arrivals.size(), C.Passed.size());
    for (size_t i = 0; i < C.Arrivals.size(); ++i) {
        QByteArray Data = HexBytes(C.Arrivals[i]);
        F.Process(Data);
        EXPECT_EQ(Data.toHex(' '), HexBytes(C.Passed[i]).toHex(' ')) << "piece " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoFilter, ::testing::ValuesIn(EchoCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(EchoFilterRules, WithoutAnExpectedEchoEverythingPasses) {
    TEchoFilter F;
    QByteArray Data = HexBytes("01 02 03");
    F.Process(Data);
    EXPECT_EQ(Data, HexBytes("01 02 03"));
    EXPECT_TRUE(F.Held().isEmpty());
}

TEST(EchoFilterRules, ANewFrameKeepsTheHeldBytesAndFindsItsEchoAmongThem) {
    TEchoFilter F;
    F.Expect(HexBytes("01 02"));
    QByteArray Data = HexBytes("AA 05");
    F.Process(Data);
    EXPECT_TRUE(Data.isEmpty());
    F.Expect(HexBytes("05 06"));
    Data = HexBytes("06 BB");
    F.Process(Data);
    EXPECT_EQ(Data, HexBytes("AA BB"));
    EXPECT_TRUE(F.Expected().isEmpty());
    EXPECT_TRUE(F.Held().isEmpty());
}

TEST(EchoFilterRules, ALineThatNeverEchoesHoldsAtMostTheBoundKeepingTheNewestBytes) {
    TEchoFilter F;
    F.Expect(QByteArray(1001, '\x7E'));
    for (int i = 0; i < 100; ++i) {
        QByteArray Data(1000, static_cast<char>(i));
        F.Process(Data);
        EXPECT_TRUE(Data.isEmpty());
    }
    EXPECT_EQ(F.Held().size(), TEchoFilter::MaxHeld);
    EXPECT_EQ(F.Held().back(), static_cast<char>(99));
    // The echo still ends the wait when it finally comes whole: the bytes held before it and
    // what follows it pass.
    const QByteArray Held = F.Held();
    QByteArray Data = QByteArray(1001, '\x7E') + "ok";
    F.Process(Data);
    EXPECT_EQ(Data, Held + "ok");
}

TEST(EchoFilterRules, AnEchoAtTheStartOfAReadLongerThanTheBoundIsStillFound) {
    // A busy window may take one long read: the echo, then the answers that followed it.
    TEchoFilter F;
    F.Expect(HexBytes("01 03 00 10"));
    const QByteArray After(TEchoFilter::MaxHeld, '\x55');
    QByteArray Data = HexBytes("01 03 00 10") + After;
    F.Process(Data);
    EXPECT_EQ(Data, After);
    EXPECT_TRUE(F.Expected().isEmpty());
    EXPECT_TRUE(F.Held().isEmpty());
}

} // namespace
