// The IEC 60870-5-101 master on its own: the frames each operation sends, how replies become
// panel texts and event lines, refusals, select before operate, E5, the receive checks. The
// device thread is driven pass by pass on a fake clock; the panel is a recorder.
#include "protocols/iec101/IEC101Master.h"

#include "core/Clock.h"
#include "support/HexText.h"
#include "support/LineDriver.h"
#include "support/RecordingWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace iec101;

namespace {

using korbextest::Hex;
using korbextest::ToHex;

using TBytes = std::vector<uint8_t>;

class TRecordingView : public TIEC101View {
public:
    void ShowGICIStatus(const QString& AText) override { GICI = AText.toStdString(); }
    void ShowReadValue(const QString& AText) override { Read = AText.toStdString(); }
    void ShowWriteStatus(const QString& AText) override {
        Write = AText.toStdString();
        WriteTexts.push_back(Write);
    }
    void AddEventLine(const QString& AText) override { Events.push_back(AText.toStdString()); }

    std::string GICI, Read, Write;
    std::vector<std::string> WriteTexts, Events;
};

// Link address 1, common address 1, IOA of 2 bytes, with a 1-byte link and common address.
class IEC101MasterTest : public ::testing::Test {
protected:
    IEC101MasterTest() : Scope(Clock) {
        InitMainThread();
        M = std::make_unique<TIEC101Master>(W, View, 1, 1, 1, 1, 2, false);
        M->Thread()->Configure();
    }

    void Pass() {
        M->Thread()->Step();
        Clock.Advance(10);
    }
    void Bytes(const std::string& AHex) {
        const TBytes B = Hex(AHex);
        M->ProcessBytes(
            QByteArray(reinterpret_cast<const char*>(B.data()), static_cast<int>(B.size())));
        Pass();
    }
    // A secondary frame from link address 1.
    void Fixed(uint8_t AFn) {
        ft12::TFrameBuffer B{};
        const int Len = ft12::BuildFixedFrame(B, AFn, 1, 1);
        Bytes(ToHex(B.data(), Len));
    }
    void UserData(const std::string& AAsdu, uint16_t ALinkAddr = 1) {
        const TBytes A = Hex(AAsdu);
        ft12::TFrameBuffer B{};
        const int Len = ft12::BuildVariableFrame(B, lfUserData, ALinkAddr, 1, A.data(),
                                                 static_cast<int>(A.size()));
        Bytes(ToHex(B.data(), Len));
    }
    // Every frame sent, in hex.
    std::vector<std::string> Sent() const {
        std::vector<std::string> Out;
        for (const QByteArray& F : W.Sent) {
            Out.push_back(
                ToHex(reinterpret_cast<const uint8_t*>(F.constData()), static_cast<int>(F.size())));
        }
        return Out;
    }
    std::string LastSent() const {
        const std::vector<std::string> S = Sent();
        return S.empty() ? "" : S.back();
    }
    std::string Status() const { return W.LastStatus().toStdString(); }
    // Reset of the remote link acknowledged.
    void LinkUp() {
        Pass();
        ASSERT_EQ(LastSent(), "10 40 01 41 16");
        Fixed(lfAck);
    }
    // Polls class 2 once and answers with the ASDU; the class 2 request that follows data at
    // once gets "no data", as from a station with nothing more.
    void Deliver(const std::string& AAsdu) {
        M->PollForEvents();
        Pass();
        UserData(AAsdu);
        Fixed(lfNoData);
    }
    // The request went out and was acknowledged.
    void Acked() {
        Pass();
        Fixed(lfAck);
    }
    size_t UserDataFrames() const {
        size_t N = 0;
        for (const std::string& S : Sent()) {
            N += S.rfind("68", 0) == 0;
        }
        return N;
    }

    TFakeClock Clock{1000};
    TScopedTickClock Scope;
    TRecordingWindow W;
    TFrameLogRecorder Log;
    TRecordingView View;
    std::unique_ptr<TIEC101Master> M;
};

TEST_F(IEC101MasterTest, GeneralInterrogationFromRequestToTermination) {
    LinkUp();
    M->GeneralInterrogation();
    EXPECT_EQ(View.GICI, "GI Pending");
    Pass();
    EXPECT_EQ(LastSent(), "68 09 09 68 73 01 64 01 06 01 00 00 14 F4 16");
    Fixed(lfAck);
    Deliver("64 01 07 01 00 00 14"); // confirmation: no change
    EXPECT_EQ(View.GICI, "GI Pending");
    Deliver("01 82 14 01 0A 00 01 80"); // a sequence: IOA 10 and 11
    Deliver("03 02 14 01 14 00 02 15 00 81");
    EXPECT_EQ(View.Events,
              (std::vector<std::string>{"IOA: 00010 COT: 20 SPI: 1 IV: 0 NT: 0 SB: 0 BL: 0",
                                        "IOA: 00011 COT: 20 SPI: 0 IV: 1 NT: 0 SB: 0 BL: 0",
                                        "IOA: 00020 COT: 20 DPI: 2 IV: 0 NT: 0 SB: 0 BL: 0",
                                        "IOA: 00021 COT: 20 DPI: 1 IV: 1 NT: 0 SB: 0 BL: 0"}));
    EXPECT_TRUE(M->m_bGIPending);
    Deliver("64 01 0A 01 00 00 14");
    EXPECT_EQ(View.GICI, "GI is done");
    EXPECT_FALSE(M->m_bGIPending);
    EXPECT_EQ(Status(), "OK");
}

TEST_F(IEC101MasterTest, RefusedInterrogationsEndWithTheirText) {
    struct TCase {
        bool Counter;
        const char* Reply;
        const char* Text;
    } Cases[] = {
        {false, "64 01 47 01 00 00 14", "GI - Negative ACK"},
        {false, "64 01 6D 01 00 00 14", "GI - Unknown cause"},
        {false, "64 01 6E 01 00 00 14", "GI - Unknown address"},
        {false, "64 01 6F 01 00 00 14", "GI - Unknown IOA"},
        {false, "64 01 6C 01 00 00 14", "GI - Unknown type"},
        {true, "65 01 47 01 00 00 45", "CI - Negative ACK"},
        {true, "65 01 6F 01 00 00 45", "CI - Unknown IOA"},
        {true, "65 01 07 01 00 00 45", "CI is accepted"},
    };
    LinkUp();
    for (const TCase& C : Cases) {
        C.Counter ? M->CounterInterrogation() : M->GeneralInterrogation();
        Acked();
        Deliver(C.Reply);
        EXPECT_EQ(View.GICI, C.Text) << C.Reply;
        EXPECT_FALSE(M->m_bGIPending || M->m_bCIPending) << C.Reply;
    }
    // A termination of a common address that is not this station's does not end it.
    M->GeneralInterrogation();
    Acked();
    Deliver("64 01 0A 02 00 00 14");
    EXPECT_TRUE(M->m_bGIPending);
}

TEST_F(IEC101MasterTest, SelectBeforeOperateExecutesOnlyAfterAPositiveSelect) {
    LinkUp();
    // Refused select: the execute is never sent.
    M->WriteData(34817, 0, 1, 1);
    Pass();
    EXPECT_EQ(LastSent(), "68 09 09 68 73 01 2E 01 06 01 01 88 82 B5 16");
    Fixed(lfAck);
    Deliver("2E 01 47 01 01 88 82");
    EXPECT_EQ(View.Write, "Negative ACK");
    EXPECT_FALSE(M->m_bWritePending);
    for (int I = 0; I < 700; ++I) {
        Pass();
    }
    EXPECT_EQ(UserDataFrames(), 1u);

    // Unanswered select: "No response", and the execute is never sent either.
    M->WriteData(34817, 0, 0, 1);
    Acked();
    for (int I = 0; I < 600; ++I) {
        Pass();
    }
    EXPECT_EQ(View.Write, "No response");
    for (int I = 0; I < 600; ++I) {
        Pass();
    }
    EXPECT_EQ(UserDataFrames(), 2u);

    // Confirmed select: the execute follows; its confirmation and termination show.
    View.WriteTexts.clear();
    M->WriteData(34817, 0, 0, 1);
    Acked();
    Deliver("2D 01 07 01 01 88 81");
    EXPECT_EQ(LastSent(), "68 09 09 68 53 01 2D 01 06 01 01 88 01 13 16");
    Fixed(lfAck);
    Deliver("2D 01 07 01 01 88 01");
    Deliver("2D 01 0A 01 01 88 01");
    EXPECT_EQ(View.WriteTexts, (std::vector<std::string>{"Pending", "Positive ACK", "Done"}));
    EXPECT_FALSE(M->m_bWritePending);
}

TEST_F(IEC101MasterTest, DirectCommandAndItsReplies) {
    LinkUp();
    struct TCase {
        const char* Reply;
        const char* Text;
        bool Pending;
    } Cases[] = {
        {"2D 01 03 01 01 88 00", "Error", true}, // spontaneous: not an end
        {"2D 01 6F 01 01 88 00", "Unknown IOA", false},
    };
    for (const TCase& C : Cases) {
        M->WriteData(34817, 1, 0, 0);
        Acked();
        Deliver(C.Reply);
        EXPECT_EQ(View.Write, C.Text) << C.Reply;
        EXPECT_EQ(M->m_bWritePending, C.Pending) << C.Reply;
        M->m_bWritePending = false;
    }
    // A reply cut after its IOA, or for another object or type, shows nothing.
    M->WriteData(34817, 1, 0, 0);
    Acked();
    for (const char* R : {"2D 01 0A 01 01 88", "2D 01 0A 01 02 88 00", "2E 01 0A 01 01 88 00"}) {
        Deliver(R);
        EXPECT_EQ(View.Write, "Pending") << R;
    }
}

TEST_F(IEC101MasterTest, ReadsBoundToTheirObject) {
    LinkUp();
    M->ReadData(2);
    Acked();
    Deliver("01 01 05 01 03 00 01"); // another object
    EXPECT_EQ(View.Read, "Pending");
    Deliver("0B 01 05 01 02 00 FF FF 00");
    EXPECT_EQ(View.Read, "-1");
    EXPECT_FALSE(M->m_bReadPending);
    M->ReadData(99);
    Acked();
    Deliver("66 01 6F 01 63 00");
    EXPECT_EQ(View.Read, "Unknown IOA");
    M->ReadData(5);
    Acked();
    Deliver("0D 01 05 01 05 00 00 00 80 3F 00");
    EXPECT_EQ(View.Read, "Unknown type");
}

TEST_F(IEC101MasterTest, EventsOfThisStationOnly) {
    LinkUp();
    Deliver("1E 01 03 02 05 00 01 2A 76 2D 8D 3D 09 0E"); // common address 2
    EXPECT_TRUE(View.Events.empty());
    Deliver("1E 01 03 01 05 00 01 2A 76 2D 8D 3D 09 0E");
    EXPECT_EQ(View.Events, (std::vector<std::string>{
                               "IOA: 00005 COT: 03 TIME: (Valid) (RES1 off) 13:45:30.250 Monday "
                               "2014-09-29 SPI: 1 IV: 0 NT: 0 SB: 0 BL: 0"}));
}

TEST_F(IEC101MasterTest, SingleCharacterIsAnAnswerNotSilence) {
    Pass();
    Bytes("E5");
    M->GeneralInterrogation();
    Pass();
    Bytes("E5");
    M->PollForEvents();
    Pass();
    Bytes("E5");
    for (int I = 0; I < 350; ++I) {
        Pass();
    }
    EXPECT_EQ(Status(), "OK");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"10 40 01 41 16",
                                                "68 09 09 68 73 01 64 01 06 01 00 00 14 F4 16",
                                                "10 5B 01 5C 16"}));
}

TEST_F(IEC101MasterTest, UnsoundFramesAndOtherStationsAreDropped) {
    Pass();
    for (const char* F : {"10 00 02 02 16", "10 00 01 02 16", "10 40 01 41 16", "10 00 01 01 17"}) {
        Bytes(F);
        EXPECT_TRUE(M->Thread()->FrameOutstanding()) << F;
    }
    Bytes("10 00 01 01 16");
    EXPECT_FALSE(M->Thread()->FrameOutstanding());
}

TEST_F(IEC101MasterTest, SilenceEndsEveryPendingRequestOnce) {
    LinkUp();
    M->ReadData(1);
    Pass();
    for (int I = 0; I < 310; ++I) {
        Pass();
    }
    EXPECT_EQ(Status(), "No response");
    EXPECT_EQ(View.Read, "No response");
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_EQ(UserDataFrames(), 3u); // the link layer's three sends
    // The read is not sent again once the link is back.
    Fixed(lfAck);
    for (int I = 0; I < 600; ++I) {
        Pass();
    }
    EXPECT_EQ(UserDataFrames(), 3u);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Each request ends once: its answer, its own timeout, the link's failure or Stop. Events and
// the answers of other requests neither end nor extend it.

// A spontaneous event of this station (single point with CP56Time2a, IOA 5).
const char* const Event = "1E 01 03 01 05 00 01 2A 76 2D 8D 3D 09 0E";

TEST_F(IEC101MasterTest, AnUnansweredRequestEndsAfterItsTimeoutWhileEventsKeepArriving) {
    struct TCase {
        const char* Name;
        void (*Start)(TIEC101Master&);
        bool TIEC101Master::*Flag; // null: a clock synchronisation sets none
        std::string TRecordingView::*Field;
        const char* Text;
    } Cases[] = {
        {"direct command", [](TIEC101Master& M) { M.WriteData(34817, 1, 0, 1); },
         &TIEC101Master::m_bWritePending, &TRecordingView::Write, "No response"},
        {"read", [](TIEC101Master& M) { M.ReadData(5); }, &TIEC101Master::m_bReadPending,
         &TRecordingView::Read, "No response"},
        {"general interrogation", [](TIEC101Master& M) { M.GeneralInterrogation(); },
         &TIEC101Master::m_bGIPending, &TRecordingView::GICI, "GI - No response"},
        {"counter interrogation", [](TIEC101Master& M) { M.CounterInterrogation(); },
         &TIEC101Master::m_bCIPending, &TRecordingView::GICI, "CI - No response"},
        {"clock synchronisation",
         [](TIEC101Master& M) {
             M.TimeSync(TSyncTime{false, EncodeDateTime(2024, 3, 5, 10, 20, 30, 400)});
         },
         nullptr, nullptr, nullptr},
    };
    LinkUp();
    for (const TCase& C : Cases) {
        View = {};
        C.Start(*M);
        const size_t Frames = UserDataFrames();
        Acked();
        ASSERT_EQ(UserDataFrames(), Frames + 1) << C.Name;
        // An event every second: each is shown, none ends or extends the request.
        for (int S = 0; S < 4; ++S) {
            Clock.Advance(1000);
            Deliver(Event);
        }
        EXPECT_EQ(View.Events.size(), 4u) << C.Name;
        EXPECT_EQ(W.Statuses.count("No response"), 0) << C.Name;
        if (C.Flag != nullptr) {
            EXPECT_TRUE((*M).*C.Flag) << C.Name;
        }
        Clock.Advance(1000);
        Deliver(Event);
        Pass();
        // The status bar says so (and shows "OK" again at the link's next answer).
        EXPECT_EQ(W.Statuses.count("No response"), 1) << C.Name;
        if (C.Flag != nullptr) {
            EXPECT_FALSE((*M).*C.Flag) << C.Name;
            EXPECT_EQ(View.*C.Field, C.Text) << C.Name;
        }
        // Ended once: the link goes on, the request is not sent again and nothing else shows.
        const TRecordingView Seen = View;
        for (int I = 0; I < 700; ++I) {
            Pass();
        }
        EXPECT_EQ(UserDataFrames(), Frames + 1) << C.Name;
        EXPECT_EQ(View.GICI, Seen.GICI) << C.Name;
        EXPECT_EQ(View.Read, Seen.Read) << C.Name;
        EXPECT_EQ(View.WriteTexts, Seen.WriteTexts) << C.Name;
        EXPECT_FALSE(M->m_bReadPending || M->m_bWritePending || M->m_bGIPending || M->m_bCIPending)
            << C.Name;
        EXPECT_EQ(W.Statuses.count("No response"), 1) << C.Name;
        W.Statuses.clear();
    }
}

TEST_F(IEC101MasterTest, ALateAnswerDoesNotEndALaterRequest) {
    LinkUp();
    // A command that times out.
    M->WriteData(34817, 1, 0, 1);
    Acked();
    Clock.Advance(5001);
    Pass();
    ASSERT_EQ(View.Write, "No response");
    // A read goes out; the command's answers come late and leave it pending.
    M->ReadData(2);
    Acked();
    Deliver("2D 01 07 01 01 88 01");
    Deliver("2D 01 0A 01 01 88 01");
    EXPECT_EQ(View.Write, "No response");
    EXPECT_TRUE(M->m_bReadPending);
    Deliver("01 01 03 01 02 00 01"); // the object read, reported spontaneously: not the answer
    EXPECT_TRUE(M->m_bReadPending);
    Deliver("01 01 05 01 02 00 01");
    EXPECT_EQ(View.Read, "1");
    EXPECT_FALSE(M->m_bReadPending);

    // A general interrogation that times out, and a second one queued behind a clock
    // synchronisation: the first one's late termination arrives before the second is sent.
    M->GeneralInterrogation();
    Acked();
    Clock.Advance(5001);
    Pass();
    ASSERT_EQ(View.GICI, "GI - No response");
    M->TimeSync(TSyncTime{false, EncodeDateTime(2024, 3, 5, 10, 20, 30, 400)});
    M->GeneralInterrogation();
    Acked();
    Deliver("64 01 0A 01 00 00 14");
    EXPECT_EQ(View.GICI, "GI Pending");
    EXPECT_TRUE(M->m_bGIPending);
    Deliver("67 01 07 01 00 00 00 00 00 00 00 00 00"); // the clock's confirmation ends it
    Acked();                                           // the second interrogation goes out
    Deliver("64 01 0A 01 00 00 14");
    EXPECT_EQ(View.GICI, "GI is done");
}

TEST_F(IEC101MasterTest, AReadRefusedAsUnknownObjectEndsWhateverObjectTheRefusalNames) {
    LinkUp();
    M->ReadData(99);
    Acked();
    Deliver("66 01 6F 01 00 00"); // cause 47 with P/N, object address 0
    EXPECT_EQ(View.Read, "Unknown IOA");
    EXPECT_FALSE(M->m_bReadPending);
}

// An ASDU that arrives before a request has gone out cannot answer it, however well it fits:
// here the object the read asks for, with the cause "requested", while the read waits behind a
// poll.
TEST_F(IEC101MasterTest, AnAnswerThatCameBeforeItsRequestWentOutDoesNotEndIt) {
    LinkUp();
    M->PollForEvents();
    Pass(); // a class 2 request is outstanding
    M->ReadData(2);
    Pass(); // the read is taken and waits for the link
    UserData("01 01 05 01 02 00 01");
    EXPECT_EQ(View.Read, "Pending");
    EXPECT_TRUE(M->m_bReadPending);
    EXPECT_EQ(LastSent(), "68 08 08 68 53 01 66 01 05 01 02 00 C3 16"); // the read goes now
    Fixed(lfAck);
    Deliver("01 01 05 01 02 00 00");
    EXPECT_EQ(View.Read, "0");
    EXPECT_FALSE(M->m_bReadPending);
}

// A station that confirms a command and never terminates it (not every station does) has
// answered: the command ends with "Positive ACK", and neither its field nor the status bar says
// "No response". A termination that follows still shows "Done".
TEST_F(IEC101MasterTest, AConfirmedCommandEndsPositiveWithOrWithoutItsTermination) {
    struct TCase {
        const char* Termination; // null: none comes
        std::vector<std::string> Texts;
    } Cases[] = {
        {nullptr, {"Pending", "Positive ACK"}},
        {"2D 01 0A 01 01 88 01", {"Pending", "Positive ACK", "Done"}},
    };
    LinkUp();
    for (const TCase& C : Cases) {
        View.WriteTexts.clear();
        W.Statuses.clear();
        M->WriteData(34817, 1, 0, 1);
        Acked();
        Deliver("2D 01 07 01 01 88 01");
        if (C.Termination != nullptr) {
            Clock.Advance(2000);
            Deliver(C.Termination);
        }
        for (int I = 0; I < 600; ++I) {
            Pass();
        }
        const std::string Name = C.Termination != nullptr ? "terminated" : "not terminated";
        EXPECT_EQ(View.WriteTexts, C.Texts) << Name;
        EXPECT_FALSE(M->m_bWritePending) << Name;
        EXPECT_FALSE(W.Statuses.contains("No response")) << Name;
    }
}

// "OK" comes from the station's answer, never from a frame going out: a poll sent on the tick
// after a request failed leaves "No response" until the station answers it.
TEST_F(IEC101MasterTest, TheStatusSaysOKOnlyOnceTheStationHasAnswered) {
    LinkUp();
    M->TimeSync(TSyncTime{false, EncodeDateTime(2024, 3, 5, 10, 20, 30, 400)});
    Acked(); // taken, but the station never confirms it
    Clock.Advance(5001);
    Pass();
    ASSERT_EQ(Status(), "No response");
    M->PollForEvents();
    for (int I = 0; I < 50; ++I) {
        Pass();
    }
    EXPECT_EQ(LastSent(), "10 5B 01 5C 16");
    EXPECT_EQ(Status(), "No response");
    Fixed(lfNoData);
    EXPECT_EQ(Status(), "OK");
}

// A clock synchronisation queued behind a slow request carries the time at which its frame goes
// to the link, to the millisecond, with the summer-time flag of that moment; the link layer's
// repeat of that frame sends the same bytes.
TEST_F(IEC101MasterTest, AClockSyncCarriesTheTimeOfItsSendingAndItsRepeatTheSameBytes) {
    const uint32_t T0 = Clock.GetTickCount();
    const TDateTime Base = EncodeDateTime(2024, 3, 5, 10, 0, 0, 0);
    W.NowFn = [&] { return Base + (Clock.GetTickCount() - T0) / 86400000.0; };
    W.Daylight = true;
    LinkUp();
    M->ReadData(2);
    M->TimeSync(TSyncTime{}); // the PC's time, at 10:00:00.0xx
    Acked();
    // The station answers the read after 3.4 s; until then its polls bring nothing.
    for (int I = 0; I < 3; ++I) {
        Clock.Advance(900);
        M->PollForEvents();
        Pass();
        Fixed(lfNoData);
    }
    M->PollForEvents();
    Pass();
    UserData("01 01 05 01 02 00 01"); // the read's answer; class 2 is asked again at once
    ASSERT_EQ(View.Read, "1");
    Clock.Set(T0 + 3456);
    Fixed(lfNoData); // the clock sync goes in this pass
    const std::string Frame = LastSent();
    const TBytes F = Hex(Frame);
    ASSERT_EQ(F.size(), 21u) << Frame;
    ASSERT_EQ(F[6], C_CS_NA_1) << Frame;
    EXPECT_EQ(TimeDecode(F.data(), static_cast<int>(F.size()), 12, false),
              "(Valid) (RES1 off) 10:00:03.456 Tuesday 2024-03-05");
    EXPECT_EQ(F[15] & 0x80, 0x80); // SU
    // Unanswered: the repeat, 1 s later, is the same frame.
    Clock.Advance(1000);
    Pass();
    EXPECT_EQ(Sent().size(), W.Sent.size());
    EXPECT_EQ(Sent()[Sent().size() - 2], Frame);
    EXPECT_EQ(LastSent(), Frame);
}

// Stop frees the master (so does a link the peer closed): no field of the panel stays "Pending".
TEST_F(IEC101MasterTest, StopEndsEveryPendingRequestWithAText) {
    LinkUp();
    M->GeneralInterrogation();
    M->ReadData(3);
    M->WriteData(34817, 0, 0, 1);
    Acked();
    M.reset();
    EXPECT_EQ(View.GICI, "GI - Stopped");
    EXPECT_EQ(View.Read, "Stopped");
    EXPECT_EQ(View.Write, "Stopped");
}

// lib60870's station confirms a general interrogation as class 1 data with ACD clear and keeps the
// interrogation's data as class 2: class 2 is asked in the pass that took the confirmation, not
// at the next poll tick. Link, common and object address of 2 bytes.
TEST_F(IEC101MasterTest, AfterAnInterrogationConfirmedAsClass1Class2IsAskedAtOnce) {
    M = std::make_unique<TIEC101Master>(W, View, 1, 1, 2, 2, 2, false);
    M->Thread()->Configure();
    W.Sent.clear();
    Pass();
    Bytes("10 00 01 00 01 16"); // the reset acknowledged
    M->GeneralInterrogation();
    Pass();
    Bytes("10 20 01 00 21 16"); // the activation acknowledged, ACD set
    EXPECT_EQ(LastSent(), "10 5A 01 00 5B 16");
    Bytes("68 0B 0B 68 08 01 00 64 01 07 01 00 00 00 14 8A 16");
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "10 40 01 00 41 16", "68 0B 0B 68 73 01 00 64 01 06 01 00 00 00 14 F4 16",
                          "10 5A 01 00 5B 16", "10 7B 01 00 7C 16"}));
    EXPECT_EQ(View.GICI, "GI Pending");
}

// ---------------------------------------------------------------------------------------------
// The link frame's timeout (1000 ms) is the station's answer time: it counts from the frame's end
// on the line once the window has written it, and again from each received byte of a reply.

namespace {

// The master on a serial line at 1200 baud (or ABaud; 0 for a network link).
class IEC101SlowLineTest : public IEC101MasterTest {
protected:
    void OnLine(int ABaud) {
        M = std::make_unique<TIEC101Master>(W, View, 1, 1, 1, 1, 2, false, ABaud);
        M->Thread()->Configure();
        W.Sent.clear();
    }
    // Steps the thread every millisecond until it sends a frame; the ms that took.
    uint32_t MsToNextFrame() {
        return W.MsToNextFrame(Clock, [this] { M->Thread()->Step(); });
    }
    // The frame the window has just written, as it reports it.
    void Written() { M->Written(static_cast<int>(W.Sent.back().size())); }
    size_t Count(const QByteArray& AFrame) const { return W.SentCount(AFrame); }
};

// 40 single points in one ASDU with COT 20: a 132-byte frame, some 1.2 s at 1200 baud.
TBytes InterrogationData() {
    TBytes Asdu{M_SP_NA_1, 40, 20, 0x01};
    for (uint8_t I = 1; I <= 40; ++I) {
        Asdu.insert(Asdu.end(), {I, 0x00, static_cast<uint8_t>(I & 1)});
    }
    ft12::TFrameBuffer B{};
    const int Len =
        ft12::BuildVariableFrame(B, lfUserData, 1, 1, Asdu.data(), static_cast<int>(Asdu.size()));
    return TBytes(B.begin(), B.begin() + Len);
}

} // namespace

// Fault: the link timeout ran out 1000 ms after the class 2 request while the reply was still
// arriving: the request was repeated over the reply and the interrogation never finished.
TEST_F(IEC101SlowLineTest, AReplyTricklingInLongerThanTheTimeoutIsTakenWithoutARepeat) {
    OnLine(1200);
    LinkUp();
    M->GeneralInterrogation();
    Acked();
    M->PollForEvents();
    Pass();
    Written();
    const QByteArray Poll = W.Sent.back();
    const TBytes Reply = InterrogationData();
    // One byte every 10 ms: 1.32 s for the frame.
    for (const uint8_t B : Reply) {
        M->ProcessBytes(QByteArray(1, static_cast<char>(B)));
        Pass();
    }
    EXPECT_EQ(Count(Poll), 1u);
    ASSERT_EQ(View.Events.size(), 40u);
    EXPECT_EQ(View.Events.back(), "IOA: 00040 COT: 20 SPI: 0 IV: 0 NT: 0 SB: 0 BL: 0");
    EXPECT_EQ(Status(), "OK");
    EXPECT_TRUE(M->GIPending());
}

// Fault: the timeout counted from when the frame was handed to the window's send queue, so its
// wait there and its own time on a slow line were taken from the station's answer time.
TEST_F(IEC101SlowLineTest, AFrameWaitingToBeWrittenKeepsItsAnswerTime) {
    OnLine(1200);
    LinkUp();
    M->GeneralInterrogation();
    Pass(); // handed to the window: 15 bytes, 138 ms at 1200 baud
    const QByteArray Activation = W.Sent.back();
    ASSERT_EQ(Activation.size(), 15);
    for (int I = 0; I < 40; ++I) {
        Pass(); // 400 ms in the send queue
    }
    Written();
    // The ACK comes 1130 ms after the write: past 1000 ms from the write, within 1000 ms of the
    // frame's end on the line.
    for (int I = 0; I < 113; ++I) {
        Pass();
    }
    Fixed(lfAck);
    EXPECT_EQ(Count(Activation), 1u);
    EXPECT_EQ(Status(), "OK");
    EXPECT_EQ(View.GICI, "GI Pending");
}

// A silent station still fails after three sends, each 1000 ms after its end on the line (on a
// network link, after its write), or after it was handed to the window if the window never
// wrote it.
TEST_F(IEC101SlowLineTest, ASilentStationStillTimesOutAfterTheTimeout) {
    struct TCase {
        const char* Name;
        int Baud;
        bool Written;
        uint32_t Repeat; // ms from the frame's hand-over to its repeat
    } Cases[] = {
        {"serial 1200 baud", 1200, true, 400 + 138 + 1001},
        {"network link", 0, true, 400 + 1001},
        {"never written", 1200, false, 1001},
    };
    for (const TCase& C : Cases) {
        OnLine(C.Baud);
        LinkUp();
        M->GeneralInterrogation();
        EXPECT_EQ(MsToNextFrame(), 1u) << C.Name;
        for (int Send = 1; Send <= 3; ++Send) {
            Clock.Advance(400); // in the send queue
            if (C.Written) {
                Written();
            }
            const uint32_t Ms = MsToNextFrame();
            if (Send < 3) {
                EXPECT_EQ(Ms + 400, C.Repeat) << C.Name << " send " << Send;
                EXPECT_EQ(UserDataFrames(), static_cast<size_t>(Send + 1)) << C.Name;
            } else {
                // The link fails at the third timeout and is reset.
                EXPECT_EQ(Ms + 400, C.Repeat) << C.Name;
                EXPECT_EQ(LastSent(), "10 40 01 41 16") << C.Name;
            }
        }
        EXPECT_EQ(UserDataFrames(), 3u) << C.Name;
        EXPECT_EQ(Status(), "No response") << C.Name;
        EXPECT_EQ(View.GICI, "GI - No response") << C.Name;
    }
}

// ---------------------------------------------------------------------------------------------
// A dead station on a noisy line fails as on a quiet one: only bytes of an FT1.2 frame hold the
// link timeout (IEC 60870-5-2 clause 5.1: a secondary station answers with a frame or E5h), and a
// byte that starts none moves nothing.

namespace {

// What a dead station's master did from a GI pressed (and a read behind it) on: frames written,
// when the GI and the read ended and with what, the status.
struct TDeadStationRun {
    size_t Frames = 0;
    size_t Activations = 0; // sends of the GI's activation
    uint32_t GIEndMs = 0, ReadEndMs = 0;
    std::string GI, Read, Status;
};

class IEC101NoisyLineTest : public IEC101SlowLineTest {
protected:
    // The station answers the link reset, then dies; AGIAfterMs later the GI is pressed and a
    // read queued behind it; the line carries a byte FF every ANoiseMs (0: quiet) from the death
    // on, for ARunMs.
    TDeadStationRun DeadStation(int ABaud, uint32_t ANoiseMs, uint32_t AGIAfterMs,
                                uint32_t ARunMs) {
        OnLine(ABaud);
        LinkUp();
        TLineDriver Line(
            Clock, W, [this] { M->Thread()->Step(); },
            [this](const QByteArray& B) { M->ProcessBytes(B); }, [this](int N) { M->Written(N); });
        Line.Noise(ANoiseMs);
        Line.Run(AGIAfterMs);
        M->GeneralInterrogation();
        M->ReadData(7);
        const size_t Before = W.Sent.size();
        TDeadStationRun R;
        uint32_t Ms = 0;
        Line.Run(ARunMs, [&] {
            ++Ms;
            if (R.GIEndMs == 0 && View.GICI != "GI Pending") {
                R.GIEndMs = Ms;
            }
            if (R.ReadEndMs == 0 && View.Read != "Pending") {
                R.ReadEndMs = Ms;
            }
            return false;
        });
        R.Frames = W.Sent.size() - Before;
        for (size_t I = Before; I < W.Sent.size(); ++I) {
            R.Activations += W.Sent[I].startsWith(QByteArray::fromHex("6809096873016401"));
        }
        R.GI = View.GICI;
        R.Read = View.Read;
        R.Status = Status();
        return R;
    }
};

} // namespace

// Fault: every received byte restarted the link timeout, so a byte FF every 100 to 900 ms kept a
// dead station "OK": one frame in 60 s, the GI "GI Pending" and the read behind it never sent.
TEST_F(IEC101NoisyLineTest, ADeadStationFailsOnANoisyLineAsOnAQuietOne) {
    struct TCase {
        const char* Name;
        int Baud;
        uint32_t NoiseMs, GIAfterMs, RunMs;
    } Cases[] = {
        {"serial 1200 baud", 1200, 100, 0, 60000}, {"serial 1200 baud", 1200, 500, 0, 60000},
        {"serial 1200 baud", 1200, 900, 0, 60000}, {"serial 9600 baud", 9600, 100, 0, 60000},
        {"network link", 0, 200, 2000, 20000},
    };
    for (const TCase& C : Cases) {
        const std::string Name =
            std::string(C.Name) + ", noise every " + std::to_string(C.NoiseMs) + " ms";
        const TDeadStationRun Quiet = DeadStation(C.Baud, 0, C.GIAfterMs, C.RunMs);
        const TDeadStationRun Noisy = DeadStation(C.Baud, C.NoiseMs, C.GIAfterMs, C.RunMs);
        // On the quiet line: the activation goes out three times, the link fails, and both
        // requests end with their text within their 5 s.
        EXPECT_EQ(Quiet.Activations, 3u) << Name;
        EXPECT_EQ(Quiet.GI, "GI - No response") << Name;
        EXPECT_EQ(Quiet.Read, "No response") << Name;
        EXPECT_GT(Quiet.GIEndMs, 0u) << Name;
        EXPECT_LE(Quiet.ReadEndMs, 11000u) << Name;
        EXPECT_EQ(Quiet.Status, "No response") << Name;
        // The noisy line, exactly alike.
        EXPECT_EQ(Noisy.Frames, Quiet.Frames) << Name;
        EXPECT_EQ(Noisy.Activations, Quiet.Activations) << Name;
        EXPECT_EQ(Noisy.GIEndMs, Quiet.GIEndMs) << Name;
        EXPECT_EQ(Noisy.ReadEndMs, Quiet.ReadEndMs) << Name;
        EXPECT_EQ(Noisy.GI, Quiet.GI) << Name;
        EXPECT_EQ(Noisy.Read, Quiet.Read) << Name;
        EXPECT_EQ(Noisy.Status, Quiet.Status) << Name;
    }
}

// A reply of the longest kind trickling in at 1200 baud (252 bytes over 2.3 s, at its line's
// pace) is taken whole with no repeat, while the same station's silence still fails the link.
TEST_F(IEC101NoisyLineTest, AWholeFrameAtTheLinesPaceIsTakenWithoutARepeat) {
    OnLine(1200);
    LinkUp();
    M->GeneralInterrogation();
    Acked();
    TLineDriver Line(
        Clock, W, [this] { M->Thread()->Step(); },
        [this](const QByteArray& B) { M->ProcessBytes(B); }, [this](int N) { M->Written(N); });
    M->PollForEvents();
    Line.Run(10);
    const QByteArray Poll = W.Sent.back();
    ASSERT_EQ(Poll.size(), 5); // the class 2 request
    // 80 single points with COT 20: L = 246, 252 bytes, 9.2 ms each at 1200 baud 8E1.
    TBytes Asdu{M_SP_NA_1, 80, 20, 0x01};
    for (uint8_t I = 1; I <= 80; ++I) {
        Asdu.insert(Asdu.end(), {I, 0x00, static_cast<uint8_t>(I & 1)});
    }
    ft12::TFrameBuffer B{};
    const int Len =
        ft12::BuildVariableFrame(B, lfUserData, 1, 1, Asdu.data(), static_cast<int>(Asdu.size()));
    ASSERT_EQ(Len, 252);
    Line.Run(300); // the station takes its time to start
    Line.Trickle(TBytes(B.begin(), B.begin() + Len), 9);
    Line.Run(2400);
    ASSERT_FALSE(Line.Trickling());
    EXPECT_EQ(W.SentCount(Poll), 1u);
    EXPECT_EQ(View.Events.size(), 80u);
    EXPECT_EQ(Status(), "OK");
}
