// The main window without a link: start-up, the protocol list and link settings, the stored
// settings, the banner and the services the masters use.
#include "AppTestSupport.h"

#include "app/AboutUnit.h"
#include "app/MainControls.h"
#include "log/ParserWnd.h"
#include "protocols/common/ProtocolPanel.h"
#include "widgets/IPEdit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSpinBox>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <ostream>
#include <vector>

namespace {

QStringList Items(const QComboBox* ACB) {
    QStringList L;
    for (int i = 0; i < ACB->count(); ++i) {
        L << ACB->itemText(i);
    }
    return L;
}

void WriteFile(const QString& APath, const QByteArray& AData) {
    QFile F(APath);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(AData);
}

class MainWindow : public TAppTest {
protected:
    QSize LogoSize() const { return Find<QLabel>("LogoImage")->pixmap().size(); }
    int VisiblePanel() const {
        int Visible = -1;
        for (int i = 0; i < ProtocolCount; ++i) {
            if (!Form->Panel(i)->isHidden()) {
                EXPECT_EQ(Visible, -1) << "more than one panel visible";
                Visible = i;
            }
        }
        return Visible;
    }
};

TEST_F(MainWindow, FreshStartShowsDNP3NotConnectedWithItsLinkDefaults) {
    MakeForm();
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Korbex"));
    EXPECT_EQ(VisiblePanel(), protoDNP);
    EXPECT_EQ(StatusPanel(1), QStringLiteral("Not connected"));
    EXPECT_EQ(StatusPanel(2), QStringLiteral("Off-line"));
    EXPECT_TRUE(Find<QAction>("GoAction")->isEnabled());
    EXPECT_FALSE(Find<QAction>("StopAction")->isEnabled());
    for (const char* Name :
         {"ReadAction", "WriteAction", "GIAction", "CIAction", "IOAction", "TimesyncAction"}) {
        EXPECT_FALSE(Find<QAction>(Name)->isEnabled()) << Name;
    }
    EXPECT_TRUE(Find<QAction>("ClearAction")->isEnabled());

    EXPECT_EQ(Items(Find<QComboBox>("ProtocolCB")),
              QStringList({"DNP 3.0", "ModBus", "SPABus", "IEC 60870-5-103", "IEC 60870-5-101",
                           "EthernetIP", "M-Bus"}));
    EXPECT_EQ(Items(Find<QComboBox>("SpeedCB")), QStringList({"4800", "9600", "19200", "38400"}));
    EXPECT_EQ(Find<QComboBox>("SpeedCB")->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(Find<QComboBox>("ParityCB")->currentText(), QStringLiteral("None"));
    EXPECT_EQ(Find<QSpinBox>("IPPortSE")->value(), 20000);
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), connSerial);
    EXPECT_FALSE(Find<QWidget>("HostIPE")->isEnabled());
    EXPECT_FALSE(Find<QSpinBox>("IPPortSE")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("PortCB")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>("EchoCheckBox")->isChecked());
    EXPECT_TRUE(Boxes.Boxes().empty());
    // Nothing is stored before the window goes.
    EXPECT_FALSE(QFile::exists(Settings.File()));
}

TEST_F(MainWindow, StatusBarShowsTheLongHintOfTheControlUnderTheMouse) {
    MakeForm();
    QStatusTipEvent Tip(Find<QWidget>("ProtocolCB")->statusTip());
    QCoreApplication::sendEvent(Find<QWidget>("ProtocolCB"), &Tip);
    EXPECT_EQ(StatusPanel(0), QStringLiteral("Select protocol to be used for communication"));
    EXPECT_EQ(Find<QWidget>("ProtocolCB")->toolTip(), QStringLiteral("Select protocol"));
}

TEST_F(MainWindow, TheParserButtonShowsAndHidesTheTrafficLogAndFollowsItsVisibility) {
    MakeForm();
    TParserForm Parser;
    Form->SetParserForm(&Parser);
    auto* ParserAction = Find<QAction>("ParserAction");
    Form->UpdateActions();
    EXPECT_TRUE(ParserAction->isEnabled());
    EXPECT_FALSE(ParserAction->isChecked());
    ParserAction->trigger();
    EXPECT_TRUE(Parser.isVisible());
    EXPECT_TRUE(ParserAction->isChecked());
    // Closed through its own frame: the button is released at the next update.
    Parser.close();
    Form->UpdateActions();
    EXPECT_FALSE(ParserAction->isChecked());
    ParserAction->trigger();
    ParserAction->trigger();
    EXPECT_FALSE(Parser.isVisible());
    Form->SetParserForm(nullptr);
}

TEST_F(MainWindow, AboutShowsTheDialogModallyAndReturnsWhenItCloses) {
    MakeForm();
    auto* About = new TAboutBox(Form.get(), AppDir.path());
    Form->SetAboutBox(About);
    bool WasModal = false;
    QTimer::singleShot(0, About, [&] {
        WasModal = QApplication::activeModalWidget() == About;
        About->accept();
    });
    Find<QAction>("AboutAction")->trigger();
    EXPECT_TRUE(WasModal);
    EXPECT_FALSE(About->isVisible());
}

// --- Serial port list -------------------------------------------------------------------------

TEST_F(MainWindow, PortsAreListedByTheirNumberAndTheFirstIsSelected) {
    Options.ListPorts = [] {
        return std::optional<QStringList>(
            QStringList({"/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyS2", "/dev/ttyS1"}));
    };
    MakeForm();
    auto* Port = Find<QComboBox>("PortCB");
    EXPECT_EQ(Items(Port),
              QStringList({"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}));
    EXPECT_EQ(Port->currentIndex(), 0);
}

TEST_F(MainWindow, NoPortsStartsWithNothingSelectedAndNoMessage) {
    MakeForm();
    EXPECT_EQ(Find<QComboBox>("PortCB")->count(), 0);
    EXPECT_EQ(Find<QComboBox>("PortCB")->currentIndex(), -1);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(MainWindow, PortsThatCannotBeListedGiveOneWarningAndStartUpGoesOn) {
    Options.ListPorts = [] { return std::optional<QStringList>(); };
    MakeForm();
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(Boxes.Boxes()[0].Text, QStringLiteral("Problem with finding serial ports"));
    EXPECT_EQ(Boxes.Boxes()[0].Type, TMsgDlgType::Warning);
    EXPECT_EQ(VisiblePanel(), protoDNP);
}

TEST_F(MainWindow, PortsThatCannotBeListedWhenTheListOpensGiveTheSameWarning) {
    auto Fail = std::make_shared<bool>(false);
    Options.ListPorts = [Fail] {
        return *Fail ? std::optional<QStringList>()
                     : std::optional<QStringList>(QStringList({"/dev/ttyS0"}));
    };
    MakeForm();
    *Fail = true;
    emit Find<TPortComboBox>("PortCB")->DropDown();
    EXPECT_EQ(Boxes.Texts(), QStringList({"Problem with finding serial ports"}));
    EXPECT_EQ(Find<QComboBox>("PortCB")->count(), 0);
}

TEST_F(MainWindow, OpeningThePortListKeepsTheIndexWhileItIsInRange) {
    auto Present = std::make_shared<QStringList>(QStringList({"/dev/ttyS0", "/dev/ttyS1"}));
    Options.ListPorts = [Present] { return std::optional<QStringList>(*Present); };
    MakeForm();
    auto* Port = Find<TPortComboBox>("PortCB");
    Port->setCurrentIndex(1);
    *Present = QStringList({"/dev/ttyS0", "/dev/ttyS5", "/dev/ttyS7"});
    emit Port->DropDown();
    EXPECT_EQ(Port->currentIndex(), 1);
    EXPECT_EQ(Port->currentText(), QStringLiteral("/dev/ttyS5"));
    Port->setCurrentIndex(2);
    *Present = QStringList({"/dev/ttyS0"});
    emit Port->DropDown();
    EXPECT_EQ(Port->currentIndex(), -1);
}

TEST_F(MainWindow, ATypedDevicePathSurvivesOpeningTheList) {
    MakeForm();
    auto* Port = Find<TPortComboBox>("PortCB");
    Port->setEditText(QStringLiteral("/dev/serial/by-id/usb-FTDI"));
    emit Port->DropDown();
    EXPECT_EQ(Port->currentText(), QStringLiteral("/dev/serial/by-id/usb-FTDI"));
}

// --- Protocol selection -----------------------------------------------------------------------

struct TSetupCase {
    int Protocol;
    QStringList Rates;
    const char* Rate;
    const char* Parity;
    int IPPort;
    int ConnType;
    bool ConnTypeFree;
    bool ParityFree;
};

// The protocol's short name: a failing case is run again by it.
void PrintTo(const TSetupCase& C, std::ostream* Os) {
    static const char* const Short[] = {"DNP", "MB", "SPA", "IEC103", "IEC101", "CIP", "MBus"};
    *Os << Short[C.Protocol];
}

class ProtocolSetup : public MainWindow, public ::testing::WithParamInterface<TSetupCase> {};

TEST_P(ProtocolSetup, AppliesTheProtocolsLinkDefaultsAndRestrictions) {
    const TSetupCase& C = GetParam();
    MakeForm();
    // Start from settings that every setup must overwrite where it has a default.
    SelectConnType(connUDP);
    Find<QComboBox>("ParityCB")->setCurrentIndex(1);
    SelectProtocol(C.Protocol);
    EXPECT_EQ(VisiblePanel(), C.Protocol);
    EXPECT_EQ(Items(Find<QComboBox>("SpeedCB")), C.Rates);
    EXPECT_EQ(Find<QComboBox>("SpeedCB")->currentText(), QString::fromLatin1(C.Rate));
    EXPECT_EQ(Find<QComboBox>("ParityCB")->currentText(), QString::fromLatin1(C.Parity));
    EXPECT_EQ(Find<QSpinBox>("IPPortSE")->value(), C.IPPort);
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), C.ConnType);
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->isEnabled(), C.ConnTypeFree);
    EXPECT_EQ(Find<QComboBox>("ParityCB")->isEnabled(), C.ParityFree);
    // The enabled link controls follow the connection type.
    const bool Serial = C.ConnType == connSerial;
    EXPECT_EQ(Find<QWidget>("PortCB")->isEnabled(), Serial);
    EXPECT_EQ(Find<QWidget>("SpeedCB")->isEnabled(), Serial);
    EXPECT_EQ(Find<QWidget>("EchoCheckBox")->isEnabled(), Serial);
    EXPECT_EQ(Find<QWidget>("HostIPE")->isEnabled(), !Serial);
    EXPECT_EQ(Find<QWidget>("IPPortSE")->isEnabled(), !Serial);
}

std::string SetupCaseName(const ::testing::TestParamInfo<TSetupCase>& AInfo) {
    return ::testing::PrintToString(AInfo.param);
}

const QStringList DNPRates = {"4800", "9600", "19200", "38400"};
INSTANTIATE_TEST_SUITE_P(
    Protocols, ProtocolSetup,
    ::testing::Values(
        TSetupCase{protoDNP, DNPRates, "9600", "None", 20000, connSerial, true, true},
        TSetupCase{protoMB,
                   {"1200", "2400", "4800", "9600", "19200"},
                   "9600",
                   "Even",
                   502,
                   connSerial,
                   true,
                   true},
        TSetupCase{protoSPA,
                   {"1200", "2400", "4800", "9600", "19200"},
                   "9600",
                   "Even",
                   7001,
                   connSerial,
                   true,
                   true},
        TSetupCase{protoIEC103, {"9600", "19200"}, "9600", "Even", 2404, connSerial, true, true},
        TSetupCase{protoIEC101,
                   {"1200", "2400", "4800", "9600"},
                   "9600",
                   "Even",
                   2404,
                   connSerial,
                   true,
                   true},
        // EtherNet/IP keeps the serial settings as they were (DNP3's rates, the parity the user
        // chose) and fixes the link to TCP.
        TSetupCase{protoCIP, DNPRates, "9600", "Odd", 44818, connTCP, false, false},
        // M-Bus keeps the port number and fixes the link to the serial line, even parity.
        TSetupCase{protoMBus,
                   {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400"},
                   "300",
                   "Even",
                   20000,
                   connSerial,
                   false,
                   false}),
    SetupCaseName);

TEST_F(MainWindow, MBusAfterEthernetIPKeepsThePortNumber) {
    MakeForm();
    SelectProtocol(protoCIP);
    SelectProtocol(protoMBus);
    EXPECT_EQ(Find<QSpinBox>("IPPortSE")->value(), 44818);
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), connSerial);
    EXPECT_FALSE(Find<TRadioGroup>("ConnTypeRG")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("ParityCB")->isEnabled());
    EXPECT_EQ(Find<QComboBox>("ParityCB")->currentText(), QStringLiteral("Even"));
}

TEST_F(MainWindow, ChoosingAProtocolReturnsToTheSerialLine) {
    MakeForm();
    SelectConnType(connUDP);
    EXPECT_FALSE(Find<QWidget>("EchoCheckBox")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("HostIPE")->isEnabled());
    SelectProtocol(protoMB);
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), connSerial);
    EXPECT_EQ(Find<QSpinBox>("IPPortSE")->value(), 502);
    EXPECT_TRUE(Find<QWidget>("EchoCheckBox")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("HostIPE")->isEnabled());
}

// --- Stored settings --------------------------------------------------------------------------

TEST_F(MainWindow, SettingsSurviveARestart) {
    MakeForm();
    SelectProtocol(protoCIP);
    SetIPPort(44819);
    Restart();
    EXPECT_EQ(Find<QComboBox>("ProtocolCB")->currentText(), QStringLiteral("EthernetIP"));
    EXPECT_EQ(VisiblePanel(), protoCIP);
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), connTCP);
    EXPECT_FALSE(Find<TRadioGroup>("ConnTypeRG")->isEnabled());
    EXPECT_EQ(Find<QSpinBox>("IPPortSE")->value(), 44819);
    EXPECT_TRUE(Find<QWidget>("HostIPE")->isEnabled());
    Form.reset();
    EXPECT_EQ(Stored("Protocol").toString(), QStringLiteral("EthernetIP"));
    EXPECT_EQ(Stored("ConnType").toInt(), connTCP);
    EXPECT_EQ(Stored("IPPort").toInt(), 44819);
}

TEST_F(MainWindow, TheHostAddressSurvivesARestartAndAMissingOneReadsAsEmptyText) {
    MakeForm();
    Find<TIPEdit>("HostIPE")->SetText(QStringLiteral("10.0.0.5"));
    Restart();
    EXPECT_EQ(Find<TIPEdit>("HostIPE")->Text(), QStringLiteral("10.0.0.5"));
    Form.reset();
    QSettings(Settings.File(), QSettings::IniFormat).remove(QStringLiteral("IP"));
    MakeForm();
    // The empty text sets the first byte to 0 and leaves the others as they were.
    EXPECT_EQ(Find<TIPEdit>("HostIPE")->Text(), QStringLiteral("0.0.0.1"));
}

TEST_F(MainWindow, AStoredConnectionTypeOverridesTheProtocolDefault) {
    Store({{"Protocol", "DNP 3.0"}, {"ConnType", 1}, {"IPPort", 20001}});
    MakeForm();
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), connTCP);
    EXPECT_TRUE(Find<QWidget>("HostIPE")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("IPPortSE")->isEnabled());
    EXPECT_EQ(Find<QSpinBox>("IPPortSE")->value(), 20001);
}

TEST_F(MainWindow, APortTypedAboveTheRangeIsClampedToItsEndWhenTheFieldLosesTheFocus) {
    MakeForm();
    SelectConnType(connTCP);
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    auto* Port = Find<QSpinBox>("IPPortSE");
    for (const auto& [Typed, Want] :
         {std::pair{"70000", 65535}, std::pair{"99999999", 65535}, std::pair{"8080", 8080}}) {
        Port->setFocus();
        Port->selectAll();
        QTest::keyClick(Port, Qt::Key_Delete);
        QTest::keyClicks(Port, QString::fromLatin1(Typed));
        Find<QWidget>("ProtocolCB")->setFocus();
        EXPECT_EQ(Port->text(), QString::number(Want)) << Typed;
        EXPECT_EQ(Port->value(), Want) << Typed;
    }
}

// The fields a master writes its results to: read-only line edits of the panel.
std::vector<QLineEdit*> ResultFields(QWidget* APanel) {
    std::vector<QLineEdit*> R;
    for (QLineEdit* E : APanel->findChildren<QLineEdit*>()) {
        if (E->isReadOnly() && !E->objectName().isEmpty()) {
            R.push_back(E);
        }
    }
    return R;
}

TEST_F(MainWindow, EveryResultFieldWidensWithTheWindowAndShowsItsWholeText) {
    MakeForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    const QString Long =
        QStringLiteral("Value too long (at most 989 characters) ") + QString(300, u'x');
    int Seen = 0;
    for (int Proto = 0; Proto < ProtocolCount; ++Proto) {
        SelectProtocol(Proto);
        Form->resize(739, 578);
        QCoreApplication::processEvents();
        const std::vector<QLineEdit*> Fields = ResultFields(Form->Panel(Proto));
        std::vector<int> Narrow;
        for (QLineEdit* E : Fields) {
            Narrow.push_back(E->width());
        }
        Form->resize(1339, 578);
        QCoreApplication::processEvents();
        for (size_t i = 0; i < Fields.size(); ++i) {
            QLineEdit* E = Fields[i];
            SCOPED_TRACE(E->objectName().toStdString());
            ++Seen;
            EXPECT_TRUE(E->isEnabled()) << "a disabled field cannot be scrolled";
            EXPECT_GE(E->width(), Narrow[i] + 150) << "it takes the window's new width";
            const QString Hint = E->toolTip();
            E->setText(Long);
            EXPECT_TRUE(E->toolTip().contains(Long));
            EXPECT_TRUE(Hint.isEmpty() || E->toolTip().startsWith(QStringLiteral("<p>") + Hint))
                << E->toolTip().toStdString();
            EXPECT_EQ(E->cursorPosition(), 0) << "the text's start is in view";
            E->clear();
            EXPECT_EQ(E->toolTip(), Hint);
        }
    }
    EXPECT_GE(Seen, 15);
}

TEST_F(MainWindow, TheProtocolNameIsMatchedWithoutLetterCase) {
    Store({{"Protocol", "MODBUS"}});
    MakeForm();
    EXPECT_EQ(Find<QComboBox>("ProtocolCB")->currentIndex(), protoMB);
    EXPECT_EQ(VisiblePanel(), protoMB);
}

struct TBadStoreCase {
    const char* Name;
    const char* Protocol;
    QVariant ConnType; // invalid: not stored
    QVariant IPPort;
    int WantProtocol;
    int WantConnType;
    int WantIPPort;
};

// The case's name: a failing case is run again by it.
void PrintTo(const TBadStoreCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class BadStoredValues : public MainWindow, public ::testing::WithParamInterface<TBadStoreCase> {};

// A value that is missing or out of range counts as absent: an integer ends the reading there and
// what the protocol set up stays, so Go never runs on a link or port that cannot exist; a
// protocol name leaves no protocol selected, so no panel shows.
TEST_P(BadStoredValues, CountAsAbsent) {
    const TBadStoreCase& C = GetParam();
    {
        QSettings S(Settings.File(), QSettings::IniFormat);
        S.setValue(QStringLiteral("Protocol"), QString::fromLatin1(C.Protocol));
        if (C.ConnType.isValid()) {
            S.setValue(QStringLiteral("ConnType"), C.ConnType);
        }
        if (C.IPPort.isValid()) {
            S.setValue(QStringLiteral("IPPort"), C.IPPort);
        }
    }
    MakeForm();
    EXPECT_EQ(Find<QComboBox>("ProtocolCB")->currentIndex(), C.WantProtocol);
    EXPECT_EQ(VisiblePanel(), C.WantProtocol);
    EXPECT_EQ(Find<TRadioGroup>("ConnTypeRG")->ItemIndex(), C.WantConnType);
    EXPECT_EQ(Find<QSpinBox>("IPPortSE")->value(), C.WantIPPort);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStoredValues,
    ::testing::Values(
        TBadStoreCase{"MissingConnType", "ModBus", QVariant(), 600, protoMB, connSerial, 502},
        TBadStoreCase{"ConnTypeTooHigh", "ModBus", 3, 600, protoMB, connSerial, 502},
        TBadStoreCase{"ConnTypeNegative", "ModBus", -1, 600, protoMB, connSerial, 502},
        TBadStoreCase{"ConnTypeNotANumber", "ModBus", "tcp", 600, protoMB, connSerial, 502},
        TBadStoreCase{"IPPortTooHigh", "ModBus", 2, 65536, protoMB, connUDP, 502},
        TBadStoreCase{"IPPortNegative", "ModBus", 1, -5, protoMB, connTCP, 502},
        TBadStoreCase{"UnknownProtocolSelectsNone", "Profibus", 2, 1234, -1, connUDP, 1234},
        TBadStoreCase{"EmptyProtocolSelectsNone", "", 0, 99, -1, connSerial, 99}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(MainWindow, AStoredPortIsMatchedWithoutLetterCaseOrLeftUnselected) {
    Options.ListPorts = [] {
        return std::optional<QStringList>(QStringList({"/dev/ttyS0", "/dev/ttyS1"}));
    };
    Store({{"Port", "/DEV/TTYS1"}});
    MakeForm();
    EXPECT_EQ(Find<QComboBox>("PortCB")->currentIndex(), 1);
    Form.reset();
    Store({{"Port", "/dev/ttyS9"}});
    MakeForm();
    EXPECT_EQ(Find<QComboBox>("PortCB")->currentIndex(), -1);
    EXPECT_TRUE(Find<QComboBox>("PortCB")->currentText().isEmpty());
}

TEST_F(MainWindow, AStoredDevicePathThatIsPresentComesBackAsTyped) {
    const QString Path = AppDir.filePath(QStringLiteral("ttyFAKE0"));
    WriteFile(Path, "");
    Store({{"Port", Path}});
    MakeForm();
    EXPECT_EQ(Find<QComboBox>("PortCB")->currentText(), Path);
}

TEST_F(MainWindow, AStoredWindowsPortNameComesBackAsTyped) {
    Options.ListPorts = [] { return std::optional<QStringList>(QStringList({"/dev/ttyS0"})); };
    for (const char* Port : {"COM3", "com12", "\\\\.\\COM12"}) {
        Store({{"Port", Port}});
        MakeForm();
        EXPECT_EQ(Find<QComboBox>("PortCB")->currentText(), QString::fromLatin1(Port));
        Form.reset();
    }
    for (const char* Port : {"COM", "COM0", "COMX", "\\\\.\\", "LPT1"}) {
        Store({{"Port", Port}});
        MakeForm();
        EXPECT_TRUE(Find<QComboBox>("PortCB")->currentText().isEmpty()) << Port;
        Form.reset();
    }
}

TEST_F(MainWindow, ATypedWindowsPortNameIsSavedAsTyped) {
    MakeForm();
    Find<QComboBox>("PortCB")->setEditText(QStringLiteral("\\\\.\\COM12"));
    Form.reset();
    EXPECT_EQ(Stored("Port").toString(), QStringLiteral("\\\\.\\COM12"));
}

// --- Banner -----------------------------------------------------------------------------------

class Banner : public MainWindow {
protected:
    void WriteBranding(const QString& ABanner) {
        QSettings Ini(AppDir.filePath(QStringLiteral("resources.ini")), QSettings::IniFormat);
        Ini.setValue(QStringLiteral("main/banner"), ABanner);
    }
    void WritePicture(const QString& APath, int AWidth, int AHeight) {
        QImage Picture(AWidth, AHeight, QImage::Format_RGB32);
        Picture.fill(Qt::red);
        ASSERT_TRUE(Picture.save(APath, "PNG"));
    }
};

TEST_F(Banner, ABrandingFileWithoutBannerKeepsTheBuiltInPicture) {
    MakeForm();
    const QSize BuiltIn = LogoSize();
    EXPECT_FALSE(BuiltIn.isEmpty());
    Form.reset();
    QSettings(AppDir.filePath(QStringLiteral("resources.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("main/company"), QStringLiteral("ACME"));
    MakeForm();
    EXPECT_EQ(LogoSize(), BuiltIn);
}

TEST_F(Banner, ThePictureNamedInTheBrandingFileReplacesTheBuiltInOne) {
    WritePicture(AppDir.filePath(QStringLiteral("logo.png")), 40, 12);
    WriteBranding(QStringLiteral("logo.png"));
    MakeForm();
    EXPECT_EQ(LogoSize(), QSize(40, 12));
    EXPECT_EQ(Find<QLabel>("LogoImage")->size(), QSize(40, 12));
}

TEST_F(Banner, APictureThatCannotBeLoadedKeepsTheBuiltInOneAndTheSettingsAreStillRead) {
    MakeForm();
    const QSize BuiltIn = LogoSize();
    Form.reset();
    WriteFile(AppDir.filePath(QStringLiteral("broken.bmp")), "BM this is no bitmap");
    WriteBranding(QStringLiteral("broken.bmp"));
    Store({{"Protocol", "SPABus"}});
    MakeForm();
    EXPECT_EQ(LogoSize(), BuiltIn);
    EXPECT_EQ(Find<QComboBox>("ProtocolCB")->currentIndex(), protoSPA);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(Banner, ANameOutsideTheProgramsFolderIsRefused) {
    MakeForm();
    const QSize BuiltIn = LogoSize();
    Form.reset();
    QTemporaryDir Outside;
    const QString OutsidePicture = Outside.filePath(QStringLiteral("evil.png"));
    WritePicture(OutsidePicture, 33, 11);
    QDir(AppDir.path()).mkdir(QStringLiteral("sub"));
    WritePicture(AppDir.filePath(QStringLiteral("sub/evil.png")), 33, 11);
    const QString Relative = QDir(AppDir.path()).relativeFilePath(OutsidePicture);
    ASSERT_TRUE(Relative.startsWith(QLatin1String("..")));
    for (const QString& Name : {OutsidePicture, Relative, QStringLiteral("sub/evil.png")}) {
        WriteBranding(Name);
        MakeForm();
        EXPECT_EQ(LogoSize(), BuiltIn) << Name.toStdString();
        Form.reset();
    }
}

TEST(BrandingFilePathRule, OnlyAPlainFileNameInTheFolderIsAccepted) {
    EXPECT_EQ(BrandingFilePath(QStringLiteral("/opt/korbex"), QStringLiteral("logo.bmp")),
              QStringLiteral("/opt/korbex/logo.bmp"));
    for (const char* Name : {"", " ", ".", "..", "../logo.bmp", "/etc/passwd", "sub/logo.bmp",
                             "..\\logo.bmp", "C:\\logo.bmp", "C:logo.bmp"}) {
        EXPECT_TRUE(
            BrandingFilePath(QStringLiteral("/opt/korbex"), QString::fromLatin1(Name)).isEmpty())
            << Name;
    }
}

// --- Services ---------------------------------------------------------------------------------

TEST_F(MainWindow, AnEventListKeepsThe999NewestLinesNewestFirst) {
    MakeForm();
    QListWidget List;
    for (int i = 1; i <= 1000; ++i) {
        Form->AddEvent(&List, QString::number(i));
    }
    ASSERT_EQ(List.count(), 999);
    EXPECT_EQ(List.item(0)->text(), QStringLiteral("1000"));
    EXPECT_EQ(List.item(998)->text(), QStringLiteral("2"));
    Form->AddEvent(nullptr, QStringLiteral("no list"));
}

TEST_F(MainWindow, WhileNotConnectedFramesAndStatusesAreDropped) {
    MakeForm();
    Form->SendFrame(TProtoFrame::FromBytes("\x01\x02", 2));
    EXPECT_EQ(Form->QueueLength(), 0);
    Form->SetConStatus(QStringLiteral("OK"));
    EXPECT_EQ(StatusPanel(2), QStringLiteral("Off-line"));
}

TEST(BaudRates, NamedRatesShowThemselvesAndAnyOtherShows9600) {
    for (int Rate :
         {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200}) {
        EXPECT_EQ(BaudRateToInt(Rate), Rate);
    }
    for (int Rate : {0, 75, 128000, 256000, 921600, -1}) {
        EXPECT_EQ(BaudRateToInt(Rate), 9600) << Rate;
    }
}

} // namespace
