// The Modbus master on its own: the frames each operation sends, how replies become panel
// texts, events and statuses, the receive framing and its error lines, and the faults of
// crediting replies to the wrong request. The device thread is driven pass by pass with a fake
// clock; the window is a stand-in.
#include "protocols/modbus/MBMaster.h"

#include "MBTestWindow.h"
#include "core/Clock.h"
#include "core/Thread.h"
#include "support/Pcap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

using namespace MBUnit;

namespace {

QByteArray WithCRC(QByteArray B) {
    const uint16_t C =
        CalculateCRC(std::span(reinterpret_cast<const uint8_t*>(B.constData()), size_t(B.size())),
                     int(B.size()));
    B.append(char(C >> 8));
    B.append(char(C & 0xFF));
    return B;
}

QByteArray Hex(const char* S) {
    return HexBytes(S);
}

class MasterFixture : public ::testing::Test {
protected:
    MasterFixture() : m_Scope(m_Clock) {}

    void Create(bool ANetwork = false, int ABaud = 9600, uint8_t ASlave = 1) {
        M = std::make_unique<TMBMaster>(W, W, ASlave, ANetwork, ABaud, false);
        M->Thread()->Configure();
    }
    // One pass of the device thread, then 10 ms.
    void Pass(int N = 1) {
        for (int i = 0; i < N; ++i) {
            M->Thread()->Step();
            m_Clock.Advance(TMBDeviceThread::LoopSleepMs);
        }
    }
    // Passes until the outstanding request has timed out.
    void TimeOut() { Pass(102); }
    // A reply from the slave over the serial line, CRC added, then a pass.
    void ReplyRTU(const char* APdu) {
        M->ProcessBytes(WithCRC(Hex(APdu)));
        Pass();
    }
    QByteArray LastSent() const { return W.Sent.empty() ? QByteArray() : W.Sent.back(); }

    TFakeClock m_Clock{100000};
    TScopedTickClock m_Scope;
    TMBTestWindow W;
    TFrameLogRecorder Log;
    std::unique_ptr<TMBMaster> M;
};

// ---------------------------------------------------------------------------------------------
// What each operation sends

struct WireCase {
    const char* Name;
    std::function<void(TMBMaster&)> Op;
    const char* Rtu;
};

void PrintTo(const WireCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MasterWire : public MasterFixture, public ::testing::WithParamInterface<WireCase> {};

TEST_P(MasterWire, SerialFrame) {
    Create();
    GetParam().Op(*M);
    Pass();
    EXPECT_EQ(LastSent().toHex(' '), Hex(GetParam().Rtu).toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, MasterWire,
    ::testing::Values(
        WireCase{"ReadHR2007", [](TMBMaster& M) { M.ReadData(3, 2007, 1); },
                 "01 03 07 D6 00 01 64 86"},
        WireCase{"ReadCoils", [](TMBMaster& M) { M.ReadData(0, 1, 10); },
                 "01 01 00 00 00 0A BC 0D"},
        WireCase{"ReadDI", [](TMBMaster& M) { M.ReadData(1, 1, 10); }, "01 02 00 00 00 0A F8 0D"},
        WireCase{"ReadIR", [](TMBMaster& M) { M.ReadData(2, 1, 10); }, "01 04 00 00 00 0A 70 0D"},
        WireCase{"FirstEventPoll", [](TMBMaster& M) { M.PollForEvents(); },
                 "01 03 08 34 00 05 C6 67"},
        WireCase{"WriteCoilOn", [](TMBMaster& M) { M.WriteData(0, 2508, 7); },
                 "01 05 09 CB FF 00 FE 58"},
        WireCase{"WriteCoilOff", [](TMBMaster& M) { M.WriteData(0, 2508, 0); },
                 "01 05 09 CB 00 00 BF A8"},
        WireCase{"WriteHRLow16Bits", [](TMBMaster& M) { M.WriteData(1, 2508, 0x12345); },
                 "01 06 09 CB 23 45 23 6B"},
        WireCase{"ClockWrite",
                 [](TMBMaster& M) {
                     M.TimeSync({false, EncodeDateTime(2014, 12, 25, 14, 30, 45, 678)});
                 },
                 "01 10 09 C7 00 04 08 00 2D 1E 0E 19 0C 07 DE 8F 73"}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST_F(MasterFixture, TcpCarriesTransactionIdsFromZeroAndWrapsAt16Bits) {
    Create(true);
    M->ReadData(3, 2007, 1);
    Pass();
    EXPECT_EQ(LastSent(), Hex("00 00 00 00 00 06 01 03 07 D6 00 01"));
    M->SendQuery(TMBQuery{}); // any further send takes the next id
    EXPECT_EQ(LastSent().left(2), Hex("00 01"));
    for (int i = 0; i < 65534; ++i) {
        M->SendQuery(TMBQuery{});
    }
    EXPECT_EQ(LastSent().left(2), Hex("FF FF"));
    M->SendQuery(TMBQuery{});
    EXPECT_EQ(LastSent().left(2), Hex("00 00"));
}

TEST_F(MasterFixture, NoDataTypeChosenSendsNothingAndSetsNoFlag) {
    Create();
    M->ReadData(-1, 1, 1);
    M->ReadData(4, 1, 1);
    M->WriteData(-1, 1, 1);
    M->WriteData(2, 1, 1);
    Pass(3);
    EXPECT_TRUE(W.Sent.empty());
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_FALSE(M->m_bWritePending);
}

// An independent decoder judges the MBAP requests: every operation's frame, sent over TCP,
// goes into a capture file that tshark must decode without a malformed-packet mark, with
// the transaction id, function, address, count and register values the operation asked for.
TEST_F(MasterFixture, TsharkDecodesEveryTcpRequest) {
    if (!HaveProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed";
    }
    Create(true);
    const std::function<void()> Ops[] = {
        [&] { M->ReadData(3, 2007, 1); },
        [&] { M->ReadData(0, 1, 10); },
        [&] { M->ReadData(1, 5, 3); },
        [&] { M->ReadData(2, 11, 2); },
        [&] { M->WriteData(0, 2508, 7); },
        [&] { M->WriteData(1, 2508, 0x1234); },
        [&] { M->PollForEvents(); },
        [&] {
            M->TimeSync({false, EncodeDateTime(2014, 12, 25, 14, 30, 45, 678)});
        },
    };
    for (const auto& Op : Ops) {
        Op();
        Pass();
        TimeOut();
    }
    ASSERT_EQ(W.Sent.size(), std::size(Ops));
    TPcapFile Cap(TPcapFile::Tcp, 502);
    for (const QByteArray& F : W.Sent) {
        Cap.Add(F.constData(), static_cast<size_t>(F.size()), true);
    }
    TTempFolder Dir;
    ASSERT_TRUE(Dir.Ok());
    const std::string Pcap = Dir.Path("requests.pcap");
    ASSERT_TRUE(Cap.Write(Pcap));
    std::vector<std::string> Args{"-r", Pcap, "-T", "fields", "-E", "separator=;"};
    for (const char* Field : {"mbtcp.trans_id", "mbtcp.unit_id", "modbus.func_code",
                              "modbus.reference_num", "modbus.word_cnt", "modbus.bit_cnt",
                              "modbus.regval_uint16", "modbus.data", "_ws.malformed"}) {
        Args.insert(Args.end(), {"-e", Field});
    }
    const QStringList Lines =
        QString::fromStdString(RunTshark(Args)).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(Lines.join(QLatin1Char('\n')).toStdString(),
              (QStringList{
                   "0;1;3;2006;1;;;;",
                   "1;1;1;0;;10;;;",
                   "2;1;2;4;;3;;;",
                   "3;1;4;10;2;;;;",
                   "4;1;5;2507;;;;ff00;",
                   "5;1;6;2507;;;;1234;",
                   "6;1;3;2100;5;;;;",
                   "7;1;16;2503;4;;45,7694,6412,2014;;",
               })
                  .join(QLatin1Char('\n'))
                  .toStdString());
}

// ---------------------------------------------------------------------------------------------
// Read outcomes

struct ReadCase {
    const char* Name;
    int Type, Count;
    const char* Reply; // PDU without CRC
    QStringList Lines;
};

void PrintTo(const ReadCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MasterRead : public MasterFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(MasterRead, ShowsTheLinesAndStatusOK) {
    Create();
    M->ReadData(GetParam().Type, 1, GetParam().Count);
    Pass();
    EXPECT_TRUE(M->m_bReadPending);
    ReplyRTU(GetParam().Reply);
    EXPECT_EQ(W.ReadLines(), GetParam().Lines);
    EXPECT_EQ(W.LastStatus(), "OK");
    EXPECT_FALSE(M->m_bReadPending);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MasterRead,
    ::testing::Values(
        ReadCase{"TenCoilsLsbFirst",
                 0,
                 10,
                 "01 01 02 CD 01",
                 {"1", "0", "1", "1", "0", "0", "1", "1", "1", "0"}},
        ReadCase{"TenCoilsOneByteIsError", 0, 10, "01 01 01 CD", {"Error"}},
        ReadCase{"DiscreteInputs", 1, 3, "01 02 01 05", {"1", "0", "1"}},
        ReadCase{"HoldingUnsignedAndSigned", 3, 2, "01 03 04 00 01 FF FF", {"1 (1)", "65535 (-1)"}},
        ReadCase{"InputRegister", 2, 1, "01 04 02 80 00", {"32768 (-32768)"}},
        ReadCase{"RegisterCountMismatchIsError", 3, 2, "01 03 02 00 01", {"Error"}},
        ReadCase{"Exception", 3, 1, "01 83 02", {"Exception 2"}}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST_F(MasterFixture, ReadWithoutReplyShowsNoResponse) {
    Create();
    M->ReadData(3, 2007, 1);
    TimeOut();
    EXPECT_EQ(W.ReadLines(), QStringList{"No response"});
    EXPECT_EQ(W.LastStatus(), "No response");
    EXPECT_FALSE(M->m_bReadPending);
}

// The count a response is checked against is the one of the request it answers, not of the
// latest read queued (cyclic reads queue one behind the other).
TEST_F(MasterFixture, ReadIsCheckedAgainstItsOwnRequestCount) {
    Create();
    M->ReadData(3, 1, 2);
    M->ReadData(3, 1, 5);
    Pass();
    ReplyRTU("01 03 04 00 01 00 02");
    EXPECT_EQ(W.ReadLines(), (QStringList{"1 (1)", "2 (2)"}));
    EXPECT_TRUE(M->m_bReadPending); // the second read is still queued
    ReplyRTU("01 03 0A 00 01 00 02 00 03 00 04 00 05");
    EXPECT_EQ(W.ReadLines().size(), 5);
    EXPECT_FALSE(M->m_bReadPending);
}

// ---------------------------------------------------------------------------------------------
// Write outcomes

struct WriteCase {
    const char* Name;
    const char* Reply; // null: none
    const char* Status;
};

void PrintTo(const WriteCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MasterWrite : public MasterFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(MasterWrite, ShowsTheWriteStatus) {
    Create();
    M->WriteData(1, 2508, 5);
    Pass();
    EXPECT_TRUE(M->m_bWritePending);
    if (GetParam().Reply != nullptr) {
        ReplyRTU(GetParam().Reply);
    } else {
        TimeOut();
    }
    EXPECT_EQ(W.WriteStatus->text(), GetParam().Status);
    EXPECT_FALSE(M->m_bWritePending);
}

INSTANTIATE_TEST_SUITE_P(Replies, MasterWrite,
                         ::testing::Values(WriteCase{"Echo", "01 06 09 CB 00 05", "OK"},
                                           WriteCase{"Exception", "01 86 03", "Exception 3"},
                                           WriteCase{"None", nullptr, "No response"}),
                         [](const auto& I) { return std::string(I.param.Name); });

// ---------------------------------------------------------------------------------------------
// Event polling

TEST_F(MasterFixture, EventRecordAddsOneLineAndCodeZeroNone) {
    Create();
    M->PollForEvents();
    Pass();
    ReplyRTU("01 03 0A 00 2A 1E ED 1E 0E 19 0C 07 DE");
    EXPECT_EQ(W.EventLines(), QStringList{"Event code: 0042 Time: 2014-12-25 14:30:45.123"});
    EXPECT_FALSE(M->m_bPollPending);
    M->PollForEvents();
    Pass();
    ReplyRTU("01 03 0A 00 00 1E ED 1E 0E 19 0C 07 DE");
    EXPECT_EQ(W.EventLines().size(), 1);
}

// A poll of the backup record: a whole record or an exception answers it and ends the fallback,
// and only a whole record with a non-zero code is an event, its fields shown as the device sent
// them. A register reply of another length answers nothing (it is the late reply to an earlier
// read): the poll ends by its timeout and the next one reads the backup record again.
struct PollCase {
    const char* Name;
    const char* Reply; // PDU without CRC
    bool Answers;
    QStringList Events;
};

void PrintTo(const PollCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MasterPoll : public MasterFixture, public ::testing::WithParamInterface<PollCase> {};

TEST_P(MasterPoll, OnlyAWholeRecordOrAnExceptionEndsTheBackupFallback) {
    Create();
    M->PollForEvents();
    TimeOut();
    M->PollForEvents();
    Pass();
    ASSERT_EQ(LastSent(), Hex("01 03 09 B9 00 05 57 B0"));
    ReplyRTU(GetParam().Reply);
    EXPECT_EQ(M->m_bPollPending, !GetParam().Answers);
    TimeOut();
    EXPECT_EQ(W.EventLines(), GetParam().Events);
    EXPECT_EQ(W.LastStatus(), GetParam().Answers ? "OK" : "No response");
    EXPECT_EQ(M->m_bFromBackup, !GetParam().Answers);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MasterPoll,
    ::testing::Values(
        PollCase{"WholeRecord",
                 "01 03 0A 00 2A 1E ED 1E 0E 19 0C 07 DE",
                 true,
                 {"Event code: 0042 Time: 2014-12-25 14:30:45.123"}},
        PollCase{"FieldsOutOfRangeShownAsSent",
                 "01 03 0A FF FF FF FF FF FF FF FF FF FF",
                 true,
                 {"Event code: 65535 Time: 65535-255-255 255:255:63.1023"}},
        PollCase{"Exception", "01 83 04", true, {}},
        PollCase{"FourRegisters", "01 03 08 00 2A 1E ED 1E 0E 19 0C", false, {}},
        PollCase{"SixRegisters", "01 03 0C 00 2A 1E ED 1E 0E 19 0C 07 DE 00 01", false, {}}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST_F(MasterFixture, PollWithoutReplyReadsTheBackupRecordNextUntilAPollIsAnswered) {
    Create();
    M->PollForEvents();
    TimeOut();
    EXPECT_TRUE(W.ReadLines().isEmpty()); // nothing shown for a poll
    EXPECT_EQ(W.LastStatus(), "No response");
    M->PollForEvents();
    Pass();
    EXPECT_EQ(LastSent(), Hex("01 03 09 B9 00 05 57 B0"));
    TimeOut();
    M->PollForEvents();
    Pass();
    EXPECT_EQ(LastSent(), Hex("01 03 09 B9 00 05 57 B0"));
    ReplyRTU("01 83 02"); // an exception answers the poll too
    M->PollForEvents();
    Pass();
    EXPECT_EQ(LastSent(), Hex("01 03 08 34 00 05 C6 67"));
}

TEST_F(MasterFixture, PollOnlyWhileNothingIsPending) {
    Create();
    M->WriteData(0, 1, 1);
    M->PollForEvents();
    EXPECT_FALSE(M->m_bPollPending);
    Pass();
    ReplyRTU("01 05 00 00 FF 00");
    M->PollForEvents();
    M->PollForEvents(); // the second one finds the first pending
    Pass(3);
    EXPECT_EQ(W.Sent.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Replies bound to their request

// A clock write queued before a read: its echo is the clock write's own outcome (status only),
// never the read's "Error"; the read's own reply then shows the values.
TEST_F(MasterFixture, ClockEchoIsNotTakenForAQueuedRead) {
    Create();
    M->TimeSync({false, EncodeDateTime(2014, 12, 25, 14, 30, 45, 678)});
    M->ReadData(3, 2007, 1);
    Pass();
    ReplyRTU("01 10 09 C7 00 04");
    EXPECT_TRUE(W.ReadLines().isEmpty());
    EXPECT_EQ(W.LastStatus(), "OK");
    EXPECT_TRUE(M->m_bReadPending);
    ReplyRTU("01 03 02 00 07");
    EXPECT_EQ(W.ReadLines(), QStringList{"7 (7)"});
    EXPECT_FALSE(M->m_bReadPending);
}

// A clock write queued behind a read that waits for its reply carries the PC's clock of the moment
// its frame is sent, not of the press: 308 ms after 14:30:59.900 the minute has turned. An entered
// time goes as entered.
TEST_F(MasterFixture, AClockWriteCarriesTheClockOfItsSending) {
    W.FollowTicks(EncodeDateTime(2026, 12, 31, 23, 59, 59, 900), 100000);
    const struct {
        TSyncTime Time;
        const char* Data; // seconds, minute, hour, day, month, year
    } Cases[] = {
        {{true, 0}, "00 00 00 00 01 01 07 EB"},
        {{false, EncodeDateTime(2014, 12, 25, 14, 30, 45, 678)}, "00 2D 1E 0E 19 0C 07 DE"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Data);
        m_Clock.Set(100000);
        Create();
        M->ReadData(3, 2007, 1);
        M->TimeSync(C.Time);
        M->Thread()->Step(); // the read goes at 100000
        m_Clock.Set(100308);
        M->ProcessBytes(WithCRC(Hex("01 03 02 00 07")));
        M->Thread()->Step(); // its reply lets the clock write go at 100308
        EXPECT_EQ(LastSent().toHex(' '),
                  WithCRC(Hex("01 10 09 C7 00 04 08") + Hex(C.Data)).toHex(' '));
    }
}

// A read that timed out, then a coil read: the first read's late reply is dropped, not shown
// as the coil read's outcome; the coil read's own reply is.
TEST_F(MasterFixture, LateReplyIsNotCreditedToTheNextRequest) {
    Create();
    M->ReadData(3, 2101, 5);
    TimeOut();
    EXPECT_EQ(W.ReadLines(), QStringList{"No response"});
    M->ReadData(0, 1, 2);
    Pass();
    ReplyRTU("01 03 0A 00 2A 1E ED 1E 0E 19 0C 07 DE"); // late
    EXPECT_EQ(W.ReadLines(), QStringList{"No response"});
    EXPECT_TRUE(M->m_bReadPending);
    ReplyRTU("01 01 01 02");
    EXPECT_EQ(W.ReadLines(), (QStringList{"0", "1"}));
}

// On TCP and UDP a late reply of the same kind carries the transaction id of the read that
// timed out: it is not shown as the values of the read sent after it.
TEST_F(MasterFixture, TcpLateReplyOfTheSameFunctionIsToldApartByItsTransactionId) {
    Create(true);
    M->ReadData(3, 2007, 1); // transaction 0
    TimeOut();
    M->ReadData(3, 100, 1); // transaction 1
    Pass();
    M->ProcessBytes(Hex("00 00 00 00 00 05 01 03 02 00 2A")); // late answer to transaction 0
    Pass();
    EXPECT_EQ(W.ReadLines(), QStringList{"No response"});
    EXPECT_TRUE(M->m_bReadPending);
    M->ProcessBytes(Hex("00 01 00 00 00 05 01 03 02 00 07"));
    Pass();
    EXPECT_EQ(W.ReadLines(), QStringList{"7 (7)"});
    EXPECT_FALSE(M->m_bReadPending);
    ASSERT_EQ(Log.Entries.size(), 2u); // both were logged as slave frames
    EXPECT_EQ(Log.Entries[0].Kind, fkSlaveResponse);
}

// A late read reply while an event poll is outstanding is not shown as an event.
TEST_F(MasterFixture, LateReadIsNotShownAsAnEvent) {
    Create();
    M->ReadData(0, 1, 8);
    TimeOut();
    M->PollForEvents();
    Pass();
    ReplyRTU("01 01 01 FF");
    EXPECT_TRUE(M->m_bPollPending);
    ReplyRTU("01 03 0A 00 07 1E ED 1E 0E 19 0C 07 DE");
    EXPECT_EQ(W.EventLines(), QStringList{"Event code: 0007 Time: 2014-12-25 14:30:45.123"});
}

// On the serial line a late reply to a read of holding registers has the poll's function code
// and no transaction id. One that is not a whole event record cannot answer the poll: taking it
// would end the poll as answered, drop the poll's own reply and lose the event the device has
// just handed out, since the next poll would read the event record and not its backup.
TEST_F(MasterFixture, LateRegisterReadOfAnotherLengthDoesNotEndThePoll) {
    Create();
    M->ReadData(3, 100, 2);
    TimeOut();
    M->PollForEvents();
    Pass();
    ReplyRTU("01 03 04 00 01 00 02"); // the read's late reply
    EXPECT_TRUE(M->m_bPollPending);
    ReplyRTU("01 03 0A 00 07 1E ED 1E 0E 19 0C 07 DE");
    EXPECT_EQ(W.EventLines(), QStringList{"Event code: 0007 Time: 2014-12-25 14:30:45.123"});
    EXPECT_FALSE(M->m_bPollPending);
    EXPECT_EQ(W.ReadLines(), QStringList{"No response"});
}

// On the serial line the late echo of a write that timed out has the next write's function
// code. The echo names the register it wrote: it is not taken for the write of another one, which
// would show "OK" for a write the device never answered.
TEST_F(MasterFixture, LateEchoOfAWriteToAnotherRegisterIsNotItsOK) {
    Create();
    M->WriteData(1, 100, 5);
    TimeOut();
    EXPECT_EQ(W.WriteStatus->text(), "No response");
    M->WriteData(1, 200, 5);
    Pass();
    ReplyRTU("01 06 00 63 00 05"); // the first write's late echo
    EXPECT_TRUE(M->m_bWritePending);
    TimeOut();
    EXPECT_EQ(W.WriteStatus->text(), "No response");
    M->WriteData(0, 300, 1);
    Pass();
    ReplyRTU("01 05 01 2B FF 00");
    EXPECT_EQ(W.WriteStatus->text(), "OK");
}

TEST_F(MasterFixture, ReplyFromAnotherSlaveIsLoggedAndIgnored) {
    Create();
    M->ReadData(3, 2007, 1);
    Pass();
    ReplyRTU("02 03 02 00 07");
    EXPECT_TRUE(M->m_bReadPending);
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Kind, fkSlaveResponse);
    EXPECT_EQ(Log.Entries[0].Bytes, WithCRC(Hex("02 03 02 00 07")));
}

// A read or write cut by Stop (or by the peer closing the link, which stops the session the same
// way) ends with "Stopped" in its field, queued or waiting for its response; an event poll and a
// clock write have no field, and a request that ended keeps its outcome.
TEST_F(MasterFixture, ARequestCutByStopShowsStoppedInItsField) {
    const struct {
        const char* Name;
        std::function<void(TMBMaster&)> Ask;
        int Passes;
        QStringList Read;
        QString Write;
    } Cases[] = {
        {"a read waiting for its response",
         [](TMBMaster& A) { A.ReadData(3, 2007, 1); },
         1,
         {"Stopped"},
         ""},
        {"a read queued", [](TMBMaster& A) { A.ReadData(3, 2007, 1); }, 0, {"Stopped"}, ""},
        {"a write queued behind a poll",
         [](TMBMaster& A) {
             A.PollForEvents();
             A.WriteData(1, 2508, 1);
         },
         1,
         {},
         "Stopped"},
        {"an event poll", [](TMBMaster& A) { A.PollForEvents(); }, 1, {}, ""},
        {"a clock write",
         [](TMBMaster& A) {
             A.TimeSync({false, 0});
         },
         1,
         {},
         ""},
        {"a read that got no response",
         [](TMBMaster& A) { A.ReadData(3, 2007, 1); },
         102,
         {"No response"},
         ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        W.ShowReadValues({});
        W.ShowWriteStatus(QString());
        Create();
        C.Ask(*M);
        Pass(C.Passes);
        M.reset();
        EXPECT_EQ(W.ReadLines(), C.Read);
        EXPECT_EQ(W.WriteStatus->text(), C.Write);
    }
}

TEST_F(MasterFixture, QueueBoundRefusesRequestsWithoutSettingTheirFlags) {
    Create();
    for (size_t i = 0; i < TMBDeviceThread::MaxQueuedRequests; ++i) {
        M->ReadData(3, 1, 1);
    }
    M->WriteData(0, 1, 1);
    EXPECT_TRUE(M->m_bReadPending);
    EXPECT_FALSE(M->m_bWritePending);
}

// ---------------------------------------------------------------------------------------------
// Receive framing and logging

// How the receive path cuts what a slave sends into log lines: "R" a complete frame (a slave
// response), "E" bytes cut off (an error line). Pieces are fed with the given silence before
// each; what is still held at Stop is logged last.
TEST_F(MasterFixture, ReceivedStreamsAreCutIntoTheseLogLines) {
    struct TPiece {
        QByteArray Bytes;
        uint32_t SilenceMs = 0;
    };
    const QByteArray ReadByteCount252 = Hex("01 01 FC") + QByteArray(252 + 2, '\0');
    const QByteArray ReadByteCount253 = Hex("01 01 FD") + QByteArray(253 + 2, '\0');
    QByteArray Mbap253 = Hex("00 09 00 00 00 FD 01 03 FA");
    Mbap253.append(6 + 253 - Mbap253.size(), '\x5A');
    QByteArray Mbap254 = Hex("00 09 00 00 00 FE 01 03 FB");
    Mbap254.append(6 + 254 - Mbap254.size(), '\x5A');
    const struct {
        const char* Name;
        bool Network;
        std::vector<TPiece> Pieces;
        QStringList Lines;
        uint32_t StartTick = 100000;
    } Cases[] = {
        // RTU: each frame completes exactly at its last byte; the byte after it begins the next.
        {"read of four bytes",
         false,
         {{Hex("01 03 04 00 01 FF FF 00 00 01")}},
         {"R 01 03 04 00 01 ff ff 00 00", "E 01"}},
        {"exception", false, {{Hex("01 83 02 C0 F1 01")}}, {"R 01 83 02 c0 f1", "E 01"}},
        {"write echo",
         false,
         {{Hex("01 05 09 CB FF 00 FE 58 01")}},
         {"R 01 05 09 cb ff 00 fe 58", "E 01"}},
        {"write multiple echo",
         false,
         {{Hex("01 10 09 C7 00 04 00 00 01")}},
         {"R 01 10 09 c7 00 04 00 00", "E 01"}},
        // A function no reply has is cut at its byte, which becomes the next frame's slave id.
        {"unknown function", false, {{Hex("01 07 83 01 00 00")}}, {"E 01", "R 07 83 01 00 00"}},
        {"byte count 252 completes",
         false,
         {{ReadByteCount252}},
         {"R " + ReadByteCount252.toHex(' ')}},
        {"byte count 253 never completes",
         false,
         {{ReadByteCount253}},
         {"E " + ReadByteCount253.left(257).toHex(' '), "E 00"}},
        // The pause is measured from the last byte: exactly the limit keeps the frame, more cuts
        // it, and the cutting byte begins the next frame as its slave id.
        {"pause of exactly the limit",
         false,
         {{Hex("01")}, {Hex("83 02 C0 F1"), 36}},
         {"R 01 83 02 c0 f1"}},
        {"pause beyond the limit",
         false,
         {{Hex("01 03")}, {Hex("02 83 02 00 00"), 37}},
         {"E 01 03", "R 02 83 02 00 00"}},
        {"pause across the tick counter's wrap",
         false,
         {{Hex("01")}, {Hex("83 02 C0 F1"), 30}},
         {"R 01 83 02 c0 f1"},
         0xFFFFFFF0u},
        {"first byte after a frame, however long the pause",
         false,
         {{Hex("01 83 02 C0 F1")}, {Hex("01 83 02 C0 F1"), 100000}},
         {"R 01 83 02 c0 f1", "R 01 83 02 c0 f1"}},
        // MBAP: the length field decides; pauses do not count.
        {"MBAP length 2 is cut at the sixth byte",
         true,
         {{Hex("00 01 00 00 00 02")}},
         {"E 00 01 00 00 00", "E 02"}},
        {"MBAP length 255 is cut at the sixth byte",
         true,
         {{Hex("00 01 00 00 00 FF")}},
         {"E 00 01 00 00 00", "E ff"}},
        {"MBAP longest replies frame whole",
         true,
         {{Mbap253 + Mbap254}},
         {"R " + Mbap253.toHex(' '), "R " + Mbap254.toHex(' ')}},
        {"MBAP non-zero protocol id", true, {{Hex("00 01 00 05")}}, {"E 00 01 00", "E 05"}},
        {"MBAP frames back to back",
         true,
         {{Hex("00 00 00 00 00 03 01 83 02 00 01 00 00 00 05 01 03 02 00 07")}},
         {"R 00 00 00 00 00 03 01 83 02", "R 00 01 00 00 00 05 01 03 02 00 07"}},
    };
    for (const auto& C : Cases) {
        m_Clock.Set(C.StartTick);
        Create(C.Network);
        Log.Entries.clear();
        for (const TPiece& P : C.Pieces) {
            m_Clock.Advance(P.SilenceMs);
            M->ProcessBytes(P.Bytes);
        }
        M.reset(); // what is still held is logged
        QStringList Lines;
        for (const auto& E : Log.Entries) {
            Lines << (E.Kind == fkSlaveResponse ? "R " : "E ") +
                         QString::fromLatin1(E.Bytes.toHex(' '));
        }
        EXPECT_EQ(Lines, C.Lines) << C.Name;
    }
}

// MBAP frames fed byte by byte with long pauses between the bytes are still whole.
TEST_F(MasterFixture, TcpFramesIgnorePauses) {
    Create(true);
    const QByteArray F = Hex("00 07 00 00 00 06 01 06 09 CB 00 05");
    for (qsizetype I = 0; I < F.size(); ++I) {
        m_Clock.Advance(100000);
        M->ProcessBytes(F.mid(I, 1));
    }
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Kind, fkSlaveResponse);
    EXPECT_EQ(Log.Entries[0].Bytes, F);
}

TEST_F(MasterFixture, SerialPauseCutsAndBothPiecesAreLoggedAsErrorLines) {
    Create(false, 9600);
    M->ReadData(3, 2007, 1);
    Pass();
    const QByteArray R = WithCRC(Hex("01 03 02 00 07"));
    M->ProcessBytes(R.left(3));
    m_Clock.Advance(37); // beyond 36 ms at 9600 baud
    M->ProcessBytes(R.mid(3));
    m_Clock.Advance(37);
    M->ProcessBytes(Hex("01"));
    ASSERT_GE(Log.Entries.size(), 2u);
    EXPECT_EQ(Log.Entries[0].Kind, fkError);
    EXPECT_EQ(Log.Entries[0].Bytes, R.left(3));
    EXPECT_EQ(Log.Entries[1].Kind, fkError);
    TimeOut();
    EXPECT_EQ(W.ReadLines(), QStringList{"No response"});
}

TEST_F(MasterFixture, SerialPauseWithinTheLimitKeepsTheFrame) {
    Create(false, 9600);
    M->ReadData(3, 2007, 1);
    Pass();
    const QByteArray R = WithCRC(Hex("01 03 02 00 07"));
    M->ProcessBytes(R.left(3));
    m_Clock.Advance(36);
    M->ProcessBytes(R.mid(3));
    Pass();
    EXPECT_EQ(W.ReadLines(), QStringList{"7 (7)"});
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Kind, fkSlaveResponse);
}

TEST_F(MasterFixture, SerialBytesBeforeTheDeviceFallsSilentAreLoggedOnceThePauseHasPassed) {
    Create(false, 9600);
    M->ReadData(3, 2007, 1);
    Pass();
    M->ProcessBytes(Hex("01 03 02 00"));
    RunEvents(100); // the line has not been silent past the pause yet
    EXPECT_TRUE(Log.Entries.empty());
    m_Clock.Advance(37);
    ASSERT_TRUE(WaitUntil([&] { return !Log.Entries.empty(); }));
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Kind, fkError);
    EXPECT_EQ(Log.Entries[0].Bytes, Hex("01 03 02 00"));
    // The reply that follows is a frame of its own.
    M->ProcessBytes(WithCRC(Hex("01 03 02 00 07")));
    Pass();
    EXPECT_EQ(W.ReadLines(), QStringList{"7 (7)"});
    ASSERT_EQ(Log.Entries.size(), 2u);
    EXPECT_EQ(Log.Entries[1].Kind, fkSlaveResponse);
}

TEST_F(MasterFixture, BaudRateZeroFallsBackTo9600ForThePause) {
    Create(false, 0);
    M->ProcessBytes(Hex("01"));
    m_Clock.Advance(36);
    M->ProcessBytes(Hex("83"));
    m_Clock.Advance(37);
    M->ProcessBytes(Hex("02"));
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Bytes, Hex("01 83"));
}

TEST_F(MasterFixture, TcpFramesSplitOverCallsAndEmptyCallsAreGathered) {
    Create(true);
    M->ReadData(3, 2007, 2);
    Pass();
    const QByteArray R = Hex("00 00 00 00 00 07 01 03 04 00 01 00 02");
    for (int i = 0; i < R.size(); ++i) {
        M->ProcessBytes(QByteArray());
        m_Clock.Advance(5000); // a pause never cuts an MBAP frame
        M->ProcessBytes(R.mid(i, 1));
    }
    Pass();
    EXPECT_EQ(W.ReadLines(), (QStringList{"1 (1)", "2 (2)"}));
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Bytes, R);
}

TEST_F(MasterFixture, TcpBadHeaderIsLoggedAsAnErrorAndDropped) {
    Create(true);
    M->ReadData(3, 2007, 1);
    Pass();
    M->ProcessBytes(Hex("00 00 00 01 00 05 01 03 02 00 07"));
    Pass();
    EXPECT_TRUE(M->m_bReadPending);
    ASSERT_FALSE(Log.Entries.empty());
    EXPECT_EQ(Log.Entries[0].Kind, fkError);
    EXPECT_EQ(Log.Entries[0].Bytes, Hex("00 00 00"));
}

// The traffic log's line says why the codec refused what came: the reason travels with the
// frame from the decoder to the log.
struct ReasonCase {
    const char* Name;
    bool Network;
    const char* Bytes;
    int Kind;
    const char* Reason;
};

void PrintTo(const ReasonCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MasterRefusal : public MasterFixture, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(MasterRefusal, TheLogLineSaysWhyTheFrameWasRefused) {
    Create(GetParam().Network);
    M->ReadData(3, 2007, 1);
    Pass();
    M->ProcessBytes(Hex(GetParam().Bytes));
    Pass();
    EXPECT_TRUE(M->m_bReadPending);
    ASSERT_FALSE(Log.Entries.empty());
    EXPECT_EQ(Log.Entries[0].Kind, GetParam().Kind);
    EXPECT_EQ(Log.Entries[0].Reason, GetParam().Reason);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MasterRefusal,
    ::testing::Values(
        ReasonCase{"RtuBadCRC", false, "01 03 02 00 07 F9 87", fkSlaveResponse, "bad CRC"},
        ReasonCase{"RtuOddRegisterByteCount", false, "01 03 03 00 07 00 47 BE", fkSlaveResponse,
                   "bad byte count"},
        // The framer cuts at the protocol id: the three bytes before it are too short a frame.
        ReasonCase{"MbapProtocolId", true, "00 00 00 01 00 05 01 03 02 00 07", fkError,
                   "bad length"},
        ReasonCase{"MbapOddByteCount", true, "00 00 00 00 00 04 01 03 01 07", fkSlaveResponse,
                   "bad byte count"}),
    [](const auto& I) { return std::string(I.param.Name); });

// Without a pause to cut at, a rejected header would leave every later MBAP frame out of step.
TEST_F(MasterFixture, TcpFramingStartsAgainWithThePieceAfterABadHeader) {
    Create(true);
    M->ReadData(3, 2007, 1);
    Pass();
    M->ProcessBytes(Hex("00 00 00 01 00 05 01 03 02 00 07")); // protocol id 1
    M->ProcessBytes(QByteArray());                            // an empty poll changes nothing
    Pass();
    M->ProcessBytes(Hex("00 00 00 00 00 05 01 03 02 00 2A"));
    Pass();
    EXPECT_EQ(W.ReadLines(), QStringList{"42 (42)"});
    ASSERT_FALSE(Log.Entries.empty());
    EXPECT_EQ(Log.Entries.back().Kind, fkSlaveResponse);
    QByteArray Errors;
    for (const auto& E : Log.Entries) {
        if (E.Kind == fkError) {
            Errors += E.Bytes;
        }
    }
    EXPECT_EQ(Errors, Hex("00 00 00 01 00 05 01 03 02 00 07")); // every bad byte, once
}

// Whatever arrives, in pieces of any size and with pauses of any length, the traffic log shows
// every received byte once and in order, in lines no longer than a frame can be; only the
// frame still being gathered is not logged yet.
TEST_F(MasterFixture, ReceivedBytesAreLoggedOnceInOrderWithinTheFrameLimits) {
    for (const bool Net : {false, true}) {
        for (const unsigned Seed : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << (Net ? "MBAP" : "RTU") << " seed " << Seed);
            Create(Net);
            Log.Entries.clear();
            const QByteArray Frame =
                Net ? Hex("00 00 00 00 00 05 01 03 02 00 07") : WithCRC(Hex("01 03 02 00 07"));
            std::mt19937 Rng(Seed);
            QByteArray All;
            for (int Piece = 0; Piece < 400; ++Piece) {
                QByteArray B;
                const unsigned N = Rng() % 40;
                for (unsigned i = 0; i < N; ++i) {
                    // Mostly small values: zero protocol ids, short lengths and the function
                    // codes of replies come up often.
                    B.append(static_cast<char>(Rng() % 3 == 0 ? Rng() % 256 : Rng() % 8));
                }
                if (Rng() % 4 == 0) {
                    B += Frame; // a good frame among the noise now and then
                }
                All += B;
                m_Clock.Advance(Rng() % 80);
                M->ProcessBytes(B);
            }
            const int Limit = Net ? MaxMBAPFrameLen : MaxRTUFrameLen;
            QByteArray Logged;
            int Complete = 0;
            for (const auto& E : Log.Entries) {
                EXPECT_LE(E.Bytes.size(), Limit);
                Logged += E.Bytes;
                Complete += E.Kind == fkSlaveResponse;
            }
            EXPECT_TRUE(All.startsWith(Logged));
            EXPECT_LE(All.size() - Logged.size(), Limit);
            EXPECT_GT(Complete, 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The running thread: created, used and freed the way the window does it.

TEST(MasterRunning, RequestGoesOutAndFreeingWhileItIsOutstandingReturns) {
    TMBTestWindow W;
    auto M = std::make_unique<TMBMaster>(W, W, 1, false, 9600);
    M->ReadData(3, 2007, 1);
    ASSERT_TRUE(WaitUntil([&] { return !W.Sent.empty(); }));
    EXPECT_EQ(W.Sent[0], Hex("01 03 07 D6 00 01 64 86"));
    M->ProcessBytes(WithCRC(Hex("01 03 02 00 2A")));
    ASSERT_TRUE(WaitUntil([&] { return !M->m_bReadPending; }));
    EXPECT_EQ(W.ReadLines(), QStringList{"42 (42)"});
    M->ReadData(3, 2007, 1);
    M.reset();
    SUCCEED();
}

} // namespace
