// A main window for tests: settings in a private folder, message boxes and the traffic log
// recorded, no serial ports unless a test lists some, the UDP server on a free port, and a fixed
// clock for time sync. Helpers to choose a protocol and a link and to start a session.
#pragma once

#include "app/Main.h"
#include "protocols/dnp3/DNPSession.h"
#include "protocols/modbus/MBSession.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <utility>

// Points the stored settings at a private folder for its lifetime.
class TSettingsSandbox {
public:
    TSettingsSandbox();
    ~TSettingsSandbox();
    // The file the window reads and writes ("KALO/Korbex.conf" in the folder).
    QString File() const;

private:
    QTemporaryDir m_Dir;
};

// A TCP server on 127.0.0.1 that accepts one client and records what it receives.
class TTcpPeer {
public:
    TTcpPeer();
    quint16 Port() const { return m_Server.serverPort(); }
    // The accepted connection (null until the client connected).
    QTcpSocket* Client();
    // Everything received so far.
    QByteArray Received();
    void Close() { m_Server.close(); }

private:
    QTcpServer m_Server;
    QTcpSocket* m_Client = nullptr;
    QByteArray m_Received;
};

class TAppTest : public ::testing::Test {
protected:
    TAppTest();
    ~TAppTest() override;

    TMainForm& MakeForm();
    // Recreates the window (the old one saves its settings as it goes).
    TMainForm& Restart();

    template <class T> T* Find(const char* AName) const {
        return Form->findChild<T*>(QString::fromLatin1(AName));
    }

    // Writes stored settings, as the next start of the window reads them, and reads them back.
    void Store(std::initializer_list<std::pair<const char*, QVariant>> AValues);
    QVariant Stored(const char* AKey) const;

    // As a user's choice in the protocol list.
    void SelectProtocol(int AProtocol);
    void SelectConnType(int AConnType);
    void SetIPPort(int APort);
    // The link of ASim, and its port or the master's end of its pseudo-terminal pair.
    void SelectSimLink(const TSimOnLink& ASim);
    // TCP to APeer; true when connected.
    bool GoTcp(TTcpPeer& APeer);
    bool Go();
    void Stop();
    // Stops the poll, read and time-sync timers so that only the test drives the master.
    void HoldTimers();
    QString StatusPanel(int AIndex) const;
    // Clicks a panel button the way a user does, once an update pass has enabled it; false
    // (and no click) when the button is missing or disabled.
    bool Click(const char* AButton);
    // The running session's master (null when there is none of that kind).
    TDNPMaster* DNPMaster() const;
    TMBMaster* MBMaster() const;

    TSettingsSandbox Settings;
    TMessageRecorder Boxes;
    TFrameLogRecorder Log;
    QTemporaryDir AppDir;
    TMainFormOptions Options;
    std::unique_ptr<TMainForm> Form;
};

// A window connected over TCP with one protocol's master, for the tests of that protocol's
// actions and timers. The poll, read and time-sync timers are held: the tests tick them.
class TActionsTest : public TAppTest {
protected:
    // Starts a session of AProtocol over TCP to Peer, normally with the poll, read and time-sync
    // timers held.
    void Connect(int AProtocol, bool AHoldTimers = true);
    // Clicks a panel button after an update pass; fails if the button is disabled.
    void Press(const char* AButton);
    // The button's enabled state after an update pass.
    bool Enabled(const char* AButton);
    void SetSpin(const char* AName, int AValue);
    void SetCombo(const char* AName, int AIndex);
    // Ticks or unticks a box as a click would (its click handler runs when the state changes).
    void SetCheck(const char* AName, bool AChecked);
    void SetDate(const char* ADatePicker, const char* ATimePicker, const QDate& ADate,
                 const QTime& ATime);

    // Starts AScript, a device simulator of tests/sim, on ALink; commands to it before Go take
    // effect from the first request on.
    void StartSim(const QString& AScript, int ALink = connTCP, const QStringList& AArgs = {});
    // Starts a session of AProtocol on the simulator's link (choosing the protocol unless it is
    // chosen), normally with the poll, read and time-sync timers held.
    void ConnectSim(int AProtocol, bool AHoldTimers = true);
    TSimOnLink& Sim() { return *m_Sim; }
    // The lines the simulator reported that start with APrefix, once the requests on their way
    // have had AMs to arrive.
    QStringList SimLines(const QString& APrefix, int AMs = 250);
    // Everything the simulator reported, one line each, for a failure's message.
    std::string SimLog() { return m_Sim->Reported().join(QLatin1Char('\n')).toStdString(); }
    // Every edit and list line in the window that says "Pending", as "name: text".
    QStringList PendingTexts() const;
    // Ends a session of AProtocol over TCP while the requests AAsk made wait for their replies,
    // once by Stop and once by the peer closing the link; after each, and after the next Go, no
    // field may say "Pending" and the buttons AFree must be enabled. Each field of AStopped (an
    // edit, or a list as its only line) reads "Stopped" after each end, and still after the next
    // Go.
    void EndSessionsWithRequestsPending(int AProtocol, const std::function<void()>& AAsk,
                                        std::initializer_list<const char*> AFree,
                                        std::initializer_list<const char*> AStopped = {});
    // An edit's text, or a list's lines joined by newlines, by object name; and setting it (a
    // list to one line).
    QString FieldText(const char* AName) const;
    void SetFieldText(const char* AName, const QString& AText);
    void TearDown() override;

    TTcpPeer Peer;
    std::unique_ptr<TSimOnLink> m_Sim;
};

// The real window against a simulator of tests/sim on the link that is the test's parameter (a
// TConnTypeId); TBase is TAppTest or a fixture built on it. A connected window stops at the end.
template <class TBase = TAppTest>
class TSimWindowTest : public TBase, public ::testing::WithParamInterface<int> {
protected:
    // Starts AScript on the test's link and points the window at it; skips the test where socat
    // cannot make a pseudo-terminal pair.
    void StartSim(const QString& AScript, const QStringList& AArgs = {}) {
        m_Sim = std::make_unique<TSimOnLink>(AScript, this->GetParam(), AArgs);
        if (!m_Sim->PtyOk()) {
            GTEST_SKIP() << "socat cannot make a pseudo-terminal pair here";
        }
        ASSERT_TRUE(m_Sim->Ok());
        this->SelectSimLink(*m_Sim);
    }
    void TearDown() override {
        if (this->Form && this->Form->Connected()) {
            this->Stop();
        }
    }

    TSimProcess& Sim() { return *m_Sim; }
    QString Text(const char* AEdit) const { return this->template Find<QLineEdit>(AEdit)->text(); }
    bool WaitText(const char* AEdit, const QString& AWant, int AMs = 8000) {
        return WaitUntil([&] { return Text(AEdit) == AWant; }, AMs);
    }

    std::unique_ptr<TSimOnLink> m_Sim;
};
