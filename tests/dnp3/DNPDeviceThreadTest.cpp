// The DNP3 device thread, driven pass by pass with a fake clock: link services and FCB handling,
// segmentation and reassembly, one request outstanding with its timeout, confirms before
// requests, resets, a failing pass. One test runs the real thread against the GUI thread's
// synchronous calls.
#include "protocols/dnp3/DNPDeviceThread.h"

#include "core/Clock.h"
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace dnp3;

namespace {

using TBytes = std::vector<uint8_t>;

constexpr uint16_t Slave = 1;
constexpr uint16_t Master = 255;

class TRecordingParent : public TDNPThreadParent {
public:
    void SendDLresponse(const TDnpLLPDU& PDU) override {
        Sent.push_back(PDU);
        Run(OnSend);
    }
    bool UpdateOK(const TDnpALPDU& PDU) override {
        OK.push_back(PDU);
        Run(OnOK);
        return Shown;
    }
    void UpdateNotOK(const TDnpALPDU& PDU) override {
        NotOK.push_back(PDU);
        Run(OnNotOK);
    }
    void ThreadError(const std::string& AWhat) override { Errors.push_back(AWhat); }

    std::vector<TDnpLLPDU> Sent;
    std::vector<TDnpALPDU> OK;
    std::vector<TDnpALPDU> NotOK;
    std::vector<std::string> Errors;
    bool Shown = true; // what UpdateOK answers: every object of the fragment was shown
    // What the GUI thread does while it runs the call (once each, then cleared).
    std::function<void()> OnSend, OnOK, OnNotOK;

private:
    static void Run(std::function<void()>& AHook) {
        if (AHook) {
            std::function<void()> Hook = std::move(AHook);
            AHook = nullptr;
            Hook();
        }
    }
};

TBytes UserData(const TDnpLLPDU& P) {
    return TBytes(P.m_aData.begin(), P.m_aData.begin() + P.m_wLength);
}

TBytes ObjectData(const TDnpALPDU& P) {
    return TBytes(P.m_aData.begin(), P.m_aData.begin() + P.m_wLength);
}

// A primary link PDU from the outstation.
TDnpLLPDU Primary(uint8_t AFn, bool AFcb = false, bool AFcv = false, const TBytes& AData = {},
                  uint16_t ASource = Slave) {
    TDnpLLPDU P;
    P.m_bPRM = true;
    P.m_bFunction = AFn;
    P.m_bFCB = AFcb;
    P.m_bFCV = AFcv;
    P.m_wSource = ASource;
    P.m_wDestination = Master;
    std::copy(AData.begin(), AData.end(), P.m_aData.begin());
    P.m_wLength = static_cast<uint16_t>(AData.size());
    return P;
}

// One transport segment carried as unconfirmed user data.
TDnpLLPDU Segment(uint8_t ATpHdr, const TBytes& AApp, uint16_t ASource = Slave) {
    TBytes D{ATpHdr};
    D.insert(D.end(), AApp.begin(), AApp.end());
    return Primary(lfUnconfirmedUserData, false, false, D, ASource);
}

// An application fragment from the outstation in one segment.
TDnpLLPDU Fragment(uint8_t ATpSeq, uint8_t AControl, uint8_t AFunction,
                   const TBytes& AObjects = {}) {
    TBytes App{AControl, AFunction, 0x00, 0x00};
    App.insert(App.end(), AObjects.begin(), AObjects.end());
    return Segment(static_cast<uint8_t>(TpFIR | TpFIN | ATpSeq), App);
}

TDnpALPDU Request(uint8_t ASeq, uint8_t AFunction, const TBytes& AObjects) {
    TDnpALPDU R;
    R.m_wDestination = Slave;
    R.m_wSource = Master;
    R.m_bControl = static_cast<uint8_t>(AcFIR | AcFIN | ASeq);
    R.m_bFunction = AFunction;
    std::copy(AObjects.begin(), AObjects.end(), R.m_aData.begin());
    R.m_wLength = static_cast<uint16_t>(AObjects.size());
    return R;
}

const TBytes Class0{0x3C, 0x01, 0x06};

class DNPDeviceThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMainThread(); // synchronous calls made on this thread run at once
        Thread.SetLinkSettings({Slave, Master, 3000});
        Thread.Configure();
    }

    void Steps(int N = 1) {
        for (int I = 0; I < N; ++I) {
            Thread.Step();
        }
    }

    // Feeds one PDU and runs one pass; returns what was sent in that pass.
    std::vector<TDnpLLPDU> Exchange(const TDnpLLPDU& P) {
        const size_t Before = Parent.Sent.size();
        EXPECT_TRUE(Thread.DLLFrameIn(P));
        Steps();
        return {Parent.Sent.begin() + static_cast<long>(Before), Parent.Sent.end()};
    }

    TFakeClock Clock{5000};
    TScopedTickClock ScopedClock{Clock};
    TRecordingParent Parent;
    TDNPDeviceThread Thread{&Parent};
};

// ---------------------------------------------------------------------------------------------
// Link layer

struct TLinkStep {
    uint8_t Fn;
    bool Prm, Fcb, Fcv;
    int Answer;     // link function of the answer, -1 for none
    bool Delivered; // the user data reached the application layer
};

struct TLinkCase {
    const char* Name;
    std::vector<TLinkStep> Steps;
};

constexpr int None = -1;

void PrintTo(const TLinkCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DNPLinkServiceTest : public DNPDeviceThreadTest,
                           public ::testing::WithParamInterface<TLinkCase> {};

TEST_P(DNPLinkServiceTest, AnswersAndDeliversAsTheFrameCountBitSays) {
    const TLinkCase& C = GetParam();
    uint8_t TpSeq = 0;
    for (size_t I = 0; I < C.Steps.size(); ++I) {
        const TLinkStep& S = C.Steps[I];
        SCOPED_TRACE("step " + std::to_string(I));
        // user data frames carry a whole unsolicited fragment, so a delivery shows as UpdateOK
        const bool Data = S.Fn == lfConfirmedUserData || S.Fn == lfUnconfirmedUserData;
        TDnpLLPDU P =
            Data ? Fragment(TpSeq++ & TpSeqMask, 0xD0, afUnsolicitedResponse) : Primary(S.Fn);
        P.m_bPRM = S.Prm;
        P.m_bFunction = S.Fn;
        P.m_bFCB = S.Fcb;
        P.m_bFCV = S.Fcv;
        const size_t OKBefore = Parent.OK.size();
        const auto Sent = Exchange(P);
        if (S.Answer == None) {
            EXPECT_TRUE(Sent.empty());
        } else {
            ASSERT_EQ(Sent.size(), 1u);
            const TDnpLLPDU& A = Sent[0];
            EXPECT_EQ(A.m_bFunction, S.Answer);
            EXPECT_FALSE(A.m_bPRM);
            EXPECT_TRUE(A.m_bDIR);
            EXPECT_FALSE(A.m_bDFC);
            EXPECT_EQ(A.m_wDestination, Slave);
            EXPECT_EQ(A.m_wSource, Master);
            EXPECT_EQ(A.m_wLength, 0);
        }
        EXPECT_EQ(Parent.OK.size() - OKBefore, S.Delivered ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DNPLinkServiceTest,
    ::testing::Values(TLinkCase{"TestBeforeAnyResetGetsNoAnswer",
                                {{lfTestLinkStates, true, true, true, None, false}}},
                      TLinkCase{"ResetThenTestTogglesTheExpectedFcb",
                                {{lfResetLinkStates, true, false, false, lfAck, false},
                                 {lfTestLinkStates, true, true, true, lfAck, false},
                                 {lfTestLinkStates, true, false, true, lfAck, false},
                                 {lfTestLinkStates, true, true, true, lfAck, false}}},
                      TLinkCase{"TestWithWrongFcbAfterResetIsARepeat",
                                {{lfResetLinkStates, true, false, false, lfAck, false},
                                 {lfTestLinkStates, true, false, true, lfAck, false},
                                 // the expected FCB is still set
                                 {lfTestLinkStates, true, true, true, lfAck, false},
                                 {lfTestLinkStates, true, true, true, lfAck, false}}},
                      TLinkCase{"RepeatedConfirmedDataIsAcknowledgedButNotDeliveredTwice",
                                {{lfResetLinkStates, true, false, false, lfAck, false},
                                 {lfConfirmedUserData, true, true, true, lfAck, true},
                                 {lfConfirmedUserData, true, true, true, lfAck, false},
                                 {lfConfirmedUserData, true, false, true, lfAck, true}}},
                      TLinkCase{"ConfirmedDataWithoutFcvOrBeforeResetIsDropped",
                                {{lfConfirmedUserData, true, true, true, None, false},
                                 {lfResetLinkStates, true, false, false, lfAck, false},
                                 {lfConfirmedUserData, true, true, false, None, false}}},
                      TLinkCase{"LinkStatusIsRepeatedForARepeatedTest",
                                {{lfResetLinkStates, true, false, false, lfAck, false},
                                 {lfTestLinkStates, true, true, true, lfAck, false},
                                 {lfRequestLinkStatus, true, false, false, lfLinkStatus, false},
                                 {lfTestLinkStates, true, true, true, lfLinkStatus, false}}},
                      TLinkCase{"ResetUserProcessIsAcknowledged",
                                {{lfResetUserProcess, true, false, false, lfAck, false}}},
                      TLinkCase{"UnconfirmedDataIsDeliveredWithoutAnswer",
                                {{lfUnconfirmedUserData, true, false, false, None, true},
                                 {lfUnconfirmedUserData, true, false, false, None, true}}},
                      TLinkCase{"SecondaryFramesAndUnknownFunctionsAreDropped",
                                {{lfAck, false, false, false, None, false},
                                 {lfNack, false, false, false, None, false},
                                 {lfLinkStatus, false, false, false, None, false},
                                 {14, true, false, false, None, false}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DNPDeviceThreadTest, FramesFromAnotherSourceAreDroppedAlsoAfterAnAddressChange) {
    EXPECT_TRUE(Exchange(Primary(lfRequestLinkStatus, false, false, {}, 7)).empty());
    EXPECT_EQ(Exchange(Primary(lfRequestLinkStatus)).size(), 1u);

    Thread.SetLinkSettings({7, Master, 3000});
    Thread.Reset(0);
    EXPECT_TRUE(Exchange(Primary(lfRequestLinkStatus)).empty());
    const auto Sent = Exchange(Primary(lfRequestLinkStatus, false, false, {}, 7));
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].m_wDestination, 7);
}

TEST_F(DNPDeviceThreadTest, RequestsGoOutAsUnconfirmedUserData) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(2, afRead, Class0)));
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 1u);
    const TDnpLLPDU& F = Parent.Sent[0];
    EXPECT_TRUE(F.m_bPRM);
    EXPECT_TRUE(F.m_bDIR);
    EXPECT_FALSE(F.m_bFCV);
    EXPECT_FALSE(F.m_bFCB);
    EXPECT_EQ(F.m_bFunction, lfUnconfirmedUserData);
    EXPECT_EQ(F.m_wDestination, Slave);
    EXPECT_EQ(F.m_wSource, Master);
    EXPECT_EQ(UserData(F), (TBytes{0xC0, 0xC2, 0x01, 0x3C, 0x01, 0x06}));
}

// Several link frames of one response arrive in one read; each must reach the transport
// function in order, or the fragment never completes.
TEST_F(DNPDeviceThreadTest, MultiFrameResponseArrivingAtOnceIsReassembled) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(4, afRead, Class0)));
    Steps();
    TBytes Objects;
    for (int I = 0; I < 500; ++I) {
        Objects.push_back(static_cast<uint8_t>(I));
    }
    TBytes App{0xC4, afResponse, 0x00, 0x00};
    App.insert(App.end(), Objects.begin(), Objects.end());
    ASSERT_TRUE(Thread.DLLFrameIn(Segment(0x40 | 10, TBytes(App.begin(), App.begin() + 249))));
    ASSERT_TRUE(Thread.DLLFrameIn(Segment(11, TBytes(App.begin() + 249, App.begin() + 498))));
    ASSERT_TRUE(Thread.DLLFrameIn(Segment(0x80 | 12, TBytes(App.begin() + 498, App.end()))));
    Steps(5);
    ASSERT_EQ(Parent.OK.size(), 1u);
    EXPECT_EQ(Parent.OK[0].m_bControl, 0xC4);
    EXPECT_EQ(Parent.OK[0].m_bFunction, afResponse);
    EXPECT_EQ(ObjectData(Parent.OK[0]), Objects);
    EXPECT_FALSE(Thread.Outstanding());
}

TEST_F(DNPDeviceThreadTest, ReceivedFrameQueueIsBounded) {
    for (size_t I = 0; I < TDNPDeviceThread::MaxRxFrames; ++I) {
        EXPECT_TRUE(Thread.DLLFrameIn(Primary(lfRequestLinkStatus)));
    }
    EXPECT_FALSE(Thread.DLLFrameIn(Primary(lfRequestLinkStatus)));
    Steps(40);
    EXPECT_EQ(Parent.Sent.size(), TDNPDeviceThread::MaxRxFrames);
    EXPECT_TRUE(Thread.DLLFrameIn(Primary(lfRequestLinkStatus)));
}

// ---------------------------------------------------------------------------------------------
// Transport function

TEST_F(DNPDeviceThreadTest, LongFragmentIsCutInto249ByteSegmentsFirstAndFinalMarked) {
    TBytes Objects(598);
    for (size_t I = 0; I < Objects.size(); ++I) {
        Objects[I] = static_cast<uint8_t>(I * 7);
    }
    ASSERT_TRUE(Thread.APLFrameIn(Request(0, afWrite, Objects)));
    Steps(3);
    ASSERT_EQ(Parent.Sent.size(), 3u);
    const size_t Sizes[] = {249, 249, 102};
    const uint8_t Hdrs[] = {0x40 | 0, 1, 0x80 | 2};
    TBytes Joined;
    for (size_t I = 0; I < 3; ++I) {
        const TBytes D = UserData(Parent.Sent[I]);
        ASSERT_EQ(D.size(), Sizes[I] + 1);
        EXPECT_EQ(D[0], Hdrs[I]);
        Joined.insert(Joined.end(), D.begin() + 1, D.end());
    }
    TBytes Expected{0xC0, afWrite};
    Expected.insert(Expected.end(), Objects.begin(), Objects.end());
    EXPECT_EQ(Joined, Expected);
}

TEST_F(DNPDeviceThreadTest, SegmentSequenceRunsOnAcrossFragmentsAndWrapsAfter63) {
    for (int I = 0; I < 66; ++I) {
        ASSERT_TRUE(Thread.APLFrameIn(Request(static_cast<uint8_t>(I & 15), afRead, Class0)));
        Steps();
        ASSERT_EQ(Parent.Sent.size(), static_cast<size_t>(I + 1));
        EXPECT_EQ(UserData(Parent.Sent.back())[0], 0xC0 | (I & 63)) << I;
        Clock.Advance(3001);
        Steps();
    }
    EXPECT_EQ(Parent.NotOK.size(), 66u);
}

struct TReassemblyCase {
    const char* Name;
    std::vector<TDnpLLPDU> Segments;
    std::vector<TBytes> Fragments; // object data of every fragment handed on
};

void PrintTo(const TReassemblyCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DNPReassemblyTest : public DNPDeviceThreadTest,
                          public ::testing::WithParamInterface<TReassemblyCase> {};

TEST_P(DNPReassemblyTest, HandsOnOnlyWholeFragmentsInSequence) {
    for (const TDnpLLPDU& S : GetParam().Segments) {
        ASSERT_TRUE(Thread.DLLFrameIn(S));
        Steps();
    }
    Steps(3);
    std::vector<TBytes> Got;
    for (const TDnpALPDU& F : Parent.OK) {
        Got.push_back(ObjectData(F));
    }
    EXPECT_EQ(Got, GetParam().Fragments);
}

const TBytes UnsolHdr{0xD0, afUnsolicitedResponse, 0x00, 0x00};

TBytes Cat(TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

TReassemblyCase Overflow() {
    // FIR with 245 object bytes and nine continuations of 249: past the 2048 bytes of a fragment
    TReassemblyCase C{"OverlongFragmentIsDroppedAndTheNextStartsAfresh", {}, {{0x55}}};
    C.Segments.push_back(Segment(0x40 | 0, Cat(UnsolHdr, TBytes(245, 1))));
    for (uint8_t I = 1; I <= 9; ++I) {
        C.Segments.push_back(
            Segment(static_cast<uint8_t>((I == 9 ? 0x80 : 0) | I), TBytes(249, 2)));
    }
    C.Segments.push_back(Segment(0xC0 | 10, Cat(UnsolHdr, {0x55})));
    return C;
}

TReassemblyCase LargestFragment() {
    TReassemblyCase C{"FragmentOfExactly2048ObjectBytesIsAccepted", {}, {}};
    TBytes All(2048);
    for (size_t I = 0; I < All.size(); ++I) {
        All[I] = static_cast<uint8_t>(I);
    }
    C.Segments.push_back(Segment(0x40 | 0, Cat(UnsolHdr, TBytes(All.begin(), All.begin() + 245))));
    size_t Off = 245;
    uint8_t Seq = 1;
    while (Off < All.size()) {
        const size_t K = std::min<size_t>(249, All.size() - Off);
        const bool Last = Off + K == All.size();
        C.Segments.push_back(Segment(static_cast<uint8_t>((Last ? 0x80 : 0) | Seq++),
                                     TBytes(All.begin() + static_cast<long>(Off),
                                            All.begin() + static_cast<long>(Off + K))));
        Off += K;
    }
    C.Fragments.push_back(All);
    return C;
}

INSTANTIATE_TEST_SUITE_P(
    Segments, DNPReassemblyTest,
    ::testing::Values(
        TReassemblyCase{"FirThenFinInSequence",
                        {Segment(0x40 | 5, Cat(UnsolHdr, {1, 2})), Segment(0x80 | 6, {3, 4})},
                        {{1, 2, 3, 4}}},
        TReassemblyCase{"RepeatedSegmentIsDroppedAndTheFragmentGoesOn",
                        {Segment(0x40 | 5, Cat(UnsolHdr, {1})), Segment(6, {2}), Segment(6, {2}),
                         Segment(0x80 | 7, {3})},
                        {{1, 2, 3}}},
        TReassemblyCase{"FinOutOfSequenceIsDropped",
                        {Segment(0x40 | 5, Cat(UnsolHdr, {1, 2})), Segment(0x80 | 7, {3, 4})},
                        {}},
        TReassemblyCase{"SequenceWrapsFrom63To0",
                        {Segment(0x40 | 63, Cat(UnsolHdr, {1})), Segment(0x80 | 0, {2})},
                        {{1, 2}}},
        TReassemblyCase{"SegmentWithoutFirAfterAFinishedFragmentIsDropped",
                        {Segment(0xC0 | 5, Cat(UnsolHdr, {1, 2})), Segment(0x80 | 6, {3, 4})},
                        {{1, 2}}},
        TReassemblyCase{"ContinuationWithoutAnyFirIsDropped", {Segment(0x80 | 0, {3, 4})}, {}},
        TReassemblyCase{"FirShorterThanTheApplicationHeaderIsDropped",
                        {Segment(0xC0 | 1, {0xD0, 0x82, 0x00}), Segment(0xC0 | 2, UnsolHdr)},
                        {{}}},
        TReassemblyCase{"NewFirAbandonsTheFragmentUnderWay",
                        {Segment(0x40 | 1, Cat(UnsolHdr, {9})),
                         Segment(0xC0 | 9, Cat(UnsolHdr, {7})), Segment(0x80 | 2, {8})},
                        {{7}}},
        Overflow(), LargestFragment()),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Application layer

TEST_F(DNPDeviceThreadTest, MatchingResponseEndsTheRequestAndIsConfirmedWhenAsked) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(3, afRead, Class0)));
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 1u);
    Exchange(Fragment(0, 0xE3, afResponse, {0x01, 0x02}));
    ASSERT_EQ(Parent.OK.size(), 1u);
    EXPECT_EQ(ObjectData(Parent.OK[0]), (TBytes{0x01, 0x02}));
    EXPECT_FALSE(Thread.Outstanding());
    ASSERT_EQ(Parent.Sent.size(), 2u);
    // confirm: FIR, FIN, sequence 3, CON cleared, no IIN and no objects
    EXPECT_EQ(UserData(Parent.Sent[1]), (TBytes{0xC1, 0xC3, afConfirm}));
}

TEST_F(DNPDeviceThreadTest, UnsolicitedResponseIsReportedAndConfirmedWithUns) {
    Exchange(Fragment(0, 0xF2, afUnsolicitedResponse, {0x3C, 0x02}));
    ASSERT_EQ(Parent.OK.size(), 1u);
    EXPECT_EQ(Parent.OK[0].m_bFunction, afUnsolicitedResponse);
    ASSERT_EQ(Parent.Sent.size(), 1u);
    EXPECT_EQ(UserData(Parent.Sent[0]), (TBytes{0xC0, 0xD2, afConfirm}));
    EXPECT_EQ(Parent.Sent[0].m_wDestination, Slave);
    EXPECT_EQ(Parent.Sent[0].m_wSource, Master);
}

TEST_F(DNPDeviceThreadTest, ResponseIsMatchedOnTheSequenceBitsOnly) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(3, afRead, Class0)));
    Steps();
    // UNS set on a solicited response: still the answer to sequence 3
    Exchange(Fragment(0, 0xD3, afResponse));
    EXPECT_EQ(Parent.OK.size(), 1u);
    EXPECT_FALSE(Thread.Outstanding());
}

TEST_F(DNPDeviceThreadTest, LaterFragmentWithTheRequestsSequenceDoesNotEndIt) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(3, afRead, Class0)));
    Steps();
    // FIN and CON without FIR: the last fragment of an earlier response, neither reported nor
    // confirmed
    Exchange(Fragment(0, 0x63, afResponse, {0x01}));
    EXPECT_TRUE(Parent.OK.empty());
    EXPECT_TRUE(Thread.Outstanding());
    EXPECT_EQ(Parent.Sent.size(), 1u);
    Exchange(Fragment(1, 0xC3, afResponse, {0x02}));
    ASSERT_EQ(Parent.OK.size(), 1u);
    EXPECT_EQ(ObjectData(Parent.OK[0]), TBytes{0x02});
    EXPECT_FALSE(Thread.Outstanding());
}

// A response of several fragments: FIR with the request's sequence number, then each later one
// with the next number, the last with FIN. Each fragment is reported and confirmed in order; the
// request stays pending until FIN and its timeout restarts with every fragment.
TEST_F(DNPDeviceThreadTest, EveryFragmentOfAResponseIsReportedAndConfirmedUntilFin) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(14, afRead, Class0)));
    ASSERT_TRUE(Thread.APLFrameIn(Request(15, afRead, Class0)));
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 1u);
    Exchange(Fragment(0, 0xAE, afResponse, {0x01})); // FIR, CON, sequence 14
    EXPECT_TRUE(Thread.Outstanding());
    Clock.Advance(2500);
    Exchange(Fragment(1, 0x2F, afResponse, {0x02})); // CON, sequence 15
    Clock.Advance(2500); // 5000 ms after the request, 2500 after the last fragment
    Exchange(Fragment(2, 0x60, afResponse, {0x03})); // FIN, CON, sequence 0 after 15
    EXPECT_TRUE(Parent.NotOK.empty());
    ASSERT_EQ(Parent.OK.size(), 3u);
    EXPECT_EQ(ObjectData(Parent.OK[2]), TBytes{0x03});
    EXPECT_FALSE(Thread.Outstanding());
    Steps();
    // the confirms in order (sequence 14, 15, 0), then the next request
    ASSERT_EQ(Parent.Sent.size(), 5u);
    EXPECT_EQ(UserData(Parent.Sent[1])[1], 0xCE);
    EXPECT_EQ(UserData(Parent.Sent[2])[1], 0xCF);
    EXPECT_EQ(UserData(Parent.Sent[3])[1], 0xC0);
    EXPECT_EQ(UserData(Parent.Sent[4])[1], 0xCF);
    EXPECT_EQ(UserData(Parent.Sent[4])[2], afRead);
}

TEST_F(DNPDeviceThreadTest, FragmentsOutOfOrderDoNotContinueTheResponseWhichTimesOut) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(3, afRead, Class0)));
    Steps();
    Exchange(Fragment(0, 0x83, afResponse, {0x01}));
    Exchange(Fragment(1, 0x05, afResponse, {0x02})); // sequence 5 where 4 was due
    Exchange(Fragment(2, 0xC4, afResponse, {0x03})); // FIR again
    EXPECT_EQ(Parent.OK.size(), 1u);
    Clock.Advance(3001);
    Steps();
    ASSERT_EQ(Parent.NotOK.size(), 1u);
    EXPECT_FALSE(Thread.Outstanding());
    // a late last fragment answers nothing
    Exchange(Fragment(3, 0x44, afResponse, {0x04}));
    EXPECT_EQ(Parent.OK.size(), 1u);
}

// What the master could not show in full is not confirmed, so the outstation keeps it.
TEST_F(DNPDeviceThreadTest, FragmentTheMasterCouldNotShowIsNotConfirmed) {
    Parent.Shown = false;
    Exchange(Fragment(0, 0xF2, afUnsolicitedResponse, {0x46, 0x03}));
    ASSERT_TRUE(Thread.APLFrameIn(Request(3, afRead, Class0)));
    Steps();
    Exchange(Fragment(1, 0xE3, afResponse, {0x46, 0x03}));
    EXPECT_EQ(Parent.OK.size(), 2u);
    EXPECT_FALSE(Thread.Outstanding());
    Steps(2);
    ASSERT_EQ(Parent.Sent.size(), 1u); // the request only
    EXPECT_EQ(UserData(Parent.Sent[0])[2], afRead);
}

TEST_F(DNPDeviceThreadTest, RequestQueuedFirstGoesAheadOfTheQueue) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(3, afSelect, {0x0C})));
    ASSERT_TRUE(Thread.APLFrameIn(Request(5, afRead, Class0)));
    Steps();
    Parent.OnOK = [&] { Thread.APLFrameIn(Request(4, afOperate, {0x0C}), true); };
    Exchange(Fragment(0, 0xC3, afResponse));
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 2u);
    EXPECT_EQ(UserData(Parent.Sent[1])[1], 0xC4);
    EXPECT_EQ(UserData(Parent.Sent[1])[2], afOperate);
}

// A fragment the master does not show is never confirmed: the confirm would let the outstation
// delete events nobody saw. Each case asks for a confirm (CON) and answers nothing pending.
struct TUnshownCase {
    const char* Name;
    std::vector<TDnpLLPDU> Fragments; // after a read with sequence 15 was sent
    size_t Shown;                     // how many of them reach the master
};

void PrintTo(const TUnshownCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class DNPUnshownFragmentTest : public DNPDeviceThreadTest,
                               public ::testing::WithParamInterface<TUnshownCase> {};

TEST_P(DNPUnshownFragmentTest, IsNeitherShownNorConfirmedAndTheRequestTimesOut) {
    const TUnshownCase& C = GetParam();
    ASSERT_TRUE(Thread.APLFrameIn(Request(15, afRead, Class0)));
    Steps();
    for (const TDnpLLPDU& F : C.Fragments) {
        Exchange(F);
    }
    ASSERT_EQ(Parent.OK.size(), C.Shown);
    // a confirm for each fragment shown, none for the rest
    ASSERT_EQ(Parent.Sent.size(), 1u + C.Shown);
    for (size_t I = 0; I < C.Shown; ++I) {
        EXPECT_EQ(UserData(Parent.Sent[1 + I])[1],
                  static_cast<uint8_t>((Parent.OK[I].m_bControl | AcFIR | AcFIN) & ~AcCON));
    }
    Clock.Advance(3001);
    Steps();
    ASSERT_EQ(Parent.NotOK.size(), 1u);
    EXPECT_EQ(Parent.NotOK[0].m_bControl & AcSeqMask, 15);
    EXPECT_EQ(Parent.Sent.size(), 1u + C.Shown);
}

const TBytes TwoAIEvents{0x20, 0x01, 0x17, 0x02, 0x00, 0x01, 0x5E, 0x1B,
                         0x00, 0x00, 0x01, 0x01, 0x5F, 0x1B, 0x00, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Fragments, DNPUnshownFragmentTest,
    ::testing::Values(
        TUnshownCase{
            "WholeResponseWithAnotherSequence", {Fragment(0, 0xE4, afResponse, TwoAIEvents)}, 0},
        // the scripted outstation's: the first fragment (FIR, CON, sequence 15) is shown and
        // confirmed; the second carries sequence 1 where 0 was due, with two analog events
        TUnshownCase{"SecondFragmentWithTheWrongSequence",
                     {Fragment(0, 0xAF, afResponse, {0x01, 0x02, 0x00, 0x00, 0x00, 0x81}),
                      Fragment(1, 0x61, afResponse, TwoAIEvents)},
                     1},
        TUnshownCase{"LaterFragmentWithoutAFirstOne", {Fragment(0, 0x2F, afResponse)}, 0},
        TUnshownCase{"SecondFirstFragmentWhileOneIsUnderWay",
                     {Fragment(0, 0xAF, afResponse), Fragment(1, 0xEF, afResponse)},
                     1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DNPDeviceThreadTest, TimeoutCountsFromTakingTheRequestAndALateResponseIsDropped) {
    Clock.Set(0xFFFFF000u); // the tick counter wraps while the request waits
    ASSERT_TRUE(Thread.APLFrameIn(Request(1, afRead, Class0)));
    Steps();
    Clock.Advance(3000);
    Steps();
    EXPECT_TRUE(Parent.NotOK.empty());
    Clock.Advance(1);
    Steps();
    ASSERT_EQ(Parent.NotOK.size(), 1u);
    EXPECT_EQ(Parent.NotOK[0].m_bFunction, afRead);
    Steps(3);
    EXPECT_EQ(Parent.NotOK.size(), 1u); // reported once, never repeated
    EXPECT_EQ(Parent.Sent.size(), 1u);

    // the response after the timeout: nothing is pending, so it is neither reported nor
    // confirmed
    Exchange(Fragment(0, 0xE1, afResponse));
    EXPECT_TRUE(Parent.OK.empty());
    EXPECT_EQ(Parent.Sent.size(), 1u);
}

TEST_F(DNPDeviceThreadTest, ConfirmGoesBeforeQueuedRequestsAndOneRequestIsOutstanding) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(1, afRead, Class0)));
    ASSERT_TRUE(Thread.APLFrameIn(Request(2, afRead, Class0)));
    ASSERT_TRUE(Thread.DLLFrameIn(Fragment(0, 0xF5, afUnsolicitedResponse)));
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 1u);
    EXPECT_EQ(UserData(Parent.Sent[0])[2], afConfirm);
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 2u);
    EXPECT_EQ(UserData(Parent.Sent[1])[1], 0xC1);
    Clock.Advance(3000);
    Steps(2);
    EXPECT_EQ(Parent.Sent.size(), 2u);
    Clock.Advance(1);
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 3u);
    EXPECT_EQ(UserData(Parent.Sent[2])[1], 0xC2);
    EXPECT_EQ(Parent.NotOK.size(), 1u);

    // the second request ends with its response; nothing more goes out
    Exchange(Fragment(1, 0xC2, afResponse));
    EXPECT_EQ(Parent.OK.size(), 2u);
    EXPECT_EQ(Parent.Sent.size(), 3u);
}

TEST_F(DNPDeviceThreadTest, ResetDropsQueuedAndPendingRequestsWithoutOutcomeButKeepsLaterOnes) {
    ASSERT_TRUE(Thread.APLFrameIn(Request(1, afRead, Class0)));
    ASSERT_TRUE(Thread.APLFrameIn(Request(2, afRead, Class0)));
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 1u);
    Thread.Reset(0);
    ASSERT_TRUE(Thread.APLFrameIn(Request(3, afRead, Class0)));
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 2u);
    // the transport sequence starts again at 0 after a reset
    EXPECT_EQ(UserData(Parent.Sent[1]), (TBytes{0xC0, 0xC3, 0x01, 0x3C, 0x01, 0x06}));
    Clock.Advance(10000);
    Steps(3);
    ASSERT_EQ(Parent.NotOK.size(), 1u);
    EXPECT_EQ(Parent.NotOK[0].m_bControl & AcSeqMask, 3);
    EXPECT_EQ(Parent.Sent.size(), 2u);
}

// The master may ask for a reset and queue a request while the thread is half way through a
// pass: the request must not be taken before the reset has run, or the reset forgets it and it
// never gets an outcome.
TEST_F(DNPDeviceThreadTest, RequestQueuedRightAfterAResetIsNotTakenBeforeTheResetRuns) {
    Thread.Reset(0);
    ASSERT_TRUE(Thread.APLFrameIn(Request(5, afRead, Class0)));
    Thread.ProcessAL(); // the rest of the pass that was under way
    Thread.ProcessTL();
    Thread.ProcessLL();
    EXPECT_TRUE(Parent.Sent.empty());
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 1u);
    Exchange(Fragment(0, 0xC5, afResponse));
    EXPECT_EQ(Parent.OK.size(), 1u);
}

// While the thread waits in a synchronous call, the GUI thread runs the master's handler and may
// queue a request, hand in a received frame or ask for a reset from it. None of these may wait
// for a lock that the thread holds across the call: here the calls run on the thread's own stack,
// so a lock held across them would deadlock (and ThreadSanitizer reports the double lock).
TEST_F(DNPDeviceThreadTest, RequestsFramesAndResetsFromInsideASynchronousCallGoThrough) {
    Parent.OnSend = [&] {
        EXPECT_TRUE(Thread.DLLFrameIn(Primary(lfRequestLinkStatus)));
        EXPECT_TRUE(Thread.APLFrameIn(Request(2, afRead, Class0)));
    };
    Parent.OnOK = [&] {
        Thread.Reset(0);
        EXPECT_TRUE(Thread.APLFrameIn(Request(3, afRead, Class0)));
    };
    Parent.OnNotOK = [&] { EXPECT_TRUE(Thread.APLFrameIn(Request(4, afRead, Class0))); };

    ASSERT_TRUE(Thread.APLFrameIn(Request(1, afRead, Class0)));
    Steps(2);
    ASSERT_EQ(Parent.Sent.size(), 2u);
    EXPECT_EQ(UserData(Parent.Sent[0])[1], 0xC1);
    EXPECT_EQ(Parent.Sent[1].m_bFunction, lfLinkStatus);

    // The response's handler resets the stack: request 2, queued before, is dropped; request 3,
    // queued after, goes out once the reset has run, with the transport sequence back at 0.
    Exchange(Fragment(0, 0xC1, afResponse));
    ASSERT_EQ(Parent.OK.size(), 1u);
    Steps();
    ASSERT_EQ(Parent.Sent.size(), 3u);
    EXPECT_EQ(UserData(Parent.Sent[2]), (TBytes{0xC0, 0xC3, 0x01, 0x3C, 0x01, 0x06}));

    // The timeout's handler queues request 4, which goes out in the same pass.
    Clock.Advance(3001);
    Steps();
    ASSERT_EQ(Parent.NotOK.size(), 1u);
    EXPECT_EQ(Parent.NotOK[0].m_bControl & AcSeqMask, 3);
    ASSERT_EQ(Parent.Sent.size(), 4u);
    EXPECT_EQ(UserData(Parent.Sent[3])[1], 0xC4);
}

TEST_F(DNPDeviceThreadTest, DelayedResetWaitsItsPasses) {
    ASSERT_TRUE(Exchange(Primary(lfResetLinkStates)).size() == 1);
    EXPECT_TRUE(Thread.LLState().m_bFCVIn);
    Thread.Reset(2);
    Steps(2);
    EXPECT_TRUE(Thread.LLState().m_bFCVIn);
    Steps();
    EXPECT_FALSE(Thread.LLState().m_bFCVIn);
}

// An exception in a pass (here the master's send) is reported once to the master and the loop
// goes on: the request whose frame was lost ends by its timeout, and the next one goes out.
TEST_F(DNPDeviceThreadTest, AFailingPassIsReportedOnceAndTheThreadGoesOn) {
    Parent.OnSend = [] { throw std::runtime_error("link gone"); };
    ASSERT_TRUE(Thread.APLFrameIn(Request(1, afRead, Class0)));
    ASSERT_TRUE(Thread.APLFrameIn(Request(2, afRead, Class0)));
    Thread.GuardedStep();
    Thread.GuardedStep();
    EXPECT_EQ(Parent.Errors, (std::vector<std::string>{"device thread pass failed: link gone"}));
    Clock.Advance(3001);
    Thread.GuardedStep();
    ASSERT_EQ(Parent.NotOK.size(), 1u);
    EXPECT_EQ(Parent.NotOK[0].m_bControl & AcSeqMask, 1);
    ASSERT_EQ(Parent.Sent.size(), 2u);
    EXPECT_EQ(UserData(Parent.Sent[1])[1], 0xC2);
    EXPECT_EQ(Parent.Errors.size(), 1u);
}

TEST_F(DNPDeviceThreadTest, RequestQueueIsBounded) {
    for (size_t I = 0; I < TDNPDeviceThread::MaxRequests; ++I) {
        ASSERT_TRUE(Thread.APLFrameIn(Request(0, afRead, Class0)));
    }
    EXPECT_FALSE(Thread.APLFrameIn(Request(0, afRead, Class0)));
    EXPECT_FALSE(Thread.APLFrameIn(Request(0, afWrite, TBytes(AppDataSize - 1, 0))));
}

// ---------------------------------------------------------------------------------------------
// The real thread: its frames and outcomes reach the GUI thread through synchronous calls, and
// freeing it while a call is pending does not deadlock.

// Time moves only when the test says; the thread's sleep is a short real pause so that it does
// not spin.
class TManualClock : public TTickClock {
public:
    uint32_t GetTickCount() override { return m_uNow.load(); }
    void Sleep(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    void Advance(uint32_t Ms) { m_uNow.fetch_add(Ms); }

private:
    std::atomic<uint32_t> m_uNow{100};
};

template <class F> bool ServeUntil(F ACond) {
    for (int I = 0; I < 2000 && !ACond(); ++I) {
        CheckSynchronize(10);
    }
    return ACond();
}

TEST(DNPDeviceThreadRunTest, RunsRequestAndResponseThroughSynchronousCalls) {
    InitMainThread();
    TManualClock Clock;
    TScopedTickClock Scoped(Clock);
    TRecordingParent Parent;
    {
        TDNPDeviceThread Thread(&Parent);
        Thread.SetLinkSettings({Slave, Master, 3000});
        Thread.Start();
        Thread.Reset(0);
        ASSERT_TRUE(Thread.APLFrameIn(Request(6, afRead, Class0)));
        ASSERT_TRUE(ServeUntil([&] { return Parent.Sent.size() == 1; }));
        Thread.DLLFrameIn(Fragment(0, 0xE6, afResponse, {0x01}));
        ASSERT_TRUE(ServeUntil([&] { return Parent.OK.size() == 1 && Parent.Sent.size() == 2; }));
        EXPECT_EQ(ObjectData(Parent.OK[0]), TBytes{0x01});

        // a request that times out while the thread is freed: the destructor serves the call
        ASSERT_TRUE(Thread.APLFrameIn(Request(7, afRead, Class0)));
        ASSERT_TRUE(ServeUntil([&] { return Parent.Sent.size() == 3; }));
        Clock.Advance(5000);
    }
    EXPECT_LE(Parent.NotOK.size(), 1u);
}

} // namespace
