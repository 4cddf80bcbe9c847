// The IEC 60870-5-103 master without a link: received frames handed to ProcessBytes, its device
// thread driven pass by pass on a fake clock, outcomes read from a recorder view. Covers what
// each received ASDU answers: scan number and RII wrap, the read's own timeout, answers too short
// for their element, how each request ends when the link fails or the queue is full, E5, and
// the address change.
#include "protocols/iec103/IEC103Master.h"

#include "core/Clock.h"
#include "support/LineDriver.h"
#include "support/RecordingWindow.h"
#include "support/TestSupport.h"
#include "tests/iec103/IEC103Recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

using namespace iec103;

namespace {

// A variable frame from the relay at address 1 carrying an ASDU given in hex; AControl 0x28 sets
// ACD.
QByteArray UserData(const char* AAsdu, uint8_t AAddr = 1, uint8_t AControl = 0x08) {
    const QByteArray Asdu = HexBytes(AAsdu);
    QByteArray F;
    F.append(char(0x68))
        .append(char(Asdu.size() + 2))
        .append(char(Asdu.size() + 2))
        .append(char(0x68));
    F.append(char(AControl)).append(char(AAddr)).append(Asdu);
    uint8_t Cs = static_cast<uint8_t>(AControl + AAddr);
    for (char C : Asdu) {
        Cs = static_cast<uint8_t>(Cs + static_cast<uint8_t>(C));
    }
    F.append(char(Cs)).append(char(0x16));
    return F;
}

class IEC103MasterTest : public ::testing::Test {
protected:
    IEC103MasterTest() : m_Scope(m_Clock) {
        InitMainThread();
        M = std::make_unique<TIEC103Master>(W, 1, V, false);
        M->Thread()->Configure();
        Pass();
        Relay("10 00 01 01 16"); // the link reset is acknowledged
        W.Sent.clear();
    }
    void Pass(int N = 1) {
        for (int i = 0; i < N; ++i) {
            M->Thread()->Step();
            m_Clock.Advance(TIEC103DeviceThread::LoopSleepMs);
        }
    }
    // Bytes from the relay, then a pass.
    void Relay(const char* AHex) { Relay(HexBytes(AHex)); }
    void Relay(const QByteArray& ABytes) {
        M->ProcessBytes(ABytes);
        Pass();
    }
    // One ASDU as the answer to a class poll.
    void Asdu(const char* AAsdu) {
        M->PollForEvents();
        Pass();
        Relay(UserData(AAsdu));
        Pass();
    }
    // The ASDU of the last user data frame the master sent.
    QByteArray LastAsdu() const {
        for (auto It = W.Sent.rbegin(); It != W.Sent.rend(); ++It) {
            if (It->size() > 8 && static_cast<uint8_t>((*It)[0]) == 0x68) {
                return It->mid(6, It->size() - 8);
            }
        }
        return {};
    }
    // Sends the queued request and lets the relay acknowledge it.
    void Acknowledged() {
        Pass();
        Relay("10 00 01 01 16");
    }

    TFakeClock m_Clock{1000};
    TScopedTickClock m_Scope;
    TRecordingWindow W;
    TIEC103Recorder V;
    std::unique_ptr<TIEC103Master> M;
};

TEST_F(IEC103MasterTest, InterrogationScanNumberWrapsAndEndsOnlyOnItsOwnTermination) {
    for (int i = 0; i < 256; ++i) {
        M->GeneralInterrogation();
        Acknowledged();
        ASSERT_EQ(LastAsdu(), HexBytes("07 81 09 01 FF 00") + char(i)) << i;
        char Term[32];
        std::snprintf(Term, sizeof Term, "08 81 0A 01 FF 00 %02X", i);
        if (i == 255) {
            Asdu("08 81 0A 01 FF 00 FE"); // another scan number leaves it pending
            EXPECT_TRUE(M->GIPending());
            Asdu("08 81 0A 01 FF 00"); // a termination without its element matches nothing
            EXPECT_TRUE(M->GIPending());
        }
        Asdu(Term);
        ASSERT_FALSE(M->GIPending()) << i;
    }
    EXPECT_EQ(V.GIStatus, "Done");
    M->GeneralInterrogation();
    Acknowledged();
    EXPECT_EQ(LastAsdu(), HexBytes("07 81 09 01 FF 00 00")) << "after 255 comes 0";
}

// A command ends only with its own answer: an ASDU that does not answer it leaves it pending
// (an event line where it is one), and its own answer, arriving after, still ends it.
TEST_F(IEC103MasterTest, CommandAnswerMatchesItsRiiAndNeedsItsWholeElement) {
    struct TCase {
        const char* Name;
        const char* Answer; // %02X takes the RII of the command
        bool Ends;
        const char* Status;
        const char* Event; // the event line it adds, or none
    };
    const TCase Cases[] = {
        {"positive", "01 81 14 01 80 10 02 10 27 05 0A %02X", true, "Positive ACK",
         "COT: 20 FUN: 128 INF: 016 VALUE: 002"},
        {"negative", "01 81 15 01 80 10 02 10 27 05 0A %02X", true, "Negative ACK",
         "COT: 21 FUN: 128 INF: 016 VALUE: 002"},
        {"spontaneous with another RII", "01 81 01 01 80 10 02 10 27 05 0A 55", false, "",
         "COT: 01 FUN: 128 INF: 016 VALUE: 002 TIME: (Valid) (Standard time) 10:05:10.000"},
        {"spontaneous with its RII", "01 81 01 01 80 10 02 10 27 05 0A %02X", false, "",
         "COT: 01 FUN: 128 INF: 016"},
        {"another RII", "01 81 14 01 80 10 02 10 27 05 0A 77", false, "", "COT: 20"},
        {"no elements", "01 81 14 01 80 10", false, "", nullptr},
        {"element without its RII", "01 81 14 01 80 10 02 10 27 05 0A", false, "", nullptr},
        {"another point", "01 81 14 01 80 11 02 10 27 05 0A %02X", false, "", "COT: 20"},
        {"not ASDU 1", "04 81 14 01 80 10 00 00 C0 3F 64 00 07 00 10 27 05 0A", false, "",
         "COT: 20"},
    };
    for (const TCase& C : Cases) {
        V.Events.clear();
        M->WriteData(128, 16, 1);
        Acknowledged();
        const uint8_t Rii = static_cast<uint8_t>(LastAsdu()[7]);
        char A[80];
        std::snprintf(A, sizeof A, C.Answer, Rii);
        Asdu(A);
        EXPECT_EQ(M->WritePending(), !C.Ends) << C.Name;
        EXPECT_EQ(V.WriteStatus, C.Status) << C.Name;
        if (C.Event != nullptr) {
            EXPECT_TRUE(V.HasEvent(C.Event)) << C.Name;
        } else {
            EXPECT_TRUE(V.Events.isEmpty()) << C.Name;
        }
        if (!C.Ends) {
            std::snprintf(A, sizeof A, "01 81 14 01 80 10 02 10 27 05 0A %02X", Rii);
            Asdu(A);
            EXPECT_FALSE(M->WritePending()) << C.Name << ": its own answer still ends it";
            EXPECT_EQ(V.WriteStatus, "Positive ACK") << C.Name;
        }
        V.WriteStatus.clear();
    }
}

TEST_F(IEC103MasterTest, CommandWithRii255IsMatchedAndTheNextCarries0) {
    for (int i = 0; i < 255; ++i) {
        M->WriteData(128, 16, 0);
        M->m_bWritePending = false;
    }
    // The 255 requests wait in the queue; a reset drops them.
    M->ChangeSlaveId(1);
    Pass();
    Pass();
    Relay("10 00 01 01 16");
    M->WriteData(128, 16, 1);
    Acknowledged();
    EXPECT_EQ(LastAsdu(), HexBytes("14 81 14 01 80 10 02 FF"));
    Asdu("01 81 14 01 80 10 02 10 27 05 0A FF");
    EXPECT_EQ(V.WriteStatus, "Positive ACK");
    M->WriteData(128, 16, 1);
    Acknowledged();
    EXPECT_EQ(LastAsdu(), HexBytes("14 81 14 01 80 10 02 00"));
}

// A read ends with its point, from the interrogation or from any data after it; a point that has
// not come one application timeout after the interrogation ended is not found.
TEST_F(IEC103MasterTest, ReadEndsWithItsPointOrOneTimeoutAfterTheInterrogation) {
    struct TCase {
        const char* Name;
        int Inf;
        const char* Before; // ASDU before the termination (%02X the scan number), or none
        uint32_t Wait;      // ms after the termination
        const char* After;  // ASDU after the wait, or none
        const char* Value;
    };
    const TCase Cases[] = {
        {"point in the interrogation", 16, "01 81 09 01 A0 10 02 10 27 05 0A %02X", 0, nullptr,
         "2"},
        {"measurand within the wait", 144, nullptr, 2900, "03 01 02 01 A0 90 00 10", "0.30000 "},
        {"missing point", 99, "01 81 09 01 A0 10 02 10 27 05 0A %02X", 2900, nullptr,
         "Point not found"},
    };
    for (const TCase& C : Cases) {
        M->ReadData(160, C.Inf);
        Acknowledged();
        const uint8_t Scn = static_cast<uint8_t>(LastAsdu()[6]);
        char A[80];
        if (C.Before != nullptr) {
            std::snprintf(A, sizeof A, C.Before, Scn);
            Asdu(A);
        }
        std::snprintf(A, sizeof A, "08 81 0A 01 FF 00 %02X", Scn);
        Asdu(A);
        EXPECT_EQ(V.GIStatus, "Done") << C.Name;
        m_Clock.Advance(C.Wait);
        if (C.After != nullptr) {
            Asdu(C.After);
        }
        M->PollForEvents(); // the poll timer's tick
        if (C.Wait > 0 && C.After == nullptr) {
            EXPECT_TRUE(M->ReadPending()) << C.Name << ": not before its timeout";
            m_Clock.Advance(200);
            M->PollForEvents();
        }
        EXPECT_FALSE(M->ReadPending()) << C.Name;
        EXPECT_EQ(V.ReadValue, C.Value) << C.Name;
        EXPECT_EQ(V.ReadStatus, "Done") << C.Name;
        Pass();
        Relay("10 09 01 0A 16"); // the poll: no data
    }
}

// A request taken while the link is not reset fails with the reset's give-up: its text says so
// once, and it is never sent, not even when the relay acknowledges a later reset.
TEST_F(IEC103MasterTest, RequestTakenWhileTheLinkIsDownFailsOnceAndIsNeverSent) {
    struct TCase {
        const char* Name;
        std::function<void(TIEC103Master&)> Run;
        QStringList Failed; // texts shown once each
        QByteArray Frame;   // the request's frame, as the first user data after a reset
    };
    const TCase Cases[] = {
        {"general command",
         [](TIEC103Master& AM) { AM.WriteData(128, 16, 1); },
         {"Write: No response"},
         HexBytes("68 0A 0A 68 73 01 14 81 14 01 80 10 02 00 B0 16")},
        {"interrogation",
         [](TIEC103Master& AM) { AM.GeneralInterrogation(); },
         {"GI: No response"},
         HexBytes("68 09 09 68 73 01 07 81 09 01 FF 00 00 05 16")},
        {"read",
         [](TIEC103Master& AM) { AM.ReadData(160, 16); },
         {"GI: No response", "Read: No response"},
         HexBytes("68 09 09 68 73 01 07 81 09 01 FF 00 01 06 16")},
    };
    for (const TCase& C : Cases) {
        M->ChangeSlaveId(1);
        Pass(); // the link reset goes out
        V.Texts.clear();
        W.Sent.clear();
        C.Run(*M);
        Pass();
        // Two give-ups of the link reset: the relay is silent.
        for (int i = 0; i < 6; ++i) {
            m_Clock.Advance(301);
            Pass();
        }
        for (const QString& T : C.Failed) {
            EXPECT_EQ(V.Count(T), 1) << C.Name << ": " << T.toStdString();
        }
        EXPECT_FALSE(M->GIPending() || M->ReadPending() || M->WritePending()) << C.Name;
        Relay("10 00 01 01 16"); // the relay is back and acknowledges the reset
        for (int i = 0; i < 4; ++i) {
            M->PollForEvents();
            Pass();
            Relay("10 09 01 0A 16");
        }
        EXPECT_EQ(std::count(W.Sent.begin(), W.Sent.end(), C.Frame), 0) << C.Name;
        EXPECT_EQ(W.Sent.back(), HexBytes("10 5B 01 5C 16")) << C.Name << ": the link is up";
    }
}

// A class poll given up fails the link, not the interrogation queued behind it: it goes out once
// the link is reset, and ends with its own termination.
TEST_F(IEC103MasterTest, InterrogationBehindAGivenUpPollEndsWithItsOwnData) {
    M->PollForEvents();
    Pass();
    M->GeneralInterrogation();
    Pass();
    for (int i = 0; i < 3; ++i) {
        m_Clock.Advance(301);
        Pass();
    }
    EXPECT_EQ(W.Statuses.back(), "No response");
    EXPECT_EQ(V.GIStatus, "Pending");
    Relay("10 00 01 01 16"); // the reset after the give-up
    Pass();
    EXPECT_EQ(LastAsdu(), HexBytes("07 81 09 01 FF 00 00"));
    Relay("10 00 01 01 16");
    Asdu("01 81 09 01 A0 10 02 10 27 05 0A 00");
    Asdu("08 81 0A 01 FF 00 00");
    EXPECT_EQ(V.GIStatus, "Done");
    EXPECT_FALSE(M->GIPending());
    EXPECT_EQ(V.Count("GI: No response"), 0);
}

// A request the full queue refuses is never sent: its operation ends at once with a text, and its
// action is enabled again.
TEST_F(IEC103MasterTest, RequestRefusedByAFullQueueEndsAtOnce) {
    struct TCase {
        const char* Name;
        std::function<void(TIEC103Master&)> Run;
        QStringList Shown;
    };
    const TCase Cases[] = {
        {"interrogation",
         [](TIEC103Master& AM) { AM.GeneralInterrogation(); },
         {"GI: Pending", "GI: Queue full"}},
        {"read",
         [](TIEC103Master& AM) { AM.ReadData(160, 16); },
         {"Read: Pending", "Value: ", "GI: Pending", "GI: Queue full", "Read: Queue full"}},
        {"general command",
         [](TIEC103Master& AM) { AM.WriteData(128, 16, 1); },
         {"Write: ", "Write: Queue full"}},
    };
    while (M->Thread()->QueuedCount() < TIEC103DeviceThread::MaxQueuedRequests) {
        M->TimeSync(TSyncTime{false, EncodeDateTime(2024, 1, 1, 0, 0, 0, 0)});
    }
    for (const TCase& C : Cases) {
        V.Texts.clear();
        C.Run(*M);
        EXPECT_EQ(V.Texts, C.Shown) << C.Name;
        EXPECT_FALSE(M->GIPending() || M->ReadPending() || M->WritePending()) << C.Name;
    }
}

// A command's own answer ends it whatever else is pending, and is an event line too.
TEST_F(IEC103MasterTest, CommandAnswerEndsItWhileAReadIsPending) {
    M->WriteData(128, 16, 1);
    Acknowledged();
    M->ReadData(160, 16);
    Asdu("01 81 14 01 80 10 02 10 27 05 0A 00");
    EXPECT_FALSE(M->WritePending());
    EXPECT_EQ(V.WriteStatus, "Positive ACK");
    EXPECT_TRUE(M->ReadPending()) << "another point";
    EXPECT_TRUE(V.Events.contains(
        "COT: 20 FUN: 128 INF: 016 VALUE: 002 TIME: (Valid) (Standard time) 10:05:10.000"));
}

TEST_F(IEC103MasterTest, E5AcknowledgesAResetAndAnswersAPollWithNoData) {
    M->ChangeSlaveId(1);
    Pass();
    Pass();
    W.Sent.clear();
    Pass();
    m_Clock.Advance(301);
    Pass();
    ASSERT_EQ(W.Sent.back(), HexBytes("10 40 01 41 16")) << "a reset, repeated";
    Relay("E5");
    M->GeneralInterrogation();
    Pass();
    EXPECT_EQ(LastAsdu(), HexBytes("07 81 09 01 FF 00 00")) << "the link is up after E5";
    Relay("E5");
    M->PollForEvents();
    Pass();
    EXPECT_EQ(W.Sent.back(), HexBytes("10 5B 01 5C 16"));
    Relay("E5");
    EXPECT_FALSE(M->Thread()->LinkOutstanding()) << "E5 ends a class poll as no data";
    EXPECT_FALSE(W.Statuses.contains("No response"));
}

TEST_F(IEC103MasterTest, FramesOfOtherStationsAndBadChecksumsAreLoggedAndDropped) {
    TFrameLogRecorder Log;
    M->PollForEvents();
    Pass();
    Relay("10 0B 02 0D 16"); // status of link from address 2
    Relay("10 0B 01 0D 16"); // bad checksum
    EXPECT_TRUE(M->Thread()->LinkOutstanding());
    Relay("10 0B 01 0C 16");
    EXPECT_FALSE(M->Thread()->LinkOutstanding());
    ASSERT_EQ(Log.Entries.size(), 3u);
    for (const auto& E : Log.Entries) {
        EXPECT_EQ(E.Kind, fkSlaveResponse);
    }
    EXPECT_EQ(Log.Entries[1].Reason, "checksum") << "the log line says why it was refused";
}

// How received bytes are cut into frames: every closed buffer is logged as a received frame, and
// a start character that cuts off a broken frame is judged at once as the first byte of the
// next, so that an E5 or a whole frame behind lost bytes is taken without waiting for a pause.
TEST_F(IEC103MasterTest, BrokenFramesAreCutAndWhatFollowsIsTakenAtOnce) {
    struct TCase {
        const char* Name;
        const char* First; // received, then the clock moves by Gap ms
        uint32_t Gap;
        const char* Second; // received after the gap
        QList<QByteArray> Logged;
        bool Ends; // the class poll outstanding is answered
    };
    const TCase Cases[] = {
        {"second L differs, E5 behind",
         "68 09 E5",
         0,
         "",
         {HexBytes("68 09"), HexBytes("E5")},
         true},
        {"second L differs, fixed frame behind",
         "68 09 10 09 01 0A 16",
         0,
         "",
         {HexBytes("68 09"), HexBytes("10 09 01 0A 16")},
         true},
        {"a pause inside a frame",
         "68 09 09",
         1001,
         "E5",
         {HexBytes("68 09 09"), HexBytes("E5")},
         true},
        {"a pause inside a fixed frame",
         "10 09",
         1001,
         "10 09 01 0A 16",
         {HexBytes("10 09"), HexBytes("10 09 01 0A 16")},
         true},
        {"no pause: the frame goes on",
         "10 09",
         999,
         "01 0A 16",
         {HexBytes("10 09 01 0A 16")},
         true},
    };
    for (const TCase& C : Cases) {
        TFrameLogRecorder Log;
        M->PollForEvents();
        Pass();
        ASSERT_TRUE(M->Thread()->LinkOutstanding()) << C.Name;
        M->ProcessBytes(HexBytes(C.First));
        m_Clock.Advance(C.Gap);
        M->ProcessBytes(HexBytes(C.Second));
        EXPECT_EQ(M->Assembler().Held(), 0) << C.Name;
        QList<QByteArray> Got;
        for (const auto& E : Log.Entries) {
            EXPECT_EQ(E.Kind, fkSlaveResponse) << C.Name;
            Got.push_back(E.Bytes);
        }
        EXPECT_EQ(Got, C.Logged) << C.Name;
        Pass();
        EXPECT_EQ(!M->Thread()->LinkOutstanding(), C.Ends) << C.Name;
    }
}

TEST_F(IEC103MasterTest, BytesHeldWhenTheNextFrameGoesOutAreClosedFirst) {
    TFrameLogRecorder Log;
    M->PollForEvents();
    Pass();
    M->ProcessBytes(HexBytes("68 09 09 68 08")); // an answer that broke off
    m_Clock.Advance(301);
    Pass(); // the class poll is repeated
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Bytes, HexBytes("68 09 09 68 08"));
    Relay("10 09 01 0A 16"); // the repeat's answer is taken whole
    EXPECT_FALSE(M->Thread()->LinkOutstanding());
}

// An address change drops what is queued and under way: each pending operation ends with a text,
// also one asked for before the thread's reset has run, and the link is reset to the new address.
TEST_F(IEC103MasterTest, AddressChangeEndsThePendingRequestsWithAText) {
    M->ReadData(160, 16);
    Pass();
    M->WriteData(128, 16, 1);
    M->PollForEvents();
    M->ChangeSlaveId(9);
    EXPECT_FALSE(M->ReadPending() || M->WritePending() || M->GIPending());
    EXPECT_EQ(V.ReadStatus, "Address changed");
    EXPECT_EQ(V.GIStatus, "Address changed");
    EXPECT_EQ(V.WriteStatus, "Address changed");
    M->GeneralInterrogation();
    Pass(2);
    EXPECT_FALSE(M->GIPending());
    EXPECT_EQ(V.Texts.back(), "GI: Address changed");
    EXPECT_EQ(W.Sent.back(), HexBytes("10 40 09 49 16"));
    EXPECT_EQ(M->Thread()->QueuedCount(), 0u);
    // Stop ends what is pending then.
    M->WriteData(128, 16, 1);
    M.reset();
    EXPECT_EQ(V.WriteStatus, "Stopped");
}

// A clock synchronisation queued behind a long interrogation carries the PC's time at which its
// frame goes to the link, to the millisecond (not the time it was asked for); a link repeat of
// that frame sends the same bytes (IEC 60870-5-2 clause 5.1.2: same FCB, same frame).
TEST_F(IEC103MasterTest, TimeSyncCarriesTheClockOfItsSendingAndItsRepeatTheSameBytes) {
    // The PC's clock runs with the tick clock: Tuesday 5 March 2024, 10:00:00.000 at tick 0.
    W.NowFn = [this] {
        return EncodeDateTime(2024, 3, 5, 10, 0, 0, 0) + m_Clock.GetTickCount() / MSecsPerDay;
    };
    W.Daylight = true;
    M->GeneralInterrogation();
    Acknowledged();
    M->TimeSync(TSyncTime{});
    for (int i = 0; i < 6; ++i) { // the interrogation's data, 1.5 s apart
        m_Clock.Advance(1487);
        Asdu("01 81 09 01 A0 10 02 10 27 05 0A 00");
    }
    M->PollForEvents();
    Pass();
    M->ProcessBytes(UserData("08 81 0A 01 FF 00 00"));
    W.Sent.clear();
    const uint32_t SentAt = m_Clock.GetTickCount();
    ASSERT_GT(SentAt, 9000u);
    M->Thread()->Step(); // the termination ends the interrogation; the sync goes in this pass
    ASSERT_EQ(W.Sent.size(), 1u);
    const uint32_t MsOfMinute = SentAt % 60000;
    const char Time[] = {char(MsOfMinute & 0xFF),
                         char(MsOfMinute >> 8),
                         char(SentAt / 60000),
                         char(10 | 0x80),
                         char(5 | (2 << 5)),
                         char(3),
                         char(24)};
    EXPECT_EQ(LastAsdu(), HexBytes("06 81 08 01 FF 00") + QByteArray(Time, sizeof Time));
    m_Clock.Advance(301); // unanswered: the repeat
    Pass();
    ASSERT_EQ(W.Sent.size(), 2u);
    EXPECT_EQ(W.Sent[1], W.Sent[0]);
}

// While the relay sets ACD, class 1 is fetched at once, not on the poll ticks (IEC 60870-5-2
// clause 6.1): an interrogation of N points ends after N + 1 class 1 exchanges, with no tick.
TEST_F(IEC103MasterTest, InterrogationDataComeAtThePaceOfTheLine) {
    int Scan = 0;
    for (const int N : {4, 14}) {
        char Termination[32];
        std::snprintf(Termination, sizeof Termination, "08 81 0A 01 FF 00 %02X", Scan++);
        M->GeneralInterrogation();
        const uint32_t Start = m_Clock.GetTickCount();
        Pass();
        W.Sent.clear();
        Relay("10 20 01 21 16"); // acknowledged, class 1 data waiting
        for (int i = 0; i <= N; ++i) {
            ASSERT_EQ(W.Sent.size(), static_cast<size_t>(i + 1)) << N << " points, exchange " << i;
            EXPECT_EQ(static_cast<uint8_t>(W.Sent.back()[1]) & 0x0F, pfRequestClass1);
            char Point[64];
            std::snprintf(Point, sizeof Point, "01 81 09 01 A0 %02X 02 10 27 05 0A 00", i);
            Relay(i < N ? UserData(Point, 1, 0x28) : UserData(Termination));
        }
        EXPECT_FALSE(M->GIPending()) << N;
        EXPECT_EQ(V.GIStatus, "Done") << N;
        EXPECT_EQ(V.Events.size(), N) << N;
        EXPECT_EQ(W.Sent.size(), static_cast<size_t>(N + 1)) << "no class 1 after ACD cleared";
        EXPECT_LT(m_Clock.GetTickCount() - Start, 750u) << N << " points within one poll tick";
        V.Events.clear();
    }
}

// A relay that answers a class 1 request without data while keeping ACD set is asked again on
// the next tick, not at the pace of the line.
TEST_F(IEC103MasterTest, Class1WithoutDataWaitsForTheTickEvenWithAcdSet) {
    M->PollForEvents();
    Pass();
    Relay("10 29 01 2A 16"); // no data, ACD set: class 1 at once
    W.Sent.clear();
    Relay("10 29 01 2A 16"); // no class 1 data after all
    Pass(20);
    EXPECT_TRUE(W.Sent.empty());
    M->PollForEvents();
    Pass();
    ASSERT_EQ(W.Sent.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(W.Sent.back()[1]) & 0x0F, pfRequestClass1);
}

// A relay busy with DFC set answers every status request: it is not silent. Its status is asked
// at the poll rate, a request waits meanwhile and goes out once DFC clears, with its own time to
// be answered from then on; no text says "No response".
TEST_F(IEC103MasterTest, BusyRelayHoldsTheRequestWithoutNoResponse) {
    M->PollForEvents();
    Pass();
    Relay("10 19 01 1A 16"); // no data, DFC set
    EXPECT_EQ(W.Sent.back(), HexBytes("10 49 01 4A 16")) << "its status, at once";
    M->GeneralInterrogation();
    for (int i = 0; i < 10; ++i) {
        W.Sent.clear();
        Relay("10 1B 01 1C 16"); // status of link, DFC still set
        Pass(20);
        EXPECT_TRUE(W.Sent.empty()) << i << ": nothing until the next tick";
        m_Clock.Advance(540);
        M->PollForEvents();
        Pass();
        ASSERT_EQ(W.Sent.size(), 1u) << i;
        EXPECT_EQ(W.Sent.back(), HexBytes("10 49 01 4A 16")) << i;
    }
    Relay("10 0B 01 0C 16"); // DFC clear
    EXPECT_EQ(LastAsdu(), HexBytes("07 81 09 01 FF 00 00")) << "the interrogation, held till now";
    Relay("10 00 01 01 16");
    m_Clock.Advance(2500);
    Asdu("08 81 0A 01 FF 00 00");
    EXPECT_EQ(V.GIStatus, "Done");
    EXPECT_FALSE(W.Statuses.contains("No response"));
    EXPECT_FALSE(V.Texts.contains("GI: No response"));
}

TEST_F(IEC103MasterTest, EventsAndGridOnlyForTheOwnCommonAddress) {
    Asdu("03 01 02 07 A0 90 00 10");
    EXPECT_TRUE(V.Grid.empty());
    Asdu("01 81 01 07 A0 10 02 10 27 05 0A 00");
    EXPECT_TRUE(V.Events.isEmpty());
    Asdu("03 01 02 01 A0 90 00 10");
    EXPECT_EQ(V.Grid[2], (QStringList{"", "", "0.30000"}));
    EXPECT_TRUE(V.Events.isEmpty()) << "measurands are logged only when asked";
    V.Log = true;
    Asdu("03 01 02 01 A0 90 00 10");
    EXPECT_EQ(V.Events, QStringList{"COT: 02 FUN: 160 INF: 144 Current L2 VALUE: 0.30000"});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The link frame's timeout (300 ms) is the relay's answer time: it counts from the frame's end on
// the line once the window has written it, and again from each received byte of a reply.

namespace {

class IEC103SlowLineTest : public IEC103MasterTest {
protected:
    // The master afresh on a line of ABaud (0: a network link), the link reset and idle.
    void OnLine(int ABaud) {
        M = std::make_unique<TIEC103Master>(W, 1, V, false, ABaud);
        M->Thread()->Configure();
        Pass();
        Relay("10 00 01 01 16");
        W.Sent.clear();
        W.Statuses.clear();
    }
    // Steps the thread every millisecond until it sends a frame; the ms that took.
    uint32_t MsToNextFrame() {
        return W.MsToNextFrame(m_Clock, [this] { M->Thread()->Step(); });
    }
    // The frame the window has just written, as it reports it.
    void Written() { M->Written(static_cast<int>(W.Sent.back().size())); }
    size_t Count(const QByteArray& AFrame) const { return W.SentCount(AFrame); }
};

} // namespace

// Fault: the link timeout ran out 300 ms after the class 1 request while the relay's answer was
// still arriving: the request was repeated over it, and the answer was cut by the repeat.
TEST_F(IEC103SlowLineTest, AnAnswerTricklingInLongerThanTheTimeoutIsTakenWithoutARepeat) {
    OnLine(9600);
    M->GeneralInterrogation();
    Pass();
    Relay("10 20 01 21 16"); // acknowledged, class 1 data waiting
    Written();
    const QByteArray Poll = W.Sent.back();
    ASSERT_EQ(static_cast<uint8_t>(Poll[1]) & 0x0F, pfRequestClass1);
    // One byte every 20 ms: 360 ms for the frame.
    for (const char B : UserData("01 81 09 01 A0 10 02 10 27 05 0A 00")) {
        M->ProcessBytes(QByteArray(1, B));
        Pass(2);
    }
    EXPECT_EQ(Count(Poll), 1u);
    EXPECT_EQ(V.Events.size(), 1);
    EXPECT_TRUE(W.Statuses.isEmpty() || W.Statuses.back() != "No response");
    EXPECT_EQ(V.GIStatus, "Pending");
}

// Fault: the timeout counted from when the frame was handed to the window's send queue, so its
// wait there and its own time on the line were taken from the relay's answer time.
TEST_F(IEC103SlowLineTest, AFrameWaitingToBeWrittenKeepsItsAnswerTime) {
    OnLine(1200);
    M->GeneralInterrogation();
    Pass(); // handed to the window: 15 bytes, 138 ms at 1200 baud
    const QByteArray Activation = W.Sent.back();
    ASSERT_EQ(Activation.size(), 15);
    Pass(20); // 200 ms in the send queue
    Written();
    // The acknowledgement comes 400 ms after the write: past 300 ms from the write, within
    // 300 ms of the frame's end on the line.
    Pass(40);
    Relay("10 00 01 01 16");
    EXPECT_EQ(Count(Activation), 1u);
    EXPECT_TRUE(W.Statuses.isEmpty() || W.Statuses.back() != "No response");
    EXPECT_EQ(V.GIStatus, "Pending");
}

// A silent relay still fails after three sends, each 300 ms after its end on the line (on a
// network link, after its write), or after it was handed to the window if the window never
// wrote it.
TEST_F(IEC103SlowLineTest, ASilentRelayStillTimesOutAfterTheTimeout) {
    struct TCase {
        const char* Name;
        int Baud;
        bool Written;
        uint32_t Repeat; // ms from the frame's hand-over to its repeat
    } Cases[] = {
        {"serial 1200 baud", 1200, true, 200 + 138 + 301},
        {"network link", 0, true, 200 + 301},
        {"never written", 1200, false, 301},
    };
    for (const TCase& C : Cases) {
        OnLine(C.Baud);
        M->GeneralInterrogation();
        EXPECT_EQ(MsToNextFrame(), 1u) << C.Name;
        const QByteArray Activation = W.Sent.back();
        for (int Send = 1; Send <= 3; ++Send) {
            m_Clock.Advance(200); // in the send queue
            if (C.Written) {
                Written();
            }
            EXPECT_EQ(MsToNextFrame() + 200, C.Repeat) << C.Name << " send " << Send;
        }
        // The link fails at the third timeout and is reset.
        EXPECT_EQ(Count(Activation), 3u) << C.Name;
        EXPECT_EQ(W.Sent.back(), HexBytes("10 40 01 41 16")) << C.Name;
        EXPECT_EQ(W.Statuses.back(), "No response") << C.Name;
    }
}

// ---------------------------------------------------------------------------------------------
// A dead relay on a noisy line fails as on a quiet one: only bytes of an FT1.2 frame hold the
// link timeout (IEC 60870-5-2 clause 5.1), and a byte that starts none moves nothing.

namespace {

struct TDeadRelayRun {
    size_t Frames = 0;
    uint32_t GIEndMs = 0;
    QString GI, Status;
};

class IEC103NoisyLineTest : public IEC103SlowLineTest {
protected:
    // The relay dies once its link is reset; the line carries a byte FF every ANoiseMs (0:
    // quiet); AGIAfterMs later the GI is pressed; the poll timer ticks every 750 ms; ARunMs.
    TDeadRelayRun DeadRelay(int ABaud, uint32_t ANoiseMs, uint32_t AGIAfterMs, uint32_t ARunMs) {
        OnLine(ABaud);
        TLineDriver Line(
            m_Clock, W, [this] { M->Thread()->Step(); },
            [this](const QByteArray& B) { M->ProcessBytes(B); }, [this](int N) { M->Written(N); });
        Line.Noise(ANoiseMs);
        uint32_t Ms = 0;
        TDeadRelayRun R;
        const auto Tick = [&] {
            if (++Ms % 750 == 0) {
                M->PollForEvents();
            }
            if (Ms > AGIAfterMs && R.GIEndMs == 0 && V.GIStatus != "Pending") {
                R.GIEndMs = Ms;
            }
            return false;
        };
        Line.Run(AGIAfterMs, Tick);
        M->GeneralInterrogation();
        const size_t Before = W.Sent.size();
        Line.Run(ARunMs, Tick);
        R.Frames = W.Sent.size() - Before;
        R.GI = V.GIStatus;
        R.Status = W.Statuses.isEmpty() ? QString() : W.Statuses.back();
        return R;
    }
};

} // namespace

// Fault: every received byte restarted the link timeout, so a byte FF every 250 ms kept a dead
// relay "OK": one frame in 60 s and the GI "Pending" for good (194 frames and "No response" on a
// quiet line).
TEST_F(IEC103NoisyLineTest, ADeadRelayFailsOnANoisyLineAsOnAQuietOne) {
    struct TCase {
        const char* Name;
        int Baud;
        uint32_t NoiseMs, GIAfterMs, RunMs;
    } Cases[] = {
        {"serial 9600 baud, noise every 250 ms", 9600, 250, 0, 60000},
        {"serial 9600 baud, noise every 100 ms", 9600, 100, 0, 60000},
        {"network link, noise every 200 ms", 0, 200, 2000, 20000},
    };
    for (const TCase& C : Cases) {
        const TDeadRelayRun Quiet = DeadRelay(C.Baud, 0, C.GIAfterMs, C.RunMs);
        const TDeadRelayRun Noisy = DeadRelay(C.Baud, C.NoiseMs, C.GIAfterMs, C.RunMs);
        EXPECT_GT(Quiet.Frames, 40u) << C.Name;
        EXPECT_GT(Quiet.GIEndMs, 0u) << C.Name;
        EXPECT_EQ(Quiet.GI, "No response") << C.Name;
        EXPECT_EQ(Quiet.Status, "No response") << C.Name;
        EXPECT_EQ(Noisy.Frames, Quiet.Frames) << C.Name;
        EXPECT_EQ(Noisy.GIEndMs, Quiet.GIEndMs) << C.Name;
        EXPECT_EQ(Noisy.GI, Quiet.GI) << C.Name;
        EXPECT_EQ(Noisy.Status, Quiet.Status) << C.Name;
    }
}
