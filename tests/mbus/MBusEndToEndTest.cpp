// The real M-Bus master over a socat pseudo-terminal pair against the meter simulator: the
// initialisation of each addressing mode, the selection read, the application reset, REQ_UD2 and
// REQ_UD1 polls, and the slave's faults (silence, a bad checksum, a cut frame, a late answer, an
// answer whose bytes trickle in). The line's parity cannot be set on a pseudo-terminal, so it
// runs without.
#include "protocols/mbus/MBusMaster.h"

#include "support/MasterHarness.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The M-Bus panel as the master's view: the two result fields and the event list, newest line
// first as in the panel.
struct TMBusViewRecorder : TMBusView {
    QString ReadVal;
    QString WriteStatus;
    QStringList Events;
    void ShowReadResult(const QString& AText) override { ReadVal = AText; }
    void ShowWriteStatus(const QString& AText) override { WriteStatus = AText; }
    void AddEvent(const QString& AText) override { Events.prepend(AText); }
};

// The meter's records after its fabrication number, which is its identification number.
const char* const MeterText = "Fabrication No  |  12565 Volume (1e-3 m^3)  |  37351 Energy "
                              "(kWh)  |  523 Flow Temperature (0.1 deg C)  |  -18 Power (W)  |  "
                              "0 Error flags (binary)";

class MBusEndToEnd : public ::testing::Test {
protected:
    // 1200 baud: T = 275 ms, a timeout of 325 ms plus the frame's time on the line.
    static constexpr int Baud = 1200;
    static constexpr uint32_t T = 330000 / Baud;

    // Starts the meter (with AMeterArgs), opens the line and creates the master; AMode is the
    // addressing mode's index ("Primary", "Set Primary", "Secondary", "Set Secondary").
    void Go(int AMode, uint8_t AAddress, const QStringList& AMeterArgs = {}) {
        m_Sim =
            std::make_unique<TSimOnLink>(QStringLiteral("mbus_meter.py"), connSerial, AMeterArgs);
        ASSERT_TRUE(m_Sim->PtyOk());
        ASSERT_TRUE(m_Sim->Ok());
        ASSERT_TRUE(m_Sim->Open(H, Baud));
        H.Connected = true;
        M = std::make_unique<TMBusMaster>(H, P, AAddress, 0, T, Baud);
        H.FeedTo(M);
        M->SlaveInit(AMode % 2 == 1);
    }
    void TearDown() override {
        M.reset();
        H.Close();
    }
    bool WaitIdle(int AMs = 15000) {
        return WaitUntil([&] { return !M->AnyPending(); }, AMs);
    }
    QStringList Received() {
        QStringList R;
        for (const QString& L : m_Sim->Reported()) {
            if (L.startsWith(QStringLiteral("RX "))) {
                R << L.mid(3);
            }
        }
        return R;
    }
    QString Read(int AVif = 0x13, int AVife = 0) {
        P.ReadVal.clear();
        M->ReadData(0, 0, 0, 0, AVif, AVife);
        EXPECT_TRUE(M->m_bReadPending);
        EXPECT_TRUE(WaitIdle());
        return P.ReadVal;
    }

    TMBusViewRecorder P;
    TMasterHarness H;
    TFrameLogRecorder Log;
    std::unique_ptr<TSimOnLink> m_Sim;
    std::unique_ptr<TMBusMaster> M;
};

struct ModeCase {
    const char* Name;
    int Mode;
    uint8_t Address;
    QStringList MeterArgs;
    QStringList Frames;   // what the meter received during the initialisation
    const char* Reported; // what the meter reports it did
};

void PrintTo(const ModeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class MBusModes : public MBusEndToEnd, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(MBusModes, InitialisesTheMeterAndReadsItsRecords) {
    const ModeCase& C = GetParam();
    Go(C.Mode, C.Address, C.MeterArgs);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Received(), C.Frames);
    EXPECT_TRUE(m_Sim->WaitReported(QString::fromLatin1(C.Reported)));
    // The selection read: the record selection, "ACK", then the selected record alone.
    EXPECT_EQ(Read(0x13), "12565 Volume (1e-3 m^3)");
    // A REQ_UD2 the user asks for: the header lines and the data line.
    M->PollForEvents(false);
    ASSERT_TRUE(WaitIdle());
    const QStringList L = P.Events;
    ASSERT_EQ(L.size(), 4);
    EXPECT_TRUE(L[0].endsWith(MeterText)) << L[0].toStdString();
    EXPECT_EQ(L[3], "Version: 1");
    EXPECT_EQ(L[1], "Device Type: Heat (outlet)       Status: OK");
    EXPECT_EQ(H.LastStatus(), "OK");
}

INSTANTIATE_TEST_SUITE_P(
    Addressing, MBusModes,
    ::testing::Values(ModeCase{"Primary", 0, 1, {}, {"10 40 01 41 16"}, "RX 10 40 01 41 16"},
                      ModeCase{"SetPrimary",
                               1,
                               7,
                               {},
                               {"10 40 FE 3E 16", "68 06 06 68 73 FE 51 01 7A 07 44 16",
                                "10 40 07 47 16"},
                               "ADDRESS 7"},
                      // The meter is not selected, so it is silent to the link reset at 253 (three
                      // tries); the selection follows all the same.
                      ModeCase{"Secondary",
                               2,
                               253,
                               {"--id", "0"},
                               {"10 40 FD 3D 16", "10 40 FD 3D 16", "10 40 FD 3D 16",
                                "68 0B 0B 68 73 FD 52 00 00 00 00 FF FF FF FF BE 16"},
                               "SELECTED"},
                      ModeCase{"SetSecondary",
                               3,
                               253,
                               {},
                               {"10 40 FE 3E 16", "68 09 09 68 73 FE 51 0C 79 00 00 00 00 47 16",
                                "10 40 FD 3D 16", "10 40 FD 3D 16", "10 40 FD 3D 16",
                                "68 0B 0B 68 73 FD 52 00 00 00 00 FF FF FF FF BE 16"},
                               "ID 0"}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST_F(MBusEndToEnd, ApplicationResetAndClass1Polls) {
    Go(0, 1);
    ASSERT_TRUE(WaitIdle());
    M->WriteData();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(P.WriteStatus, "ACK");
    EXPECT_TRUE(m_Sim->WaitReported(QStringLiteral("APPRESET")));
    // No event: the meter answers REQ_UD1 with ACK, and the poll ends.
    M->ReadState();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(P.Events.size(), 0);
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("event 69 2014 9 29 13 7 5")));
    M->ReadState();
    ASSERT_TRUE(WaitIdle());
    const QStringList L = P.Events;
    ASSERT_EQ(L.size(), 4);
    EXPECT_TRUE(L[0].endsWith(": Event: 01E05 | Time stamp: 14:9:29   13:7:5"))
        << L[0].toStdString();
    // A poll timer tick polls REQ_UD2 at once (the first tick after Go).
    M->PollForEvents(true);
    EXPECT_TRUE(M->m_bPollPending);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(P.Events.size(), 8);
}

TEST_F(MBusEndToEnd, SilentMeterGetsThreeTriesThenNoResponseAndANewLinkReset) {
    Go(0, 1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("fault silence")));
    M->ReadData(0, 0, 0, 0, 0x13, 0);
    ASSERT_TRUE(WaitUntil([&] { return P.ReadVal == "No response"; }, 15000));
    EXPECT_EQ(H.LastStatus(), "No response");
    EXPECT_FALSE(M->m_bReadPending);
    EXPECT_TRUE(M->m_bInitPending);
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("fault none")));
    ASSERT_TRUE(WaitIdle());
    const QStringList R = Received();
    ASSERT_GE(R.size(), 5);
    // The selection went out three times with the same bytes, then the link was reset again.
    EXPECT_EQ(R[1], "68 05 05 68 73 01 51 08 13 E0 16");
    EXPECT_EQ(R[2], R[1]);
    EXPECT_EQ(R[3], R[1]);
    EXPECT_EQ(R[4], "10 40 01 41 16");
}

TEST_F(MBusEndToEnd, BadChecksumAndCutFrameAreRepeatedAndLogged) {
    Go(0, 1);
    ASSERT_TRUE(WaitIdle());
    for (const char* Fault : {"once checksum", "once cut"}) {
        ASSERT_TRUE(m_Sim->Command(QString::fromLatin1(Fault)));
        const qsizetype Before = Received().size();
        const size_t LogBefore = Log.Entries.size();
        M->PollForEvents(false);
        ASSERT_TRUE(WaitIdle()) << Fault;
        // The REQ_UD2 went twice with the same FCB; the meter answered the repeat again.
        const QStringList R = Received();
        ASSERT_EQ(R.size(), Before + 2) << Fault;
        EXPECT_EQ(R[Before], R[Before + 1]) << Fault;
        EXPECT_TRUE(P.Events.front().endsWith(MeterText)) << Fault;
        // The traffic log shows the bad answer's bytes, exactly and in order, before the good
        // one, which is the last piece received.
        QByteArray Bad;
        QByteArray Good;
        for (size_t i = LogBefore; i < Log.Entries.size(); ++i) {
            const auto& E = Log.Entries[i];
            if (E.Kind == fkSlaveResponse) {
                Bad += Good;
                Good = E.Bytes;
            }
        }
        QByteArray Want = Good;
        if (QString::fromLatin1(Fault).endsWith(QStringLiteral("checksum"))) {
            Want[Want.size() - 2] = static_cast<char>(Want[Want.size() - 2] ^ 0xFF);
        } else {
            Want.truncate(Want.size() / 2);
        }
        EXPECT_EQ(Bad.toHex(' '), Want.toHex(' ')) << Fault;
    }
}

// A meter that acknowledges REQ_UD2 with E5 has answered: the poll ends once with "Unexpected
// answer", without a repeat or a link reset, and the next poll goes out as usual.
TEST_F(MBusEndToEnd, AckToReqUd2EndsThePollOnceWithoutARepeatOrALinkReset) {
    Go(0, 1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("once ack")));
    const qsizetype Before = Received().size();
    H.Statuses.clear();
    M->PollForEvents(false);
    ASSERT_TRUE(WaitIdle());
    RunEvents(3 * (T + TMBusDeviceThread::TimeoutMargin));
    EXPECT_EQ(Received().mid(Before), QStringList{"10 7B 01 7C 16"});
    EXPECT_EQ(H.Statuses, (QStringList{"OK", "Unexpected answer"}));
    EXPECT_TRUE(P.Events.isEmpty());
    M->PollForEvents(false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Received().mid(Before), (QStringList{"10 7B 01 7C 16", "10 5B 01 5C 16"}));
    EXPECT_TRUE(P.Events.front().endsWith(MeterText));
}

TEST_F(MBusEndToEnd, AnswerTricklingInDoesNotTimeOutAndALateOneEndsNothing) {
    Go(0, 1);
    ASSERT_TRUE(WaitIdle());
    // 25 ms between the bytes, several times the line's own pace: once its header shows it to
    // be a slave's frame, each byte holds the 325 ms timeout to the frame's end on the line from
    // it, and the whole answer, far longer than the timeout, comes without a repeat. (A meter
    // slower than that within its header, which FT1.2 does not allow, is repeated over.)
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("fault trickle 25")));
    const qsizetype Before = Received().size();
    EXPECT_EQ(Read(0x13), "12565 Volume (1e-3 m^3)");
    EXPECT_EQ(Received().size(), Before + 2); // the selection and one REQ_UD2
    // Answers that come after the give-up are logged, and end none of the link resets that
    // follow the give-up; no data line comes of them.
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("fault late 1500")));
    M->PollForEvents(false);
    ASSERT_TRUE(WaitUntil([&] { return H.LastStatus() == "No response"; }, 15000));
    ASSERT_TRUE(m_Sim->Command(QStringLiteral("fault none")));
    ASSERT_TRUE(WaitIdle());
    RunEvents(2000);
    EXPECT_FALSE(M->AnyPending());
    EXPECT_EQ(P.Events.size(), 0);
}

// A meter that stops in the middle of a reply: the bytes it sent reach the traffic log once the
// line has been silent for the response timeout, without waiting for its next byte, and what is
// held at Stop is logged when the master goes.
TEST(MBusMasterAlone, BytesHeldWhenTheMeterFallsSilentAreLoggedAfterThePauseAndAtStop) {
    InitMainThread();
    TFrameLogRecorder Log;
    TRecordingWindow W;
    TMBusViewRecorder V;
    constexpr uint32_t T = 34; // 9600 baud
    auto M = std::make_unique<TMBusMaster>(W, V, uint8_t{1}, 0, T, 9600, false);
    const QByteArray Half = QByteArray::fromHex("68 1F 1F 68 08 01 72");
    QElapsedTimer Since;
    Since.start();
    M->ProcessBytes(Half);
    EXPECT_TRUE(Log.Entries.empty());
    ASSERT_TRUE(WaitUntil([&] { return !Log.Entries.empty(); }, 3000));
    EXPECT_GE(Since.elapsed(), T + TMBusDeviceThread::TimeoutMargin);
    EXPECT_EQ(Log.Entries[0].Kind, fkSlaveResponse);
    EXPECT_EQ(Log.Entries[0].Bytes, Half);
    M->ProcessBytes(QByteArray::fromHex("10 40"));
    M.reset();
    ASSERT_EQ(Log.Entries.size(), 2u);
    EXPECT_EQ(Log.Entries[1].Bytes, QByteArray::fromHex("10 40"));
}

} // namespace
