// The real Modbus master against a third-party slave, pymodbus, over TCP, UDP and RTU on a socat
// pseudo-terminal pair: reads of all four types, writes of a coil and a register read back, and
// an exception for an address the slave does not have.
#include "MBLinkTest.h"

namespace {

class MBPymodbus : public TMBLinkTest {
protected:
    void SetUp() override {
        Open(QStringLiteral("modbus_pymodbus_slave.py"),
             {QStringLiteral("--baud"), QString::number(SerialBaud)});
    }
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
