// The SPA-bus master on its own: the lines each operation sends, how replies become panel
// texts, events and statuses, the receive framing and its error lines, the refusals, and the
// faults of crediting a reply to the wrong request. The device thread is driven pass by pass
// with a fake clock; the window and the view are recorders.
#include "protocols/spa/SPAMaster.h"

#include "core/Clock.h"
#include "core/Thread.h"
#include "support/RecordingWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace SPAUnit;

namespace {

// XOR checksum computed here, apart from the codec.
QByteArray Sum(const QByteArray& Body) {
    unsigned X = 0;
    for (const char C : Body) {
        X ^= static_cast<unsigned char>(C);
    }
    return QByteArray::number(X, 16).toUpper().rightJustified(2, '0');
}
QByteArray Req(const QByteArray& Body) {
    return Body + Sum(Body) + "\r";
}
QByteArray Rep(const QByteArray& Body) {
    return "\n" + Body + Sum(Body) + "\r\n";
}

struct TRecordingView : TSPAView {
    QStringList Read, Write, Events;
    void ShowReadData(const QString& T) override { Read << T; }
    void ShowWriteStatus(const QString& T) override { Write << T; }
    void AddEvent(const QString& T) override { Events.prepend(T); } // newest on top
};

class SPAMasterFixture : public ::testing::Test {
protected:
    SPAMasterFixture() : m_Scope(m_Clock) { InitMainThread(); }

    void Create(int ASlave = 1) {
        M = std::make_unique<TSPAMaster>(W, ASlave, View, false);
        M->Thread()->Configure();
    }
    // One pass of the device thread, then 10 ms.
    void Pass(int N = 1) {
        for (int i = 0; i < N; ++i) {
            M->Thread()->Step();
            m_Clock.Advance(TSPADeviceThread::LoopSleepMs);
        }
    }
    // The outstanding request times out, and the line stays quiet through the gap after it.
    void TimeOut() { Pass(52 + 51); }
    // A reply line from the relay, then a pass.
    void Answer(const QByteArray& ABody) {
        M->ProcessBytes(Rep(ABody));
        Pass();
    }
    QByteArray LastSent() const { return W.Sent.empty() ? QByteArray() : W.Sent.back(); }
    QList<int> LogKinds() const {
        QList<int> K;
        for (const auto& E : Log.Entries) {
            K << E.Kind;
        }
        return K;
    }

    TFakeClock m_Clock{100000};
    TScopedTickClock m_Scope;
    TRecordingWindow W;
    TFrameLogRecorder Log;
    TRecordingView View;
    std::unique_ptr<TSPAMaster> M;
};

// ---------------------------------------------------------------------------------------------
// What each operation sends

struct WireCase {
    const char* Name;
    std::function<void(TSPAMaster&)> Op;
    QByteArray Body; // the line up to its last ":"
};

void PrintTo(const WireCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class SPAMasterWire : public SPAMasterFixture, public ::testing::WithParamInterface<WireCase> {};

TEST_P(SPAMasterWire, RequestLine) {
    Create();
    GetParam().Op(*M);
    Pass();
    EXPECT_EQ(LastSent(), Req(GetParam().Body));
}

const TDateTime Xmas = EncodeDateTime(2014, 12, 25, 14, 30, 45, 678);

INSTANTIATE_TEST_SUITE_P(
    Operations, SPAMasterWire,
    ::testing::Values(
        WireCase{"ReadInput21", [](TSPAMaster& M) { M.ReadData(0, 0, 21); }, ">1RI21:"},
        WireCase{"ReadOutput", [](TSPAMaster& M) { M.ReadData(3, 1, 4); }, ">1R3O4:"},
        WireCase{"ReadVariable", [](TSPAMaster& M) { M.ReadData(0, 2, 9); }, ">1RV9:"},
        WireCase{"ReadSetting", [](TSPAMaster& M) { M.ReadData(1, 3, 2); }, ">1R1S2:"},
        WireCase{"ReadMemory", [](TSPAMaster& M) { M.ReadData(0, 4, 999999); }, ">1RM999999:"},
        WireCase{"ReadIdentification", [](TSPAMaster& M) { M.ReadData(5, 5, 1); }, ">1RF:"},
        WireCase{"ReadTime", [](TSPAMaster& M) { M.ReadData(0, 6, 1); }, ">1RT:"},
        WireCase{"ReadDate", [](TSPAMaster& M) { M.ReadData(0, 7, 1); }, ">1RD:"},
        WireCase{"ReadConditions", [](TSPAMaster& M) { M.ReadData(0, 8, 1); }, ">1RC:"},
        WireCase{"ReadAlarmsChannel3", [](TSPAMaster& M) { M.ReadData(3, 9, 1); }, ">1R3A:"},
        WireCase{"WriteInput", [](TSPAMaster& M) { M.WriteData(0, 0, 1, "0"); }, ">1WI1:0:"},
        WireCase{"WriteOutput", [](TSPAMaster& M) { M.WriteData(2, 1, 1, "1"); }, ">1W2O1:1:"},
        WireCase{"WriteVariable71", [](TSPAMaster& M) { M.WriteData(71, 2, 1, "1"); },
                 ">1W71V1:1:"},
        WireCase{"WriteSetting", [](TSPAMaster& M) { M.WriteData(0, 3, 5, "1.5"); }, ">1WS5:1.5:"},
        WireCase{"WriteMemory", [](TSPAMaster& M) { M.WriteData(0, 4, 5, ""); }, ">1WM5::"},
        WireCase{"WriteTime", [](TSPAMaster& M) { M.WriteData(0, 5, 5, "10.000"); },
                 ">1WT:10.000:"},
        WireCase{"WriteDate", [](TSPAMaster& M) { M.WriteData(0, 6, 5, "x"); }, ">1WD:x:"},
        WireCase{"WriteConditions", [](TSPAMaster& M) { M.WriteData(0, 7, 5, "0"); }, ">1WC:0:"},
        WireCase{"WriteEveryPrintableAsciiCharacter",
                 [](TSPAMaster& M) { M.WriteData(0, 2, 1, "!~ 09AZaz"); }, ">1WV1:!~ 09AZaz:"},
        WireCase{"FirstEventPoll", [](TSPAMaster& M) { M.PollForEvents(); }, ">1RL:"},
        WireCase{"TimeSyncLong",
                 [](TSPAMaster& M) {
                     M.TimeSync({false, Xmas}, true);
                 },
                 ">1WD:14-12-25 14.30;45.678:"},
        WireCase{"TimeSyncShort",
                 [](TSPAMaster& M) {
                     M.TimeSync({false, Xmas}, false);
                 },
                 ">1WT:45.678:"}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST_F(SPAMasterFixture, TheWorkedExamplesGoOutAsPrinted) {
    Create();
    M->ReadData(0, 0, 21);
    Pass();
    EXPECT_EQ(LastSent(), QByteArray(">1RI21:2D\r"));
    Answer("<1D:1:");
    M->TimeSync({false, Xmas}, true);
    Pass();
    EXPECT_EQ(LastSent(), QByteArray(">1WD:14-12-25 14.30;45.678:38\r"));
    Answer("<1A:");
    M->TimeSync({false, Xmas}, false);
    Pass();
    EXPECT_EQ(LastSent(), QByteArray(">1WT:45.678:1A\r"));
}

TEST_F(SPAMasterFixture, ACategoryItemOutsideTheListSendsNothingAndSetsNoFlag) {
    Create();
    M->ReadData(0, -1, 1);
    M->ReadData(0, ReadCategoryCount, 1);
    M->WriteData(0, -1, 1, "1");
    M->WriteData(0, WriteCategoryCount, 1, "1");
    Pass(3);
    EXPECT_TRUE(W.Sent.empty());
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_FALSE(M->m_bWritePending);
}

TEST_F(SPAMasterFixture, AWriteValueTooLongForALineIsRefusedWithATextAndNothingIsSent) {
    Create(999);
    TSPAQuery Q;
    Q.m_iSlaveId = 999;
    Q.m_cFunction = 'W';
    Q.m_cType = 'V';
    Q.m_iChannel = 999;
    Q.m_iIdx = 999999;
    const int Max = MaxWriteValueLen(Q);
    M->WriteData(999, 2, 999999, QByteArray(Max + 1, '5'));
    Pass(2);
    EXPECT_TRUE(W.Sent.empty());
    EXPECT_FALSE(M->m_bWritePending);
    EXPECT_EQ(View.Write,
              QStringList({QStringLiteral("Value too long (at most %1 characters)").arg(Max)}));

    // The longest value that fits goes out whole, as one frame.
    M->WriteData(999, 2, 999999, QByteArray(Max, '5'));
    Pass();
    ASSERT_EQ(W.Sent.size(), 1u);
    EXPECT_EQ(LastSent().size(), MaxFrameLen);
    EXPECT_EQ(LastSent(), Req(">999W999V999999:" + QByteArray(Max, '5') + ":"));
    EXPECT_TRUE(M->m_bWritePending);
}

// The line carries 7-bit characters: a value with any other is refused with a text, and nothing
// is sent (its top bit would be lost on the line, and the relay would find the checksum wrong).
TEST_F(SPAMasterFixture, AWriteValueBeyondSevenBitAsciiIsRefusedWithATextAndNothingIsSent) {
    const QByteArray Cases[] = {
        QStringLiteral("caf\u00e9").toUtf8(), // as the panel hands it over
        "caf\xE9",                            // a single-byte character
        "\x80",
        "1\xFF",
    };
    Create();
    for (const QByteArray& C : Cases) {
        SCOPED_TRACE(C.toHex(' ').toStdString());
        View.Write.clear();
        M->WriteData(0, 2, 1, C);
        Pass(2);
        EXPECT_TRUE(W.Sent.empty());
        EXPECT_FALSE(M->m_bWritePending);
        EXPECT_EQ(View.Write,
                  QStringList({QStringLiteral("Value has characters other than 7-bit ASCII")}));
    }
    // Control characters are 7-bit: they go out as typed.
    M->WriteData(0, 2, 1, "a\tb");
    Pass();
    EXPECT_EQ(LastSent(), Req(">1WV1:a\tb:"));
}

// ---------------------------------------------------------------------------------------------
// Replies and their texts

TEST_F(SPAMasterFixture, ReadRepliesShowTheirDataOrTheirText) {
    struct Case {
        QByteArray Reply;
        QString Shown;
    };
    const Case Cases[] = {
        {"<1D:1:", "1"},
        {"<1D:12.5/0:", "12.5/0"},
        // "&" CR LF continue the reply on a further line: they are not part of the value.
        {"<1D:12.5/0&\r\n.25:", "12.5/0.25"},
        {"<1D::", "No data"},
        // A relay with nothing to return acknowledges the read: it answered.
        {"<1A:", "No data"},
        {"<1D:\xB5V:", QString::fromLatin1("\xB5V")},
        {"<1N:0:", "Checksum error"},
        {"<1N:1:", "Slave busy"},
        {"<1N:2:", "Overflow"},
        {"<1N:3:", "Too complex"},
        {"<1N:4:", "Reserved"},
        {"<1N:5:", "Syntax error"},
        {"<1N:6:", "No such data"},
        {"<1N:7:", "Not permitted"},
        {"<1N:8:", "Data not valid"},
        {"<1N:9:", "Undefined"},
        {"<1N:x:", "Undefined"},
        {"<1N::", "Undefined"},
    };
    Create();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Reply.toStdString());
        M->ReadData(0, 0, 21);
        Pass();
        ASSERT_TRUE(M->m_bReadPending);
        Answer(C.Reply);
        EXPECT_FALSE(M->m_bReadPending);
        ASSERT_FALSE(View.Read.isEmpty());
        EXPECT_EQ(View.Read.back(), C.Shown);
        EXPECT_EQ(W.LastStatus(), "OK"); // a negative acknowledge is an answer all the same
    }
}

TEST_F(SPAMasterFixture, WriteRepliesShowOKOrTheNegativeAcknowledgeText) {
    Create();
    M->WriteData(71, 2, 1, "1");
    Pass();
    EXPECT_TRUE(M->m_bWritePending);
    Answer("<1A:");
    EXPECT_FALSE(M->m_bWritePending);
    M->WriteData(0, 0, 1, "1");
    Pass();
    Answer("<1N:7:");
    EXPECT_EQ(View.Write, QStringList({"OK", "Not permitted"}));
    EXPECT_EQ(W.Statuses, QStringList({"OK", "OK"}));
}

TEST_F(SPAMasterFixture, NoReplyShowsNoResponseWhereTheRequestBelongs) {
    Create();
    M->ReadData(0, 0, 21);
    Pass();
    TimeOut();
    EXPECT_EQ(View.Read, QStringList({"No response"}));
    EXPECT_EQ(W.LastStatus(), "No response");
    EXPECT_FALSE(M->m_bReadPending);
    M->WriteData(71, 2, 1, "1");
    Pass();
    TimeOut();
    EXPECT_EQ(View.Write, QStringList({"No response"}));
    EXPECT_FALSE(M->m_bWritePending);
    M->TimeSync({false, Xmas}, false);
    Pass();
    TimeOut();
    EXPECT_EQ(W.Statuses, QStringList({"No response", "No response", "No response"}));
    EXPECT_EQ(View.Read.size() + View.Write.size(), 2);
}

TEST_F(SPAMasterFixture, EventPollAddsEachEventNewestOnTop) {
    struct Case {
        QByteArray Reply;
        QStringList Events; // top first
    };
    const Case Cases[] = {
        {"<1D:45.678 1E1/45.700 2E3:", {"45.700 2E3", "45.678 1E1"}},
        {"<1D:33.331 4 E7:", {"33.331 4 E7"}},
        {"<1D::", {}},
        {"<1N:6:", {"6"}}, // whatever the letter, the data are taken as events
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Reply.toStdString());
        View.Events.clear();
        Create();
        M->PollForEvents();
        Pass();
        EXPECT_TRUE(M->m_bPollPending);
        Answer(C.Reply);
        EXPECT_FALSE(M->m_bPollPending);
        EXPECT_EQ(View.Events, C.Events);
    }
}

TEST_F(SPAMasterFixture, APollWithoutReplyMakesTheNextPollReadTheBackupBufferUntilOneIsAnswered) {
    Create();
    M->PollForEvents();
    Pass();
    EXPECT_EQ(LastSent(), QByteArray(">1RL:2B\r"));
    TimeOut();
    EXPECT_TRUE(View.Events.isEmpty()); // a poll that got no reply shows nothing
    EXPECT_EQ(W.LastStatus(), "No response");
    M->PollForEvents();
    Pass();
    EXPECT_EQ(LastSent(), QByteArray(">1RB:25\r"));
    TimeOut();
    M->PollForEvents();
    Pass();
    EXPECT_EQ(LastSent(), QByteArray(">1RB:25\r"));
    Answer("<1D:01.000 1E1/02.000 1E2:");
    EXPECT_EQ(View.Events, QStringList({"02.000 1E2", "01.000 1E1"}));
    M->PollForEvents();
    Pass();
    EXPECT_EQ(LastSent(), QByteArray(">1RL:2B\r"));
}

TEST_F(SPAMasterFixture, APollIsQueuedOnlyWhileNothingIsPending) {
    Create();
    M->ReadData(0, 0, 1);
    M->PollForEvents();
    M->WriteData(0, 2, 1, "1");
    M->PollForEvents();
    EXPECT_FALSE(M->m_bPollPending);
    Pass();
    Answer("<1D:1:");
    Pass();
    Answer("<1A:");
    M->PollForEvents();
    M->PollForEvents(); // the first is pending
    Pass(3);
    EXPECT_EQ(W.Sent.size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Replies bound to the request they answer

// The window enables Read and Write while an event poll is pending, so a read or a write waits
// behind the poll with both flags set when the poll's reply comes. Each reply must go to the
// request it answers: handed to "the pending read or write", the poll's events would be shown as
// read data or taken for the write's acknowledge, and the relay has handed them out for good.
TEST_F(SPAMasterFixture, EachReplyGoesToTheRequestItAnswersWhateverFlagsAreSet) {
    const struct {
        const char* Name;
        std::function<void(TSPAMaster&)> Op;
        QByteArray Line; // the request the operation sends
        QByteArray Reply;
        QStringList Read, Write;
    } Cases[] = {
        {"read behind a poll",
         [](TSPAMaster& A) { A.ReadData(0, 0, 21); },
         ">1RI21:",
         "1D:7:",
         {"7"},
         {}},
        {"write behind a poll",
         [](TSPAMaster& A) { A.WriteData(71, 2, 1, "1"); },
         ">1W71V1:1:",
         "1A:",
         {},
         {"OK"}},
    };
    for (const auto& C : Cases) {
        View = {};
        Create();
        M->PollForEvents();
        C.Op(*M);
        ASSERT_TRUE(M->m_bPollPending && (M->m_bReadPending || M->m_bWritePending)) << C.Name;
        Pass();
        EXPECT_EQ(LastSent(), Req(">1RL:")) << C.Name;
        Answer("<1D:45.678 1E1/45.700 2E3:");
        EXPECT_EQ(View.Events, QStringList({"45.700 2E3", "45.678 1E1"})) << C.Name;
        EXPECT_TRUE(View.Read.isEmpty() && View.Write.isEmpty()) << C.Name;
        EXPECT_FALSE(M->m_bPollPending) << C.Name;
        EXPECT_EQ(LastSent(), Req(C.Line)) << C.Name;
        Answer("<" + C.Reply);
        EXPECT_EQ(View.Read, C.Read) << C.Name;
        EXPECT_EQ(View.Write, C.Write) << C.Name;
        EXPECT_EQ(View.Events.size(), 2) << C.Name;
        EXPECT_FALSE(M->m_bReadPending || M->m_bWritePending) << C.Name;
    }
}

TEST_F(SPAMasterFixture, ATimeWriteAnsweredLeavesAPendingWriteAlone) {
    Create();
    M->TimeSync({false, Xmas}, false);
    M->WriteData(71, 2, 1, "1");
    Pass();
    Answer("<1A:"); // the time write's acknowledge
    EXPECT_TRUE(View.Write.isEmpty());
    EXPECT_TRUE(M->m_bWritePending);
    Answer("<1N:8:");
    EXPECT_EQ(View.Write, QStringList({"Data not valid"}));
    EXPECT_FALSE(M->m_bWritePending);
}

TEST_F(SPAMasterFixture, RepliesThatAnswerNothingOrComeFromAnotherRelayAreDropped) {
    Create(5);
    Answer("<5D:1:"); // nothing outstanding
    EXPECT_TRUE(W.Statuses.isEmpty());
    M->ReadData(0, 0, 21);
    Pass();
    Answer("<6D:1:");                  // another relay
    Answer("<50D:1:");                 // another relay, its address begins with this one's
    M->ProcessBytes("\n<5D:1:00\r\n"); // bad checksum
    Pass();
    EXPECT_TRUE(M->m_bReadPending);
    EXPECT_TRUE(View.Read.isEmpty());
    Answer("<5D:2:");
    EXPECT_EQ(View.Read, QStringList({"2"}));
    // Each line that no request takes says why on its log line; the answer says nothing.
    ASSERT_EQ(Log.Entries.size(), 5u);
    EXPECT_EQ(Log.Entries[0].Reason, "answers no request: none outstanding");
    EXPECT_EQ(Log.Entries[1].Reason, "answers no request: another slave's reply");
    EXPECT_EQ(Log.Entries[2].Reason, "answers no request: another slave's reply");
    EXPECT_EQ(Log.Entries[3].Reason, "bad checksum");
    EXPECT_EQ(Log.Entries[4].Reason, "");
    // Every line is logged all the same.
    EXPECT_EQ(LogKinds(), QList<int>({fkSlaveResponse, fkSlaveResponse, fkSlaveResponse,
                                      fkSlaveResponse, fkSlaveResponse}));
}

// The request queue is capped while the relay does not answer; what is refused sets no flag.
TEST_F(SPAMasterFixture, TheQueueIsCappedAndARefusedRequestSetsNoFlag) {
    Create();
    for (size_t i = 0; i < TSPADeviceThread::MaxQueuedRequests; ++i) {
        M->TimeSync({false, Xmas}, false);
    }
    M->ReadData(0, 0, 1);
    M->WriteData(0, 2, 1, "1");
    M->PollForEvents();
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_FALSE(M->m_bWritePending);
    EXPECT_FALSE(M->m_bPollPending);
    EXPECT_EQ(M->Thread()->QueuedCount(), TSPADeviceThread::MaxQueuedRequests);
}

// ---------------------------------------------------------------------------------------------
// Late replies: SPA-bus ties no reply to its request

// The issue's trace: a read of I21 unanswered in 500 ms, an event poll queued, then the read's
// reply 902 ms after the read. The poll waits until the line has been quiet for a reply's time;
// the late reply is logged as late and taken by no request; the poll's own reply shows its event.
TEST_F(SPAMasterFixture, AReplyInTheQuietGapAfterATimeoutIsLoggedAsLateAndTakenByNoRequest) {
    Create();
    M->ReadData(0, 0, 21);
    Pass(); // sent at 100000
    ASSERT_EQ(LastSent(), QByteArray(">1RI21:2D\r"));
    Pass(51); // no reply: "No response" at 100510
    EXPECT_EQ(View.Read, QStringList({"No response"}));
    M->PollForEvents();
    Pass(38);
    EXPECT_EQ(W.Sent.size(), 1u) << "the poll waits for a quiet line";
    m_Clock.Set(100902);
    M->ProcessBytes(HexBytes("0A 3C 31 44 3A 31 37 2E 35 3A 35 34 0D 0A")); // <1D:17.5:54
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Kind, fkSlaveResponse);
    EXPECT_EQ(Log.Entries[0].Reason, TSPAMaster::LateReplyText);
    Pass(50); // quiet for less than 500 ms since the late reply's last byte
    EXPECT_EQ(W.Sent.size(), 1u);
    Pass();
    ASSERT_EQ(W.Sent.size(), 2u);
    EXPECT_EQ(LastSent(), QByteArray(">1RL:2B\r"));
    EXPECT_TRUE(View.Events.isEmpty()) << "17.5 is not an event";
    Answer("<1D:33.331 4 E7:");
    EXPECT_EQ(View.Events, QStringList({"33.331 4 E7"}));
    EXPECT_EQ(View.Read, QStringList({"No response"}));
    EXPECT_EQ(Log.Entries.back().Reason, "");
}

// Every byte keeps the line from being quiet, a stray one too: the next request waits for the
// reply's time after the last of them.
TEST_F(SPAMasterFixture, EveryByteInTheGapRestartsTheQuietTime) {
    Create();
    M->WriteData(71, 2, 1, "1");
    Pass(52); // "No response" at 100510
    EXPECT_EQ(View.Write, QStringList({"No response"}));
    M->ReadData(0, 0, 1);
    for (int i = 0; i < 3; ++i) {
        Pass(40);
        M->ProcessBytes("X");
    }
    const uint32_t LastByte = m_Clock.GetTickCount();
    while (W.Sent.size() == 1u && m_Clock.GetTickCount() - LastByte < 2000) {
        Pass();
    }
    ASSERT_EQ(W.Sent.size(), 2u);
    EXPECT_EQ(m_Clock.GetTickCount() - 10 - LastByte, 500u);
    // A reply while the read is outstanding is its answer, as ever.
    Answer("<1D:5:");
    EXPECT_EQ(View.Read, QStringList({"5"}));
}

// Outside the gap the reply's form tells an event poll's answer from a read's: a late reply of
// the other form is not taken, its log line says why, and the request's own reply is taken.
TEST_F(SPAMasterFixture, ALateReplyOfTheOtherFormIsNotTakenAfterTheGap) {
    const struct {
        const char* Name;
        std::function<void(TSPAMaster&)> First, Second;
        QByteArray Late, Own;
        QStringList Read, Events;
        const char* Note;
    } Cases[] = {
        {"a read's value for an event poll",
         [](TSPAMaster& A) { A.ReadData(0, 0, 21); },
         [](TSPAMaster& A) { A.PollForEvents(); },
         "<1D:17.5:",
         "<1D:33.331 4 E7:",
         {"No response"},
         {"33.331 4 E7"},
         "answers no request: a value to an event poll"},
        {"an event poll's events for a read",
         [](TSPAMaster& A) { A.PollForEvents(); },
         [](TSPAMaster& A) { A.ReadData(0, 0, 1); },
         "<1D:33.331 4 E7/33.400 5E1:",
         "<1D:17.5:",
         {"17.5"},
         {},
         "answers no request: an event list to a read"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        View = {};
        Create();
        C.First(*M);
        Pass();
        TimeOut();
        C.Second(*M);
        Pass();
        ASSERT_EQ(W.Sent.size() % 2, 0u);
        m_Clock.Advance(240); // 1250 ms after the first request
        Answer(C.Late);
        EXPECT_TRUE(View.Events.isEmpty());
        EXPECT_EQ(Log.Entries.back().Reason, C.Note);
        Answer(C.Own);
        EXPECT_EQ(Log.Entries.back().Reason, "");
        EXPECT_EQ(View.Read, C.Read);
        EXPECT_EQ(View.Events, C.Events);
        EXPECT_FALSE(M->m_bReadPending || M->m_bPollPending);
    }
}

// A time write queued behind a request that waits for its reply carries the PC's clock of the
// moment its line is sent, to the millisecond; an entered time goes as entered.
TEST_F(SPAMasterFixture, ATimeWriteCarriesTheClockOfItsSending) {
    W.FollowTicks(EncodeDateTime(2026, 12, 18, 1, 2, 59, 900), 100000);
    const struct {
        TSyncTime Time;
        bool Long;
        QByteArray Body;
    } Cases[] = {
        {{true, 0}, false, ">1WT:00.208:"},
        {{true, 0}, true, ">1WD:26-12-18 01.03;00.208:"},
        {{false, Xmas}, false, ">1WT:45.678:"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Body.toStdString());
        m_Clock.Set(100000);
        Create();
        M->ReadData(0, 0, 21);
        M->TimeSync(C.Time, C.Long);
        M->Thread()->Step(); // the read goes at 100000
        m_Clock.Set(100308);
        M->ProcessBytes(Rep("<1D:1:"));
        M->Thread()->Step(); // its reply lets the time write go at 100308
        EXPECT_EQ(LastSent(), Req(C.Body));
    }
}

// ---------------------------------------------------------------------------------------------
// Receive framing and the traffic log

// How the receive path cuts what a relay sends into log lines: "R:" a complete reply, "E:" an
// error line (bytes cut off by a pause or by an LF that begins a new reply, or rejected with the
// byte that broke the line grammar). Every byte received is on a line. Pieces are fed with the
// given silence before each; what is still held at Stop is logged last.
TEST_F(SPAMasterFixture, ReceivedStreamsAreCutIntoTheseLogLines) {
    struct TPiece {
        QByteArray Bytes;
        uint32_t SilenceMs = 0;
    };
    const QByteArray A = Rep("<1D:1:"), N = Rep("<1N:6:"), Ack = "\n<1A:76\r\n";
    const QByteArray Full = "\n<1D:" + QByteArray(FrameBufferSize - 5, 'x');
    const struct {
        const char* Name;
        std::vector<TPiece> Pieces;
        QStringList Lines;
        uint32_t StartTick = 100000;
    } Cases[] = {
        {"a reply completes at its final LF", {{"\n<1D:1:78\r\n"}}, {"R:\n<1D:1:78\r\n"}},
        {"a continuation keeps the reply open with its bytes",
         {{Rep("<1D:12/34&\r\n56:")}},
         {"R:" + Rep("<1D:12/34&\r\n56:")}},
        {"replies split over reads and back to back; exactly the pause is none",
         {{A.left(3)}, {A.mid(3) + N.left(5), 400}, {N.mid(5), 1000}},
         {"R:" + A, "R:" + N}},
        {"garbage before a reply is rejected byte by byte",
         {{"XY\n<1D:1:78\r\n"}},
         {"E:X", "E:Y", "R:\n<1D:1:78\r\n"}},
        {"a byte after the final CR", {{"\n<1D:1:78\rZ\n<"}}, {"E:\n<1D:1:78\rZ", "E:\n<"}},
        {"no < after the LF", {{"\nA"}}, {"E:\nA"}},
        {"& not followed by CR", {{"\n<1D:&x"}}, {"E:\n<1D:&x"}},
        {"continuation CR not followed by LF", {{"\n<1D:&\rx"}}, {"E:\n<1D:&\rx"}},
        {"a second LF replaces one that < did not follow", {{"\n" + Ack}}, {"E:\n", "R:" + Ack}},
        {"an LF after a pause begins a new reply",
         {{"\n<1D:1"}, {Ack, 1001}},
         {"E:\n<1D:1", "R:" + Ack}},
        {"any other byte after a pause is rejected",
         {{"\n<1D:1"}, {":78\r\n", 1500}},
         {"E:\n<1D:1", "E::", "E:7", "E:8", "E:\r", "E:\n"}},
        {"pauses are measured across the tick counter's wrap",
         {{"\n<1D:"}, {"1:78\r\n", 0x110}},
         {"R:\n<1D:1:78\r\n"},
         0xFFFFFF00u},
        {"the byte after a full buffer is rejected on a line of its own",
         {{Full + "x" + Ack}},
         {"E:" + Full, "E:x", "R:" + Ack}},
    };
    for (const auto& C : Cases) {
        m_Clock.Set(C.StartTick);
        Create();
        Log.Entries.clear();
        for (const TPiece& P : C.Pieces) {
            m_Clock.Advance(P.SilenceMs);
            M->ProcessBytes(P.Bytes);
        }
        M.reset(); // what is still held is logged
        QStringList Lines;
        for (const auto& E : Log.Entries) {
            Lines << (E.Kind == fkSlaveResponse ? "R:" : "E:") + QString::fromLatin1(E.Bytes);
        }
        EXPECT_EQ(Lines, C.Lines) << C.Name;
    }
}

TEST_F(SPAMasterFixture, EveryReceivedLineIsLoggedWithItsKind) {
    Create();
    M->ReadData(0, 0, 21);
    Pass();
    // Noise before the reply, then the reply in pieces.
    const QByteArray Reply = Rep("<1D:1:");
    M->ProcessBytes("X");
    M->ProcessBytes(QByteArray());
    M->ProcessBytes(Reply.left(4));
    M->ProcessBytes(Reply.mid(4));
    Pass();
    EXPECT_EQ(View.Read, QStringList({"1"}));
    ASSERT_EQ(Log.Entries.size(), 2u);
    EXPECT_EQ(Log.Entries[0].Kind, fkError);
    EXPECT_EQ(Log.Entries[0].Bytes, QByteArray("X")); // a stray byte is an error line
    EXPECT_EQ(Log.Entries[1].Kind, fkSlaveResponse);
    EXPECT_EQ(Log.Entries[1].Bytes, Reply);
}

// "&" CR LF continue a reply on a further line wherever the relay breaks it, inside an event
// too: the reply is one log line with every byte it brought, and each event shows once, whole.
TEST_F(SPAMasterFixture, AContinuedReplyIsOneLineAndEachEventShowsWhole) {
    const QByteArray Cases[] = {
        "<1D:45.678 1E1/45.7&\r\n00 2E3:", // inside a time stamp
        "<1D:45.678 1E&\r\n1/45.700 2E3:", // between an event code's letter and digits
        "<1D:45.678 1&\r\nE1/45.700 2E3:", // between a channel and its event code
        "<1D:45.678 1E1/&\r\n45.700 2E3:", // between two events
        "<1D:45.&\r\n678 1E&\r\n1/45.7&\r\n00 2&\r\nE3:", // more than once
    };
    for (const QByteArray& C : Cases) {
        SCOPED_TRACE(C.toStdString());
        View = {};
        Log.Entries.clear();
        Create();
        M->PollForEvents();
        Pass();
        Answer(C);
        EXPECT_EQ(View.Events, QStringList({"45.700 2E3", "45.678 1E1"}));
        ASSERT_EQ(Log.Entries.size(), 1u);
        EXPECT_EQ(Log.Entries[0].Bytes, Rep(C));
        EXPECT_EQ(Log.Entries[0].Reason, "");
    }
}

TEST_F(SPAMasterFixture, ABrokenOffReplyIsLoggedAsAnErrorLineAndTheNextReplyStillCounts) {
    Create();
    M->ReadData(0, 0, 21);
    Pass();
    M->ProcessBytes("\n<1D:1");
    m_Clock.Advance(1200);
    M->ProcessBytes(Rep("<1D:2:"));
    Pass();
    EXPECT_EQ(View.Read, QStringList({"2"}));
    ASSERT_EQ(Log.Entries.size(), 2u);
    EXPECT_EQ(Log.Entries[0].Kind, fkError);
    EXPECT_EQ(Log.Entries[0].Bytes, QByteArray("\n<1D:1"));
    EXPECT_EQ(Log.Entries[1].Kind, fkSlaveResponse);
}

TEST_F(SPAMasterFixture, GrammarErrorsLogWhatWasGatheredWithTheRejectedByteAndDropIt) {
    Create();
    M->ProcessBytes("\n<1D:1:78\rZ");
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Kind, fkError);
    EXPECT_EQ(Log.Entries[0].Bytes, QByteArray("\n<1D:1:78\rZ"));
    // The longest line the buffer holds, then one byte more: both logged (the byte on a line of
    // its own, as the line is full) and dropped, and the next reply is framed normally.
    M->ProcessBytes("\n<1D:" + QByteArray(FrameBufferSize - 5, '9') + "8");
    ASSERT_EQ(Log.Entries.size(), 3u);
    EXPECT_EQ(Log.Entries[1].Kind, fkError);
    EXPECT_EQ(Log.Entries[1].Bytes.size(), FrameBufferSize);
    EXPECT_EQ(Log.Entries[2].Kind, fkError);
    EXPECT_EQ(Log.Entries[2].Bytes, QByteArray("8"));
    M->ProcessBytes(Rep("<1A:"));
    EXPECT_EQ(LogKinds(), QList<int>({fkError, fkError, fkError, fkSlaveResponse}));
}

// A relay that stops in the middle of a reply: the bytes it sent reach the traffic log once the
// pause has passed, without waiting for its next byte.
TEST_F(SPAMasterFixture, BytesHeldWhenTheRelayFallsSilentAreLoggedAfterThePause) {
    TScopedTickClock Real(SystemTickClock());
    Create();
    M->ProcessBytes("\n<1D:1");
    EXPECT_TRUE(Log.Entries.empty());
    ASSERT_TRUE(WaitUntil([&] { return !Log.Entries.empty(); }, 3000));
    EXPECT_EQ(Log.Entries[0].Kind, fkError);
    EXPECT_EQ(Log.Entries[0].Bytes, QByteArray("\n<1D:1"));
    M->ProcessBytes(Rep("<1A:"));
    EXPECT_EQ(LogKinds(), QList<int>({fkError, fkSlaveResponse}));
}

// ---------------------------------------------------------------------------------------------
// A line that is never quiet, and what no request takes

// The relay is silent and a byte of noise comes every 200 or 400 ms, so the line is never quiet
// for a response time after a timeout: requests still go out, each at most a response time (and
// a pass) after the previous one ended plus the quiet gap's bound (767 ms at 9600 baud: the
// longest reply, 256 characters of 10 bits, plus one response time), a Read pressed in the noise
// ends with its text, and every noise byte is on a line of its own in the traffic log.
TEST_F(SPAMasterFixture, OnANoisyLineRequestsStillGoAndEveryOneEndsWithAText) {
    for (const uint32_t Every : {200u, 400u}) {
        SCOPED_TRACE(Every);
        View = {};
        W.Sent.clear();
        Log.Entries.clear();
        M = std::make_unique<TSPAMaster>(W, 1, View, false, 9600);
        M->Thread()->Configure();
        M->ReadData(0, 0, 21);
        std::vector<uint32_t> SendTicks;
        int Noise = 0;
        for (uint32_t ms = 0; ms < 60000; ms += 10) {
            if (ms == 5000) {
                M->ReadData(0, 0, 22); // pressed in the noise
            }
            if (ms % 750 == 0) {
                M->PollForEvents(); // the poll timer
            }
            if (ms >= 600 && ms % Every == 0) {
                M->ProcessBytes("#");
                ++Noise;
            }
            const size_t Before = W.Sent.size();
            Pass();
            if (W.Sent.size() > Before) {
                SendTicks.push_back(ms);
            }
        }
        ASSERT_GE(SendTicks.size(), 2u);
        for (size_t i = 1; i < SendTicks.size(); ++i) {
            EXPECT_LE(SendTicks[i] - SendTicks[i - 1], 510u + 767u + 10u) << "send " << i;
        }
        EXPECT_GE(SendTicks.size(), 60000u / (510u + 767u + 10u));
        EXPECT_EQ(View.Read, QStringList({"No response", "No response"}));
        EXPECT_TRUE(std::count(W.Sent.begin(), W.Sent.end(), Req(">1RI22:")) == 1);
        EXPECT_EQ(static_cast<int>(Log.Entries.size()), Noise);
        for (const auto& E : Log.Entries) {
            EXPECT_EQ(E.Kind, fkError);
            EXPECT_EQ(E.Bytes, QByteArray("#"));
        }
    }
}

// A late reply that the noise keeps arriving in the gap is logged as late, and the request held
// behind the gap goes at its bound and takes its own answer.
TEST_F(SPAMasterFixture, AfterTheGapsBoundTheHeldRequestTakesItsOwnAnswer) {
    M = std::make_unique<TSPAMaster>(W, 1, View, false, 9600);
    M->Thread()->Configure();
    M->ReadData(0, 0, 21);
    Pass();   // sent at 100000
    Pass(51); // given up at 100510
    ASSERT_EQ(View.Read, QStringList({"No response"}));
    M->PollForEvents();
    for (int i = 0; i < 76; ++i) {
        if (i % 10 == 0) {
            M->ProcessBytes("#");
        }
        if (i == 30) {
            M->ProcessBytes(Rep("<1D:17.5:")); // the read's late answer
        }
        Pass();
    }
    ASSERT_EQ(W.Sent.size(), 1u) << "held until 767 ms after the timeout";
    Pass();
    ASSERT_EQ(W.Sent.size(), 2u);
    EXPECT_EQ(LastSent(), Req(">1RL:"));
    Answer("<1D:33.331 4 E7:");
    EXPECT_EQ(View.Events, QStringList({"33.331 4 E7"}));
    QStringList Notes;
    for (const auto& E : Log.Entries) {
        if (E.Kind == fkSlaveResponse) {
            Notes << QString::fromStdString(E.Reason);
        }
    }
    EXPECT_EQ(Notes, QStringList({TSPAMaster::LateReplyText, ""}));
}

// What the traffic log says of a reply is what happens to it: every reply logged without a note
// ends a request with it, and every reply that ends none has its note. Replies come on time,
// late, twice, from another relay and of the other form, also after the timeout but before the
// thread's pass has noticed it.
TEST_F(SPAMasterFixture, AReplyLoggedWithoutANoteIsExactlyAReplyThatEndsARequest) {
    Create();
    auto Step = [&](const QByteArray& AReply, int APassesBefore) {
        Pass(APassesBefore);
        M->ProcessBytes(Rep(AReply));
        Pass();
    };
    M->ReadData(0, 0, 21);
    Step("<1D:1:", 1); // taken
    Step("<1D:1:", 0); // nothing outstanding
    M->PollForEvents();
    Step("<1D:17.5:", 1);        // the other form
    Step("<2D:33.331 4 E7:", 0); // another relay
    Step("<1D:33.331 4 E7:", 0); // taken
    M->WriteData(71, 2, 1, "1");
    Pass();
    m_Clock.Advance(495);         // 505 ms after the send: its time is up, not yet noticed
    M->ProcessBytes(Rep("<1A:")); // taken all the same
    M->ProcessBytes(Rep("<1A:")); // a second answer
    Pass();
    M->ReadData(0, 0, 1);
    Step("<1D:9:", 60); // late
    Pass(60);
    M->ReadData(0, 0, 1);
    Step("<1D:10:", 1); // the read's own
    int WithoutNote = 0;
    for (const auto& E : Log.Entries) {
        ASSERT_EQ(E.Kind, fkSlaveResponse);
        WithoutNote += E.Reason.empty();
    }
    EXPECT_EQ(WithoutNote, W.Statuses.count(QStringLiteral("OK")));
    EXPECT_EQ(W.Statuses, QStringList({"OK", "OK", "OK", "No response", "OK"}));
    EXPECT_EQ(View.Write, QStringList({"OK"}));
    EXPECT_EQ(View.Read, QStringList({"1", "No response", "10"}));
}

// A read or write cut by Stop (or by the peer closing the link, which stops the session the same
// way) ends with "Stopped" in its field, queued or waiting for its reply; an event poll and a
// time write have no field, and a request that ended keeps its outcome.
TEST_F(SPAMasterFixture, ARequestCutByStopShowsStoppedInItsField) {
    const struct {
        const char* Name;
        std::function<void(TSPAMaster&)> Ask;
        int Passes;
        QStringList Read, Write;
    } Cases[] = {
        {"a read waiting for its reply",
         [](TSPAMaster& A) { A.ReadData(0, 0, 21); },
         1,
         {"Stopped"},
         {}},
        {"a read queued", [](TSPAMaster& A) { A.ReadData(0, 0, 21); }, 0, {"Stopped"}, {}},
        {"a write queued behind a poll",
         [](TSPAMaster& A) {
             A.PollForEvents();
             A.WriteData(71, 2, 1, "1");
         },
         1,
         {},
         {"Stopped"}},
        {"an event poll", [](TSPAMaster& A) { A.PollForEvents(); }, 1, {}, {}},
        {"a time write",
         [](TSPAMaster& A) {
             A.TimeSync({false, Xmas}, true);
         },
         1,
         {},
         {}},
        {"a read that got no reply",
         [](TSPAMaster& A) { A.ReadData(0, 0, 21); },
         60,
         {"No response"},
         {}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        View = {};
        Create();
        C.Ask(*M);
        Pass(C.Passes);
        M.reset();
        EXPECT_EQ(View.Read, C.Read);
        EXPECT_EQ(View.Write, C.Write);
    }
}

} // namespace
