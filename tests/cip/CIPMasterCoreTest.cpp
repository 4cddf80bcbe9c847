// The EtherNet/IP master's logic with its device thread stepped on a fake clock: the session,
// read and write texts, the event poll word by word with its acknowledgement and its class
// switch, replies handed only to the request they answer, and class 1 I/O from Forward_Open to
// Forward_Close. The window and the panel are recorders.
#include "protocols/cip/CIPMasterCore.h"
#include "tests/cip/CIPTestTarget.h"

#include "core/Clock.h"
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cip;
using namespace ciptest;

namespace {

constexpr uint32_t Session = 0x01020304;

class MasterCore : public ::testing::Test {
protected:
    MasterCore() : m_Scope(m_Clock) {
        InitMainThread();
        M.SetThread(&T);
        T.Configure();
        M.RegisterSession();
        Receive(RegisterReply(Session));
    }

    // A whole message as the master's framer cuts it from the TCP link, then a pass of the
    // device thread.
    void Receive(const std::vector<uint8_t>& B) {
        M.ProcessMessage(Frame(B));
        Pass();
    }
    void Pass() {
        T.Step();
        m_Clock.Advance(10);
    }
    // The last message the master handed to the link.
    std::string LastSent() const { return FrameHex(S.Sent.back()); }
    // The sender context of the last request sent, which its reply echoes.
    uint32_t LastContext() const { return ContextOf(S.Sent.back()); }
    // A message as the encoder builds it, with the sender context of the last request sent.
    std::string Tagged(TProtoFrame F) const {
        SetSenderContext(F, LastContext());
        return FrameHex(F);
    }
    // The service, class path and attribute of the last request, e.g. "0E 03 20 64 24 01 30 93".
    std::string LastRequestPath() const {
        const TProtoFrame& F = S.Sent.back();
        return ToHex({F.m_aData + 40, F.Size() - 40});
    }
    void Answer(uint8_t Service, uint8_t Status, const std::vector<uint8_t>& Data) {
        Receive(RRReply(Session, Service, Status, Data, {}, 0, LastContext()));
    }

    TFakeClock m_Clock{5000};
    TScopedTickClock m_Scope;
    TRecordingServices S;
    TRecordingView V;
    TCIPMasterCore M{S, V, 1024};
    TCIPDeviceThread T{M};
};

TEST_F(MasterCore, SessionHandleFromTheReplyGoesIntoEveryRequestAndTheUnregister) {
    ASSERT_EQ(S.Sent.size(), 1u);
    EXPECT_EQ(FrameHex(S.Sent[0]), FrameHex(EncodeRegisterSession()));
    EXPECT_EQ(M.Session(), Session);
    EXPECT_EQ(S.Status, std::vector<std::string>{"OK"});
    M.ReadData(100, 0x93, 1, false);
    Pass();
    EXPECT_EQ(LastSent(), Tagged(EncodeGetAttributeSingle(Session, 1024, 100, 1, 0x93)));
    M.UnregisterSession();
    EXPECT_EQ(LastSent(), FrameHex(EncodeUnRegisterSession(Session)));
}

TEST_F(MasterCore, ReadAndWriteTexts) {
    const struct {
        uint8_t Status;
        std::vector<uint8_t> Data;
        const char* Text;
    } Reads[] = {{0, {0x34, 0x12}, "4660"},
                 {0, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
                 {0, {1, 2, 3, 4, 5, 6}, "010203040506"},
                 {0x14, {}, "Attribute not supported"},
                 {0x2C, {}, "Unknown general status 0x2C"}};
    for (const auto& C : Reads) {
        M.ReadData(1, 1, 1, false);
        EXPECT_TRUE(M.m_bReadPending);
        Pass();
        Answer(0x8E, C.Status, C.Data);
        EXPECT_EQ(V.ReadValue, C.Text);
        EXPECT_FALSE(M.m_bReadPending);
    }
    M.WriteData(100, 0x20, 1, 2, 0x1234);
    Pass();
    EXPECT_EQ(LastRequestPath(), "10 03 20 64 24 01 30 20 34 12");
    Answer(0x90, 0, {});
    EXPECT_EQ(V.WriteStatus, "Success");
    EXPECT_FALSE(M.m_bWritePending);
    // A reply with additional status: the status text, and the data after it.
    M.ReadData(1, 1, 1, false);
    Pass();
    Receive(RRReply(Session, 0x8E, 0, {0x05}, {0xBEEF}, 0, LastContext()));
    EXPECT_EQ(V.ReadValue, "5");
}

TEST_F(MasterCore, TimeoutShowsNoResponseForTheRequestThatTimedOut) {
    M.WriteData(100, 1, 1, 1, 1);
    Pass();
    m_Clock.Advance(1100);
    Pass();
    EXPECT_EQ(V.WriteStatus, "No response");
    EXPECT_FALSE(M.m_bWritePending);
    EXPECT_EQ(S.Status.back(), "No response");
    // Its late reply changes nothing.
    Answer(0x90, 0, {});
    EXPECT_EQ(V.WriteStatus, "No response");
    EXPECT_EQ(S.Status.back(), "No response");
}

TEST_F(MasterCore, LateReplyIsNotTakenForTheNextRequestOfTheSameService) {
    M.ReadData(0x70, 5, 1, false);
    Pass();
    const uint32_t First = LastContext();
    m_Clock.Advance(1100);
    Pass();
    EXPECT_EQ(V.ReadValue, "No response");
    M.ReadData(0x70, 6, 1, false);
    Pass();
    EXPECT_NE(LastContext(), First);
    // The first read's reply comes now: not the second read's value.
    Receive(RRReply(Session, 0x8E, 0, {0x11}, {}, 0, First));
    EXPECT_EQ(V.ReadValue, "No response");
    EXPECT_TRUE(M.m_bReadPending);
    Answer(0x8E, 0, {0x22});
    EXPECT_EQ(V.ReadValue, "34");
}

TEST_F(MasterCore, EventPollReadsFiveWordsThenAcknowledges) {
    M.PollForEvents();
    Pass();
    EXPECT_EQ(LastRequestPath(), "0E 03 20 64 24 01 30 93");
    const uint16_t Words[] = {0x0141, 0x7D0A, 0x1E0C, 0x0F03, 0x07DE};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(M.m_bPollPending);
        Answer(0x8E, 0, {static_cast<uint8_t>(Words[i]), static_cast<uint8_t>(Words[i] >> 8)});
        if (i < 4) {
            EXPECT_EQ(LastRequestPath().substr(0, 23),
                      "0E 03 20 64 24 01 30 9" + std::to_string(4 + i))
                << i;
        }
    }
    EXPECT_EQ(V.Events, std::vector<std::string>{"2014-03-15 12:30:10.500 05E01"});
    EXPECT_FALSE(M.m_bPollPending);
    EXPECT_TRUE(M.m_bWritePending);
    Pass();
    EXPECT_EQ(LastRequestPath(), "10 03 20 64 24 01 30 98 01");
    Answer(0x90, 0, {});
    EXPECT_EQ(V.WriteStatus, "Success");
    EXPECT_FALSE(M.m_bWritePending);
}

TEST_F(MasterCore, EmptyEventRecordIsAcknowledgedAtOnce) {
    M.PollForEvents();
    Pass();
    Answer(0x8E, 0, {0, 0});
    EXPECT_FALSE(M.m_bPollPending);
    // While the acknowledgement is pending no new poll starts.
    M.PollForEvents();
    EXPECT_FALSE(M.m_bPollPending);
    Pass();
    EXPECT_EQ(LastRequestPath(), "10 03 20 64 24 01 30 98 01");
    Answer(0x90, 0, {});
    EXPECT_EQ(V.WriteStatus, "Success");
    EXPECT_TRUE(V.Events.empty());
}

TEST_F(MasterCore, PollTimeoutSwitchesTheEventClassBackAndForth) {
    const char* Paths[] = {"0E 03 20 64 24 01 30 93", "0E 04 21 00 82 03 24 01 30 93",
                           "0E 03 20 64 24 01 30 93"};
    for (const char* Path : Paths) {
        M.PollForEvents();
        Pass();
        EXPECT_EQ(LastRequestPath(), Path);
        m_Clock.Advance(1100);
        Pass();
        EXPECT_FALSE(M.m_bPollPending);
        EXPECT_EQ(M.EventPollState(), 0);
    }
    EXPECT_TRUE(M.TarnMode());
    // In the other class the record is read word by word the same way.
    M.PollForEvents();
    Pass();
    Answer(0x8E, 0, {1, 0});
    EXPECT_EQ(LastRequestPath(), "0E 04 21 00 82 03 24 01 30 94");
}

TEST_F(MasterCore, ReadDuringAPollGoesToTheReadAndThePollGoesOn) {
    // The poll's first word and a user's read are queued together; each reply goes to the
    // request it answers, not to whichever flag happens to be set.
    M.PollForEvents();
    M.ReadData(0x70, 5, 1, false);
    Pass();
    Answer(0x8E, 0, {0x41, 0x01}); // poll word 0
    EXPECT_EQ(V.ReadValue, "");
    EXPECT_EQ(LastRequestPath(), "0E 03 20 70 24 01 30 05");
    Answer(0x8E, 0, {0x34, 0x12}); // the read
    EXPECT_EQ(V.ReadValue, "4660");
    EXPECT_TRUE(M.m_bPollPending);
    EXPECT_EQ(M.EventPollState(), 1);
    EXPECT_EQ(LastRequestPath(), "0E 03 20 64 24 01 30 94");
}

TEST_F(MasterCore, PollReplyLongerThanAWordEndsThePoll) {
    M.PollForEvents();
    Pass();
    Answer(0x8E, 0, {1, 2, 3, 4, 5});
    EXPECT_FALSE(M.m_bPollPending);
    EXPECT_FALSE(M.m_bWritePending);
    M.PollForEvents();
    EXPECT_TRUE(M.m_bPollPending);
}

TEST_F(MasterCore, RepliesAfterUnregisterChangeNothing) {
    M.ReadData(1, 1, 1, false);
    Pass();
    M.UnregisterSession();
    const size_t Statuses = S.Status.size();
    Answer(0x8E, 0, {0x34, 0x12});
    Receive(RegisterReply(99));
    EXPECT_EQ(V.ReadValue, "");
    EXPECT_EQ(S.Status.size(), Statuses);
    EXPECT_EQ(M.Session(), Session);
}

// ---------------------------------------------------------------------------------------------
// Class 1 I/O

class MasterIO : public MasterCore {
protected:
    // Starts I/O with 4 input bytes without header and 2 output bytes with it; returns the
    // Forward_Open parameters sent.
    TForwardOpen Start(TCIPIOSettings Settings = Default()) {
        EXPECT_TRUE(M.StartIO(Settings));
        EXPECT_TRUE(M.m_bIOPending);
        Pass();
        const TProtoFrame& F = S.Sent.back();
        TForwardOpen O;
        EXPECT_EQ(F.m_aData[40], svcForwardOpen);
        const uint8_t* P = F.m_aData + 46;
        O.m_dwOTConnId = static_cast<uint32_t>(P[2] | P[3] << 8 | P[4] << 16 | P[5] << 24);
        O.m_dwTOConnId = static_cast<uint32_t>(P[6] | P[7] << 8 | P[8] << 16 | P[9] << 24);
        O.m_wConnSn = static_cast<uint16_t>(P[10] | P[11] << 8);
        return O;
    }
    static TCIPIOSettings Default() {
        TCIPIOSettings IO;
        IO.m_iRxSize = 4;
        IO.m_iTxSize = 2;
        IO.m_bOTHeader = true;
        IO.m_bTOHeader = false;
        return IO;
    }
    void Datagram(const std::vector<uint8_t>& D) { M.ProcessDatagram(D); }
};

TEST_F(MasterIO, ForwardOpenCarriesTheSizesAndRandomIds) {
    const TForwardOpen O = Start();
    EXPECT_EQ(O.m_dwOTConnId, O.m_dwTOConnId + 1);
    EXPECT_LE(O.m_dwTOConnId, 0x7FFFFFFEu);
    EXPECT_LE(O.m_wConnSn, 65534);
    const TProtoFrame& F = S.Sent.back();
    ASSERT_EQ(F.m_iLen, 100);
    // O->T: 2 bytes + header + sequence count = 8; T->O: 4 + 2 = 6; RPI 100 ms.
    EXPECT_EQ(ToHex({F.m_aData + 68, 14}), "A0 86 01 00 08 48 A0 86 01 00 06 48 01 09");
}

TEST_F(MasterIO, ConnectionSizeAbove511IsRefusedWithAText) {
    TCIPIOSettings IO = Default();
    IO.m_iTxSize = 506; // 506 + 4 + 2 = 512
    EXPECT_FALSE(M.StartIO(IO));
    EXPECT_FALSE(M.m_bIOPending);
    EXPECT_EQ(V.IOStatus, TCIPMasterCore::ConnectionSizeText);
    Pass();
    EXPECT_EQ(S.Sent.size(), 1u) << "nothing sent but the RegisterSession";
    IO.m_iTxSize = 505;
    EXPECT_TRUE(M.StartIO(IO));
}

TEST_F(MasterIO, EachInputDatagramIsShownAndAnsweredOnceTheOTIdIsKnown) {
    const TForwardOpen O = Start();
    // Before the reply: shown, not answered; another connection's input is not kept.
    Datagram(InputDatagram(O.m_dwTOConnId + 7, 5, {0xA5, 0xA6, 0xA7, 0xA8}));
    Datagram(InputDatagram(O.m_dwTOConnId, 1, {0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(ToHex(V.Input), "A1 A2 A3 A4");
    EXPECT_TRUE(S.Datagrams.empty());
    // The reply's ids are taken as it arrives, and the first input of the connection is answered
    // with them at once, before the device thread's pass shows the outcome.
    V.Output = {0xC1, 0xC2};
    M.ProcessMessage(
        Frame(RRReply(Session, 0xD4, 0, ForwardOpenData(0x80000001, O.m_dwTOConnId, O.m_wConnSn),
                      {}, 0, LastContext())));
    EXPECT_EQ(M.TxConnId(), 0x80000001u);
    ASSERT_EQ(S.Datagrams.size(), 1u);
    EXPECT_EQ(ToHex({S.Datagrams[0].m_aData + 6, 8}), "01 00 00 80 02 00 00 00");
    EXPECT_EQ(V.IOStatus, TCIPMasterCore::PendingText);
    Pass();
    EXPECT_EQ(V.IOStatus, "Success");
    Datagram(InputDatagram(O.m_dwTOConnId, 9, {0xB1, 0xB2, 0xB3, 0xB4}));
    ASSERT_EQ(S.Datagrams.size(), 2u);
    EXPECT_EQ(FrameHex(S.Datagrams[1]),
              "02 00 02 80 08 00 01 00 00 80 0A 00 00 00 B1 00 08 00 01 00 01 00 00 00 C1 C2");
    // The answer is logged before the datagram that caused it.
    ASSERT_GE(S.Logged.size(), 2u);
    EXPECT_EQ(S.Logged[S.Logged.size() - 2].first, fkPeerOut);
    EXPECT_EQ(S.Logged.back().first, fkPeerIn);
    // Three edits: sequence count 4.
    M.IODataUpdate();
    M.IODataUpdate();
    M.IODataUpdate();
    Datagram(InputDatagram(O.m_dwTOConnId, 0xFFFFFFFF, {1, 2, 3, 4}));
    EXPECT_EQ(ToHex({S.Datagrams.back().m_aData + 10, 4}), "00 00 00 00");
    EXPECT_EQ(ToHex({S.Datagrams.back().m_aData + 18, 2}), "04 00");

    // Forward_Close names the connection by the serial number of the reply.
    M.StopIO(100, 150);
    EXPECT_FALSE(M.m_bIOPending);
    Pass();
    EXPECT_EQ(LastSent(), Tagged(EncodeForwardClose(Session, 1024, O.m_wConnSn, 150, 100)));
    const size_t Shown = static_cast<size_t>(V.InputShown);
    Datagram(InputDatagram(O.m_dwTOConnId, 10, {1, 2, 3, 4}));
    EXPECT_EQ(static_cast<size_t>(V.InputShown), Shown);
}

TEST_F(MasterIO, InputBytesAreBoundByWhatCame) {
    const uint32_t TO = Start().m_dwTOConnId;
    const struct {
        std::vector<uint8_t> Bytes;
        const char* Shown;
    } Cases[] = {
        {InputDatagram(TO, 1, {0xA1, 0xA2}, 0xFFFF), "A1 A2 00 00"},
        {InputDatagram(TO, 1, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, 4), "A1 A2 00 00"},
        {InputDatagram(TO, 1, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}), "A1 A2 A3 A4"},
    };
    for (const auto& C : Cases) {
        V.Input.assign(4, 0);
        Datagram(C.Bytes);
        EXPECT_EQ(ToHex(V.Input), C.Shown);
    }
    // Shorter than its head: dropped, but logged.
    const int Shown = V.InputShown;
    std::vector<uint8_t> Short = InputDatagram(TO, 1, {});
    Short.resize(17);
    Datagram(Short);
    EXPECT_EQ(V.InputShown, Shown);
    EXPECT_EQ(S.Logged.back(), std::make_pair(int{fkPeerIn}, ToHex(Short)));
}

TEST_F(MasterIO, RefusedForwardOpenStopsIO) {
    const TForwardOpen O = Start();
    Receive(RRReply(Session, 0xD4, 0x01, {2, 1, 0x58, 0x4B, 0x78, 0x56, 0x34, 0x12, 0, 0}, {0x0127},
                    0, LastContext()));
    EXPECT_FALSE(M.m_bIOPending);
    EXPECT_EQ(V.Stopped, 1);
    EXPECT_EQ(V.IOStatus, "Connection failure");
    Datagram(InputDatagram(O.m_dwTOConnId, 1, {1, 2, 3, 4}));
    EXPECT_EQ(V.InputShown, 0);
}

// A Forward_Open ends once, with its outcome shown, and I/O stops unless it succeeded: refused
// (above), unanswered, or a successful reply without the 26 bytes that carry the ids.
TEST_F(MasterIO, ForwardOpenThatFailsStopsIOWithItsText) {
    const struct {
        const char* Name;
        int DataLen; // of a successful reply; -1: none comes
        const char* Text;
    } Cases[] = {{"Timeout", -1, "No response"},
                 {"Short", 20, TCIPMasterCore::ForwardOpenShortText},
                 {"Empty", 0, TCIPMasterCore::ForwardOpenShortText}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        V.Stopped = 0;
        V.IOStatus.clear();
        const TForwardOpen O = Start();
        if (C.DataLen < 0) {
            m_Clock.Advance(1100);
            Pass();
        } else {
            std::vector<uint8_t> Data = ForwardOpenData(0x80000001, O.m_dwTOConnId, O.m_wConnSn);
            Data.resize(static_cast<size_t>(C.DataLen));
            Answer(0xD4, 0, Data);
        }
        EXPECT_FALSE(M.m_bIOPending);
        EXPECT_EQ(V.Stopped, 1);
        EXPECT_EQ(V.IOStatus, C.Text);
        const int Shown = V.InputShown;
        Datagram(InputDatagram(O.m_dwTOConnId, 1, {1, 2, 3, 4}));
        EXPECT_EQ(V.InputShown, Shown);
        EXPECT_TRUE(S.Datagrams.empty());
        // Nothing more ends it: a pass later, the outcome stands.
        m_Clock.Advance(1100);
        Pass();
        EXPECT_EQ(V.Stopped, 1);
    }
}

// A successful reply after the timeout: the Forward_Open has ended and I/O stays stopped with its
// text, its ids answer nothing, and the connection it opened is closed at once by its serial
// number and connection points, so the target stops producing it and frees its output assembly.
// A late refusal, and the same late reply again, close nothing.
TEST_F(MasterIO, LateReplyIsAnsweredByClosingItsConnection) {
    TCIPIOSettings IO = Default();
    IO.m_iTxInst = 151;
    IO.m_iRxInst = 101;
    const TForwardOpen O = Start(IO);
    const uint32_t Context = LastContext();
    m_Clock.Advance(1100);
    Pass();
    ASSERT_EQ(V.IOStatus, "No response");
    ASSERT_FALSE(M.m_bIOPending);
    const size_t Sent = S.Sent.size();
    // The panel's instances change meanwhile: the close names those the connection was opened
    // with.
    const TCIPIOSettings Next = Default();
    const std::vector<uint8_t> Late = RRReply(
        Session, 0xD4, 0, ForwardOpenData(0x80000002, O.m_dwTOConnId, O.m_wConnSn), {}, 0, Context);
    Receive(Late);
    EXPECT_EQ(M.TxConnId(), 0u);
    EXPECT_FALSE(M.m_bIOPending);
    EXPECT_EQ(V.IOStatus, "No response");
    EXPECT_EQ(V.Stopped, 1);
    Datagram(InputDatagram(O.m_dwTOConnId, 1, {1, 2, 3, 4}));
    EXPECT_EQ(V.InputShown, 0);
    EXPECT_TRUE(S.Datagrams.empty());
    ASSERT_EQ(S.Sent.size(), Sent + 1);
    EXPECT_EQ(LastSent(), Tagged(EncodeForwardClose(Session, 1024, O.m_wConnSn, 151, 101)));
    Answer(0xCE, 0, {});
    // Delivered again, it closes nothing more.
    Receive(Late);
    Pass();
    EXPECT_EQ(S.Sent.size(), Sent + 1);

    // A refusal that comes late opened nothing.
    const TForwardOpen O2 = Start(Next);
    const uint32_t Context2 = LastContext();
    m_Clock.Advance(1100);
    Pass();
    const size_t Sent2 = S.Sent.size();
    Receive(RRReply(Session, 0xD4, 0x01, {2, 1, 0x58, 0x4B, 0x78, 0x56, 0x34, 0x12, 0, 0}, {0x0106},
                    0, Context2));
    Pass();
    EXPECT_EQ(S.Sent.size(), Sent2);
    (void)O2;
}

// After a stop and a new start, no input is answered with the earlier connection's id: the new
// connection's first input waits for the new reply and goes out with its id.
TEST_F(MasterIO, NewConnectionIsNeverAnsweredWithTheEarlierId) {
    TForwardOpen O = Start();
    Answer(0xD4, 0, ForwardOpenData(0xE6250015, O.m_dwTOConnId, O.m_wConnSn));
    M.StopIO(100, 150);
    Pass();
    Answer(0xCE, 0, {});
    O = Start();
    for (uint32_t Seq = 1; Seq <= 3; ++Seq) {
        Datagram(InputDatagram(O.m_dwTOConnId, Seq, {1, 2, 3, 4}));
    }
    EXPECT_TRUE(S.Datagrams.empty());
    Answer(0xD4, 0, ForwardOpenData(0xE6250016, O.m_dwTOConnId, O.m_wConnSn));
    Datagram(InputDatagram(O.m_dwTOConnId, 4, {1, 2, 3, 4}));
    ASSERT_EQ(S.Datagrams.size(), 2u);
    // The latest input before the reply, then the next.
    EXPECT_EQ(ToHex({S.Datagrams[0].m_aData + 6, 8}), "16 00 25 E6 04 00 00 00");
    EXPECT_EQ(ToHex({S.Datagrams[1].m_aData + 6, 8}), "16 00 25 E6 05 00 00 00");
}

// Once a connection's T->O id is known, a datagram of another connection id is not its input:
// neither shown nor answered (with this connection's O->T id it would feed the wrong one), but
// logged with the reason. Before the reply, only the proposed T->O id is this connection's.
TEST_F(MasterIO, InputOfAnotherConnectionIsNeitherShownNorAnsweredButLogged) {
    const TForwardOpen O = Start();
    const std::vector<uint8_t> Stray = InputDatagram(O.m_dwTOConnId + 7, 5, {9, 9, 9, 9});
    Datagram(Stray);
    EXPECT_EQ(V.InputShown, 0);
    EXPECT_EQ(S.Logged.back(), std::make_pair(int{fkPeerIn}, ToHex(Stray)));
    EXPECT_EQ(S.Reasons.back(), TCIPMasterCore::OtherConnectionText);
    // The target names its own T->O id in the reply; from then on that one is the connection's.
    Answer(0xD4, 0, ForwardOpenData(0xE6250016, 0x00C0FFEE, O.m_wConnSn));
    ASSERT_EQ(M.TxConnId(), 0xE6250016u);
    for (const uint32_t Other : {O.m_dwTOConnId, O.m_dwTOConnId + 7, 0u}) {
        SCOPED_TRACE(Other);
        Datagram(InputDatagram(Other, 5, {9, 9, 9, 9}));
        EXPECT_EQ(V.InputShown, 0);
        EXPECT_EQ(ToHex(V.Input), "00 00 00 00");
        EXPECT_TRUE(S.Datagrams.empty());
        EXPECT_EQ(S.Reasons.back(), TCIPMasterCore::OtherConnectionText);
    }
    Datagram(InputDatagram(0x00C0FFEE, 6, {1, 2, 3, 4}));
    EXPECT_EQ(ToHex(V.Input), "01 02 03 04");
    ASSERT_EQ(S.Datagrams.size(), 1u);
    EXPECT_EQ(ToHex({S.Datagrams[0].m_aData + 6, 8}), "16 00 25 E6 07 00 00 00");
    EXPECT_EQ(S.Reasons.back(), "");
}

// Stop ends every request still pending with a text in its field; nothing stays pending.
TEST_F(MasterIO, EndPendingShowsStoppedInEveryPendingField) {
    Start();
    M.ReadData(1, 1, 1, false);
    M.WriteData(100, 1, 1, 1, 1);
    M.EndPending();
    EXPECT_EQ(V.ReadValue, TCIPMasterCore::StoppedText);
    EXPECT_EQ(V.WriteStatus, TCIPMasterCore::StoppedText);
    EXPECT_EQ(V.IOStatus, TCIPMasterCore::StoppedText);
    EXPECT_FALSE(M.m_bReadPending || M.m_bWritePending || M.m_bPollPending);
}

// The connection times out when its inputs stop for its packet interval times the timeout
// multiplier (100 ms x 16); inputs that keep coming keep it running.
TEST_F(MasterIO, InputsMissingForTheConnectionTimeoutShowIOTimedOut) {
    const TForwardOpen O = Start();
    Answer(0xD4, 0, ForwardOpenData(0x80000001, O.m_dwTOConnId, O.m_wConnSn));
    for (int i = 0; i < 40; ++i) {
        m_Clock.Advance(90);
        Datagram(InputDatagram(O.m_dwTOConnId, static_cast<uint32_t>(i), {1, 2, 3, 4}));
        M.CheckIO();
    }
    // Another connection's inputs do not keep this one alive.
    m_Clock.Advance(1590);
    Datagram(InputDatagram(O.m_dwTOConnId + 1, 99, {1, 2, 3, 4}));
    M.CheckIO();
    EXPECT_TRUE(M.m_bIOPending);
    EXPECT_EQ(V.Stopped, 0);
    m_Clock.Advance(20);
    M.CheckIO();
    EXPECT_FALSE(M.m_bIOPending);
    EXPECT_EQ(V.Stopped, 1);
    EXPECT_EQ(V.IOStatus, TCIPMasterCore::IOTimedOutText);
}

} // namespace
