// The real Modbus master against a third-party slave, pymodbus, over TCP, UDP and RTU on a socat
// pseudo-terminal pair: reads of all four types, writes of a coil and a register read back, and
// an exception for an address the slave does not have.
#include "protocols/modbus/MBMaster.h"

#include "MBPanel.h"
#include "MBSim.h"
#include "support/MasterHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class MBPymodbus : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        const int Link = GetParam();
        QStringList Args{QStringLiteral("--link")};
        if (Link == connSerial) {
            m_Pty = std::make_unique<TPtyPair>();
            ASSERT_TRUE(m_Pty->Ok());
            Args << QStringLiteral("serial") << QStringLiteral("--device") << m_Pty->B()
                 << QStringLiteral("--baud") << QStringLiteral("1200");
        } else {
            Args << (Link == connTCP ? QStringLiteral("tcp") : QStringLiteral("udp"));
        }
        m_Slave = std::make_unique<TMBSim>(QStringLiteral("modbus_pymodbus_slave.py"), Args);
        ASSERT_TRUE(m_Slave->Ok()) << "pymodbus slave did not start";
        if (Link == connSerial) {
            ASSERT_TRUE(H.OpenSerial(m_Pty->A(), 1200));
        } else {
            ASSERT_TRUE(Link == connTCP ? H.OpenTcp(m_Slave->Port()) : H.OpenUdp(m_Slave->Port()));
        }
        M = std::make_unique<TMBMaster>(1, Link != connSerial, 1200);
        H.OnBytes = [this](const QByteArray& B) {
            if (M) {
                M->ProcessBytes(B);
            }
        };
    }
    void TearDown() override {
        M.reset();
        H.Close();
    }
    bool WaitIdle() {
        return WaitUntil([&] { return !M->m_bReadPending && !M->m_bWritePending; }, 6000);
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

    TMBPanel P;
    TMasterHarness H{&P.Root};
    TFrameLogRecorder Log;
    std::unique_ptr<TPtyPair> m_Pty;
    std::unique_ptr<TMBSim> m_Slave;
    std::unique_ptr<TMBMaster> M;
};

TEST_P(MBPymodbus, ReadsWritesAndAnException) {
    EXPECT_EQ(Read(3, 2007, 1), QStringList{"42 (42)"});
    EXPECT_EQ(Read(2, 11, 2), (QStringList{"10 (10)", "11 (11)"}));
    EXPECT_EQ(Read(1, 1, 4), (QStringList{"0", "1", "0", "1"}));
    EXPECT_EQ(Read(0, 1, 3), (QStringList{"0", "0", "0"}));

    EXPECT_EQ(Write(0, 2, 1), "OK");
    EXPECT_EQ(Read(0, 1, 3), (QStringList{"0", "1", "0"}));
    EXPECT_EQ(Write(1, 101, 65535), "OK");
    EXPECT_EQ(Read(3, 100, 3), (QStringList{"0 (0)", "65535 (-1)", "0 (0)"}));

    // Modbus Application Protocol V1.1b3 7: an address outside the slave's map is exception 2.
    EXPECT_EQ(Read(3, 5001, 1), QStringList{"Exception 2"});
    EXPECT_EQ(H.LastStatus(), "OK");
    for (const auto& E : Log.Entries) {
        EXPECT_NE(E.Kind, fkError) << E.Bytes.toHex(' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, MBPymodbus, ::testing::Values(connSerial, connTCP, connUDP), [](const auto& I) {
        return std::string(I.param == connSerial ? "Rtu" : I.param == connTCP ? "Tcp" : "Udp");
    });

} // namespace
