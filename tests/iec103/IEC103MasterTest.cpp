// The IEC 60870-5-103 master without a link: received frames handed to ProcessBytes, its device
// thread driven pass by pass on a fake clock, outcomes read from a recorder view. Covers what
// each received ASDU answers: scan number and RII wrap, the read's countdown, answers too short
// for their element, E5, and the address change.
#include "protocols/iec103/IEC103Master.h"

#include "core/Clock.h"
#include "support/RecordingWindow.h"
#include "support/TestSupport.h"
#include "tests/iec103/IEC103Recorder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace iec103;

namespace {

// A variable frame from the relay at address 1 carrying an ASDU given in hex.
QByteArray UserData(const char* AAsdu, uint8_t AAddr = 1) {
    const QByteArray Asdu = HexBytes(AAsdu);
    QByteArray F;
    F.append(char(0x68))
        .append(char(Asdu.size() + 2))
        .append(char(Asdu.size() + 2))
        .append(char(0x68));
    F.append(char(0x08)).append(char(AAddr)).append(Asdu);
    uint8_t Cs = static_cast<uint8_t>(0x08 + AAddr);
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

TEST_F(IEC103MasterTest, CommandAnswerMatchesItsRiiAndNeedsItsWholeElement) {
    struct TCase {
        const char* Name;
        const char* Answer; // %02X takes the RII
        bool Ends;
        const char* Status;
    };
    const TCase Cases[] = {
        {"positive", "01 81 14 01 80 10 02 10 27 05 0A %02X", true, "Positive ACK"},
        {"negative", "01 81 15 01 80 10 02 10 27 05 0A %02X", true, "Negative ACK"},
        {"spontaneous with the RII", "01 81 01 01 80 10 02 10 27 05 0A %02X", true, "Error"},
        {"no elements", "01 81 14 01 80 10", false, ""},
        {"element without its RII", "01 81 14 01 80 10 02 10 27 05 0A", false, ""},
        {"another point", "01 81 14 01 80 11 02 10 27 05 0A %02X", false, ""},
        {"not ASDU 1", "04 81 14 01 80 10 00 00 C0 3F 64 00 07 00 10 27 05 0A", false, ""},
    };
    for (const TCase& C : Cases) {
        M->WriteData(128, 16, 1);
        Acknowledged();
        char A[80];
        std::snprintf(A, sizeof A, C.Answer, static_cast<uint8_t>(LastAsdu()[7]));
        Asdu(A);
        EXPECT_EQ(M->WritePending(), !C.Ends) << C.Name;
        EXPECT_EQ(V.WriteStatus, C.Status) << C.Name;
        M->m_bWritePending = false;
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

TEST_F(IEC103MasterTest, ReadCountsDownAHundredAsdusOfAnyStation) {
    M->ReadData(160, 99);
    Acknowledged();
    for (int i = 0; i < 99; ++i) {
        // TYP 4 with the point's FUN and INF does not end a read; other stations count too.
        Asdu(i % 2 == 0 ? "04 81 01 01 A0 63 00 00 C0 3F 64 00 07 00 10 27 05 0A"
                        : "03 01 02 07 A0 90 00 10");
        ASSERT_TRUE(M->ReadPending()) << i;
    }
    EXPECT_EQ(V.ReadStatus, "Pending");
    EXPECT_EQ(V.Events.size(), 50) << "the fault values of this station";
    Asdu("03 01 02 01 A0 90 00 10");
    EXPECT_FALSE(M->ReadPending());
    EXPECT_EQ(V.ReadValue, "Point not found");
    EXPECT_EQ(V.ReadStatus, "Done");
}

TEST_F(IEC103MasterTest, WhileAReadIsPendingACommandAnswerIsNotMatched) {
    M->WriteData(128, 16, 1);
    Acknowledged();
    M->ReadData(160, 16);
    Asdu("01 81 14 01 80 10 02 10 27 05 0A 00");
    EXPECT_TRUE(M->WritePending());
    EXPECT_EQ(V.WriteStatus, "");
    // The answer is still an event line.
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

TEST_F(IEC103MasterTest, AddressChangeClearsThePendingFlagsOfTheDroppedRequests) {
    M->ReadData(160, 16);
    M->WriteData(128, 16, 1);
    M->PollForEvents();
    M->ChangeSlaveId(9);
    EXPECT_FALSE(M->ReadPending());
    EXPECT_FALSE(M->WritePending());
    EXPECT_FALSE(M->GIPending());
    Pass(2);
    EXPECT_EQ(W.Sent.back(), HexBytes("10 40 09 49 16"));
    EXPECT_EQ(M->Thread()->QueuedCount(), 0u);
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
