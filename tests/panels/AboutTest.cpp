// The About dialog and the branding file: built-in texts, the version, the company, web address
// and banner a branding file gives, the refused banner names and web addresses.
#include "app/AboutUnit.h"
#include "app/VersionUnit.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Catches every address handed to the desktop, for the schemes it is installed for.
class TUrlCatcher : public QObject {
    Q_OBJECT

public:
    TUrlCatcher() {
        for (const char* Scheme : Schemes) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(Scheme), this, "Open");
        }
    }
    ~TUrlCatcher() override {
        for (const char* Scheme : Schemes) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(Scheme));
        }
    }
    QList<QUrl> Opened;

public slots:
    void Open(const QUrl& AUrl) { Opened << AUrl; }

private:
    static constexpr const char* Schemes[] = {"http", "https",      "mailto", "file",
                                              "ftp",  "javascript", "c",      "smb"};
};

// A folder standing in for the program's folder, with its branding file.
class BrandingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Dir.isValid()); }
    QString Dir() const { return m_Dir.path(); }
    QString PathOf(const QString& AName) const { return QDir(Dir()).filePath(AName); }
    void WriteIni(const QByteArray& AText) { WriteFile(QStringLiteral("resources.ini"), AText); }
    void WriteFile(const QString& AName, const QByteArray& AText) {
        QFile F(PathOf(AName));
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(AText);
    }
    void WritePicture(const QString& APath, QSize ASize) {
        QImage Picture(ASize, QImage::Format_RGB32);
        Picture.fill(Qt::red);
        ASSERT_TRUE(Picture.save(APath, "PNG"));
    }
    template <class T> static T* Child(QWidget& ABox, const char* AName) {
        T* Found = ABox.findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(Found, nullptr) << AName;
        return Found;
    }
    static QString Text(QWidget& ABox, const char* AName) {
        QLabel* Label = Child<QLabel>(ABox, AName);
        return Label != nullptr ? Label->text() : QString();
    }
    static QSize Picture(QWidget& ABox, const char* AName) {
        QLabel* Label = Child<QLabel>(ABox, AName);
        return Label != nullptr ? Label->pixmap().size() : QSize();
    }

    QTemporaryDir m_Dir;
};

TEST_F(BrandingTest, WithoutABrandingFileTheBuiltInTextsStay) {
    TAboutBox Box(nullptr, Dir());
    EXPECT_EQ(Box.windowTitle(), "About Korbex");
    EXPECT_EQ(Box.size(), QSize(553, 406));
    EXPECT_EQ(Text(Box, "ProductName"), "Korbex");
    // The date is the program file's, in the user's short date format.
    const QDate Dated = QFileInfo(QCoreApplication::applicationFilePath()).lastModified().date();
    EXPECT_EQ(Text(Box, "Version"), QStringLiteral("Version: " KORBEX_VERSION " (%1)")
                                        .arg(QLocale().toString(Dated, QLocale::ShortFormat)));
    const QString Copyright = Text(Box, "CopyrightLabel");
    EXPECT_EQ(Copyright.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(Copyright.contains(QStringLiteral("KALO Ltd.")));
    EXPECT_TRUE(Text(Box, "DevelopedLabel").contains(QStringLiteral("KALO Ltd.")));
    EXPECT_TRUE(Text(Box, "WWWLabel").startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(Text(Box, "DalWWWLabel").startsWith(QStringLiteral("https://")));
    EXPECT_EQ(Picture(Box, "BottomImage"), QSize(522, 17));
    EXPECT_EQ(Picture(Box, "BridgeImage"), QSize(521, 154));
    EXPECT_EQ(Child<QWidget>(Box, "OKButton")->property("text").toString(), "&OK");
}

TEST(VersionTest, TheProgramsVersionBlockHoldsNameAndBuildVersion) {
    const TAppVerInfo Info;
    EXPECT_EQ(Info.ProductName(), "Korbex");
    EXPECT_EQ(Info.FileVersion(), KORBEX_VERSION);
    QString Value = QStringLiteral("stale");
    EXPECT_FALSE(Info.GetStringInfoEx(QStringLiteral("NoSuchKey"), Value));
    EXPECT_TRUE(Value.isEmpty());
    EXPECT_TRUE(Info.GetStringInfo(QStringLiteral("NoSuchKey")).isEmpty());
    // A block without the keys gives empty texts.
    EXPECT_TRUE(TVerInfo().ProductName().isEmpty());
}

TEST_F(BrandingTest, CompanyReplacesTheMakersNameAndNothingElse) {
    TAboutBox Plain(nullptr, Dir());
    WriteIni("[main]\ncompany=ACME\nwww=https://acme.example/korbex\n");
    TAboutBox Branded(nullptr, Dir());
    for (const char* Name : {"CopyrightLabel", "DevelopedLabel"}) {
        EXPECT_EQ(Text(Branded, Name),
                  Text(Plain, Name).replace(QStringLiteral("KALO Ltd."), QStringLiteral("ACME")));
        EXPECT_FALSE(Text(Branded, Name).contains(QStringLiteral("KALO")));
    }
    EXPECT_EQ(Text(Branded, "WWWLabel"), "https://acme.example/korbex");
    EXPECT_EQ(Text(Branded, "DalWWWLabel"), Text(Plain, "DalWWWLabel"));
    EXPECT_EQ(Text(Branded, "ProductName"), Text(Plain, "ProductName"));
    EXPECT_EQ(Text(Branded, "Version"), Text(Plain, "Version"));
}

TEST_F(BrandingTest, EmptyValuesChangeNothing) {
    TAboutBox Plain(nullptr, Dir());
    WriteIni("[main]\ncompany=\nwww=\nbanner=\n");
    TAboutBox Branded(nullptr, Dir());
    for (const char* Name : {"CopyrightLabel", "DevelopedLabel", "WWWLabel"}) {
        EXPECT_EQ(Text(Branded, Name), Text(Plain, Name)) << Name;
    }
    EXPECT_EQ(Picture(Branded, "BottomImage"), QSize(522, 17));
}

TEST_F(BrandingTest, ValuesAreReadAsAWindowsIniFileHoldsThem) {
    WriteIni("[Main]\nCompany=ACME, Inc.\nWWW=\"www.acme.example\"\n[other]\nbanner=x.png\n");
    EXPECT_EQ(BrandingValue(Dir(), QStringLiteral("company")), "ACME, Inc.");
    EXPECT_EQ(BrandingValue(Dir(), QStringLiteral("www")), "www.acme.example");
    EXPECT_EQ(BrandingValue(Dir(), QStringLiteral("banner")), "");
    // Shown as plain text, whatever the file holds.
    WriteIni("[main]\ncompany=<b>ACME</b>\n");
    TAboutBox Box(nullptr, Dir());
    EXPECT_TRUE(Text(Box, "DevelopedLabel").contains(QStringLiteral("<b>ACME</b>")));
    EXPECT_EQ(Child<QLabel>(Box, "DevelopedLabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(BrandingValue(Dir() + QStringLiteral("/missing"), QStringLiteral("company")), "");
}

TEST_F(BrandingTest, AValueIsTheWholeRestOfItsLine) {
    // Commas, semicolons, backslashes and an "@" are part of a value, as a Windows INI file
    // holds them; only a line that starts with ";" is a comment.
    WriteIni("\xEF\xBB\xBF; branding\r\n"
             "[other]\r\nwww=https://other.example\r\n"
             "[MAIN]\r\n"
             ";www=https://commented.example\r\n"
             "  www  =  https://acme.example/a,b;c?d=1,2  \r\n"
             "company=R&D\\Lab, Inc.;#1\r\n"
             "banner='@Variant(x).png'\r\n"
             "www=https://second.example\r\n");
    const struct {
        const char* Key;
        const char* Value;
    } Cases[] = {
        {"www", "https://acme.example/a,b;c?d=1,2"},
        {"company", "R&D\\Lab, Inc.;#1"},
        {"banner", "@Variant(x).png"},
        {"missing", ""},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(BrandingValue(Dir(), QString::fromLatin1(C.Key)), QString::fromLatin1(C.Value))
            << C.Key;
    }
    WriteIni("[main]\ncompany=ACME,Inc.\nwww=\"https://acme.example/?q=a,b\"\n");
    EXPECT_EQ(BrandingValue(Dir(), QStringLiteral("company")), "ACME,Inc.");
    EXPECT_EQ(BrandingValue(Dir(), QStringLiteral("www")), "https://acme.example/?q=a,b");
    // Saved as UTF-16 with its byte order mark, as Windows editors save it.
    const QString Utf16 = QStringLiteral("\uFEFF[main]\r\ncompany=Stra\u00DFe GmbH\r\n");
    WriteIni(QByteArray(reinterpret_cast<const char*>(Utf16.utf16()), Utf16.size() * 2));
    EXPECT_EQ(BrandingValue(Dir(), QStringLiteral("company")), QStringLiteral("Stra\u00DFe GmbH"));
}

TEST_F(BrandingTest, APipeInPlaceOfAFileIsNotWaitedOn) {
    // Opening a pipe blocks until someone writes to it: start-up would hang on it for ever.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(PathOf(QStringLiteral("resources.ini"))).constData(), 0600), 0);
    EXPECT_EQ(BrandingValue(Dir(), QStringLiteral("company")), "");
    TAboutBox Box(nullptr, Dir());
    EXPECT_EQ(Picture(Box, "BottomImage"), QSize(522, 17));

    QFile::remove(PathOf(QStringLiteral("resources.ini")));
    WriteIni("[main]\nbanner=strip.png\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(PathOf(QStringLiteral("strip.png"))).constData(), 0600),
              0);
    EXPECT_TRUE(BrandingBanner(Dir()).isNull());
}

TEST_F(BrandingTest, BannerNamesAFileInTheProgramsFolderOnly) {
    ASSERT_TRUE(QDir(Dir()).mkdir(QStringLiteral("sub")));
    WritePicture(PathOf(QStringLiteral("strip.png")), {100, 10});
    WritePicture(PathOf(QStringLiteral("sub/strip.png")), {100, 10});
    WriteFile(QStringLiteral("broken.png"), "not a picture");
    QTemporaryDir Elsewhere;
    const QString Outside = QDir(Elsewhere.path()).filePath(QStringLiteral("strip.png"));
    WritePicture(Outside, {100, 10});
    const QString Relative = QDir(Dir()).relativeFilePath(Outside);
    ASSERT_TRUE(Relative.startsWith(QStringLiteral("..")));

    const struct {
        QString Name;
        bool Accepted;
    } Cases[] = {
        {QStringLiteral("strip.png"), true},
        {QStringLiteral("  strip.png "), true},
        {Outside, false},
        {Relative, false},
        {QStringLiteral("sub/strip.png"), false},
        {QStringLiteral("sub\\strip.png"), false},
        {QStringLiteral("../strip.png"), false},
        {QStringLiteral("..\\strip.png"), false},
        {QStringLiteral("C:strip.png"), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QString(), false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name.toStdString());
        const QString Path = BrandingFilePath(Dir(), C.Name);
        EXPECT_EQ(Path.isEmpty(), !C.Accepted);
        if (C.Accepted) {
            EXPECT_EQ(Path, PathOf(QStringLiteral("strip.png")));
        }
        WriteIni("[main]\nbanner=\"" + C.Name.toUtf8() + "\"\n");
        EXPECT_EQ(BrandingBanner(Dir()).isNull(), !C.Accepted);
        TAboutBox Box(nullptr, Dir());
        EXPECT_EQ(Picture(Box, "BottomImage"), C.Accepted ? QSize(100, 10) : QSize(522, 17));
    }
    // A picture that cannot be loaded, or is not there, keeps the built-in one.
    for (const char* Name : {"broken.png", "missing.png"}) {
        WriteIni(QByteArray("[main]\nbanner=") + Name + "\ncompany=ACME\n");
        EXPECT_TRUE(BrandingBanner(Dir()).isNull()) << Name;
        TAboutBox Box(nullptr, Dir());
        EXPECT_EQ(Picture(Box, "BottomImage"), QSize(522, 17)) << Name;
        EXPECT_TRUE(Text(Box, "DevelopedLabel").contains(QStringLiteral("ACME")));
    }
}

TEST(WebAddressTest, OnlyHttpHttpsAndMailtoAreOpened) {
    TUrlCatcher Catcher;
    const struct {
        const char* Address;
        const char* Opened; // nullptr: refused
    } Cases[] = {
        {"https://www.acme.example/korbex", "https://www.acme.example/korbex"},
        {"http://acme.example", "http://acme.example"},
        {"HTTP://acme.example/a?b=c", "http://acme.example/a?b=c"},
        {"mailto:support@acme.example", "mailto:support@acme.example"},
        {"www.acme.example", "http://www.acme.example"},
        {" https://acme.example ", "https://acme.example"},
        {"file:///etc/passwd", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"ftp://acme.example/", nullptr},
        {"javascript:alert(1)", nullptr},
        {"C:\\Windows\\system32\\calc.exe", nullptr},
        {"smb://server/share", nullptr},
        {"", nullptr},
    };
    for (const auto& C : Cases) {
        Catcher.Opened.clear();
        EXPECT_EQ(OpenWebAddress(QString::fromLatin1(C.Address)), C.Opened != nullptr) << C.Address;
        if (C.Opened != nullptr) {
            ASSERT_EQ(Catcher.Opened.size(), 1) << C.Address;
            EXPECT_EQ(Catcher.Opened[0].toString(), QString::fromLatin1(C.Opened));
        } else {
            EXPECT_TRUE(Catcher.Opened.isEmpty()) << C.Address;
        }
    }
}

TEST_F(BrandingTest, ClickingAWebLabelOpensItsCaption) {
    TUrlCatcher Catcher;
    WriteIni("[main]\nwww=https://acme.example/support\n");
    TAboutBox Box(nullptr, Dir());
    QTest::mouseClick(Child<QLabel>(Box, "WWWLabel"), Qt::LeftButton);
    QTest::mouseClick(Child<QLabel>(Box, "DalWWWLabel"), Qt::LeftButton);
    ASSERT_EQ(Catcher.Opened.size(), 2);
    EXPECT_EQ(Catcher.Opened[0].toString(), "https://acme.example/support");
    EXPECT_EQ(Catcher.Opened[1].toString(), Text(Box, "DalWWWLabel"));
    // A web address of another kind is shown but never opened.
    WriteIni("[main]\nwww=file:///etc/passwd\n");
    TAboutBox Hostile(nullptr, Dir());
    EXPECT_EQ(Text(Hostile, "WWWLabel"), "file:///etc/passwd");
    QTest::mouseClick(Child<QLabel>(Hostile, "WWWLabel"), Qt::LeftButton);
    EXPECT_EQ(Catcher.Opened.size(), 2);
}

TEST_F(BrandingTest, EscClosesTheDialogAsOK) {
    TAboutBox Box(nullptr, Dir());
    Box.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Box));
    QTest::keyClick(&Box, Qt::Key_Escape);
    EXPECT_FALSE(Box.isVisible());
    EXPECT_EQ(Box.result(), QDialog::Accepted);
}

} // namespace

#include "AboutTest.moc"
