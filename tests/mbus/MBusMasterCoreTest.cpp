// The M-Bus master's logic without Qt: the frames of each addressing mode's initialisation, the
// selection read, the application reset and the polls, the frame count bit, and the steps that
// every answer and give-up moves or ends, so that no pending flag can stick.
#include "protocols/mbus/MBusMasterCore.h"
#include "MBusTestSupport.h"

#include <gtest/gtest.h>

using namespace MBusUnit;
using namespace MBusTest;

namespace {

std::string HexOf(const TProtoFrame& F) {
    std::string S;
    for (size_t i = 0; i < F.Size(); ++i) {
        char T[4];
        std::snprintf(T, sizeof T, i == 0 ? "%02X" : " %02X", F.m_aData[i]);
        S += T;
    }
    return S;
}

struct Recorder : TMBusMasterSink {
    std::vector<std::string> Frames, Status, Read, Write, Events;
    void QueueFrame(const TProtoFrame& F) override { Frames.push_back(HexOf(F)); }
    void ConStatus(const std::string& T) override { Status.push_back(T); }
    void ReadResult(const std::string& T) override { Read.push_back(T); }
    void WriteResult(const std::string& T) override { Write.push_back(T); }
    void EventLine(const std::string& T, bool AWithTime) override {
        Events.push_back((AWithTime ? "time: " : "") + T);
    }
};

const TProtoFrame Ack = Frame(Hex("E5"));

// The documentation's variable data example, and the device's event records.
const Bytes MeterData = Hex("68 1F 1F 68 08 01 72 78 56 34 12 24 40 01 07 55 00 00 00 03 13 15 31 "
                            "00 DA 02 3B 13 01 8B 60 04 37 18 02 17 16");

Bytes EventReply(const char* Code) {
    return LongFrame(0x72, Hex(std::string("78 56 34 12 24 40 01 07 55 00 00 00 32 FD 67 ") + Code +
                               " 01 FD 24 05 01 FD 25 07"));
}

class MBusMasterCoreTest : public ::testing::Test {
protected:
    // A master whose primary-mode initialisation was answered.
    TMBusMasterCore& Ready(uint8_t AAddress = 1) {
        M = std::make_unique<TMBusMasterCore>(R, AAddress, 0);
        M->SlaveInit(false);
        M->UpdateOK(Ack, true);
        EXPECT_FALSE(M->AnyPending());
        R = Recorder{};
        return *M;
    }
    void Answer(const Bytes& B) { M->UpdateOK(Frame(B), true); }

    Recorder R;
    std::unique_ptr<TMBusMasterCore> M;
};

// ---------------------------------------------------------------------------------------------
// Initialisation in each addressing mode

struct InitCase {
    const char* Name;
    uint8_t Address;
    uint32_t SecAddress;
    bool SetAddress;
    std::vector<std::string> Frames; // each sent after the ACK to the one before
    std::string Reset;               // the user's reset after the sequence (EN 13757-2 FCB)
};

void PrintTo(const InitCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class InitTest : public ::testing::TestWithParam<InitCase> {};

// The user's reset, asked for as the sequence starts, waits for all of it and then goes with the
// frame count bit of its turn; no poll and no second user request starts meanwhile.
TEST_P(InitTest, EachFrameFollowsTheAckToTheOneBeforeAndTheUsersResetWaitsForTheLast) {
    const InitCase& P = GetParam();
    Recorder R;
    TMBusMasterCore M(R, P.Address, P.SecAddress);
    M.SlaveInit(P.SetAddress);
    M.WriteData();
    EXPECT_TRUE(M.m_bWritePending) << "the panel's buttons are off while it waits";
    for (size_t i = 0; i < P.Frames.size(); ++i) {
        ASSERT_EQ(R.Frames.size(), i + 1);
        EXPECT_EQ(R.Frames[i], P.Frames[i]) << i;
        EXPECT_TRUE(M.m_bInitPending);
        M.PollForEvents(false);
        M.ReadState();
        M.ReadData(0, 0, 0, 0, 0x13, 0);
        EXPECT_EQ(R.Frames.size(), i + 1);
        M.UpdateOK(Ack, true);
    }
    ASSERT_EQ(R.Frames.size(), P.Frames.size() + 1);
    EXPECT_EQ(R.Frames.back(), P.Reset);
    EXPECT_FALSE(M.m_bInitPending);
    M.UpdateOK(Ack, true);
    EXPECT_EQ(R.Write, std::vector<std::string>{"ACK"});
    EXPECT_FALSE(M.AnyPending());
    EXPECT_EQ(R.Frames.size(), P.Frames.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InitTest,
    ::testing::Values(
        InitCase{"Primary", 1, 0, false, {"10 40 01 41 16"}, "68 03 03 68 73 01 50 C4 16"},
        InitCase{"SetPrimary",
                 7,
                 0,
                 true,
                 {"10 40 FE 3E 16", "68 06 06 68 73 FE 51 01 7A 07 44 16", "10 40 07 47 16"},
                 "68 03 03 68 73 07 50 CA 16"},
        InitCase{"Secondary",
                 253,
                 0,
                 false,
                 {"10 40 FD 3D 16", "68 0B 0B 68 73 FD 52 00 00 00 00 FF FF FF FF BE 16"},
                 "68 03 03 68 53 FD 50 A0 16"},
        InitCase{"SecondaryWithAnId",
                 253,
                 0x12345678,
                 false,
                 {"10 40 FD 3D 16", "68 0B 0B 68 73 FD 52 78 56 34 12 FF FF FF FF D2 16"},
                 "68 03 03 68 53 FD 50 A0 16"},
        // Each digit F of the selection is a wildcard: it goes out as the nibble F.
        InitCase{"SecondaryWithWildcards",
                 253,
                 0x1234FFFF,
                 false,
                 {"10 40 FD 3D 16", "68 0B 0B 68 73 FD 52 FF FF 34 12 FF FF FF FF 02 16"},
                 "68 03 03 68 53 FD 50 A0 16"},
        InitCase{"SetSecondaryWithAnId",
                 253,
                 0x87654321,
                 true,
                 {"10 40 FE 3E 16", "68 09 09 68 73 FE 51 0C 79 21 43 65 87 97 16",
                  "10 40 FD 3D 16", "68 0B 0B 68 73 FD 52 21 43 65 87 FF FF FF FF 0E 16"},
                 "68 03 03 68 53 FD 50 A0 16"},
        InitCase{"SetSecondary",
                 253,
                 0,
                 true,
                 {"10 40 FE 3E 16", "68 09 09 68 73 FE 51 0C 79 00 00 00 00 47 16",
                  "10 40 FD 3D 16", "68 0B 0B 68 73 FD 52 00 00 00 00 FF FF FF FF BE 16"},
                 "68 03 03 68 53 FD 50 A0 16"}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST_F(MBusMasterCoreTest, FirstRequestAfterTheLinkResetCarriesTheFrameCountBit) {
    Ready().PollForEvents(false);
    ASSERT_EQ(R.Frames.size(), 1u);
    EXPECT_EQ(R.Frames[0], "10 7B 01 7C 16");
    Answer(MeterData);
    M->PollForEvents(false);
    EXPECT_EQ(R.Frames.back(), "10 5B 01 5C 16");
}

// A meter that is not selected is silent at 253, so the link reset before the selection gets no
// answer; the selection must still go out instead of resetting the link for ever.
TEST_F(MBusMasterCoreTest, SilentResetAt253GoesOnWithTheSelection) {
    M = std::make_unique<TMBusMasterCore>(R, 253, 0);
    M->SlaveInit(false);
    M->UpdateNotOK();
    ASSERT_EQ(R.Frames.size(), 2u);
    EXPECT_EQ(R.Frames[1], "68 0B 0B 68 73 FD 52 00 00 00 00 FF FF FF FF BE 16");
    EXPECT_TRUE(R.Status.empty());
    M->UpdateOK(Ack, true);
    EXPECT_FALSE(M->AnyPending());
    // A selection that is not answered either is a missing slave: the link is reset again.
    M = std::make_unique<TMBusMasterCore>(R, 253, 0);
    R = Recorder{};
    M->SlaveInit(false);
    M->UpdateNotOK();
    M->UpdateNotOK();
    EXPECT_EQ(R.Status, std::vector<std::string>{"No response"});
    EXPECT_EQ(R.Frames.back(), "10 40 FD 3D 16");
    EXPECT_TRUE(M->m_bInitPending);
}

// ---------------------------------------------------------------------------------------------
// Selection read

TEST_F(MBusMasterCoreTest, SelectionReadFields) {
    struct Case {
        int Func, Storage, Tariff, Unit, Vif, Vife;
        const char* UserData;
    };
    for (const Case& C : {
             Case{1, 0, 0, 0, 0x13, 0, "18 13"}, Case{0, 0, 0, 0, 0x93, 0x22, "08 93 22"},
             Case{0, 0, 0, 0, 0xFD, 0x17, "08 FD 17"},
             Case{0, 0, 0, 0, 0x13, 0x22, "08 13"}, // no extension bit: no VIFE
             Case{2, 3, 2, 1, 0x13, 0, "E8 61 13"}, // storage 3, tariff 2, unit 1: a DIFE
         }) {
        Ready();
        M->ReadData(C.Func, C.Storage, C.Tariff, C.Unit, C.Vif, C.Vife);
        ASSERT_EQ(R.Frames.size(), 1u);
        Tmbus_frame F;
        ASSERT_EQ(mbus_parse(F, Frame(Hex(R.Frames[0]))), 0);
        EXPECT_EQ(Bytes(F.data.begin(), F.data.begin() + F.data_size), Hex(C.UserData))
            << C.UserData;
    }
}

TEST_F(MBusMasterCoreTest, FrameThatAnswersNothingChangesNoStep) {
    Ready().ReadData(0, 0, 0, 0, 0x13, 0);
    M->UpdateOK(Frame(MeterData), false);
    EXPECT_TRUE(M->m_bReadPending);
    EXPECT_EQ(M->Step(), TMBusMasterCore::stReadSelect);
    EXPECT_TRUE(R.Read.empty());
}

// ---------------------------------------------------------------------------------------------
// Application reset and polls

// Fault: a REQ_UD1 answered with ACK (no class 1 data) left the poll flag set, so no poll was
// sent again.
TEST_F(MBusMasterCoreTest, Req_UD1AnsweredWithAckEndsThePoll) {
    Ready().ReadState();
    EXPECT_EQ(R.Frames, std::vector<std::string>{"10 7A 01 7B 16"});
    Answer(Hex("E5"));
    EXPECT_FALSE(M->AnyPending());
    EXPECT_TRUE(R.Events.empty());
    M->ReadState();
    EXPECT_EQ(R.Frames.back(), "10 5A 01 5B 16");
    // The user's own REQ_UD1 says so in the list.
    Answer(Hex("E5"));
    M->Send_REQ_UD1(false);
    Answer(Hex("E5"));
    EXPECT_EQ(R.Events, std::vector<std::string>{"time: No class 1 data"});
    EXPECT_FALSE(M->AnyPending());
}

TEST_F(MBusMasterCoreTest, EventRepliesToPollsAndToTheUser) {
    Ready().ReadState();
    Answer(EventReply("00 00")); // no event: nothing for a timer poll
    EXPECT_TRUE(R.Events.empty());
    EXPECT_FALSE(M->AnyPending());
    M->Send_REQ_UD1(false);
    Answer(EventReply("00 00")); // the user's REQ_UD1 shows even that
    ASSERT_EQ(R.Events.size(), 4u);
    EXPECT_EQ(R.Events[3], "time: Event: 00E00 | Time stamp: 7:5");
    R.Events.clear();
    M->ReadState();
    Answer(EventReply("45 00"));
    EXPECT_EQ(R.Events,
              (std::vector<std::string>{"Version: 1", "Manufacturer: PAD       ID Number: 12345678",
                                        "Device Type: Water       Status: OK",
                                        "time: Event: 01E05 | Time stamp: 7:5"}));
}

TEST_F(MBusMasterCoreTest, FixedStructureReplyAddsNoHeaderLines) {
    Ready().PollForEvents(false);
    Answer(Hex("68 13 13 68 08 01 73 78 56 34 12 0A 00 E9 7E 01 00 00 00 35 01 00 00 38 16"));
    EXPECT_EQ(R.Events, std::vector<std::string>{"time: 1 l  |  135 same but historic"});
}

TEST_F(MBusMasterCoreTest, PollTimerPollsOnTheFirstAndEveryTenthTick) {
    Ready().ReadData(0, 0, 0, 0, 0x13, 0);
    for (int i = 0; i < 10; ++i) {
        M->PollForEvents(true); // refused: the read is pending, but counted
    }
    EXPECT_EQ(R.Frames.size(), 1u);
    EXPECT_EQ(M->PollingCounter(), 10);
    Answer(Hex("E5"));
    Answer(MeterData);
    M->PollForEvents(true); // tick 11
    ASSERT_EQ(R.Frames.size(), 3u);
    EXPECT_TRUE(M->m_bPollPending);
    Answer(MeterData);
    EXPECT_EQ(R.Events.size(), 4u); // header lines and the data line
    for (int i = 0; i < 9; ++i) {
        M->PollForEvents(true);
    }
    EXPECT_EQ(R.Frames.size(), 3u);
    M->PollForEvents(true); // tick 21
    EXPECT_EQ(R.Frames.size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// A read or reset asked for while a poll is under way

// Fault: ReadData and WriteData returned when any request was pending, so a click during a
// timer's poll did nothing at all. It now waits for the poll's end, however that comes, and goes
// with the frame count bit of its turn (EN 13757-2 clause 5.7.5); a second click meanwhile is not
// taken, as the panel's buttons are off.
TEST_F(MBusMasterCoreTest, AReadOrResetAskedForDuringAPollGoesOnceThePollHasEnded) {
    struct Case {
        const char* Name;
        bool Ud1;           // the read timer's REQ_UD1, else the poll timer's REQ_UD2
        Bytes PollAnswer;   // how the poll ends
        const char* Status; // the status it leaves
        bool Reset;         // the user asks for a reset, else for a read
        const char* Frame;  // what goes once the poll has ended
    };
    const Case Cases[] = {
        {"DataPollAnswered", false, MeterData, "OK", false, "68 05 05 68 53 01 51 08 13 C0 16"},
        {"NoClass1Data", true, Hex("E5"), "OK", true, "68 03 03 68 53 01 50 A4 16"},
        // An ACK does not answer REQ_UD2: the poll ends with a text all the same.
        {"PollAnsweredUnexpectedly", false, Hex("E5"), "Unexpected answer", false,
         "68 05 05 68 53 01 51 08 13 C0 16"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Ready();
        if (C.Ud1) {
            M->ReadState();
        } else {
            M->PollForEvents(true);
        }
        ASSERT_EQ(R.Frames.size(), 1u);
        if (C.Reset) {
            M->WriteData();
        } else {
            M->ReadData(0, 0, 0, 0, 0x13, 0);
        }
        EXPECT_TRUE(C.Reset ? M->m_bWritePending : M->m_bReadPending);
        // Not taken a second time, nor the other button.
        M->WriteData();
        M->ReadData(0, 0, 0, 0, 0x13, 0);
        EXPECT_EQ(R.Frames.size(), 1u) << "nothing goes while the poll is under way";

        Answer(C.PollAnswer);
        EXPECT_EQ(R.Status.back(), C.Status);
        ASSERT_EQ(R.Frames.size(), 2u);
        EXPECT_EQ(R.Frames[1], C.Frame);
        Answer(Hex("E5"));
        if (C.Reset) {
            EXPECT_EQ(R.Write, std::vector<std::string>{"ACK"});
        } else {
            ASSERT_EQ(R.Frames.size(), 3u);
            EXPECT_EQ(R.Frames[2], "10 7B 01 7C 16"); // REQ_UD2 for the selected record
            Answer(MeterData);
            ASSERT_EQ(R.Read.size(), 2u);
            EXPECT_EQ(R.Read[0], "ACK");
            EXPECT_NE(R.Read[1], "");
        }
        EXPECT_FALSE(M->AnyPending());
        EXPECT_EQ(R.Frames.size(), C.Reset ? 2u : 3u) << "the refused clicks were not kept";
    }
}

// A request that waits behind an exchange the slave never answers ends with it, with a text in
// its field, and is never sent later; at Stop it ends with the text of Stop.
TEST_F(MBusMasterCoreTest, AWaitingRequestEndsWithTheExchangeItWaitsBehind) {
    M = std::make_unique<TMBusMasterCore>(R, 1, 0);
    M->SlaveInit(false);
    M->ReadData(0, 0, 0, 0, 0x13, 0);
    M->UpdateNotOK();
    EXPECT_EQ(R.Read, std::vector<std::string>{"No response"});
    EXPECT_EQ(R.Status, std::vector<std::string>{"No response"});
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_EQ(R.Frames, (std::vector<std::string>{"10 40 01 41 16", "10 40 01 41 16"}));
    M->UpdateOK(Ack, true);
    EXPECT_FALSE(M->AnyPending());
    EXPECT_EQ(R.Frames.size(), 2u) << "the read never goes";

    M->PollForEvents(true);
    M->WriteData();
    M->UpdateNotOK();
    EXPECT_EQ(R.Write, std::vector<std::string>{"No response"});

    M->UpdateOK(Ack, true);
    M->ReadState();
    M->ReadData(0, 0, 0, 0, 0x13, 0);
    const size_t Sent = R.Frames.size();
    M->EndPending();
    EXPECT_EQ(R.Read, (std::vector<std::string>{"No response", "Stopped"}));
    EXPECT_FALSE(M->AnyPending());
    EXPECT_EQ(R.Frames.size(), Sent);
}

// ---------------------------------------------------------------------------------------------
// No answer

TEST_F(MBusMasterCoreTest, GiveUpClearsEveryFlagShowsNoResponseAndResetsTheLink) {
    Ready().ReadData(0, 0, 0, 0, 0x13, 0);
    M->UpdateNotOK();
    EXPECT_EQ(R.Read, std::vector<std::string>{"No response"});
    EXPECT_EQ(R.Status, std::vector<std::string>{"No response"});
    EXPECT_EQ(R.Frames.back(), "10 40 01 41 16");
    EXPECT_TRUE(M->m_bInitPending);
    EXPECT_FALSE(M->m_bReadPending);
    M->UpdateOK(Ack, true);
    EXPECT_FALSE(M->AnyPending());
    M->WriteData();
    M->UpdateNotOK();
    EXPECT_EQ(R.Write, std::vector<std::string>{"No response"});
}

} // namespace
