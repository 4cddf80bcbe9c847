// The EtherNet/IP master the window runs (its framer of the TCP stream, its logic and its
// running device thread) over real loopback sockets against the target simulator: the explicit
// link on TCP to 127.0.0.2, class 1 I/O on UDP with both ends on the same port (the target on
// 127.0.0.2, the master on the wildcard address), and the simulator's faults. The window is a
// stand-in that owns the sockets; the master shows its results in a real panel.
#include "protocols/cip/CIPMaster.h"
#include "protocols/cip/CIPPanel.h"
#include "support/Pcap.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"
#include "tests/cip/CIPTestTarget.h"
#include "tests/cip/CIPWindowStandIn.h"
#include "widgets/HexView.h"
#include "widgets/SpinEdit.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace cip;
using namespace ciptest;

namespace {

class CIPEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Sim.Ok());
        const QString IO = Sim.TakeLine(QStringLiteral("IO "));
        IOPort = static_cast<quint16>(IO.section(QLatin1Char(' '), 2, 2).toUInt());
        ASSERT_NE(IOPort, 0);
        ASSERT_TRUE(W.OpenIOSocket(IOPort));
        W.OnBytes = [this](const QByteArray& B, bool ATcp) {
            if (M) {
                M->ProcessBytes(B, ATcp);
            }
        };
        ASSERT_TRUE(W.Connect(Sim.Port()));
        Start(1024);
    }
    void TearDown() override { M.reset(); }

    void Start(uint32_t ATimeout) {
        M = std::make_unique<TCIPMaster>(W, Panel, ATimeout);
        M->RegisterSession();
        ASSERT_TRUE(WaitUntil([&] { return M->Core().Session() != 0; }));
    }
    bool Idle() const { return !M->ReadPending() && !M->WritePending() && !M->PollPending(); }
    std::string ReadValue() const { return Panel.ReadValEdit->text().toStdString(); }
    std::string WriteStatus() const { return Panel.WriteStatusEdit->text().toStdString(); }
    std::string IOStatus() const { return Panel.IoStatusEdit->text().toStdString(); }
    std::vector<std::string> Events() const {
        std::vector<std::string> E;
        for (int i = 0; i < Panel.EventList()->count(); ++i) {
            E.push_back(Panel.EventList()->item(i)->text().toStdString());
        }
        return E;
    }
    std::string Input() const {
        std::vector<uint8_t> B;
        for (int i = 0; i < Panel.RxIoDataHE->DataSize(); ++i) {
            B.push_back(Panel.RxIoDataHE->Byte(i));
        }
        return ToHex(B);
    }
    void SetOutput(const std::vector<uint8_t>& AData) {
        Panel.TxIoDataHE->SetDataSize(static_cast<int>(AData.size()));
        for (size_t i = 0; i < AData.size(); ++i) {
            Panel.TxIoDataHE->SetByte(static_cast<int>(i), AData[i]);
        }
    }
    // Class 1 I/O every 50 ms with 4 input bytes from assembly ARxInst and 2 output bytes to
    // ATxInst, both made in the target.
    TCIPIOSettings FourInTwoOut(int ARxInst = 100, int ATxInst = 150) {
        EXPECT_TRUE(Sim.Command(QStringLiteral("assembly %1 4").arg(ARxInst)));
        EXPECT_TRUE(Sim.Command(QStringLiteral("assembly %1 2").arg(ATxInst)));
        Panel.RxIoSizeSE->setValue(4);
        TCIPIOSettings IO;
        IO.m_iRpiMs = 50;
        IO.m_iRxInst = ARxInst;
        IO.m_iTxInst = ATxInst;
        IO.m_iRxSize = 4;
        IO.m_iTxSize = 2;
        return IO;
    }
    // Received messages the traffic log shows as the target's responses.
    size_t Responses() const {
        return static_cast<size_t>(
            std::count_if(Log.Entries.begin(), Log.Entries.end(),
                          [](const auto& E) { return E.Kind == fkSlaveResponse; }));
    }

    TSimProcess Sim{QStringLiteral("cip_target.py"), {}};
    quint16 IOPort = 0;
    TFrameLogRecorder Log;
    TCIPPanel Panel{nullptr};
    TWindowStandIn W{Panel};
    std::unique_ptr<TCIPMaster> M;
};

TEST_F(CIPEndToEnd, ReadsWritesAndStatusTexts) {
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 0x70 1 5 3412")));
    M->ReadData(0x70, 5, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return !M->ReadPending(); }));
    EXPECT_EQ(ReadValue(), "4660");
    M->ReadData(0x70, 9, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return !M->ReadPending(); }));
    EXPECT_EQ(ReadValue(), "Attribute not supported");
    M->WriteData(0x70, 5, 1, 2, 0xABCD);
    ASSERT_TRUE(WaitUntil([&] { return !M->WritePending(); }));
    EXPECT_EQ(WriteStatus(), "Success");
    EXPECT_EQ(Sim.TakeLine(QStringLiteral("SET ")), QStringLiteral("SET 112 1 5 CD AB"));
    M->WriteData(0x70, 5, 1, 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return !M->WritePending(); }));
    EXPECT_EQ(WriteStatus(), "Not enough data");
    EXPECT_EQ(W.Status.toStdString(), "OK");
}

TEST_F(CIPEndToEnd, EventPollTurnsEachRecordIntoALineAndAcknowledgesIt) {
    ASSERT_TRUE(Sim.Command(QStringLiteral("event 0x0141 2014 3 15 12 30 10 500")));
    ASSERT_TRUE(Sim.Command(QStringLiteral("event 0x0082 2021 12 31 23 59 59 999")));
    for (int i = 0; i < 3; ++i) {
        M->PollForEvents();
        ASSERT_TRUE(WaitUntil([&] { return Idle(); })) << i;
    }
    EXPECT_EQ(Events(), (std::vector<std::string>{"2021-12-31 23:59:59.999 02E02",
                                                  "2014-03-15 12:30:10.500 05E01"}));
    EXPECT_FALSE(Sim.TakeLine(QStringLiteral("ACK")).isEmpty());
    EXPECT_FALSE(Sim.TakeLine(QStringLiteral("ACK")).isEmpty());
    EXPECT_EQ(WriteStatus(), "Success");
}

TEST_F(CIPEndToEnd, SplitAndJoinedRepliesAreEachTakenOnce) {
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 0x70 1 5 3412")));
    ASSERT_TRUE(Sim.Command(QStringLiteral("once split 300")));
    M->ReadData(0x70, 5, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return !M->ReadPending(); }));
    EXPECT_EQ(ReadValue(), "4660");
    // The reply to a read that has timed out comes in one write with the next reply: the late
    // one is logged and dropped, the next is shown.
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 1 1 7 0102030405")));
    ASSERT_TRUE(Sim.Command(QStringLiteral("once join")));
    M->ReadData(0x70, 5, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return !M->ReadPending(); }));
    EXPECT_EQ(ReadValue(), "No response");
    const size_t Logged = Responses();
    M->ReadData(1, 7, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return !M->ReadPending(); }));
    EXPECT_EQ(ReadValue(), "0102030405");
    EXPECT_EQ(Responses(), Logged + 2);
}

TEST_F(CIPEndToEnd, SilenceAndGarbage) {
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 0x70 1 5 3412")));
    ASSERT_TRUE(Sim.Command(QStringLiteral("once silence")));
    M->ReadData(0x70, 5, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return !M->ReadPending(); }, 5000));
    EXPECT_EQ(ReadValue(), "No response");
    EXPECT_EQ(W.Status.toStdString(), "No response");
    ASSERT_TRUE(Sim.Command(QStringLiteral("once garbage")));
    M->ReadData(0x70, 5, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return !M->ReadPending(); }));
    EXPECT_EQ(ReadValue(), "4660");
    ASSERT_TRUE(Sim.Command(QStringLiteral("once status 0x65")));
    M->WriteData(0x70, 5, 1, 2, 1);
    ASSERT_TRUE(WaitUntil([&] { return !M->WritePending(); }, 5000));
    EXPECT_EQ(WriteStatus(), "No response");
}

TEST_F(CIPEndToEnd, ClassOneExchangeFromForwardOpenToForwardClose) {
    const TCIPIOSettings IO = FourInTwoOut();
    ASSERT_TRUE(Sim.Command(QStringLiteral("input A1 A2 A3 A4")));
    SetOutput({0xC1, 0xC2});
    ASSERT_TRUE(M->StartIO(IO, IOPort));
    ASSERT_TRUE(WaitUntil([&] { return IOStatus() == "Success"; }));
    EXPECT_FALSE(Sim.TakeLine(QStringLiteral("FWDOPEN")).isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return Input() == "A1 A2 A3 A4"; }));
    // Each input datagram is answered; the target sees the sequence count and the run header.
    const QString First = Sim.TakeLine(QStringLiteral("OUT "));
    EXPECT_TRUE(First.endsWith(QStringLiteral("count=1 run=1 data=C1 C2"))) << First.toStdString();
    M->IODataUpdate();
    SetOutput({0xD1, 0xD2});
    ASSERT_TRUE(WaitUntil([&] {
        return Sim.Reported().last().endsWith(QStringLiteral("count=2 run=1 data=D1 D2"));
    }));
    EXPECT_TRUE(Sim.Reported().filter(QStringLiteral("BADOUT")).isEmpty());
    M->StopIO(100, 150);
    EXPECT_FALSE(Sim.TakeLine(QStringLiteral("FWDCLOSE")).isEmpty());
    const size_t Answered = W.Datagrams.size();
    RunEvents(300);
    EXPECT_LE(W.Datagrams.size(), Answered + 1);
}

TEST_F(CIPEndToEnd, RefusedForwardOpenStopsIOAndShowsTheStatus) {
    TCIPIOSettings IO; // 1 byte each way; the target expects no output header now
    ASSERT_TRUE(Sim.Command(QStringLiteral("headers 0 0")));
    ASSERT_TRUE(M->StartIO(IO, IOPort));
    ASSERT_TRUE(WaitUntil([&] { return !M->IOPending(); }));
    EXPECT_EQ(IOStatus(), "Connection failure");
    EXPECT_EQ(W.IOStates, std::vector<bool>{true});
    EXPECT_TRUE(Sim.TakeLine(QStringLiteral("REFUSED")).endsWith(QStringLiteral("ext=0127")));
}

// A target that starts the inputs of a connection before its Forward_Open reply comes: the
// inputs are shown, none is answered with the earlier connection's id, and the reply's ids
// answer the first input. A reply later than the response timeout ends the Forward_Open as
// unanswered, and I/O stops; the late reply is answered by a Forward_Close of the connection it
// opened, so the target stops producing it and the next Start IO is not refused for its output
// assembly (an ownership conflict, as OpENer gives).
TEST_F(CIPEndToEnd, LateForwardOpenReply) {
    const TCIPIOSettings IO = FourInTwoOut();
    ASSERT_TRUE(M->StartIO(IO, IOPort));
    ASSERT_TRUE(WaitUntil([&] { return IOStatus() == "Success"; }));
    ASSERT_FALSE(Sim.TakeLine(QStringLiteral("FWDOPEN")).isEmpty());
    ASSERT_FALSE(Sim.TakeLine(QStringLiteral("OUT ")).isEmpty());
    M->StopIO(100, 150);
    ASSERT_FALSE(Sim.TakeLine(QStringLiteral("FWDCLOSE")).isEmpty());
    RunEvents(200); // the Forward_Close reply

    Panel.IoStatusEdit->clear();
    ASSERT_TRUE(Sim.Command(QStringLiteral("once late 300")));
    const size_t Before = W.Datagrams.size();
    ASSERT_TRUE(M->StartIO(IO, IOPort));
    const QString Open = Sim.TakeLine(QStringLiteral("FWDOPEN"));
    const QString OT = Open.section(QStringLiteral("ot="), 1).section(QLatin1Char(' '), 0, 0);
    ASSERT_EQ(OT.size(), 8) << Open.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return IOStatus() == "Success"; }));
    ASSERT_TRUE(WaitUntil([&] { return W.Datagrams.size() >= Before + 3; }));
    for (size_t i = Before; i < W.Datagrams.size(); ++i) {
        const QByteArray Id = W.Datagrams[i].mid(6, 4);
        std::reverse(const_cast<char*>(Id.constData()), const_cast<char*>(Id.constData()) + 4);
        EXPECT_EQ(Id.toHex().toUpper(), OT.toLatin1()) << i;
    }
    EXPECT_TRUE(Sim.Reported().filter(QStringLiteral("BADOUT")).isEmpty())
        << Sim.Reported().join(QLatin1Char('\n')).toStdString();
    M->StopIO(100, 150);
    ASSERT_FALSE(Sim.TakeLine(QStringLiteral("FWDCLOSE")).isEmpty());
    RunEvents(200);

    ASSERT_TRUE(Sim.Command(QStringLiteral("once late 1500")));
    ASSERT_TRUE(M->StartIO(IO, IOPort));
    const QString Sn = Sim.TakeLine(QStringLiteral("FWDOPEN"))
                           .section(QStringLiteral("sn="), 1)
                           .section(QLatin1Char(' '), 0, 0);
    ASSERT_FALSE(Sn.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !M->IOPending(); }, 3000));
    EXPECT_EQ(IOStatus(), "No response");
    EXPECT_EQ(W.IOStates, std::vector<bool>{true});
    EXPECT_FALSE(W.Udp) << "the I/O socket is closed";
    EXPECT_EQ(Sim.TakeLine(QStringLiteral("FWDCLOSE"), 3000), QStringLiteral("FWDCLOSE sn=") + Sn);
    EXPECT_EQ(IOStatus(), "No response");
    EXPECT_FALSE(M->IOPending());

    W.IOStates.clear();
    ASSERT_TRUE(W.OpenIOSocket(IOPort));
    ASSERT_TRUE(M->StartIO(IO, IOPort));
    // The last connection's outcome is not this one's.
    EXPECT_EQ(IOStatus(), TCIPMasterCore::PendingText);
    ASSERT_TRUE(WaitUntil([&] { return IOStatus() != TCIPMasterCore::PendingText; }));
    EXPECT_EQ(IOStatus(), "Success");
    EXPECT_TRUE(Sim.Reported().filter(QStringLiteral("REFUSED")).isEmpty())
        << Sim.Reported().join(QLatin1Char('\n')).toStdString();
    M->StopIO(100, 150);
}

// Inputs that stop for the connection's timeout (50 ms x 16) end I/O as timed out.
TEST_F(CIPEndToEnd, InputsThatStopTimeTheConnectionOut) {
    TCIPIOSettings IO;
    IO.m_iRpiMs = 50;
    ASSERT_TRUE(M->StartIO(IO, IOPort));
    ASSERT_TRUE(WaitUntil([&] { return IOStatus() == "Success"; }));
    ASSERT_FALSE(Sim.TakeLine(QStringLiteral("OUT ")).isEmpty());
    ASSERT_TRUE(Sim.Command(QStringLiteral("io stop")));
    QElapsedTimer Clock;
    Clock.start();
    ASSERT_TRUE(WaitUntil([&] { return !M->IOPending(); }, 3000));
    EXPECT_GE(Clock.elapsed(), 700);
    EXPECT_EQ(IOStatus(), TCIPMasterCore::IOTimedOutText);
    EXPECT_EQ(W.IOStates, std::vector<bool>{true});
}

// Connection points above 255 open their own assemblies, not those of their low byte.
TEST_F(CIPEndToEnd, ConnectionPointsAbove255) {
    const TCIPIOSettings IO = FourInTwoOut(300, 1279);
    ASSERT_TRUE(Sim.Command(QStringLiteral("input A1 A2 A3 A4")));
    ASSERT_TRUE(M->StartIO(IO, IOPort));
    ASSERT_TRUE(WaitUntil([&] { return IOStatus() == "Success"; }));
    EXPECT_TRUE(
        Sim.TakeLine(QStringLiteral("FWDOPEN")).contains(QStringLiteral("out=1279 in=300")));
    ASSERT_TRUE(WaitUntil([&] { return Input() == "A1 A2 A3 A4"; }));
    EXPECT_FALSE(Sim.TakeLine(QStringLiteral("OUT ")).isEmpty());
    M->StopIO(300, 1279);
    EXPECT_TRUE(
        Sim.TakeLine(QStringLiteral("FWDCLOSE")).startsWith(QStringLiteral("FWDCLOSE sn=")));
}

// Every message and datagram the master sent in a whole run goes into capture files that
// tshark must decode without a malformed mark or an expert warning.
TEST_F(CIPEndToEnd, TsharkDecodesEverythingTheMasterSends) {
    if (!HaveProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 0x70 1 5 3412")));
    ASSERT_TRUE(Sim.Command(QStringLiteral("event 0x0141 2014 3 15 12 30 10 500")));
    M->ReadData(0x70, 5, 1, false);
    M->WriteData(898, 5, 1, 4, 0xDEADBEEF);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    M->PollForEvents();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && Events().size() == 1; }));
    TCIPIOSettings IO;
    IO.m_iRpiMs = 50;
    IO.m_bLinkAddr = true;
    IO.m_iLinkAddr = 2;
    ASSERT_TRUE(M->StartIO(IO, IOPort));
    ASSERT_TRUE(WaitUntil([&] { return W.Datagrams.size() >= 3; }));
    M->StopIO(100, 150);
    ASSERT_TRUE(WaitUntil([&] { return !Sim.TakeLine(QStringLiteral("FWDCLOSE")).isEmpty(); }));
    M->UnregisterSession();

    TPcapFile Tcp(TPcapFile::Tcp, 44818);
    for (const TProtoFrame& F : W.Sent) {
        Tcp.Add(F.m_aData, F.Size(), true);
    }
    TPcapFile Udp(TPcapFile::Udp, DefaultIOPort, DefaultIOPort);
    for (const QByteArray& D : W.Datagrams) {
        Udp.Add(reinterpret_cast<const uint8_t*>(D.constData()), static_cast<size_t>(D.size()),
                true);
    }
    TTempFolder Dir;
    ASSERT_TRUE(Dir.Ok());
    ASSERT_TRUE(Tcp.Write(Dir.Path("explicit.pcap")));
    ASSERT_TRUE(Udp.Write(Dir.Path("io.pcap")));
    const struct {
        const char* File;
        const char* Decode;
        std::vector<const char*> Seen;
    } Captures[] = {
        {"explicit.pcap",
         "tcp.port==44818,enip",
         {"Register Session", "Get Attribute Single", "Set Attribute Single", "Forward Open",
          "Forward Close", "Unregister Session"}},
        {"io.pcap", "udp.port==2222,cipio", {"Sequenced Address Item", "Connected Data Item"}},
    };
    for (const auto& C : Captures) {
        const std::vector<std::string> Base{
            "-o", "tcp.desegment_tcp_streams:FALSE", "-d", C.Decode, "-r", Dir.Path(C.File)};
        std::vector<std::string> Expert = Base;
        Expert.insert(Expert.end(), {"-q", "-z", "expert"});
        std::vector<std::string> Verbose = Base;
        Verbose.push_back("-V");
        const std::string E = RunTshark(Expert);
        const std::string T = RunTshark(Verbose);
        ASSERT_FALSE(T.empty()) << C.File;
        EXPECT_EQ(E.find("Warn"), std::string::npos) << E;
        EXPECT_EQ(E.find("Error"), std::string::npos) << E;
        EXPECT_EQ(T.find("Malformed"), std::string::npos) << C.File;
        for (const char* S : C.Seen) {
            EXPECT_NE(T.find(S), std::string::npos) << S;
        }
    }
}

} // namespace
