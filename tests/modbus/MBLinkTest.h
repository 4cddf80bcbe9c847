// A fixture for the Modbus master over a real link against a slave process: the stand-in main
// window opens a pseudo-terminal pair, TCP or UDP (the test's parameter, a TConnTypeId), the
// slave script runs on the other end, and the master gets the received bytes.
#pragma once

#include "protocols/modbus/MBMaster.h"

#include "MBPanel.h"
#include "support/MasterHarness.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

// The name of a link for a parameterised test.
inline std::string MBLinkName(int ALink) {
    return ALink == connSerial ? "Serial" : ALink == connTCP ? "Tcp" : "Udp";
}

class TMBLinkTest : public ::testing::TestWithParam<int> {
protected:
    // The serial line runs at 1200 baud: a pseudo-terminal is as fast at any rate, and the long
    // pause limit (291 ms) keeps a frame whole on a busy test machine.
    static constexpr int SerialBaud = 1200;

    // Starts AScript (with "--link ..." and, on the serial line, "--device PATH" and ASerialArgs),
    // opens the link to it and creates the master for slave 1.
    void Open(const QString& AScript, const QStringList& ASerialArgs = {}) {
        const int Link = GetParam();
        QStringList Args{QStringLiteral("--link")};
        if (Link == connSerial) {
            m_Pty = std::make_unique<TPtyPair>();
            ASSERT_TRUE(m_Pty->Ok());
            Args << QStringLiteral("serial") << QStringLiteral("--device") << m_Pty->B()
                 << ASerialArgs;
        } else {
            Args << (Link == connTCP ? QStringLiteral("tcp") : QStringLiteral("udp"));
        }
        m_Sim = std::make_unique<TSimProcess>(AScript, Args);
        ASSERT_TRUE(m_Sim->Ok()) << AScript.toStdString() << " did not start";
        if (Link == connSerial) {
            ASSERT_TRUE(H.OpenSerial(m_Pty->A(), SerialBaud));
        } else {
            ASSERT_TRUE(Link == connTCP ? H.OpenTcp(m_Sim->Port()) : H.OpenUdp(m_Sim->Port()));
        }
        M = std::make_unique<TMBMaster>(H, P, 1, Link != connSerial, SerialBaud);
        H.FeedTo(M);
    }
    void TearDown() override {
        M.reset();
        H.Close();
    }

    bool Serial() const { return GetParam() == connSerial; }
    TSimProcess& Sim() { return *m_Sim; }
    // Waits until no request is pending (every outcome shown).
    bool WaitIdle(int AMs = 6000) {
        return WaitUntil(
            [&] { return !M->m_bReadPending && !M->m_bWritePending && !M->m_bPollPending; }, AMs);
    }
    QStringList Read(int AType, int AIndex, int ACount) {
        P.ReadVal->clear();
        M->ReadData(AType, AIndex, ACount);
        EXPECT_TRUE(WaitIdle());
        return P.ReadLines();
    }
    QString Write(int AType, int AIndex, int AValue) {
        P.WriteStatus->clear();
        M->WriteData(AType, AIndex, AValue);
        EXPECT_TRUE(WaitIdle());
        return P.WriteStatus->text();
    }
    int LoggedKind(int AKind) const {
        int N = 0;
        for (const auto& E : Log.Entries) {
            N += E.Kind == AKind;
        }
        return N;
    }

    TMBPanel P;
    TMasterHarness H{&P.Root};
    TFrameLogRecorder Log;
    std::unique_ptr<TPtyPair> m_Pty;
    std::unique_ptr<TSimProcess> m_Sim;
    std::unique_ptr<TMBMaster> M;
};
