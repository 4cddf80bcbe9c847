// The DNP3 master on its own: the requests each operation sends, how responses become panel
// texts, event lines and statuses, timeouts, the receive framing and its log, address changes.
// The device thread is driven pass by pass with a fake clock; the window is a stand-in.
#include "protocols/dnp3/DNPMaster.h"

#include "DNPTestWindow.h"
#include "core/Clock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace dnp3;

namespace {

using TBytes = std::vector<uint8_t>;

constexpr uint16_t MasterId = 255;
constexpr uint16_t SlaveId = 1;
// The status while the outstation sends fragments that cannot be parsed whole.
constexpr const char* Unreadable = "Outstation sends objects that cannot be decoded";

TBytes ToBytes(const QByteArray& A) {
    return TBytes(A.begin(), A.end());
}

// A link frame as the outstation sends it (primary, unconfirmed user data unless told).
QByteArray LinkFrame(uint16_t ADest, uint16_t ASource, const TBytes& AUser,
                     uint8_t AFunction = lfUnconfirmedUserData) {
    TDnpLLPDU P;
    P.m_bPRM = true;
    P.m_bFunction = AFunction;
    P.m_wDestination = ADest;
    P.m_wSource = ASource;
    std::copy(AUser.begin(), AUser.end(), P.m_aData.begin());
    P.m_wLength = static_cast<uint16_t>(AUser.size());
    TFrameBuffer B{};
    int Len = 0;
    EncodeDNPLLResponse(B, Len, P);
    return QByteArray(reinterpret_cast<const char*>(B.data()), Len);
}

// The application bytes (control, function, objects) of a frame the master sent.
TBytes AppBytes(const QByteArray& AFrame) {
    TFrameBuffer B{};
    std::copy_n(AFrame.begin(), std::min<int>(AFrame.size(), MaxLinkFrameLen), B.begin());
    TDnpLLPDU P;
    if (DecodeDNPLLRequest(B, AFrame.size(), P) != 0 || P.m_wLength < 1) {
        return {};
    }
    return TBytes(P.m_aData.begin() + 1, P.m_aData.begin() + P.m_wLength);
}

// A time write of the time the user entered.
TSyncTime Entered(TDateTime ADT) {
    return TSyncTime{false, ADT};
}

class DNPMasterTest : public ::testing::Test {
protected:
    DNPMasterTest() : Scope(Clock) {}

    void SetUp() override { Create(); }

    void Create(uint16_t AMaster = MasterId, uint16_t ASlave = SlaveId) {
        M.reset();
        M = std::make_unique<TDNPMaster>(W, W.Panel, AMaster, ASlave, false);
        M->Thread()->Configure();
    }
    // One pass of the device thread, then its 10 ms.
    void Pass(int N = 1) {
        for (int I = 0; I < N; ++I) {
            M->Thread()->Step();
            Clock.Advance(10);
        }
    }
    // The outstation's fragment in one segment, received whole, then a pass.
    void Reply(uint8_t AControl, uint8_t AFunction, const char* AObjects = "",
               uint16_t ASource = SlaveId, uint16_t ADest = MasterId, uint16_t AIIN = 0) {
        TBytes User{static_cast<uint8_t>(TpFIR | TpFIN | (TpSeq++ & TpSeqMask)), AControl,
                    AFunction, static_cast<uint8_t>(AIIN & 0xFF), static_cast<uint8_t>(AIIN >> 8)};
        const TBytes Objects = ToBytes(HexBytes(AObjects));
        User.insert(User.end(), Objects.begin(), Objects.end());
        M->ProcessBytes(LinkFrame(ADest, ASource, User));
        Pass();
    }
    // The outstation's answer with its internal indications.
    void ReplyIIN(uint8_t AControl, uint16_t AIIN, const char* AObjects = "") {
        Reply(AControl, afResponse, AObjects, SlaveId, MasterId, AIIN);
    }
    // The application bytes of every frame sent from the AFrom-th on.
    std::vector<TBytes> AppsFrom(size_t AFrom) const {
        std::vector<TBytes> Out;
        for (size_t I = AFrom; I < W.Sent.size(); ++I) {
            Out.push_back(AppBytes(W.Sent[I]));
        }
        return Out;
    }
    // Reads binary input 5 and gives the outstation's whole answer (on-line, value 1) in one frame.
    QByteArray ReadBI5AndItsAnswer() {
        M->ReadData(0, 5);
        Pass();
        return LinkFrame(MasterId, SlaveId,
                         {0xC0, 0xC0, afResponse, 0, 0, 0x01, 0x02, 0x00, 0x05, 0x05, 0x81});
    }
    TBytes LastApp() const { return W.Sent.empty() ? TBytes{} : AppBytes(W.Sent.back()); }
    QString ReadText() const { return W.ReadData->text(); }
    QString WriteText() const { return W.WriteStatus->text(); }

    TFakeClock Clock{100000};
    TScopedTickClock Scope;
    TDNPTestWindow W;
    TFrameLogRecorder Log;
    std::unique_ptr<TDNPMaster> M;
    uint8_t TpSeq = 0;
};

// ---------------------------------------------------------------------------------------------
// What each operation sends

TEST_F(DNPMasterTest, FirstClass0ReadIsTheWorkedFrameOnTheWire) {
    M->GeneralInterrogation();
    Pass();
    ASSERT_EQ(W.Sent.size(), 1u);
    EXPECT_EQ(W.Sent[0], HexBytes("05 64 0B C4 01 00 FF 00 7C F1 C0 C0 01 3C 01 06 FF 50"));
}

struct TRequestCase {
    const char* Name;
    std::function<void(TDNPMaster&)> Op;
    const char* App; // control, function, objects with the sequence number 0
};

void PrintTo(const TRequestCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DNPMasterRequestTest : public DNPMasterTest,
                             public ::testing::WithParamInterface<TRequestCase> {};

TEST_P(DNPMasterRequestTest, SendsTheApplicationRequest) {
    GetParam().Op(*M);
    Pass();
    ASSERT_EQ(W.Sent.size(), 1u);
    EXPECT_EQ(LastApp(), ToBytes(HexBytes(GetParam().App)));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DNPMasterRequestTest,
    ::testing::Values(
        TRequestCase{"ReadBinaryInput5", [](TDNPMaster& M) { M.ReadData(0, 5); },
                     "C0 01 01 00 00 05 05"},
        TRequestCase{"ReadDoubleBit", [](TDNPMaster& M) { M.ReadData(1, 2); },
                     "C0 01 03 00 00 02 02"},
        TRequestCase{"ReadBinaryOutput", [](TDNPMaster& M) { M.ReadData(2, 63); },
                     "C0 01 0A 00 00 3F 3F"},
        TRequestCase{"ReadCounter", [](TDNPMaster& M) { M.ReadData(3, 0); },
                     "C0 01 14 00 00 00 00"},
        TRequestCase{"ReadAnalog255", [](TDNPMaster& M) { M.ReadData(4, 255); },
                     "C0 01 1E 00 00 FF FF"},
        TRequestCase{"Class0", [](TDNPMaster& M) { M.GeneralInterrogation(); }, "C0 01 3C 01 06"},
        TRequestCase{"EventPoll", [](TDNPMaster& M) { M.PollForEvents(); },
                     "C0 01 3C 02 06 3C 03 06 3C 04 06"},
        TRequestCase{"TimeSyncAtNoonOf1970", [](TDNPMaster& M) { M.TimeSync(Entered(25569.5)); },
                     "C0 02 32 01 07 01 00 2E 93 02 00 00"},
        TRequestCase{"DirectOperateClose", [](TDNPMaster& M) { M.WriteData(0, 3, 1, 1); },
                     "C0 05 0C 01 17 01 03 41 01 0A 00 00 00 00 00 00 00 00"},
        TRequestCase{"DirectOperateTrip", [](TDNPMaster& M) { M.WriteData(0, 3, 7, 0); },
                     "C0 05 0C 01 17 01 03 81 01 0A 00 00 00 00 00 00 00 00"},
        TRequestCase{"SelectGoesFirst", [](TDNPMaster& M) { M.WriteData(0, 9, 0, 1); },
                     "C0 03 0C 01 17 01 09 41 01 0A 00 00 00 00 00 00 00 00"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DNPMasterTest, OutOfRangePanelIndexesAreIgnored) {
    M->ReadData(5, 0);
    M->ReadData(-1, 0);
    M->ReadData(0, 256);
    M->ReadData(0, -1);
    M->WriteData(1, 0, 1, 1);
    M->WriteData(-1, 0, 1, 1);
    M->WriteData(0, 300, 1, 1);
    Pass(3);
    EXPECT_TRUE(W.Sent.empty());
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_FALSE(M->m_bWritePending);
    // and the sequence number was not used up
    M->GeneralInterrogation();
    Pass();
    EXPECT_EQ(LastApp()[0], 0xC0);
}

TEST_F(DNPMasterTest, EveryRequestTakesTheNextSequenceNumberAndAfter15Comes0) {
    for (int I = 0; I < 17; ++I) {
        M->GeneralInterrogation();
        Pass();
        ASSERT_EQ(W.Sent.size(), static_cast<size_t>(I + 1));
        EXPECT_EQ(LastApp()[0], 0xC0 | (I & 15)) << I;
        Reply(static_cast<uint8_t>(0xC0 | (I & 15)), afResponse);
        EXPECT_FALSE(M->m_bReadPending);
    }
}

TEST_F(DNPMasterTest, DirectOperateSkipsOneSequenceNumber) {
    for (int I = 0; I < 7; ++I) {
        M->TimeSync(Entered(25569.0));
    }
    M->WriteData(0, 1, 1, 1);
    M->GeneralInterrogation();
    // nothing answers: each request goes out once the one before it has timed out
    for (int I = 0; I < 20 && W.Sent.size() < 9; ++I) {
        Pass();
        Clock.Advance(3001);
    }
    ASSERT_EQ(W.Sent.size(), 9u);
    EXPECT_EQ(AppBytes(W.Sent[6])[0], 0xC6);
    EXPECT_EQ(AppBytes(W.Sent[7])[0], 0xC7);
    EXPECT_EQ(AppBytes(W.Sent[7])[1], afDirectOperate);
    EXPECT_EQ(AppBytes(W.Sent[8])[0], 0xC9);
}

// ---------------------------------------------------------------------------------------------
// Outcomes and response texts

struct TResponseCase {
    const char* Name;
    std::function<void(TDNPMaster&)> Op;
    const char* Objects;
    const char* ReadText;
    const char* WriteText;
    uint16_t IIN = 0;
    const char* Status = "OK";
};

void PrintTo(const TResponseCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DNPMasterResponseTest : public DNPMasterTest,
                              public ::testing::WithParamInterface<TResponseCase> {};

TEST_P(DNPMasterResponseTest, ShowsTheValueOrStatusOfTheRequestedPoint) {
    const TResponseCase& C = GetParam();
    C.Op(*M);
    Pass();
    Reply(0xC0, afResponse, C.Objects, SlaveId, MasterId, C.IIN);
    EXPECT_EQ(ReadText(), QString::fromLatin1(C.ReadText));
    EXPECT_EQ(WriteText(), QString::fromLatin1(C.WriteText));
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_FALSE(M->m_bWritePending);
    EXPECT_EQ(W.LastStatus(), QString::fromLatin1(C.Status));
    // the read and command walks add no event lines; lost events are said there
    const QStringList Lost{"Event buffer overflow"};
    EXPECT_EQ(W.EventLines(), (C.IIN & IinEventBufferOverflow) != 0 ? Lost : QStringList{});
}

const auto ReadBI5 = [](TDNPMaster& M) { M.ReadData(0, 5); };
const auto ReadAI0 = [](TDNPMaster& M) { M.ReadData(4, 0); };
const auto Command3 = [](TDNPMaster& M) { M.WriteData(0, 3, 1, 1); };

INSTANTIATE_TEST_SUITE_P(
    Texts, DNPMasterResponseTest,
    ::testing::Values(
        TResponseCase{"BinaryInputFound", ReadBI5, "01 02 00 05 05 81", "1", ""},
        TResponseCase{"PointAbsentGivesNoData", ReadBI5, "01 02 00 00 03 01 81 01 81", "No data",
                      ""},
        TResponseCase{"EmptyResponseGivesNoData", ReadBI5, "", "No data", ""},
        TResponseCase{"PointAfterOtherGroupsAndEvents", ReadBI5,
                      "1E 02 00 00 00 01 FB FF 02 01 17 01 05 81 01 02 00 04 05 01 81", "1", ""},
        TResponseCase{"AnalogInput16Bit", ReadAI0, "1E 02 00 00 00 01 FB FF", "-5", ""},
        TResponseCase{"AnalogInputFloat", ReadAI0, "1E 05 00 00 00 01 00 00 C0 3F", "1.5", ""},
        TResponseCase{"AllObjectsQualifierGivesError", ReadBI5, "01 02 06", "Error", "", 0,
                      Unreadable},
        TResponseCase{"TruncatedObjectGivesError", ReadAI0, "1E 01 00 00 00 01 FB FF", "Error", "",
                      0, Unreadable},
        TResponseCase{"TruncatedHeaderGivesError", ReadAI0, "1E 01 00 00", "Error", "", 0,
                      Unreadable},
        TResponseCase{"UnknownGroupGivesError", ReadAI0, "63 01 00 00 00 01", "Error", "", 0,
                      Unreadable},
        // The fragment is parsed whole before its point is shown.
        TResponseCase{"PointBeforeAnUndecodableObjectGivesError", ReadBI5,
                      "01 02 00 05 05 81 20 09 17 01 01 01 5A 1B", "Error", "", 0, Unreadable},
        TResponseCase{"PointBeforeATruncatedObjectGivesError", ReadAI0,
                      "1E 02 00 00 00 01 FB FF 1E 02 00 01 01 01 0A", "Error", "", 0, Unreadable},
        // Virtual terminal data is sized and stepped over, in the read walk as in the event walk.
        TResponseCase{"PointAfterAVirtualTerminalEvent", ReadBI5,
                      "71 04 17 01 00 6F 6B 0D 0A 01 02 00 05 05 81", "1", ""},
        TResponseCase{"CommandEchoBeforeAVirtualTerminalEvent", Command3,
                      "0C 01 17 01 03 41 01 0A 00 00 00 00 00 00 00 00 71 02 17 01 00 6F 6B", "",
                      "Accepted"},
        TResponseCase{"CommandAccepted", Command3,
                      "0C 01 00 03 03 41 01 0A 00 00 00 00 00 00 00 00", "", "Accepted"},
        TResponseCase{"CommandNotArmed", Command3,
                      "0C 01 00 03 03 41 01 0A 00 00 00 00 00 00 00 02", "", "Not armed"},
        TResponseCase{"CommandStatusOutsideTheTable", Command3,
                      "0C 01 00 03 03 41 01 0A 00 00 00 00 00 00 00 7E", "", "Unknown"},
        TResponseCase{"CommandWithForeignControlCodeGivesError", Command3,
                      "0C 01 00 03 03 55 01 0A 00 00 00 00 00 00 00 00", "", "Error", 0,
                      Unreadable},
        TResponseCase{"CommandOnAnotherPointGivesNoData", Command3,
                      "0C 01 00 04 04 41 01 0A 00 00 00 00 00 00 00 00", "", "No data"},
        // The standard echo of the command's own form: count and one-octet index.
        TResponseCase{"CommandEchoedWithIndexPrefix", Command3,
                      "0C 01 17 01 03 41 01 0A 00 00 00 00 00 00 00 00", "", "Accepted"},
        // An echo that does not repeat the command (here its on-time) answers another one.
        TResponseCase{"CommandEchoThatDiffersGivesError", Command3,
                      "0C 01 17 01 03 41 01 0B 00 00 00 00 00 00 00 00", "", "Error"},
        TResponseCase{"CommandTripEchoedAsCloseGivesError",
                      [](TDNPMaster& M) { M.WriteData(0, 3, 1, 0); },
                      "0C 01 17 01 03 41 01 0A 00 00 00 00 00 00 00 00", "", "Error"},
        // Refusals in IIN2 are said instead of "No data" or "Error", and not over a value.
        TResponseCase{"ReadRefusedAsObjectUnknown", ReadBI5, "", "Object unknown", "",
                      IinObjectUnknown, "Object unknown"},
        TResponseCase{"ReadRefusedAsParameterError", ReadBI5, "", "Parameter error", "",
                      IinParameterError, "Parameter error"},
        TResponseCase{"ReadRefusedAsFunctionNotSupported", ReadBI5, "", "Function not supported",
                      "", IinFunctionNotSupported | IinParameterError, "Function not supported"},
        TResponseCase{"RefusalInsteadOfError", ReadAI0, "1E 01 00 00", "Parameter error", "",
                      IinParameterError,
                      "Outstation sends objects that cannot be decoded, "
                      "Parameter error"},
        TResponseCase{"ValueShownDespiteARefusalOfAnotherObject", ReadBI5, "01 02 00 05 05 81", "1",
                      "", IinObjectUnknown, "Object unknown"},
        TResponseCase{"OtherIinBitsStillGiveNoData", ReadBI5, "", "No data", "", 0x3096},
        TResponseCase{"EventBufferOverflowIsNoRefusal", ReadBI5, "01 02 00 05 05 81", "1", "",
                      IinEventBufferOverflow, "Event buffer overflow"},
        TResponseCase{"CommandRefusedAsParameterError", Command3, "", "", "Parameter error",
                      IinParameterError, "Parameter error"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DNPMasterTest, Class0ResponseAddsALinePerPointSteppingToWholeBytesAfterPackedPoints) {
    M->GeneralInterrogation();
    Pass();
    Reply(0xC0, afResponse, "01 01 00 00 09 05 01 1E 02 00 00 01 01 FB FF 01 0A 00");
    const QStringList Expected{"AI 1 Value: 10", "AI 0 Value: -5", "BI 9 Value: 0",
                               "BI 8 Value: 1",  "BI 7 Value: 0",  "BI 6 Value: 0",
                               "BI 5 Value: 0",  "BI 4 Value: 0",  "BI 3 Value: 0",
                               "BI 2 Value: 1",  "BI 1 Value: 0",  "BI 0 Value: 1"};
    EXPECT_EQ(W.EventLines(), Expected);
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_TRUE(ReadText().isEmpty());
}

TEST_F(DNPMasterTest, EventPollResponseAddsEventLinesNewestOnTop) {
    M->PollForEvents();
    Pass();
    EXPECT_TRUE(M->m_bPollPending);
    Reply(0xC0, afResponse, "02 01 17 02 03 81 07 00");
    EXPECT_EQ(W.EventLines(), (QStringList{"BI 7 CHANGE Value: 0", "BI 3 CHANGE Value: 1"}));
    EXPECT_FALSE(M->m_bPollPending);
}

TEST_F(DNPMasterTest, EventWithTimeShowsItsTime) {
    M->PollForEvents();
    Pass();
    Reply(0xE0, afResponse, "02 02 28 01 00 05 00 81 00 2E 93 02 00 00");
    EXPECT_EQ(W.EventLines(), QStringList{"BI 5 CHANGE Value: 1 Time: 1970-01-01 12:00:00.000"});
}

// An object that cannot be sized (group 2 has no variation 9) ends the walk: the lines before it
// stay, one line names it, and the response is not confirmed, so the outstation keeps the events.
TEST_F(DNPMasterTest, UndecodableObjectIsNamedAndItsResponseIsNotConfirmed) {
    M->PollForEvents();
    Pass();
    Reply(0xE0, afResponse, "02 01 17 01 03 81 02 09 17 01 04 81 00 00 02 01 17 01 09 81");
    // The event before the object is not shown either: the outstation sends it again.
    EXPECT_EQ(W.EventLines(), QStringList{"Cannot decode group 2 variation 9; fragment not shown"});
    EXPECT_EQ(W.LastStatus(), Unreadable);
    EXPECT_FALSE(M->m_bPollPending);
    Pass(3);
    EXPECT_EQ(W.Sent.size(), 1u) << "no confirm";
    // The same events in a form that can be sized are confirmed.
    M->PollForEvents();
    Pass();
    Reply(0xE1, afResponse, "02 01 17 01 03 81 02 03 17 01 04 81 00 00");
    Pass();
    ASSERT_EQ(W.Sent.size(), 3u);
    EXPECT_EQ(LastApp(), (TBytes{0xC1, afConfirm}));
}

TEST_F(DNPMasterTest, UnsolicitedResponseWithAnUndecodableObjectIsNotConfirmed) {
    Reply(0xF3, afUnsolicitedResponse, "02 01 17 01 04 81 46 03 5B 01 00 00");
    EXPECT_EQ(W.EventLines(),
              QStringList{"Cannot decode group 70 variation 3 qualifier 0x5B; fragment not shown"});
    Pass(3);
    EXPECT_TRUE(W.Sent.empty());
}

TEST_F(DNPMasterTest, HugeRangeEndsWithTheDataAndShowsNothingOfItsFragment) {
    M->GeneralInterrogation();
    Pass();
    // points 0xFFFFFFFE and 0xFFFFFFFF, then a range 0..0xFFFFFFFF with one point's data
    Reply(0xC0, afResponse,
          "01 02 02 FE FF FF FF FF FF FF FF 81 01 01 02 02 00 00 00 00 FF FF FF FF 81");
    EXPECT_EQ(W.EventLines(),
              QStringList{"Cannot decode group 1 variation 2: cut off; fragment not shown"});
    EXPECT_FALSE(M->m_bReadPending);
}

TEST_F(DNPMasterTest, AllObjectsQualifierInAResponseIsNamed) {
    M->GeneralInterrogation();
    Pass();
    Reply(0xC0, afResponse, "01 02 06 01 02 00 00 00 81");
    EXPECT_EQ(W.EventLines(),
              QStringList{"Cannot decode group 1 variation 2 qualifier 0x06; fragment not shown"});
    EXPECT_EQ(W.LastStatus(), Unreadable);
}

// Select before operate: the operate, with the select's sequence number plus one, goes out only
// after the select's answer echoed the object with status 0, ahead of requests queued meanwhile.
TEST_F(DNPMasterTest, AcceptedSelectIsFollowedByItsOperateAheadOfQueuedRequests) {
    const std::string Crob = "0C 01 17 01 03 41 01 0A 00 00 00 00 00 00 00 00";
    M->WriteData(0, 3, 0, 1);
    Pass();
    EXPECT_EQ(LastApp(), ToBytes(HexBytes(("C0 03 " + Crob).c_str())));
    M->GeneralInterrogation(); // queued while the select is outstanding: takes sequence 2
    Pass(3);
    EXPECT_EQ(W.Sent.size(), 1u) << "nothing goes out before the select's answer";
    Reply(0xC0, afResponse, Crob.c_str());
    EXPECT_EQ(WriteText(), "Accepted");
    EXPECT_TRUE(M->m_bWritePending);
    Pass();
    ASSERT_EQ(W.Sent.size(), 2u);
    EXPECT_EQ(LastApp(), ToBytes(HexBytes(("C1 04 " + Crob).c_str())));
    Reply(0xC1, afResponse, Crob.c_str());
    EXPECT_FALSE(M->m_bWritePending);
    EXPECT_EQ(WriteText(), "Accepted");
    Pass();
    ASSERT_EQ(W.Sent.size(), 3u);
    EXPECT_EQ(LastApp(), ToBytes(HexBytes("C2 01 3C 01 06")));
    EXPECT_TRUE(W.EventLines().isEmpty());
}

struct TSelectCase {
    const char* Name;
    uint16_t IIN;        // of the select's answer
    const char* Objects; // the select's answer; nullptr: no answer at all
    const char* Status;  // the command's outcome
};

void PrintTo(const TSelectCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DNPMasterSelectTest : public DNPMasterTest,
                            public ::testing::WithParamInterface<TSelectCase> {};

// Whatever ends a select other than its echo with status 0 ends the command with that outcome;
// no operate is ever sent.
TEST_P(DNPMasterSelectTest, FailedSelectEndsTheCommandWithoutAnOperate) {
    const TSelectCase& C = GetParam();
    M->WriteData(0, 3, 0, 1);
    Pass();
    ASSERT_EQ(W.Sent.size(), 1u);
    if (C.Objects != nullptr) {
        ReplyIIN(0xC0, C.IIN, C.Objects);
    } else {
        Clock.Advance(3001);
        Pass();
    }
    EXPECT_FALSE(M->m_bWritePending);
    EXPECT_EQ(WriteText(), QString::fromLatin1(C.Status));
    Pass(3);
    Clock.Advance(3001);
    Pass(3);
    for (const TBytes& A : AppsFrom(1)) {
        EXPECT_NE(A.size() > 1 ? A[1] : 0, afOperate);
    }
    // the next command starts afresh
    M->WriteData(0, 4, 1, 0);
    Pass();
    EXPECT_EQ(LastApp()[1], afDirectOperate);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DNPMasterSelectTest,
    ::testing::Values(
        TSelectCase{"NotArmed", 0, "0C 01 17 01 03 41 01 0A 00 00 00 00 00 00 00 02", "Not armed"},
        TSelectCase{"RefusedWithParameterError", IinParameterError, "", "Parameter error"},
        TSelectCase{"RefusedAsObjectUnknown", IinObjectUnknown, "", "Object unknown"},
        TSelectCase{"EchoOfAnotherPoint", 0, "0C 01 17 01 04 41 01 0A 00 00 00 00 00 00 00 00",
                    "No data"},
        TSelectCase{"EchoThatDiffers", 0, "0C 01 17 01 03 81 01 0A 00 00 00 00 00 00 00 00",
                    "Error"},
        TSelectCase{"NoAnswer", 0, nullptr, "No response"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A solicited response that carries the UNS bit still answers its request; comparing UNS as
// part of the sequence would leave the read pending for good.
TEST_F(DNPMasterTest, ResponseWithUnsBitStillEndsTheRead) {
    M->ReadData(0, 5);
    Pass();
    Reply(0xD0, afResponse, "01 02 00 05 05 81");
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_EQ(ReadText(), "1");
}

// A response of several fragments: each fragment that asks is confirmed in order, the objects of
// every fragment are shown, and the request stays answered-in-progress until FIN, its timeout
// restarting with each fragment.
TEST_F(DNPMasterTest, EveryFragmentOfAResponseIsShownAndConfirmedUntilFin) {
    M->GeneralInterrogation();
    Pass();
    Reply(0xA0, afResponse, "1E 02 17 01 00 01 0A 00"); // FIR, CON, sequence 0
    EXPECT_TRUE(M->m_bReadPending);
    Pass();
    EXPECT_EQ(LastApp(), (TBytes{0xC0, afConfirm}));
    Clock.Advance(2900);
    Pass();
    Reply(0x21, afResponse, "1E 02 17 01 01 01 14 00"); // CON, sequence 1
    Pass();
    EXPECT_EQ(LastApp(), (TBytes{0xC1, afConfirm}));
    Clock.Advance(2900); // past 3000 ms from the request, not from the last fragment
    Pass();
    EXPECT_TRUE(M->m_bReadPending);
    EXPECT_TRUE(W.Statuses.filter("No response").isEmpty());
    Reply(0x42, afResponse, "1E 02 17 01 02 01 1E 00"); // FIN, sequence 2, no confirm asked
    EXPECT_FALSE(M->m_bReadPending);
    Pass(2);
    EXPECT_EQ(W.Sent.size(), 3u);
    EXPECT_EQ(W.EventLines(), (QStringList{"AI 2 Value: 30", "AI 1 Value: 20", "AI 0 Value: 10"}));
}

TEST_F(DNPMasterTest, PointInALaterFragmentIsReadAndNoDataWaitsForFin) {
    M->ReadData(4, 7);
    Pass();
    Reply(0x80, afResponse, "1E 02 17 01 00 01 0A 00");
    EXPECT_TRUE(ReadText().isEmpty());
    Reply(0x01, afResponse, "1E 02 17 01 07 01 FB FF");
    EXPECT_EQ(ReadText(), "-5");
    Reply(0x42, afResponse, "1E 02 17 01 07 01 00 00"); // only the first match counts
    EXPECT_EQ(ReadText(), "-5");
    EXPECT_FALSE(M->m_bReadPending);

    W.ReadData->clear();
    M->ReadData(4, 9);
    Pass();
    Reply(0x81, afResponse, "1E 02 17 01 00 01 0A 00");
    EXPECT_TRUE(ReadText().isEmpty());
    Reply(0x42, afResponse, "");
    EXPECT_EQ(ReadText(), "No data");
}

// A fragment that does not continue the response (a wrong sequence number) is not taken for part
// of it.
TEST_F(DNPMasterTest, FragmentOutOfSequenceIsNotPartOfTheResponse) {
    M->GeneralInterrogation();
    Pass();
    Reply(0x80, afResponse, "01 02 00 00 00 81");
    Reply(0x02, afResponse, "01 02 00 01 01 81"); // sequence 2 where 1 was due
    EXPECT_TRUE(M->m_bReadPending);
    EXPECT_EQ(W.EventLines(), QStringList{"BI 0 Value: 1"});
    Reply(0x41, afResponse, "01 02 00 02 02 01");
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_EQ(W.EventLines(), (QStringList{"BI 2 Value: 0", "BI 0 Value: 1"}));
}

// The scripted outstation's poll answer: the first fragment (FIR, CON) is shown and confirmed;
// the second carries the wrong sequence number and two analog input events (7006 and 7007), and
// asks for a confirm. It is not part of the answer: not shown, so never confirmed, and the
// outstation keeps its events for the next poll.
TEST_F(DNPMasterTest, FragmentWithTheWrongSequenceIsNeitherShownNorConfirmed) {
    M->PollForEvents();
    Pass();
    Reply(0xA0, afResponse, "01 02 00 00 00 81"); // FIR, CON, sequence 0
    Pass();
    ASSERT_EQ(W.Sent.size(), 2u);
    EXPECT_EQ(LastApp(), (TBytes{0xC0, afConfirm}));
    Reply(0x62, afResponse, "20 01 17 02 00 01 5E 1B 00 00 01 01 5F 1B 00 00"); // 2 where 1 due
    Pass(2);
    EXPECT_EQ(W.Sent.size(), 2u) << "no confirm";
    EXPECT_EQ(W.EventLines(), QStringList{"BI 0 Value: 1"});
    EXPECT_TRUE(M->m_bPollPending);
    Clock.Advance(3000);
    Pass();
    EXPECT_FALSE(M->m_bPollPending);
    EXPECT_EQ(W.LastStatus(), "No response");
    EXPECT_EQ(W.Sent.size(), 2u);
}

// The answer to a read of one point shows that point only: events that come with it are not
// shown, so a fragment that holds them is not confirmed; without them it is.
TEST_F(DNPMasterTest, ReadAnswerWithEventsItDoesNotShowIsNotConfirmed) {
    const struct {
        const char* Objects;
        bool Confirmed;
    } Cases[] = {{"02 01 17 01 05 81 01 02 00 05 05 81", false},
                 // a virtual terminal event, stepped over and so not shown
                 {"71 04 17 01 00 6F 6B 0D 0A 01 02 00 05 05 81", false},
                 {"01 02 00 05 05 81", true}};
    for (const auto& C : Cases) {
        Create();
        W.Sent.clear();
        M->ReadData(0, 5);
        Pass();
        Reply(0xE0, afResponse, C.Objects); // FIR, FIN, CON, sequence 0
        Pass(2);
        EXPECT_EQ(ReadText(), "1") << C.Objects;
        EXPECT_TRUE(W.EventLines().isEmpty()) << C.Objects;
        EXPECT_EQ(W.Sent.size(), C.Confirmed ? 2u : 1u) << C.Objects;
    }
}

TEST_F(DNPMasterTest, ResponseTimesOutBetweenFragments) {
    M->ReadData(4, 7);
    Pass();
    Reply(0x80, afResponse, "1E 02 17 01 00 01 0A 00");
    Clock.Advance(3001);
    Pass();
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_EQ(ReadText(), "No response");
    // the rest of it, late, answers nothing
    Reply(0x41, afResponse, "1E 02 17 01 07 01 FB FF");
    EXPECT_EQ(ReadText(), "No response");
}

TEST_F(DNPMasterTest, UnsolicitedResponseGoesToTheEventListAndIsConfirmed) {
    M->ReadData(0, 5);
    Pass();
    Reply(0xF0, afUnsolicitedResponse, "02 01 17 01 04 81");
    EXPECT_EQ(W.EventLines(), QStringList{"BI 4 CHANGE Value: 1"});
    EXPECT_TRUE(M->m_bReadPending);
    EXPECT_EQ(W.LastStatus(), "OK");
    Pass();
    ASSERT_EQ(W.Sent.size(), 2u);
    EXPECT_EQ(LastApp(), (TBytes{0xD0, afConfirm}));
}

// ---------------------------------------------------------------------------------------------
// Each event once: an outstation sends again what the master did not confirm (IEEE 1815 clause
// 4.2.2.4), so a fragment the master cannot read whole comes back after every poll, and an
// unconfirmed unsolicited response comes back with its sequence number.

// Two analog input events (g32v2, points 0 and 1, 7001 and 7002) and the parts put around them.
constexpr const char* Ai0 = "20 02 17 01 00 01 59 1B ";
constexpr const char* Ai1 = "20 02 17 01 01 01 5A 1B ";
// A virtual terminal event of 4 octets (g113v4, "ok\r\n"), valid in IEEE 1815 (annex A).
constexpr const char* Vt4 = "71 04 17 01 00 6F 6B 0D 0A ";

struct TUnshownCase {
    const char* Name;
    bool Unsolicited;    // sent as an unsolicited response (retried), else as a poll's answer
    std::string Objects; // the fragment's objects
    int Sends;           // how often the outstation sends it
    QStringList Lines;   // the event list after every send, newest first
    bool Confirmed;      // every send is confirmed
    const char* Status;
};

void PrintTo(const TUnshownCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DNPUnshownFragmentTest : public DNPMasterTest,
                               public ::testing::WithParamInterface<TUnshownCase> {};

TEST_P(DNPUnshownFragmentTest, EachEventIsShownOnceAndConfirmedOnlyWhenShown) {
    const TUnshownCase& C = GetParam();
    int Confirms = 0;
    for (int I = 0; I < C.Sends; ++I) {
        const size_t From = W.Sent.size();
        uint8_t Expected = 0;
        if (C.Unsolicited) {
            // FIR, FIN, CON, UNS and the same sequence number on every try
            Reply(0xF5, afUnsolicitedResponse, C.Objects.c_str());
            Expected = 0xD5;
        } else {
            M->PollForEvents();
            Pass();
            const uint8_t Seq = LastApp()[0] & AcSeqMask;
            Reply(static_cast<uint8_t>(0xE0 | Seq), afResponse, C.Objects.c_str());
            Expected = static_cast<uint8_t>(0xC0 | Seq);
        }
        Pass(2);
        for (const TBytes& A : AppsFrom(From)) {
            if (A.size() == 2 && A[1] == afConfirm) {
                EXPECT_EQ(A[0], Expected) << "send " << I;
                ++Confirms;
            }
        }
        EXPECT_EQ(W.LastStatus(), QString::fromLatin1(C.Status)) << "send " << I;
        EXPECT_FALSE(M->m_bPollPending);
    }
    EXPECT_EQ(W.EventLines(), C.Lines);
    EXPECT_EQ(Confirms, C.Confirmed ? C.Sends : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Resends, DNPUnshownFragmentTest,
    ::testing::Values(
        // The outstation deletes what was confirmed: its next answer would not hold it again.
        TUnshownCase{"VirtualTerminalEventAtTheEnd",
                     false,
                     std::string(Ai0) + Ai1 + Vt4,
                     1,
                     {"Not shown: group 113 variation 4 (virtual terminal event data), 1 object",
                      "AI 1 CHANGE Value: 7002", "AI 0 CHANGE Value: 7001"},
                     true,
                     "OK"},
        TUnshownCase{"VirtualTerminalEventsInTheMiddle",
                     false,
                     std::string(Ai0) + "71 02 28 02 00 07 00 6F 6B 09 00 0D 0A " + Ai1,
                     1,
                     {"AI 1 CHANGE Value: 7002",
                      "Not shown: group 113 variation 2 (virtual terminal event data), 2 objects",
                      "AI 0 CHANGE Value: 7001"},
                     true,
                     "OK"},
        TUnshownCase{"VirtualTerminalOutputBlock",
                     false,
                     std::string("70 03 00 02 02 61 62 63 ") + Ai0,
                     1,
                     {"AI 0 CHANGE Value: 7001",
                      "Not shown: group 112 variation 3 (virtual terminal output block), 1 object"},
                     true,
                     "OK"},
        // Not confirmed, the outstation keeps sending the same answer to every poll.
        TUnshownCase{"InvalidVariationAfterAnEvent",
                     false,
                     std::string(Ai0) + "20 09 17 01 01 01 5A 1B",
                     4,
                     {"Cannot decode group 32 variation 9; fragment not shown"},
                     false,
                     Unreadable},
        TUnshownCase{"ObjectCutOffByTheFragmentEnd",
                     false,
                     std::string(Ai0) + "20 02 17 01 01 01 5A",
                     4,
                     {"Cannot decode group 32 variation 2: cut off; fragment not shown"},
                     false,
                     Unreadable},
        TUnshownCase{"VirtualTerminalEventCutOffByTheFragmentEnd",
                     false,
                     std::string(Ai0) + "71 04 17 01 00 6F 6B 0D",
                     4,
                     {"Cannot decode group 113 variation 4: cut off; fragment not shown"},
                     false,
                     Unreadable},
        TUnshownCase{"VirtualTerminalEventWithoutALength",
                     false,
                     std::string(Ai0) + "71 00 17 01 00",
                     4,
                     {"Cannot decode group 113 variation 0; fragment not shown"},
                     false,
                     Unreadable},
        // An unsolicited response sent again with its sequence number, its confirm lost.
        TUnshownCase{"UnsolicitedRetries",
                     true,
                     std::string(Ai0) + Ai1,
                     5,
                     {"AI 1 CHANGE Value: 7002", "AI 0 CHANGE Value: 7001"},
                     true,
                     "OK"},
        TUnshownCase{"UnsolicitedRetriesWithAVirtualTerminalEvent",
                     true,
                     std::string(Vt4) + Ai0,
                     3,
                     {"AI 0 CHANGE Value: 7001",
                      "Not shown: group 113 variation 4 (virtual terminal event data), 1 object"},
                     true,
                     "OK"},
        TUnshownCase{"UnsolicitedRetriesThatCannotBeRead",
                     true,
                     std::string(Ai0) + "20 09 17 01 01 01 5A 1B",
                     3,
                     {"Cannot decode group 32 variation 9; fragment not shown"},
                     false,
                     Unreadable}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The line that says a fragment cannot be read comes once while the outstation keeps sending
// it, and again once the outstation's events could be read in between: a poll's answer read
// whole (even an empty one: the events are gone), or an unsolicited response. The empty answer
// to a time write says nothing of the events.
TEST_F(DNPMasterTest, UnreadableFragmentIsNamedOncePerEpisode) {
    const std::string Bad = std::string(Ai0) + "20 09 17 01 01 01 5A 1B";
    const std::string Line = "Cannot decode group 32 variation 9; fragment not shown";
    const auto Poll = [&](const std::string& AObjects) {
        M->PollForEvents();
        Pass();
        Reply(static_cast<uint8_t>(0xE0 | (LastApp()[0] & AcSeqMask)), afResponse,
              AObjects.c_str());
    };
    const auto TimeWrite = [&] {
        M->TimeSync(Entered(40000.25));
        Pass();
        Reply(static_cast<uint8_t>(0xC0 | (LastApp()[0] & AcSeqMask)), afResponse);
    };
    const struct {
        const char* Name;
        std::function<void()> Between;
        bool NamedAgain;
    } Cases[] = {
        {"nothing", nullptr, false},
        {"time write answered", TimeWrite, false},
        {"poll answered empty", [&] { Poll(""); }, true},
        {"poll answered with events", [&] { Poll(Ai1); }, true},
        {"unsolicited events", [&] { Reply(0xF0, afUnsolicitedResponse, Ai1); }, true},
    };
    for (const auto& C : Cases) {
        Create();
        W.Panel.Events->clear();
        Poll(Bad);
        Poll(Bad);
        if (C.Between) {
            C.Between();
            EXPECT_EQ(W.LastStatus(), "OK") << C.Name;
        }
        Poll(Bad);
        EXPECT_EQ(W.LastStatus(), Unreadable) << C.Name;
        EXPECT_EQ(W.EventLines().count(QString::fromStdString(Line)), C.NamedAgain ? 2 : 1)
            << C.Name;
        EXPECT_EQ(W.EventLines().front(), QString::fromStdString(Line)) << C.Name;
    }
}

// Only the same response sent again is shown once: one with another sequence number, or with
// the same number and other objects (the outstation restarted, or its numbers came round), is
// new, and a response in between does not make a retry new.
TEST_F(DNPMasterTest, OnlyAnUnsolicitedRetryIsShownOnce) {
    const struct {
        const char* Name;
        uint8_t Control;
        const char* Objects;
        bool ShownAgain;
    } Cases[] = {
        {"same number, same objects", 0xF5, Ai0, false},
        {"same number without CON", 0xD5, Ai0, false},
        {"next number, same objects", 0xF6, Ai0, true},
        {"same number, other objects", 0xF5, Ai1, true},
    };
    for (const auto& C : Cases) {
        Create();
        W.Panel.Events->clear();
        Reply(0xF5, afUnsolicitedResponse, Ai0);
        // A poll answered in between.
        M->PollForEvents();
        Pass();
        Reply(static_cast<uint8_t>(0xC0 | (LastApp()[0] & AcSeqMask)), afResponse);
        Reply(C.Control, afUnsolicitedResponse, C.Objects);
        EXPECT_EQ(W.EventLines().size(), C.ShownAgain ? 2 : 1) << C.Name;
    }
}

// The status bar shows what every response's IIN says: the outstation's refusal (IIN2.0 to 2.2)
// and the loss of events (IIN2.3), whatever was asked. A time write has no field of its own, so
// a refused one must not pass for "OK".
TEST_F(DNPMasterTest, StatusShowsEveryResponsesRefusalAndEventBufferOverflow) {
    const auto TimeWrite = [](TDNPMaster& A) { A.TimeSync(Entered(40000.25)); };
    const struct {
        const char* Name;
        std::function<void(TDNPMaster&)> Op;
        uint16_t IIN;
        const char* Status;
        int Before = 0; // time writes answered first, to reach the sequence number
    } Cases[] = {
        // The outstation's bytes C4 81 90 01: restart, time needed, function not supported.
        {"time write refused", TimeWrite, 0x0190, "Function not supported", 4},
        {"time write taken by a restarted outstation", TimeWrite, 0x0090, "OK"},
        {"time write with a parameter error", TimeWrite, IinParameterError, "Parameter error"},
        {"class 0 read of an unknown object", [](TDNPMaster& A) { A.GeneralInterrogation(); },
         IinObjectUnknown, "Object unknown"},
        {"event poll after lost events", [](TDNPMaster& A) { A.PollForEvents(); },
         IinEventBufferOverflow, "Event buffer overflow"},
        {"read refused after lost events", ReadBI5, IinParameterError | IinEventBufferOverflow,
         "Parameter error, Event buffer overflow"},
        {"command after lost events", Command3, IinEventBufferOverflow, "Event buffer overflow"},
        {"IIN1 and the other IIN2 bits", TimeWrite, 0xF0FF, "OK"},
    };
    for (const auto& C : Cases) {
        Create();
        W.Statuses.clear();
        for (int I = 0; I < C.Before; ++I) {
            M->TimeSync(Entered(40000.25));
            Pass();
            Reply(static_cast<uint8_t>(0xC0 | I), afResponse);
        }
        C.Op(*M);
        Pass();
        const uint8_t Seq = LastApp().empty() ? 0 : (LastApp()[0] & AcSeqMask);
        Reply(static_cast<uint8_t>(0xC0 | Seq), afResponse, "", SlaveId, MasterId, C.IIN);
        EXPECT_EQ(W.LastStatus(), QString::fromLatin1(C.Status)) << C.Name;
        EXPECT_EQ(W.Statuses.size(), C.Before + 1) << C.Name;
        EXPECT_FALSE(M->m_bReadPending || M->m_bWritePending || M->m_bPollPending) << C.Name;
    }
}

// A user's request refused by the outstation stays readable after the next event poll, whose
// clean IIN puts "OK" back in the status: in the request's own field, or, for a request without
// one, named in the event list.
TEST_F(DNPMasterTest, ARefusalOutlivesTheNextCleanPoll) {
    const struct {
        const char* Name;
        std::function<void(TDNPMaster&)> Op;
        uint16_t IIN;
        const char* Read;
        const char* Write;
        QStringList Events;
    } Cases[] = {
        // the outstation's bytes C0 81 90 01: restart, time needed, function not supported
        {"time sync", [](TDNPMaster& A) { A.TimeSync(Entered(40000.25)); }, 0x0190, "", "",
         QStringList{"Time sync: Function not supported"}},
        {"class 0 read", [](TDNPMaster& A) { A.GeneralInterrogation(); }, IinObjectUnknown, "", "",
         QStringList{"Read class 0: Object unknown"}},
        {"read", ReadBI5, IinObjectUnknown, "Object unknown", "", QStringList{}},
        {"command", Command3, IinFunctionNotSupported, "", "Function not supported", QStringList{}},
        {"time sync taken", [](TDNPMaster& A) { A.TimeSync(Entered(40000.25)); }, 0x0090, "", "",
         QStringList{}},
    };
    for (const auto& C : Cases) {
        Create();
        C.Op(*M);
        Pass();
        ReplyIIN(0xC0, C.IIN);
        M->PollForEvents();
        Pass();
        ReplyIIN(static_cast<uint8_t>(0xC0 | (LastApp()[0] & AcSeqMask)), 0);
        EXPECT_FALSE(M->m_bPollPending) << C.Name;
        EXPECT_EQ(W.LastStatus(), "OK") << C.Name;
        EXPECT_EQ(ReadText(), QString::fromLatin1(C.Read)) << C.Name;
        EXPECT_EQ(WriteText(), QString::fromLatin1(C.Write)) << C.Name;
        EXPECT_EQ(W.EventLines(), C.Events) << C.Name;
        W.ReadData->clear();
        W.WriteStatus->clear();
        W.Panel.Events->clear();
    }
}

// Lost events (IIN2.3) are said once in the event list while the outstation keeps saying so, and
// again once it said so anew; in a response as in an unsolicited one.
TEST_F(DNPMasterTest, EventBufferOverflowIsNamedInTheEventListOncePerEpisode) {
    const auto Poll = [&](uint16_t AIIN) {
        M->PollForEvents();
        Pass();
        ReplyIIN(static_cast<uint8_t>(0xC0 | (LastApp()[0] & AcSeqMask)), AIIN);
    };
    Poll(IinEventBufferOverflow);
    Poll(IinEventBufferOverflow);
    EXPECT_EQ(W.EventLines(), QStringList{"Event buffer overflow"});
    Poll(0);
    EXPECT_EQ(W.LastStatus(), "OK");
    EXPECT_EQ(W.EventLines(), QStringList{"Event buffer overflow"});
    Reply(0xF0, afUnsolicitedResponse, "", SlaveId, MasterId, IinEventBufferOverflow);
    EXPECT_EQ(W.EventLines(), (QStringList{"Event buffer overflow", "Event buffer overflow"}));
}

TEST_F(DNPMasterTest, TimeWriteResponseSetsOkAndAddsNoLineWhenEmpty) {
    M->TimeSync(Entered(40000.25));
    Pass();
    Reply(0xC0, afResponse);
    EXPECT_EQ(W.LastStatus(), "OK");
    EXPECT_TRUE(W.EventLines().isEmpty());
}

// A time sync with the PC's time waits behind a slow request; what it writes is the clock as it
// reads when its frame goes to the link, to the millisecond, not when it was asked for. A time
// the user entered goes as entered.
TEST_F(DNPMasterTest, TimeSyncQueuedBehindASlowRequestCarriesTheClockOfItsSending) {
    const TDateTime Base = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
    const int64_t BaseMs = DateTimeToUnixMs(Base);
    const struct {
        const char* Name;
        TSyncTime Time;
        bool Answered;   // the read ahead is answered, else it times out
        int64_t SentAt;  // ms after the read was sent
        int64_t Written; // the time written, ms after Base
    } Cases[] = {
        {"behind an answered read", TSyncTime{}, true, 2487, 2487},
        {"behind a read without answer", TSyncTime{}, false, 3010, 3010},
        {"entered time", TSyncTime{false, Base - 1.0}, true, 2487, -86400000},
    };
    for (const auto& C : Cases) {
        Create();
        const uint32_t Start = Clock.GetTickCount();
        W.NowFn = [&] { return Base + (Clock.GetTickCount() - Start) / 86400000.0; };
        W.Sent.clear();
        M->ReadData(0, 5);
        Pass();
        M->TimeSync(C.Time); // pressed 10 ms after the read was sent
        Pass();
        ASSERT_EQ(W.Sent.size(), 1u) << C.Name << ": the time sync waits behind the read";
        if (C.Answered) {
            Clock.Advance(static_cast<uint32_t>(C.SentAt - 20));
            Reply(0xC0, afResponse, "01 02 00 05 05 81");
        } else {
            Pass(static_cast<int>((C.SentAt - 20) / 10) + 1);
        }
        ASSERT_EQ(W.Sent.size(), 2u) << C.Name;
        const TBytes App = LastApp();
        ASSERT_EQ(App.size(), 12u) << C.Name;
        EXPECT_EQ(TBytes(App.begin() + 1, App.begin() + 6),
                  (TBytes{afWrite, 0x32, 0x01, 0x07, 0x01}));
        int64_t Ms = 0;
        for (int I = 5; I >= 0; --I) {
            Ms = (Ms << 8) | App[static_cast<size_t>(6 + I)];
        }
        EXPECT_EQ(Ms - BaseMs, C.Written) << C.Name;
    }
    W.NowFn = [] { return Now(); };
}

struct TTimeoutCase {
    const char* Name;
    std::function<void(TDNPMaster&)> Op;
    const char* ReadText;
    const char* WriteText;
};

void PrintTo(const TTimeoutCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DNPMasterTimeoutTest : public DNPMasterTest,
                             public ::testing::WithParamInterface<TTimeoutCase> {};

TEST_P(DNPMasterTimeoutTest, NoResponseIsShownWhereTheRequestShowsItsAnswer) {
    GetParam().Op(*M);
    Pass(); // taken and sent at t, then 10 ms
    Clock.Advance(2990);
    Pass(); // t + 3000 ms: not yet
    EXPECT_TRUE(W.Statuses.isEmpty());
    Pass(); // t + 3010 ms
    EXPECT_EQ(W.LastStatus(), "No response");
    EXPECT_EQ(ReadText(), QString::fromLatin1(GetParam().ReadText));
    EXPECT_EQ(WriteText(), QString::fromLatin1(GetParam().WriteText));
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_FALSE(M->m_bWritePending);
    EXPECT_FALSE(M->m_bPollPending);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DNPMasterTimeoutTest,
    ::testing::Values(
        TTimeoutCase{"Read", ReadBI5, "No response", ""},
        TTimeoutCase{"Class0", [](TDNPMaster& M) { M.GeneralInterrogation(); }, "", ""},
        TTimeoutCase{"EventPoll", [](TDNPMaster& M) { M.PollForEvents(); }, "", ""},
        TTimeoutCase{"TimeWrite", [](TDNPMaster& M) { M.TimeSync(Entered(25569.0)); }, "", ""},
        TTimeoutCase{"DirectOperate", Command3, "", "No response"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DNPMasterTest, OperateWithoutResponseAfterAnsweredSelectEndsTheCommand) {
    M->WriteData(0, 3, 0, 0);
    Pass();
    Reply(0xC0, afResponse, "0C 01 17 01 03 81 01 0A 00 00 00 00 00 00 00 00");
    EXPECT_EQ(WriteText(), "Accepted");
    Pass();
    ASSERT_EQ(W.Sent.size(), 2u);
    EXPECT_EQ(LastApp()[1], afOperate);
    Clock.Advance(3001);
    Pass();
    EXPECT_EQ(WriteText(), "No response");
    EXPECT_EQ(W.LastStatus(), "No response");
    EXPECT_FALSE(M->m_bWritePending);
}

TEST_F(DNPMasterTest, EventPollWhileOneIsOutstandingQueuesNothing) {
    M->PollForEvents();
    M->PollForEvents();
    Pass(3);
    EXPECT_EQ(W.Sent.size(), 1u);
    Clock.Advance(3001);
    Pass(3);
    EXPECT_EQ(W.Sent.size(), 1u);
    M->PollForEvents();
    Pass();
    EXPECT_EQ(W.Sent.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Receiving

TEST_F(DNPMasterTest, EveryClosedBufferIsLoggedAsReceivedButOnlyFramesFromTheOutstationCount) {
    M->ReadData(0, 5);
    Pass();
    const TBytes User{0xC0, 0xC0, afResponse, 0, 0, 0x01, 0x02, 0x00, 0x05, 0x05, 0x81};
    const QByteArray Foreign = LinkFrame(MasterId, 9, User);
    const QByteArray OtherMaster = LinkFrame(7, SlaveId, User);
    QByteArray BadCrc = LinkFrame(MasterId, SlaveId, User);
    BadCrc[12] = static_cast<char>(BadCrc[12] ^ 0x01);
    M->ProcessBytes(Foreign + OtherMaster + BadCrc + QByteArray(1, '\x00'));
    Pass(3);
    EXPECT_TRUE(M->m_bReadPending);
    ASSERT_EQ(Log.Entries.size(), 4u);
    EXPECT_EQ(Log.Entries[0].Bytes, Foreign);
    EXPECT_EQ(Log.Entries[3].Bytes, QByteArray(1, '\x00'));
    for (const auto& E : Log.Entries) {
        EXPECT_EQ(E.Kind, fkSlaveResponse);
    }
    M->ProcessBytes(LinkFrame(MasterId, SlaveId, User));
    Pass();
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_EQ(ReadText(), "1");
}

TEST_F(DNPMasterTest, BytesCutOffByAPauseAreLoggedAloneAndTheNextFrameIsReceivedWhole) {
    const QByteArray Frame = ReadBI5AndItsAnswer();
    M->ProcessBytes(HexBytes("05 64"));
    Clock.Advance(1500);
    M->ProcessBytes(Frame);
    Pass();
    ASSERT_EQ(Log.Entries.size(), 2u);
    EXPECT_EQ(Log.Entries[0].Bytes, HexBytes("05 64"));
    EXPECT_EQ(Log.Entries[1].Bytes, Frame);
    EXPECT_EQ(ReadText(), "1");
}

TEST_F(DNPMasterTest, BytesBeforeTheOutstationFallsSilentAreLoggedOnceThePauseHasPassed) {
    const QByteArray Frame = ReadBI5AndItsAnswer();
    M->ProcessBytes(Frame.left(7));
    Clock.Advance(1000);
    RunEvents(1100); // the timer has come round, but the line is not silent past the pause yet
    EXPECT_TRUE(Log.Entries.empty());
    Clock.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return !Log.Entries.empty(); }));
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Bytes, Frame.left(7));
    // The whole frame that follows is a buffer of its own.
    M->ProcessBytes(Frame);
    Pass();
    ASSERT_EQ(Log.Entries.size(), 2u);
    EXPECT_EQ(Log.Entries[1].Bytes, Frame);
    EXPECT_EQ(ReadText(), "1");
}

// The TCP link hands the master an empty read every 10 ms: the pause counts from the last byte
// received, so the reads do not keep the held bytes from being logged.
TEST_F(DNPMasterTest, EmptyReadsDoNotKeepHeldBytesFromBeingLogged) {
    const QByteArray Frame = ReadBI5AndItsAnswer();
    M->ProcessBytes(Frame.left(17));
    for (int I = 0; I < 101; ++I) {
        Clock.Advance(10);
        M->ProcessBytes(QByteArray());
    }
    M->Assembler().CheckPause();
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Bytes, Frame.left(17));
    EXPECT_EQ(Log.Entries[0].Kind, fkSlaveResponse);
    EXPECT_EQ(Log.Entries[0].Reason, "bad length");
}

TEST_F(DNPMasterTest, BytesHeldAtStopAreLoggedOnceAsReceived) {
    const QByteArray Frame = ReadBI5AndItsAnswer();
    M->ProcessBytes(Frame.left(17));
    M->ProcessBytes(Frame.mid(17, 5)); // 22 of its 23 bytes
    EXPECT_TRUE(Log.Entries.empty());
    M.reset();
    ASSERT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(Log.Entries[0].Bytes, Frame.left(22));
    EXPECT_EQ(Log.Entries[0].Kind, fkSlaveResponse);
    RunEvents(50); // the pause timer died with the master: nothing is logged twice
    EXPECT_EQ(Log.Entries.size(), 1u);
}

// Every closed buffer is logged as received; the log line says why the link decoder refused
// it, and a sound frame (also one between other stations) carries no reason.
TEST_F(DNPMasterTest, LogLineSaysWhyTheLinkDecoderRefusedTheBuffer) {
    const TBytes User{0xC0, 0xC0, afResponse, 0, 0, 0x01, 0x02, 0x00, 0x05, 0x05, 0x81};
    const QByteArray Good = LinkFrame(MasterId, SlaveId, User);
    QByteArray BadHeader = Good;
    BadHeader[8] = static_cast<char>(BadHeader[8] ^ 0x01);
    QByteArray BadData = Good;
    BadData[12] = static_cast<char>(BadData[12] ^ 0x01);
    const struct {
        const char* Name;
        QByteArray Bytes;
        const char* Reason;
    } Cases[] = {
        {"sound", Good, ""},
        {"another station's", LinkFrame(MasterId, 9, User), ""},
        {"header CRC", BadHeader, "bad header CRC"},
        {"data CRC", BadData, "bad data CRC"},
        {"stray byte", QByteArray(1, '\x00'), "bad length"},
        {"start byte without its second", HexBytes("05 00"), "bad length"},
    };
    for (const auto& C : Cases) {
        Log.Entries.clear();
        M->ProcessBytes(C.Bytes);
        ASSERT_EQ(Log.Entries.size(), 1u) << C.Name;
        EXPECT_EQ(Log.Entries[0].Bytes, C.Bytes) << C.Name;
        EXPECT_EQ(Log.Entries[0].Kind, fkSlaveResponse) << C.Name;
        EXPECT_EQ(Log.Entries[0].Reason, C.Reason) << C.Name;
    }
}

TEST_F(DNPMasterTest, StrayByteAfterAPauseDoesNotSpoilTheFrameAfterIt) {
    const QByteArray Frame = ReadBI5AndItsAnswer();
    M->ProcessBytes(Frame.left(4));
    Clock.Advance(1500);
    M->ProcessBytes(QByteArray(1, '\x00') + Frame);
    Pass();
    ASSERT_EQ(Log.Entries.size(), 3u);
    EXPECT_EQ(Log.Entries[1].Bytes, QByteArray(1, '\x00'));
    EXPECT_EQ(ReadText(), "1");
}

// How the receive path cuts a stream into log lines: pieces fed with the given silence before
// each (more than 1000 ms closes what is held; exactly 1000 ms does not).
TEST_F(DNPMasterTest, ReceivedStreamsAreCutIntoTheseLogLines) {
    const QByteArray Status = HexBytes("05 64 05 C9 01 00 FF 00 2E FA");
    const QByteArray Data = HexBytes("05 64 0B C4 01 00 FF 00 7C F1 C0 C0 01 3C 01 06 FF 50");
    TDnpLLPDU Longest;
    Longest.m_bPRM = true;
    Longest.m_bFunction = lfUnconfirmedUserData;
    Longest.m_wDestination = 1;
    Longest.m_wSource = 1024;
    Longest.m_wLength = MaxLinkUserData;
    TFrameBuffer Buf{};
    int Len = 0;
    EncodeDNPLLResponse(Buf, Len, Longest);
    const QByteArray Long(reinterpret_cast<const char*>(Buf.data()), Len);
    ASSERT_EQ(Len, MaxLinkFrameLen);

    struct TPiece {
        QByteArray Bytes;
        uint32_t SilenceMs;
    };
    const struct {
        const char* Name;
        std::vector<TPiece> Pieces;
        std::vector<QByteArray> Lines;
        uint32_t StartTick = 100000;
    } Cases[] = {
        {"frames back to back", {{Data + Status + Data, 0}}, {Data, Status, Data}},
        {"stray bytes between frames are closed alone",
         {{HexBytes("00") + Status + HexBytes("05 65") + Data + HexBytes("FF"), 0}},
         {HexBytes("00"), Status, HexBytes("05 65"), Data, HexBytes("FF")}},
        {"a repeated start byte does not swallow the frame",
         {{HexBytes("05") + Status, 0}},
         {HexBytes("05"), Status}},
        {"a pause closes the held bytes and the next frame is whole",
         {{HexBytes("05 64"), 0}, {Data, 1001}},
         {HexBytes("05 64"), Data}},
        {"a stray byte after a pause does not head the next frame",
         {{Data.left(5), 0}, {HexBytes("AA"), 1500}, {Status, 0}},
         {Data.left(5), HexBytes("AA"), Status}},
        {"silence of exactly the pause between bytes is none",
         {{Data.left(1), 0}, {Data.mid(1, 1), 1000}, {Data.mid(2), 1000}},
         {Data}},
        {"silence before the first byte is none", {{Status, 60000}}, {Status}},
        {"the tick counter's wrap is no pause",
         {{Status.left(4), 0}, {Status.mid(4), 512}},
         {Status},
         0xFFFFFF00u},
        {"a short length byte waits for ten bytes",
         {{HexBytes("05 64 03 C9 01 00 FF 00 2E FA") + Status, 0}},
         {HexBytes("05 64 03 C9 01 00 FF 00 2E FA"), Status}},
        {"the longest frame fills the buffer exactly", {{Long + Long, 0}}, {Long, Long}},
    };
    for (const auto& C : Cases) {
        Clock.Set(C.StartTick);
        Create();
        Log.Entries.clear();
        for (const TPiece& P : C.Pieces) {
            Clock.Advance(P.SilenceMs);
            M->ProcessBytes(P.Bytes);
        }
        M.reset(); // what is still held is logged
        std::vector<QByteArray> Lines;
        for (const auto& E : Log.Entries) {
            Lines.push_back(E.Bytes);
        }
        EXPECT_EQ(Lines, C.Lines) << C.Name;
    }
}

// A long stream of frames, stray bytes, lone start bytes and frames cut off by pauses, in pieces
// of every size: the traffic log shows each byte exactly once, where it arrived; a pause always
// closes what was held before it, and a whole frame that follows a pause is a line of its own.
TEST_F(DNPMasterTest, EveryReceivedByteIsLoggedOnceAndInOrder) {
    const std::vector<QByteArray> Pieces = {
        HexBytes("05 64 0B C4 01 00 FF 00 7C F1 C0 C0 01 3C 01 06 FF 50"),
        HexBytes("05 64 05 C9 01 00 FF 00 2E FA"),
        HexBytes("05"),
        HexBytes("05 64"),
        HexBytes("05 64 0B C4"),
        HexBytes("00"),
        HexBytes("64 05 05 64")};
    uint32_t Seed = 7;
    auto Next = [&Seed](uint32_t N) {
        Seed = Seed * 1103515245u + 12345u;
        return (Seed >> 16) % N;
    };
    QByteArray Stream;
    std::map<qsizetype, QByteArray> AfterPause; // the pieces that follow a pause, by offset
    for (int I = 0; I < 400; ++I) {
        const QByteArray& Piece = Pieces[Next(static_cast<uint32_t>(Pieces.size()))];
        const bool Pause = Next(4) == 0;
        if (Pause && !Stream.isEmpty()) {
            AfterPause[Stream.size()] = Piece;
        }
        Clock.Advance(Pause ? 1001 : Next(1001));
        // In reads of one to three bytes, as a serial line hands them over.
        for (qsizetype At = 0; At < Piece.size();) {
            const qsizetype N = std::min<qsizetype>(1 + Next(3), Piece.size() - At);
            M->ProcessBytes(Piece.mid(At, N));
            At += N;
        }
        Stream += Piece;
    }
    M.reset();
    QByteArray Logged;
    std::map<qsizetype, QByteArray> LineAt;
    for (const auto& E : Log.Entries) {
        LineAt[Logged.size()] = E.Bytes;
        Logged += E.Bytes;
    }
    EXPECT_EQ(Logged.toHex(' '), Stream.toHex(' '));
    ASSERT_GT(AfterPause.size(), 50u);
    for (const auto& [At, Piece] : AfterPause) {
        ASSERT_TRUE(LineAt.count(At) != 0) << "a line runs across the pause at byte " << At;
        if (Piece == Pieces[0] || Piece == Pieces[1]) {
            EXPECT_EQ(LineAt[At], Piece) << "at byte " << At;
        }
    }
}

TEST_F(DNPMasterTest, ResponseOfSeveralFramesInOneReadIsReassembled) {
    M->GeneralInterrogation();
    Pass();
    // 40 analog inputs in 16-bit form with flags: 127 object bytes, cut into segments of 50
    TBytes App{0xC0, afResponse, 0x00, 0x00, 0x1E, 0x02, 0x00, 0x00, 39};
    for (int I = 0; I < 40; ++I) {
        App.insert(App.end(), {0x01, static_cast<uint8_t>(I), 0x00});
    }
    QByteArray All;
    uint8_t Seq = 0;
    for (size_t Off = 0; Off < App.size(); Off += 50) {
        const size_t End = std::min(App.size(), Off + 50);
        TBytes User{
            static_cast<uint8_t>((Off == 0 ? TpFIR : 0) | (End == App.size() ? TpFIN : 0) | Seq++)};
        User.insert(User.end(), App.begin() + static_cast<long>(Off),
                    App.begin() + static_cast<long>(End));
        All += LinkFrame(MasterId, SlaveId, User);
    }
    M->ProcessBytes(All);
    Pass(5);
    EXPECT_EQ(W.EventLines().size(), 40);
    EXPECT_EQ(W.EventLines().first(), "AI 39 Value: 39");
    EXPECT_FALSE(M->m_bReadPending);
}

TEST_F(DNPMasterTest, EmptyAndSplitByteArraysAreAccepted) {
    const QByteArray Frame = ReadBI5AndItsAnswer();
    for (int I = 0; I < Frame.size(); ++I) {
        M->ProcessBytes(QByteArray());
        M->ProcessBytes(Frame.mid(I, 1));
    }
    Pass();
    EXPECT_EQ(Log.Entries.size(), 1u);
    EXPECT_EQ(ReadText(), "1");
}

TEST_F(DNPMasterTest, OutstationLinkServicesAreAnswered) {
    M->ProcessBytes(LinkFrame(MasterId, SlaveId, {}, lfRequestLinkStatus));
    Pass();
    ASSERT_EQ(W.Sent.size(), 1u);
    // secondary link status, DIR set, from 255 to 1
    EXPECT_EQ(static_cast<uint8_t>(W.Sent[0][3]), 0x8B);
    EXPECT_EQ(W.Sent[0].mid(4, 4), HexBytes("01 00 FF 00"));
}

// ---------------------------------------------------------------------------------------------
// Addresses

TEST_F(DNPMasterTest, SlaveAddressChangeRedirectsRequestsAndFramesAndClearsDroppedRequests) {
    M->ReadData(0, 5);
    M->WriteData(0, 1, 1, 1);
    M->PollForEvents();
    Pass();
    M->ChangeSlaveId(7);
    EXPECT_EQ(M->SlaveAddr(), 7);
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_FALSE(M->m_bWritePending);
    EXPECT_FALSE(M->m_bPollPending);
    // the dropped requests end with a text, not with an earlier outcome
    EXPECT_EQ(ReadText(), "Address changed");
    EXPECT_EQ(WriteText(), "Address changed");
    M->ReadData(0, 5);
    Pass();
    ASSERT_EQ(W.Sent.size(), 2u);
    EXPECT_EQ(W.Sent[1].mid(4, 4), HexBytes("07 00 FF 00"));
    const uint8_t Seq = LastApp()[0] & 0x0F;
    Reply(static_cast<uint8_t>(0xC0 | Seq), afResponse, "01 02 00 05 05 81", SlaveId);
    EXPECT_TRUE(M->m_bReadPending);
    Reply(static_cast<uint8_t>(0xC0 | Seq), afResponse, "01 02 00 05 05 81", 7);
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_EQ(ReadText(), "1");
}

TEST_F(DNPMasterTest, MasterAddressChangeTakesEffect) {
    M->ChangeMasterId(1000);
    EXPECT_EQ(M->MasterAddr(), 1000);
    M->ReadData(0, 5);
    Pass();
    ASSERT_EQ(W.Sent.size(), 1u);
    EXPECT_EQ(W.Sent[0].mid(4, 4), HexBytes("01 00 E8 03"));
    Reply(0xC0, afResponse, "01 02 00 05 05 81", SlaveId, MasterId);
    EXPECT_TRUE(M->m_bReadPending);
    Reply(0xC0, afResponse, "01 02 00 05 05 81", SlaveId, 1000);
    EXPECT_FALSE(M->m_bReadPending);
}

// The real thread, started by the master: requests reach the window through synchronous calls
// and freeing the master while one is pending does not hang.
TEST(DNPMasterThreadTest, StartedMasterSendsAndIsFreedCleanly) {
    TDNPTestWindow W;
    auto M = std::make_unique<TDNPMaster>(W, W.Panel, MasterId, SlaveId);
    EXPECT_EQ(M->ALTimeout(), 3000);
    M->GeneralInterrogation();
    ASSERT_TRUE(WaitUntil([&] { return W.Sent.size() == 1; }));
    EXPECT_EQ(W.Sent[0], HexBytes("05 64 0B C4 01 00 FF 00 7C F1 C0 C0 01 3C 01 06 FF 50"));
    M->PollForEvents();
    M.reset();
    SUCCEED();
}

} // namespace
