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

class TMBLinkTest : public ::testing::TestWithParam<int> {
protected:
    // The serial line runs at 1200 baud: a pseudo-terminal is as fast at any rate, and the long
    // pause limit (291 ms) keeps a frame whole on a busy test machine.
    static constexpr int SerialBaud = 1200;

    // Starts AScript on the link (with ASerialArgs on the serial line), opens the link to it and
    // creates the master for slave 1.
    void Open(const QString& AScript, const QStringList& ASerialArgs = {}) {
        const int Link = GetParam();
        m_Sim = std::make_unique<TSimOnLink>(AScript, Link,
                                             Link == connSerial ? ASerialArgs : QStringList{});
        ASSERT_TRUE(m_Sim->PtyOk());
        ASSERT_TRUE(m_Sim->Ok()) << AScript.toStdString() << " did not start";
        ASSERT_TRUE(m_Sim->Open(H, SerialBaud));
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
    std::unique_ptr<TSimOnLink> m_Sim;
    std::unique_ptr<TMBMaster> M;
};
