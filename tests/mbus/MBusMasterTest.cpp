// The M-Bus master on the path the program runs: received bytes go through ProcessBytes, the
// frame assembler and the master's framer into the traffic log and the device thread, which is
// stepped pass by pass on a fake clock; the panel is a recorder. What every received byte
// becomes, and how each request ends with the answer the slave really gives.
#include "protocols/mbus/MBusMaster.h"
#include "MBusTestSupport.h"

#include "core/Clock.h"
#include "support/RecordingWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace MBusUnit;
using namespace MBusTest;

namespace {

struct TViewRecorder : TMBusView {
    std::vector<std::string> Read, Write, Events;
    void ShowReadResult(const QString& AText) override { Read.push_back(AText.toStdString()); }
    void ShowWriteStatus(const QString& AText) override { Write.push_back(AText.toStdString()); }
    void AddEvent(const QString& AText) override { Events.push_back(AText.toStdString()); }
};

std::string HexOf(const QByteArray& B) {
    return ToHex(reinterpret_cast<const uint8_t*>(B.constData()), static_cast<size_t>(B.size()));
}

// The documentation's variable data example from address 1.
const char* const MeterData = "68 1F 1F 68 08 01 72 78 56 34 12 24 40 01 07 55 00 00 00 03 13 15 "
                              "31 00 DA 02 3B 13 01 8B 60 04 37 18 02 17 16";

class MBusMasterTest : public ::testing::Test {
protected:
    // 2400 baud: T = 137 ms, a timeout of 187 ms, a pause of 13 ms after each outcome.
    static constexpr uint32_t T = 137;

    MBusMasterTest() : m_Scope(m_Clock) {
        InitMainThread();
        Make(1);
    }

    // A master of the slave at AAddress, its device thread unstarted.
    void Make(uint8_t AAddress) {
        M = std::make_unique<TMBusMaster>(W, V, AAddress, 0, T, 2400, false);
        M->Thread()->Configure();
    }

    void Pass() {
        M->Thread()->Step();
        m_Clock.Advance(TMBusDeviceThread::LoopSleepMs);
    }
    void Run(uint32_t AMs) {
        for (uint32_t t = 0; t < AMs; t += TMBusDeviceThread::LoopSleepMs) {
            Pass();
        }
    }
    void Feed(const std::string& AHex) {
        const Bytes B = Hex(AHex);
        M->ProcessBytes(
            QByteArray(reinterpret_cast<const char*>(B.data()), static_cast<qsizetype>(B.size())));
    }
    // The slave's answer arrives, and the thread takes it on its next pass.
    void Answer(const std::string& AHex) {
        Feed(AHex);
        Pass();
    }
    std::vector<std::string> Sent() const {
        std::vector<std::string> Out;
        for (const QByteArray& F : W.Sent) {
            Out.push_back(HexOf(F));
        }
        return Out;
    }
    std::vector<std::string> Statuses() const {
        std::vector<std::string> Out;
        for (const QString& S : W.Statuses) {
            Out.push_back(S.toStdString());
        }
        return Out;
    }
    std::vector<std::string> Logged() const {
        std::vector<std::string> Out;
        for (const auto& E : Log.Entries) {
            EXPECT_EQ(E.Kind, fkSlaveResponse);
            Out.push_back(HexOf(E.Bytes));
        }
        return Out;
    }
    // The primary-mode initialisation answered; what it sent and logged is forgotten.
    void Ready() {
        M->SlaveInit(false);
        Pass();
        ASSERT_EQ(Sent().size(), 1u);
        ASSERT_EQ(Sent()[0].rfind("10 40 ", 0), 0u) << Sent()[0]; // SND_NKE
        Answer("E5");
        ASSERT_FALSE(M->AnyPending());
        Run(20);
        W.Sent.clear();
        W.Statuses.clear();
        Log.Entries.clear();
    }

    TFakeClock m_Clock{0xFFFFFF00u}; // close to the wrap of the tick counter
    TScopedTickClock m_Scope;
    TRecordingWindow W;
    TFrameLogRecorder Log;
    TViewRecorder V;
    std::unique_ptr<TMBusMaster> M;
};

// ---------------------------------------------------------------------------------------------
// What every received byte becomes

struct ReceiveCase {
    const char* Name;
    std::vector<std::string> Chunks;
    std::vector<std::string> Logged; // each piece the traffic log shows, in order
    size_t Frames;                   // complete frames handed to the device thread
    int Held;                        // bytes still gathered at the end
};

void PrintTo(const ReceiveCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MBusReceive : public MBusMasterTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(MBusReceive, EveryByteIsLoggedOnceInOrderAndOnlyWholeFramesGoOn) {
    const ReceiveCase& C = GetParam();
    std::string Fed;
    for (const std::string& Chunk : C.Chunks) {
        Feed(Chunk);
        Fed += (Fed.empty() ? "" : " ") + Chunk;
    }
    EXPECT_EQ(Logged(), C.Logged);
    EXPECT_EQ(M->Thread()->MailboxCount(), C.Frames);
    EXPECT_EQ(M->Assembler().Held(), C.Held);
    // Nothing is lost or invented: what the log shows, then what is held, is what came.
    M->Assembler().Flush();
    std::string Joined;
    for (const std::string& P : Logged()) {
        Joined += (Joined.empty() ? "" : " ") + P;
    }
    EXPECT_EQ(Joined, Fed);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MBusReceive,
    ::testing::Values(
        ReceiveCase{"AckAtOnce", {"E5"}, {"E5"}, 1, 0},
        ReceiveCase{"ShortFrame", {"10 08 01 09 16"}, {"10 08 01 09 16"}, 1, 0},
        ReceiveCase{"LongFrameSplitOverThreeChunks",
                    {"68 06 06", "68 08 01 72 01", "02 03 81 16"},
                    {"68 06 06 68 08 01 72 01 02 03 81 16"},
                    1,
                    0},
        ReceiveCase{"PartOfAFrameWaitsForTheNextChunk", {"68 06 06 68 08"}, {}, 0, 5},
        // A byte that cannot start a frame waits until the next byte shows it is alone.
        ReceiveCase{"StrayByteWhileIdle", {"00"}, {}, 0, 1},
        ReceiveCase{"GarbageBeforeAFrame", {"00 FF E5"}, {"00", "FF", "E5"}, 1, 0},
        // The fourth byte of a short frame is its checksum.
        ReceiveCase{"ShortBadChecksumThenStray", {"10 08 01 00"}, {"10 08 01"}, 0, 1},
        ReceiveCase{"ShortBadChecksumByteStartsANewShortFrame",
                    {"10 08 01 10 08 01 09 16"},
                    {"10 08 01", "10 08 01 09 16"},
                    1,
                    0},
        ReceiveCase{"ShortBadChecksumByteIsAnAck", {"10 08 01 E5"}, {"10 08 01", "E5"}, 1, 0},
        ReceiveCase{"ShortBadChecksumByteStartsALongFrame", {"10 08 01 68"}, {"10 08 01"}, 0, 1},
        ReceiveCase{"ShortMissingStop", {"10 08 01 09 00"}, {"10 08 01 09"}, 0, 1},
        ReceiveCase{"LongLengthsDiffer", {"68 06 05 E5"}, {"68 06", "05", "E5"}, 1, 0},
        ReceiveCase{"LongSecondStartWrong", {"68 06 06 69"}, {"68 06 06"}, 0, 1},
        ReceiveCase{"LongBadChecksum",
                    {"68 06 06 68 08 01 72 01 02 03 82 16"},
                    {"68 06 06 68 08 01 72 01 02 03", "82"},
                    0,
                    1},
        ReceiveCase{"LongMissingStopThenAck",
                    {"68 03 03 68 53 05 50 A8 E5"},
                    {"68 03 03 68 53 05 50 A8", "E5"},
                    1,
                    0},
        // The checksum over no bytes is 0, so the framer closes it; the parse refuses L = 0.
        ReceiveCase{
            "LengthZeroIsCompleteForTheFramer", {"68 00 00 68 00 16"}, {"68 00 00 68 00 16"}, 1, 0},
        ReceiveCase{
            "FramesBackToBack", {"E5 10 08 01 09 16 E5"}, {"E5", "10 08 01 09 16", "E5"}, 3, 0}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST_F(MBusMasterTest, LongestFrameIsGatheredWholeAndDecoded) {
    Ready();
    M->PollForEvents(false);
    Pass();
    Bytes U = Hex("78 56 34 12 24 40 01 07 55 00 00 00");
    while (U.size() + 2 <= MBUS_MAX_USER_DATA) {
        for (uint8_t B : {uint8_t{0x01}, uint8_t{0x7A}}) { // 8-bit bus address records
            U.push_back(B);
        }
        U.push_back(static_cast<uint8_t>(U.size()));
    }
    const Bytes Wire = LongFrame(0x72, U);
    ASSERT_EQ(Wire.size(), 261u);
    Answer(ToHex(Wire));
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Bytes.size(), 261);
    EXPECT_FALSE(M->AnyPending());
    ASSERT_EQ(V.Events.size(), 4u);
    EXPECT_NE(V.Events[3].find("Bus Address"), std::string::npos) << V.Events[3];
}

// A reply the slave broke off is closed by the silence of the line, or by the next frame the
// master sends (on the half-duplex bus no reply goes on once the master transmits), so that the
// next answer starts clean and is taken.
TEST_F(MBusMasterTest, CutReplyIsClosedByThePauseOrTheRepeatAndTheNextAnswerIsTaken) {
    Ready();
    M->PollForEvents(false);
    Pass();
    Feed("68 1F 1F 68 08 01 72");
    m_Clock.Advance(T + TMBusDeviceThread::TimeoutMargin + 1);
    Feed("E5"); // after the pause: a frame of its own
    EXPECT_EQ(Logged(), (std::vector<std::string>{"68 1F 1F 68 08 01 72", "E5"}));
    Log.Entries.clear();
    // The E5 ends the REQ_UD2 as an answer of the wrong kind; the next one goes.
    Pass();
    M->PollForEvents(false);
    Run(30);
    ASSERT_EQ(Sent().size(), 2u);
    Feed("68 1F 1F 68 08 01 72 78 56");
    // No answer within the timeout from the last byte: the repeat goes.
    Run(T + TMBusDeviceThread::TimeoutMargin + 40);
    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_EQ(Sent()[2], Sent()[1]);
    EXPECT_EQ(Logged(), std::vector<std::string>{"68 1F 1F 68 08 01 72 78 56"});
    Answer(MeterData);
    EXPECT_EQ(Logged().back(), MeterData);
    EXPECT_FALSE(M->AnyPending());
    ASSERT_EQ(V.Events.size(), 4u);
}

// A real meter's telegram (libmbus test-frames/elv_temp_humid, an Elvaco CMa11 at address 5)
// as the answer to a poll: its humidity records carry a plain-text unit, and the records after
// them are read from the right bytes.
TEST_F(MBusMasterTest, RealMetersTelegramAnswersAPollRecordByRecord) {
    Make(5);
    Ready();
    M->PollForEvents(false);
    Pass();
    Answer("68 53 53 68 08 05 72 34 08 00 54 96 15 32 00 F2 00 00 00 01 FD 1B 00 02 FC 03 48 52 "
           "25 74 D4 11 22 FC 03 48 52 25 74 C8 11 12 FC 03 48 52 25 74 B4 16 02 65 D0 08 22 65 "
           "70 08 12 65 23 09 01 72 18 42 65 E4 08 82 01 65 DD 08 0C 78 34 08 00 54 03 FD 0F 00 "
           "00 04 1F 5D 16");
    EXPECT_FALSE(M->AnyPending());
    ASSERT_EQ(V.Events.size(), 4u);
    EXPECT_EQ(V.Events[1], "Manufacturer: ELV       ID Number: 54000834");
    const std::string Data = V.Events[3];
    for (const char* Record : {
             ": 0 Digital Input (binary)  |  4564 %RH Multiplicative correction factor: 0.01  |  ",
             "  |  2256 External Temperature (0.01 deg C)  |  ",
             "  |  24 Averaging Duration (hours)  |  ",
             "  |  54000834 Fabrication No  |  262144 Software version #",
         }) {
        EXPECT_NE(Data.find(Record), std::string::npos) << Record << "\n" << Data;
    }
}

// ---------------------------------------------------------------------------------------------
// How each request ends

struct EndCase {
    const char* Name;
    std::function<void(TMBusMaster&)> Request;
    std::vector<std::string> Answers;  // each after the frame before went out
    std::vector<std::string> Sent;     // every frame sent, repeats included
    std::vector<std::string> Read;     // MBusReadValEdit texts
    std::vector<std::string> Write;    // MBusWriteStatusEdit texts
    std::vector<std::string> Statuses; // status bar texts
};

void PrintTo(const EndCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MBusRequestEnds : public MBusMasterTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(MBusRequestEnds, OnceWithTheTextOfWhatCameBack) {
    const EndCase& C = GetParam();
    Ready();
    C.Request(*M);
    for (const std::string& A : C.Answers) {
        Run(30); // the pause after the outcome before: the next frame goes out
        Answer(A);
    }
    // Long enough for three timeouts: nothing more may go out.
    Run(3 * (T + TMBusDeviceThread::TimeoutMargin) + 100);
    EXPECT_EQ(Sent(), C.Sent);
    EXPECT_EQ(V.Read, C.Read);
    EXPECT_EQ(V.Write, C.Write);
    EXPECT_EQ(Statuses(), C.Statuses);
    EXPECT_FALSE(M->AnyPending());
}

const char* const OtherSlave = "68 03 03 68 08 02 72 7C 16";

INSTANTIATE_TEST_SUITE_P(
    Answers, MBusRequestEnds,
    ::testing::Values(
        EndCase{"SelectionReadAckThenData",
                [](TMBusMaster& M) { M.ReadData(0, 0, 0, 0, 0x13, 0); },
                {"E5", MeterData},
                {"68 05 05 68 73 01 51 08 13 E0 16", "10 5B 01 5C 16"},
                {"ACK", "12565 Volume (1e-3 m^3)  |  113 Volume Flow (1e-3 m^3/h)  |  21837 "
                        "Energy (10 Wh)"},
                {},
                {"OK", "OK"}},
        // An ACK where the read waits for its data: the read ends, no REQ_UD2 follows.
        EndCase{"SelectionReadAckThenAck",
                [](TMBusMaster& M) { M.ReadData(0, 0, 0, 0, 0x13, 0); },
                {"E5", "E5"},
                {"68 05 05 68 73 01 51 08 13 E0 16", "10 5B 01 5C 16"},
                {"ACK", "Unexpected answer"},
                {},
                {"OK", "OK"}},
        EndCase{"SelectionReadAnsweredWithAnApplicationError",
                [](TMBusMaster& M) { M.ReadData(0, 0, 0, 0, 0x13, 0); },
                {"E5", "68 04 04 68 08 01 70 08 81 16"},
                {"68 05 05 68 73 01 51 08 13 E0 16", "10 5B 01 5C 16"},
                {"ACK", "Application error 8: Application too busy for handling readout request"},
                {},
                {"OK", "OK"}},
        EndCase{"SelectionAnsweredWithData",
                [](TMBusMaster& M) { M.ReadData(0, 0, 0, 0, 0x13, 0); },
                {MeterData},
                {"68 05 05 68 73 01 51 08 13 E0 16"},
                {"Unexpected answer"},
                {},
                {"OK"}},
        EndCase{"ApplicationResetAck",
                [](TMBusMaster& M) { M.WriteData(); },
                {"E5"},
                {"68 03 03 68 73 01 50 C4 16"},
                {},
                {"ACK"},
                {"OK"}},
        EndCase{"ApplicationResetAnsweredWithData",
                [](TMBusMaster& M) { M.WriteData(); },
                {MeterData},
                {"68 03 03 68 73 01 50 C4 16"},
                {},
                {"Unexpected answer"},
                {"OK"}},
        // E5 to REQ_UD2: once, no repeat, no link reset.
        EndCase{"UserReqUd2AnsweredWithAck",
                [](TMBusMaster& M) { M.PollForEvents(false); },
                {"E5"},
                {"10 7B 01 7C 16"},
                {},
                {},
                {"OK", "Unexpected answer"}},
        EndCase{"TimerReqUd2AnsweredWithAck",
                [](TMBusMaster& M) { M.PollForEvents(true); },
                {"E5"},
                {"10 7B 01 7C 16"},
                {},
                {},
                {"OK", "Unexpected answer"}},
        EndCase{"ReqUd1AnsweredWithAckHasNoClass1Data",
                [](TMBusMaster& M) { M.ReadState(); },
                {"E5"},
                {"10 7A 01 7B 16"},
                {},
                {},
                {"OK"}},
        // Another slave's data answers nothing: the REQ_UD2 waits on for its own.
        EndCase{"OtherSlavesDataIsNoAnswer",
                [](TMBusMaster& M) { M.PollForEvents(false); },
                {OtherSlave, MeterData},
                {"10 7B 01 7C 16"},
                {},
                {},
                {"OK", "OK"}}),
    [](const auto& I) { return std::string(I.param.Name); });

// A slave's data that comes late, after the give-up, arrives while the link reset is
// outstanding: it must not end the reset, which would leave the link unreset.
TEST_F(MBusMasterTest, LateDataEndsNoLinkReset) {
    Ready();
    M->PollForEvents(false);
    Run(3 * (T + TMBusDeviceThread::TimeoutMargin + 10) + 30);
    ASSERT_EQ(Sent(), (std::vector<std::string>{"10 7B 01 7C 16", "10 7B 01 7C 16",
                                                "10 7B 01 7C 16", "10 40 01 41 16"}));
    EXPECT_EQ(W.LastStatus(), "No response");
    Answer(MeterData);
    EXPECT_TRUE(M->m_bInitPending);
    EXPECT_TRUE(V.Events.empty());
    Answer("E5");
    EXPECT_FALSE(M->AnyPending());
    EXPECT_EQ(Sent().size(), 4u);
}

// Fault: a Read clicked while the poll timer's REQ_UD2 waited for a slow meter did nothing (no
// frame, no text). Go at 2400 baud, the meter answers the link reset, the poll timer's first
// tick polls 750 ms after Go, the meter answers it 410 ms late (after two repeats) and Read is
// clicked 780 ms after Go: the selection goes once the poll is answered, and the read shows
// its value.
TEST_F(MBusMasterTest, AReadClickedWhileAPollWaitsForASlowMeterGoesOnceThePollIsAnswered) {
    M->SlaveInit(false);
    Pass();
    Answer("E5");
    Run(740);
    M->PollForEvents(true);
    Pass();
    ASSERT_EQ(Sent().back(), "10 7B 01 7C 16");
    Run(30);
    M->ReadData(0, 0, 0, 0, 0x13, 0);
    Run(380);
    const std::vector<std::string> BeforeAnswer = Sent();
    ASSERT_EQ(BeforeAnswer.size(), 4u);
    for (size_t i = 1; i < BeforeAnswer.size(); ++i) {
        EXPECT_EQ(BeforeAnswer[i], "10 7B 01 7C 16") << "only the poll and its repeats";
    }
    Answer(MeterData);
    EXPECT_EQ(V.Events.size(), 4u) << "the poll's answer is shown";
    Run(30);
    ASSERT_EQ(Sent().size(), BeforeAnswer.size() + 1);
    EXPECT_EQ(Sent().back(), "68 05 05 68 53 01 51 08 13 C0 16");
    Answer("E5");
    Run(30);
    EXPECT_EQ(Sent().back(), "10 7B 01 7C 16");
    Answer(MeterData);
    ASSERT_EQ(V.Read.size(), 2u);
    EXPECT_EQ(V.Read[0], "ACK");
    EXPECT_EQ(V.Read[1].rfind("12565 Volume (1e-3 m^3)", 0), 0u) << V.Read[1];
    EXPECT_FALSE(M->AnyPending());
}

// A meter silent at Go: a Read clicked 100 ms later waits for the link reset and ends with it,
// "No response" in its field; it is never sent, while the link reset goes on being tried.
TEST_F(MBusMasterTest, AReadClickedWhileTheLinkResetGoesUnansweredEndsWithIt) {
    M->SlaveInit(false);
    Pass();
    Run(100);
    M->ReadData(0, 0, 0, 0, 0x13, 0);
    const uint32_t Tries = 3 * (T + TMBusDeviceThread::TimeoutMargin + 10);
    Run(Tries);
    EXPECT_EQ(V.Read, std::vector<std::string>{"No response"});
    EXPECT_EQ(W.LastStatus(), "No response");
    EXPECT_FALSE(M->m_bReadPending);
    Run(2 * Tries);
    EXPECT_EQ(V.Read.size(), 1u);
    for (const std::string& F : Sent()) {
        EXPECT_EQ(F, "10 40 01 41 16");
    }
    EXPECT_GE(Sent().size(), 6u);
}

// "Set Primary": the address-setting SND_UD answered with data ends the initialisation with a
// text instead of being repeated.
TEST_F(MBusMasterTest, AddressSettingAnsweredWithDataEndsTheInitialisation) {
    Make(7);
    M->SlaveInit(true);
    Pass();
    Answer("E5");
    Run(20);
    Answer("68 03 03 68 08 07 72 81 16");
    Run(1000);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{"10 40 FE 3E 16", "68 06 06 68 73 FE 51 01 7A 07 44 16"}));
    EXPECT_EQ(W.LastStatus(), "Unexpected answer");
    EXPECT_FALSE(M->AnyPending());
}

} // namespace
