// The EtherNet/IP master as the window runs it, fed received bytes directly, with its device
// thread stepped on a fake clock: the TCP stream goes through the master's framer on the frame
// assembler, whatever pieces it arrives in, and every reply ends the request it answers. The
// results show in a real panel.
#include "protocols/cip/CIPMaster.h"
#include "protocols/cip/CIPPanel.h"
#include "support/TestSupport.h"
#include "tests/cip/CIPTestTarget.h"
#include "tests/cip/CIPWindowStandIn.h"

#include "core/Clock.h"
#include "core/Thread.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cip;
using namespace ciptest;

namespace {

constexpr uint32_t Session = 0x01020304;

class CIPMaster : public ::testing::Test {
protected:
    CIPMaster() : m_Scope(m_Clock) {
        InitMainThread();
        M.Thread().Configure();
        M.RegisterSession();
        Receive(RegisterReply(Session));
    }

    // A piece of the TCP stream as the window hands it over.
    void Feed(TBytes B) {
        M.ProcessBytes(
            QByteArray(reinterpret_cast<const char*>(B.data()), static_cast<qsizetype>(B.size())),
            true);
    }
    void Receive(const std::vector<uint8_t>& B) {
        Feed(B);
        Pass();
    }
    void Pass() {
        M.Thread().Step();
        m_Clock.Advance(10);
    }
    // The sender context of the last request sent, which its reply echoes.
    uint32_t LastContext() const { return ContextOf(W.Sent.back()); }
    std::string ReadValue() const { return Panel.ReadValEdit->text().toStdString(); }

    TFakeClock m_Clock{5000};
    TScopedTickClock m_Scope;
    TFrameLogRecorder Log;
    TCIPPanel Panel{nullptr};
    TWindowStandIn W{Panel};
    TCIPMaster M{W, Panel, 1024, false};
};

TEST_F(CIPMaster, StreamCutAnywhereAndJoinedGivesEveryMessageOnceAndLogsEachWhole) {
    // Each cut: none, one anywhere (a header split, a reply split, the second message joined to
    // the end of the first), two anywhere, and one byte at a time.
    std::vector<std::vector<size_t>> Cuts{{}};
    const size_t Len = 2 * (ReplyHeadLen + 2);
    for (size_t i = 0; i <= Len; ++i) {
        Cuts.push_back({i});
    }
    for (size_t i = 0; i <= Len; i += 3) {
        for (size_t j = i; j <= Len; j += 5) {
            Cuts.push_back({i, j});
        }
    }
    Cuts.emplace_back();
    for (size_t i = 1; i < Len; ++i) {
        Cuts.back().push_back(i);
    }
    for (const std::vector<size_t>& C : Cuts) {
        M.ReadData(0x70, 5, 1, false);
        Pass();
        Panel.ReadValEdit->clear();
        // The same reply with a non-zero encapsulation status first: logged and dropped.
        const std::vector<uint8_t> Junk = RRReply(Session, 0x8E, 0, {1, 0}, {}, 3, LastContext());
        const std::vector<uint8_t> Reply =
            RRReply(Session, 0x8E, 0, {0x34, 0x12}, {}, 0, LastContext());
        std::vector<uint8_t> Stream = Junk;
        Stream.insert(Stream.end(), Reply.begin(), Reply.end());
        ASSERT_EQ(Stream.size(), Len);
        Log.Entries.clear();
        size_t From = 0;
        for (size_t Cut : C) {
            Feed(TBytes(Stream).subspan(From, Cut - From));
            Feed({}); // the window's empty reads between pieces
            From = Cut;
        }
        Feed(TBytes(Stream).subspan(From));
        Pass();
        ASSERT_EQ(ReadValue(), "4660") << ::testing::PrintToString(C);
        ASSERT_FALSE(M.ReadPending());
        ASSERT_EQ(Log.Entries.size(), 2U) << ::testing::PrintToString(C);
        EXPECT_EQ(Log.Entries[0].Bytes, QByteArray(reinterpret_cast<const char*>(Junk.data()),
                                                   static_cast<qsizetype>(Junk.size())));
        EXPECT_EQ(Log.Entries[1].Bytes, QByteArray(reinterpret_cast<const char*>(Reply.data()),
                                                   static_cast<qsizetype>(Reply.size())));
        for (const auto& E : Log.Entries) {
            EXPECT_EQ(E.Kind, fkSlaveResponse);
            EXPECT_EQ(E.Reason, "");
        }
    }
}

// A Forward_Open that times out, is refused, or whose reply is too short to carry the ids ends
// I/O: the controls go back to idle and the window is told to close the I/O's socket (which on a
// UDP link is never the link's own: the window keeps that one).
TEST(CIPMasterIOSocket, AFailedForwardOpenClosesTheIOSocket) {
    InitMainThread();
    TFakeClock Clock{5000};
    TScopedTickClock Scope(Clock);
    enum TOutcome { Silent, Refused, Short };
    for (const TOutcome Outcome : {Silent, Refused, Short}) {
        SCOPED_TRACE(testing::Message() << "outcome " << Outcome);
        TCIPPanel Panel{nullptr};
        TWindowStandIn W{Panel};
        ASSERT_TRUE(W.OpenIOSocket(0));
        TCIPMaster M{W, Panel, 1024, false};
        const auto Pass = [&] {
            M.Thread().Step();
            Clock.Advance(10);
        };
        const auto Feed = [&](const std::vector<uint8_t>& B) {
            M.ProcessBytes(QByteArray(reinterpret_cast<const char*>(B.data()),
                                      static_cast<qsizetype>(B.size())),
                           true);
            Pass();
        };
        M.Thread().Configure();
        M.RegisterSession();
        Feed(RegisterReply(Session));
        ASSERT_TRUE(M.StartIO(TCIPIOSettings{}, 2222));
        Pass();
        const uint32_t Context = ContextOf(W.Sent.back());
        switch (Outcome) {
        case Silent:
            Clock.Advance(1100);
            Pass();
            break;
        case Refused:
            Feed(RRReply(Session, 0xD4, 0x01, {}, {0x0106}, 0, Context));
            break;
        case Short:
            Feed(RRReply(Session, 0xD4, 0, {1, 2, 3, 4}, {}, 0, Context));
            break;
        }
        EXPECT_FALSE(M.IOPending());
        EXPECT_EQ(W.IOStates, std::vector<bool>{true});
        EXPECT_EQ(W.Udp, nullptr);
    }
}

} // namespace
