#include "AppTestSupport.h"

#include "app/MainControls.h"

#include <QAbstractButton>
#include <QAction>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

TSettingsSandbox::TSettingsSandbox() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_Dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_Dir.path());
}

TSettingsSandbox::~TSettingsSandbox() {
    // Later settings go nowhere real either.
    const QString Nowhere = m_Dir.path() + QStringLiteral("-gone");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Nowhere);
}

QString TSettingsSandbox::File() const {
    return m_Dir.path() + QStringLiteral("/KALO/Korbex.conf");
}

TTcpPeer::TTcpPeer() {
    m_Server.listen(QHostAddress::LocalHost, 0);
}

QTcpSocket* TTcpPeer::Client() {
    if (m_Client == nullptr && m_Server.hasPendingConnections()) {
        m_Client = m_Server.nextPendingConnection();
    }
    return m_Client;
}

QByteArray TTcpPeer::Received() {
    if (QTcpSocket* C = Client()) {
        m_Received += C->readAll();
    }
    return m_Received;
}

TAppTest::TAppTest() {
    Options.AppDir = AppDir.path();
    Options.ListPorts = [] { return std::optional<QStringList>(QStringList()); };
    Options.DaylightNow = [] { return false; };
    Options.NowFn = [] { return EncodeDateTime(2024, 3, 5, 10, 20, 30, 400); };
    Options.ConnectTimeoutMs = 3000;
    Options.UdpPort = 0;
}

TDNPMaster* TAppTest::DNPMaster() const {
    auto* S = dynamic_cast<TDNPSession*>(Form->Session());
    return S != nullptr ? S->Master() : nullptr;
}

TMBMaster* TAppTest::MBMaster() const {
    auto* S = dynamic_cast<TMBSession*>(Form->Session());
    return S != nullptr ? S->Master() : nullptr;
}

TAppTest::~TAppTest() {
    Form.reset();
}

TMainForm& TAppTest::MakeForm() {
    Form = std::make_unique<TMainForm>(Options);
    // As it is once the steps after its first frame have run.
    Form->FinishStartUp();
    return *Form;
}

TMainForm& TAppTest::Restart() {
    Form.reset();
    return MakeForm();
}

void TAppTest::Store(std::initializer_list<std::pair<const char*, QVariant>> AValues) {
    QSettings S(Settings.File(), QSettings::IniFormat);
    for (const auto& [Key, Value] : AValues) {
        S.setValue(QString::fromLatin1(Key), Value);
    }
}

QVariant TAppTest::Stored(const char* AKey) const {
    return QSettings(Settings.File(), QSettings::IniFormat).value(QString::fromLatin1(AKey));
}

void TAppTest::SelectProtocol(int AProtocol) {
    auto* CB = Find<QComboBox>("ProtocolCB");
    CB->setCurrentIndex(AProtocol);
    emit CB->activated(AProtocol);
}

void TAppTest::SelectConnType(int AConnType) {
    Find<TRadioGroup>("ConnTypeRG")->SetItemIndex(AConnType);
}

void TAppTest::SetIPPort(int APort) {
    Find<QSpinBox>("IPPortSE")->setValue(APort);
}

void TAppTest::SelectSimLink(const TSimOnLink& ASim) {
    SelectConnType(ASim.Link());
    if (ASim.Link() == connSerial) {
        Find<QComboBox>("PortCB")->setEditText(ASim.MasterPort());
    } else {
        SetIPPort(ASim.Port());
    }
}

bool TAppTest::GoTcp(TTcpPeer& APeer) {
    SelectConnType(connTCP);
    SetIPPort(APeer.Port());
    return Go() && WaitUntil([&] { return APeer.Client() != nullptr; });
}

bool TAppTest::Go() {
    Form->GoActionExecute();
    // A TCP connect ends after the event loop has turned; the timeout ends it at the latest.
    WaitUntil([&] { return !Form->Connecting(); }, Options.ConnectTimeoutMs + 2000);
    return Form->Connected();
}

void TAppTest::Stop() {
    Form->StopActionExecute();
}

void TAppTest::HoldTimers() {
    for (const char* Name : {"PollTimer", "ReadTimer", "TimeSyncTimer"}) {
        Find<QTimer>(Name)->stop();
    }
}

QString TAppTest::StatusPanel(int AIndex) const {
    Form->UpdateActions();
    return Form->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(AIndex))->text();
}

void TActionsTest::Connect(int AProtocol, bool AHoldTimers) {
    if (!Form) {
        MakeForm();
    }
    SelectProtocol(AProtocol);
    ASSERT_TRUE(GoTcp(Peer)) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    if (AHoldTimers) {
        HoldTimers();
    }
}

bool TAppTest::Click(const char* AButton) {
    Form->UpdateActions();
    auto* B = Find<QAbstractButton>(AButton);
    if (B == nullptr || !B->isEnabled()) {
        return false;
    }
    B->click();
    return true;
}

void TActionsTest::Press(const char* AButton) {
    ASSERT_TRUE(Click(AButton)) << AButton << " is missing or disabled";
}

bool TActionsTest::Enabled(const char* AButton) {
    Form->UpdateActions();
    auto* B = Find<QAbstractButton>(AButton);
    EXPECT_NE(B, nullptr) << AButton;
    return B != nullptr && B->isEnabled();
}

void TActionsTest::SetSpin(const char* AName, int AValue) {
    auto* S = Find<QSpinBox>(AName);
    ASSERT_NE(S, nullptr) << AName;
    S->setValue(AValue);
}

void TActionsTest::SetCombo(const char* AName, int AIndex) {
    auto* C = Find<QComboBox>(AName);
    ASSERT_NE(C, nullptr) << AName;
    C->setCurrentIndex(AIndex);
    emit C->activated(AIndex);
}

void TActionsTest::SetCheck(const char* AName, bool AChecked) {
    auto* B = Find<QAbstractButton>(AName);
    ASSERT_NE(B, nullptr) << AName;
    if (B->isChecked() != AChecked) {
        B->click();
    }
}

void TActionsTest::SetDate(const char* ADatePicker, const char* ATimePicker, const QDate& ADate,
                           const QTime& ATime) {
    Find<QDateTimeEdit>(ADatePicker)->setDate(ADate);
    Find<QDateTimeEdit>(ATimePicker)->setTime(ATime);
}

void TActionsTest::StartSim(const QString& AScript, int ALink, const QStringList& AArgs) {
    m_Sim = std::make_unique<TSimOnLink>(AScript, ALink, AArgs);
    if (!m_Sim->PtyOk()) {
        GTEST_SKIP() << "socat cannot make a pseudo-terminal pair here";
    }
    ASSERT_TRUE(m_Sim->Ok()) << AScript.toStdString();
}

void TActionsTest::ConnectSim(int AProtocol, bool AHoldTimers) {
    ASSERT_NE(m_Sim, nullptr) << "StartSim first";
    if (!Form) {
        MakeForm();
    }
    // Choosing the protocol again would reset the panel values a test has set.
    if (Find<QComboBox>("ProtocolCB")->currentIndex() != AProtocol) {
        SelectProtocol(AProtocol);
    }
    SelectSimLink(*m_Sim);
    ASSERT_TRUE(Go()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
    if (AHoldTimers) {
        HoldTimers();
    }
}

QStringList TActionsTest::SimLines(const QString& APrefix, int AMs) {
    RunEvents(AMs);
    QStringList L;
    for (const QString& Line : m_Sim->Reported()) {
        if (Line.startsWith(APrefix)) {
            L << Line;
        }
    }
    return L;
}

QStringList TActionsTest::PendingTexts() const {
    QStringList L;
    for (const QLineEdit* E : Form->findChildren<QLineEdit*>()) {
        if (E->text().contains(QStringLiteral("Pending"))) {
            L << E->objectName() + QStringLiteral(": ") + E->text();
        }
    }
    for (const QListWidget* W : Form->findChildren<QListWidget*>()) {
        for (int i = 0; i < W->count(); ++i) {
            if (W->item(i)->text().contains(QStringLiteral("Pending"))) {
                L << W->objectName() + QStringLiteral(": ") + W->item(i)->text();
            }
        }
    }
    return L;
}

void TActionsTest::EndSessionsWithRequestsPending(int AProtocol, const std::function<void()>& AAsk,
                                                  std::initializer_list<const char*> AFree,
                                                  std::initializer_list<const char*> AStopped) {
    for (const bool PeerCloses : {false, true}) {
        SCOPED_TRACE(PeerCloses ? "the peer closes the link" : "Stop");
        TTcpPeer Silent;
        SelectProtocol(AProtocol);
        ASSERT_TRUE(GoTcp(Silent));
        HoldTimers();
        for (const char* F : AStopped) {
            SetFieldText(F, QStringLiteral("earlier outcome"));
        }
        AAsk();
        if (PeerCloses) {
            Silent.Client()->disconnectFromHost();
            ASSERT_TRUE(WaitUntil([&] { return !Form->Connected(); }));
        } else {
            Stop();
        }
        EXPECT_EQ(PendingTexts(), QStringList());
        for (const char* F : AStopped) {
            EXPECT_EQ(FieldText(F), QStringLiteral("Stopped")) << F;
        }
        TTcpPeer Next;
        ASSERT_TRUE(GoTcp(Next));
        HoldTimers();
        for (const char* B : AFree) {
            EXPECT_TRUE(Enabled(B)) << B;
        }
        EXPECT_EQ(PendingTexts(), QStringList());
        for (const char* F : AStopped) {
            EXPECT_EQ(FieldText(F), QStringLiteral("Stopped")) << F;
        }
        Stop();
    }
}

void TActionsTest::SetFieldText(const char* AName, const QString& AText) {
    if (auto* E = Form->findChild<QLineEdit*>(QLatin1String(AName))) {
        E->setText(AText);
    } else if (auto* W = Form->findChild<QListWidget*>(QLatin1String(AName))) {
        W->clear();
        W->addItem(AText);
    } else {
        ADD_FAILURE() << "no field " << AName;
    }
}

QString TActionsTest::FieldText(const char* AName) const {
    if (const auto* E = Form->findChild<QLineEdit*>(QLatin1String(AName))) {
        return E->text();
    }
    QStringList Lines;
    if (const auto* W = Form->findChild<QListWidget*>(QLatin1String(AName))) {
        for (int i = 0; i < W->count(); ++i) {
            Lines << W->item(i)->text();
        }
    }
    return Lines.join(QLatin1Char('\n'));
}

void TActionsTest::TearDown() {
    if (Form && Form->Connected()) {
        Stop();
    }
}
