// The DNP3 panel's actions, timers and address handlers through the real master: what each one
// puts on the wire of a TCP link, and what the outstation's answer shows in the panel.
#include "AppTestSupport.h"

#include "protocols/dnp3/DNPMaster.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <algorithm>

using namespace dnp3;

namespace {

class ActionsDNP : public TActionsTest {
protected:
    void SetUp() override { MakeForm(); }
    void Start(bool AHoldTimers = true) { ASSERT_NO_FATAL_FAILURE(Connect(protoDNP, AHoldTimers)); }

    // The next link frame at the server, decoded; false when none came.
    bool NextFrame(TDnpLLPDU& APDU) {
        return WaitUntil([&] {
            const QByteArray All = Peer.Received();
            if (All.size() < m_iTaken + 3) {
                return false;
            }
            const int Len = DNPFrameLength(static_cast<uint8_t>(All[m_iTaken + 2]));
            if (All.size() < m_iTaken + Len) {
                return false;
            }
            TFrameBuffer B{};
            std::copy_n(All.begin() + m_iTaken, Len, B.begin());
            m_iTaken += Len;
            APDU = TDnpLLPDU{};
            return DecodeDNPLLRequest(B, Len, APDU) == 0;
        });
    }
    // The application bytes (control, function, objects) of the next request at the server.
    QByteArray NextRequest() {
        TDnpLLPDU P;
        if (!NextFrame(P) || P.m_wLength < 1) {
            return {};
        }
        return QByteArray(reinterpret_cast<const char*>(P.m_aData.data()) + 1, P.m_wLength - 1);
    }
    bool NothingMoreWithin(int AMs) {
        RunEvents(AMs);
        return Peer.Received().size() == m_iTaken;
    }
    // The outstation's response (application header and objects in hex) in one frame.
    void Answer(const char* AApp) {
        const QByteArray App = HexBytes(AApp);
        TDnpLLPDU P;
        P.m_bPRM = true;
        P.m_bFunction = lfUnconfirmedUserData;
        P.m_wDestination = DNPMaster()->MasterAddr();
        P.m_wSource = DNPMaster()->SlaveAddr();
        P.m_aData[0] = static_cast<uint8_t>(TpFIR | TpFIN | (m_iTpSeq++ & TpSeqMask));
        std::copy(App.begin(), App.end(), P.m_aData.begin() + 1);
        P.m_wLength = static_cast<uint16_t>(App.size() + 1);
        TFrameBuffer B{};
        int Len = 0;
        EncodeDNPLLResponse(B, Len, P);
        Peer.Client()->write(reinterpret_cast<const char*>(B.data()), Len);
    }
    QString Text(const char* AEdit) const { return Find<QLineEdit>(AEdit)->text(); }

    int m_iTaken = 0;
    int m_iTpSeq = 0;
};

TEST_F(ActionsDNP, GoCreatesTheMasterWithThePanelsAddressesAndArmsItsTimers) {
    SetSpin("DNPMasterSE", 3);
    SetSpin("DNPSlaveSE", 65532);
    Connect(protoDNP, false);
    ASSERT_NE(DNPMaster(), nullptr);
    EXPECT_EQ(DNPMaster()->MasterAddr(), 3);
    EXPECT_EQ(DNPMaster()->SlaveAddr(), 65532);
    EXPECT_TRUE(Find<QTimer>("PollTimer")->isActive());
    EXPECT_TRUE(Find<QTimer>("SendTimer")->isActive());
    EXPECT_FALSE(Find<QTimer>("ReadTimer")->isActive());
    EXPECT_TRUE(Find<QTimer>("TimeSyncTimer")->isActive()) << "Cyclic timesync is ticked";
    // the first thing on the wire is the poll timer's event poll, to 65532 from 3
    TDnpLLPDU P;
    ASSERT_TRUE(NextFrame(P));
    EXPECT_EQ(P.m_wDestination, 65532);
    EXPECT_EQ(P.m_wSource, 3);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(P.m_aData.data()) + 1, P.m_wLength - 1),
              HexBytes("C0 01 3C 02 06 3C 03 06 3C 04 06"));
}

TEST_F(ActionsDNP, WithoutCyclicTimesyncAtGoNoTimeSyncTimerRuns) {
    SetCheck("DNPCyclicTSCB", false);
    Connect(protoDNP, false);
    EXPECT_FALSE(Find<QTimer>("TimeSyncTimer")->isActive());
    SetCheck("DNPCyclicTSCB", true);
    EXPECT_FALSE(Find<QTimer>("TimeSyncTimer")->isActive()) << "takes effect at the next Go";
}

TEST_F(ActionsDNP, ReadCommandAndClass0SendThePanelValuesAndShowTheAnswers) {
    Start();
    SetCombo("DNPReadObjCB", 3); // Counter
    SetSpin("DNPReadIdxSE", 63);
    Press("BitBtn2");
    EXPECT_EQ(NextRequest(), HexBytes("C0 01 14 00 00 3F 3F"));
    EXPECT_FALSE(Enabled("BitBtn3")) << "a read is pending";
    Answer("C0 81 00 00 14 01 00 3F 3F 01 E8 03 00 00");
    ASSERT_TRUE(WaitUntil([&] { return Text("DNPReadDataE") == QStringLiteral("1000"); }));
    EXPECT_TRUE(Enabled("BitBtn3"));

    SetCombo("DNPWriteObjCB", 0);
    SetSpin("DNPWriteIdxSE", 5);
    SetCombo("DNPWriteCmdCB", 1); // Direct
    SetSpin("DNPWriteDataSE", 1);
    Press("BitBtn3");
    EXPECT_EQ(NextRequest(), HexBytes("C1 05 0C 01 17 01 05 41 01 0A 00 00 00 00 00 00 00 00"));
    Answer("C1 81 00 00 0C 01 17 01 05 41 01 0A 00 00 00 00 00 00 00 00");
    ASSERT_TRUE(WaitUntil([&] { return Text("DNPWriteStatusE") == QStringLiteral("Accepted"); }));

    // the direct operate skipped one sequence number
    Press("BitBtn10");
    EXPECT_EQ(NextRequest(), HexBytes("C3 01 3C 01 06"));
    Answer("C3 81 00 00 1E 02 00 00 01 01 FB FF 01 0A 00");
    auto* Events = Find<QListWidget>("DNPEvtsListBox");
    ASSERT_TRUE(WaitUntil([&] { return Events->count() == 2; }));
    EXPECT_EQ(Events->item(0)->text(), QStringLiteral("AI 1 Value: 10"));
    EXPECT_EQ(Events->item(1)->text(), QStringLiteral("AI 0 Value: -5"));
    EXPECT_EQ(StatusPanel(2), QStringLiteral("OK"));
}

TEST_F(ActionsDNP, SelectBeforeOperateSendsTheOperateAfterTheSelectsAnswer) {
    Start();
    SetCombo("DNPWriteCmdCB", 0); // SBO
    SetSpin("DNPWriteIdxSE", 2);
    SetSpin("DNPWriteDataSE", 0);
    Press("BitBtn3");
    EXPECT_EQ(NextRequest(), HexBytes("C0 03 0C 01 17 01 02 81 01 0A 00 00 00 00 00 00 00 00"));
    EXPECT_TRUE(NothingMoreWithin(150)) << "the operate waits for the select's answer";
    Answer("C0 81 00 00 0C 01 17 01 02 81 01 0A 00 00 00 00 00 00 00 00");
    EXPECT_EQ(NextRequest(), HexBytes("C1 04 0C 01 17 01 02 81 01 0A 00 00 00 00 00 00 00 00"));
    EXPECT_FALSE(Enabled("BitBtn3")) << "the command is pending until the operate's answer";
    Answer("C1 81 00 00 0C 01 17 01 02 81 01 0A 00 00 00 00 00 00 00 00");
    ASSERT_TRUE(WaitUntil([&] { return !DNPMaster()->m_bWritePending; }));
    EXPECT_EQ(Text("DNPWriteStatusE"), QStringLiteral("Accepted"));
    EXPECT_TRUE(Enabled("BitBtn3"));
}

TEST_F(ActionsDNP, ARequestOfAKindRunsOnlyWhileNoReadOrWriteIsPending) {
    for (const char* B : {"BitBtn2", "BitBtn3", "BitBtn10", "DNPTsyncBB"}) {
        EXPECT_FALSE(Enabled(B)) << B << " before Go";
    }
    EXPECT_TRUE(Enabled("BitBtn1"));
    Start();
    TDNPMaster* M = DNPMaster();
    struct {
        bool Read, Write, Poll, Enabled;
    } const Rules[] = {{false, false, false, true},
                       {true, false, false, false},
                       {false, true, false, false},
                       {false, false, true, true}};
    for (const auto& R : Rules) {
        M->m_bReadPending = R.Read;
        M->m_bWritePending = R.Write;
        M->m_bPollPending = R.Poll;
        for (const char* B : {"BitBtn2", "BitBtn3", "BitBtn10"}) {
            EXPECT_EQ(Enabled(B), R.Enabled) << B << " read " << R.Read << " write " << R.Write;
        }
    }
    Stop();
    EXPECT_FALSE(Enabled("BitBtn2"));
}

TEST_F(ActionsDNP, AddressChangesReachTheMasterOnlyWhileItExists) {
    SetSpin("DNPSlaveSE", 7);
    EXPECT_EQ(DNPMaster(), nullptr);
    Start();
    EXPECT_EQ(DNPMaster()->SlaveAddr(), 7);
    SetSpin("DNPSlaveSE", 8);
    SetSpin("DNPMasterSE", 9);
    EXPECT_EQ(DNPMaster()->SlaveAddr(), 8);
    EXPECT_EQ(DNPMaster()->MasterAddr(), 9);
    Press("BitBtn10");
    TDnpLLPDU P;
    ASSERT_TRUE(NextFrame(P));
    EXPECT_EQ(P.m_wDestination, 8);
    EXPECT_EQ(P.m_wSource, 9);
}

TEST_F(ActionsDNP, ThePollTimerPollsAndTheReadTimerDoesNothing) {
    Start();
    Form->PollTimerTimer();
    Form->ReadTimerTimer();
    // a read would wait in the master's queue behind the unanswered poll, so look at its flag
    EXPECT_FALSE(DNPMaster()->m_bReadPending);
    EXPECT_EQ(NextRequest(), HexBytes("C0 01 3C 02 06 3C 03 06 3C 04 06"));
    // one poll at a time: the next tick queues nothing while the first is unanswered
    Form->PollTimerTimer();
    EXPECT_TRUE(NothingMoreWithin(200));
}

// A time write with the 48-bit time of ADT, sequence number 0.
QByteArray TimeWrite(TDateTime ADT) {
    const int64_t Ms = DateTimeToUnixMs(ADT);
    QByteArray Time;
    for (int I = 0; I < 6; ++I) {
        Time.append(static_cast<char>((Ms >> (8 * I)) & 0xFF));
    }
    return HexBytes("C0 02 32 01 07 01") + Time;
}

TEST_F(ActionsDNP, TimesyncSendsThePCTime) {
    SetCheck("DNPCyclicTSCB", false);
    Start();
    Press("DNPTsyncBB");
    EXPECT_EQ(NextRequest(), TimeWrite(EncodeDateTime(2024, 3, 5, 10, 20, 30, 400)));
}

TEST_F(ActionsDNP, CyclicTimeSyncWritesThePickersTimeAfterOneCycle) {
    SetCheck("DNPPCTimeCB", false);
    SetDate("DNPDatePicker", "DNPTimePicker", QDate(2031, 12, 31), QTime(23, 59, 58, 250));
    SetSpin("DNPTSCycleSE", 1);
    Start();
    for (int I = 0; I < 59; ++I) {
        Form->TimeSyncTimerTimer();
    }
    EXPECT_TRUE(NothingMoreWithin(100));
    Form->TimeSyncTimerTimer();
    EXPECT_EQ(NextRequest(), TimeWrite(EncodeDateTime(2031, 12, 31, 23, 59, 58, 250)));
}

// A read or a command that the outstation leaves unanswered ends with a text when Stop ends the
// session, and when the outstation closes the link: its field does not keep an earlier outcome
// as this request's, and the next Go finds every action free and no field pending.
TEST_F(ActionsDNP, StopAndAClosedLinkEndEveryPendingRequestWithAText) {
    const struct {
        const char* Button;
        const char* Field;
        bool PeerCloses;
    } Cases[] = {{"BitBtn2", "DNPReadDataE", false},
                 {"BitBtn3", "DNPWriteStatusE", false},
                 {"BitBtn2", "DNPReadDataE", true}};
    ASSERT_NO_FATAL_FAILURE(StartSim(QStringLiteral("dnp3_outstation.py")));
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Button) + (C.PeerCloses ? " closed by the peer" : " Stop"));
        Find<QLineEdit>(C.Field)->setText(QStringLiteral("earlier outcome"));
        if (C.PeerCloses) {
            Start();
        } else {
            ASSERT_TRUE(Sim().Command(QStringLiteral("silent on")));
            ASSERT_NO_FATAL_FAILURE(ConnectSim(protoDNP));
        }
        Press(C.Button);
        if (C.PeerCloses) {
            ASSERT_FALSE(NextRequest().isEmpty());
        } else {
            // a silent outstation reports the frame it ignores
            ASSERT_FALSE(Sim().TakeLine(QStringLiteral("RXLINK prm=1")).isEmpty());
        }
        EXPECT_FALSE(Enabled("BitBtn10")) << "the request is pending";
        if (C.PeerCloses) {
            Peer.Client()->disconnectFromHost();
            ASSERT_TRUE(WaitUntil([&] { return !Form->Connected(); }));
        } else {
            Stop();
        }
        EXPECT_EQ(Text(C.Field), QStringLiteral("Stopped"));

        ASSERT_TRUE(Sim().Command(QStringLiteral("silent off")));
        ASSERT_NO_FATAL_FAILURE(ConnectSim(protoDNP));
        for (const char* F : {"DNPReadDataE", "DNPWriteStatusE"}) {
            EXPECT_NE(Text(F), QStringLiteral("Pending")) << F;
        }
        EXPECT_EQ(Text(C.Field), QStringLiteral("Stopped"));
        for (const char* B : {"BitBtn2", "BitBtn3", "BitBtn10"}) {
            EXPECT_TRUE(Enabled(B)) << B;
        }
        Stop();
    }
}

// An address change drops what was queued for the old address: its field says so.
TEST_F(ActionsDNP, AnAddressChangeEndsThePendingRequestWithAText) {
    Start();
    Press("BitBtn3");
    ASSERT_FALSE(NextRequest().isEmpty());
    SetSpin("DNPSlaveSE", 9);
    EXPECT_EQ(Text("DNPWriteStatusE"), QStringLiteral("Address changed"));
    EXPECT_TRUE(Enabled("BitBtn3"));
}

TEST_F(ActionsDNP, ClearEventsEmptiesTheListAlsoWhenNotConnected) {
    auto* List = Find<QListWidget>("DNPEvtsListBox");
    Form->AddEvent(List, QStringLiteral("event"));
    Press("BitBtn1");
    EXPECT_EQ(List->count(), 0);
}

} // namespace
