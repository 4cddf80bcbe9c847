#include "app/AboutUnit.h"

#include "app/VersionUnit.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStringDecoder>
#include <QUrl>

namespace {

const QString MakerName = QStringLiteral("KALO Ltd.");

QString FolderOrApp(const QString& ADir) {
    return ADir.isEmpty() ? AppFolder() : ADir;
}

// A picture of ASize shading from the house's dark blue at its top left corner to its light
// blue at AEnd.
QPixmap HouseShade(QSize ASize, QPoint AEnd) {
    QPixmap Picture(ASize);
    QPainter P(&Picture);
    QLinearGradient Shade(QPoint(0, 0), AEnd);
    Shade.setColorAt(0, QColor(0x1F, 0x3A, 0x5F));
    Shade.setColorAt(1, QColor(0x6A, 0x9F, 0xC9));
    P.fillRect(Picture.rect(), Shade);
    return Picture;
}

// The built-in pictures: the title picture at the top and the strip at the bottom.
QPixmap BuiltInBridge() {
    QPixmap Picture = HouseShade(QSize(521, 154), QPoint(0, 154));
    QPainter P(&Picture);
    // A bridge: a deck on piers, seen from the side.
    P.setPen(QPen(QColor(0xE8, 0xE8, 0xE8), 4));
    P.drawLine(0, 118, 521, 118);
    for (int X = 60; X < 521; X += 100) {
        P.drawLine(X, 118, X, 154);
        P.drawArc(X - 50, 88, 100, 60, 0, 180 * 16);
    }
    QFont Title = P.font();
    Title.setPointSize(28);
    Title.setBold(true);
    P.setFont(Title);
    P.setPen(Qt::white);
    P.drawText(QRect(0, 14, 521, 56), Qt::AlignCenter, QStringLiteral("Korbex"));
    QFont Sub = P.font();
    Sub.setPointSize(10);
    Sub.setBold(false);
    P.setFont(Sub);
    P.drawText(QRect(0, 64, 521, 20), Qt::AlignCenter,
               QStringLiteral("Protocol test tool for protection relays and meters"));
    return Picture;
}

QPixmap BuiltInBottom() {
    return HouseShade(QSize(522, 17), QPoint(522, 0));
}

QLabel* MakeLabel(QWidget* AParent, const char* AName, const QString& AText, QRect AGeometry) {
    auto* Label = new QLabel(AParent);
    Label->setObjectName(QString::fromLatin1(AName));
    // Texts may come from the branding file: never read them as markup.
    Label->setTextFormat(Qt::PlainText);
    Label->setText(AText);
    Label->setGeometry(AGeometry);
    return Label;
}

QLabel* MakeWebLabel(QWidget* AParent, const char* AName, const QString& AAddress,
                     QRect AGeometry) {
    QLabel* Label = MakeLabel(AParent, AName, AAddress, AGeometry);
    QFont Font = Label->font();
    Font.setUnderline(true);
    Label->setFont(Font);
    QPalette Pal = Label->palette();
    Pal.setColor(QPalette::WindowText, Qt::blue);
    Label->setPalette(Pal);
    Label->setCursor(Qt::PointingHandCursor);
    return Label;
}

} // namespace

QString AppFolder() {
    return QCoreApplication::applicationDirPath();
}

QString BrandingValue(const QString& ADir, const QString& AKey) {
    const QString Path = QDir(FolderOrApp(ADir)).filePath(QStringLiteral("resources.ini"));
    // Only a regular file is read: opening a pipe or a device would wait for ever.
    QFile File(Path);
    if (!QFileInfo(Path).isFile() || !File.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A branding file is a few lines; what lies beyond the cap is not read.
    constexpr qint64 MaxIniSize = 64 * 1024;
    const QByteArray Data = File.read(MaxIniSize);
    // UTF-8 unless a byte order mark says otherwise (Windows editors save INI files as UTF-16
    // with one); the mark itself is dropped.
    QStringDecoder Decode(QStringConverter::encodingForData(Data).value_or(QStringConverter::Utf8));
    const QString Text = Decode(Data);
    // Read as Windows reads an INI file: the first section of the name and the first key of the
    // name in it, both in any letter case; the value is the rest of the line after "=", blanks
    // trimmed and one pair of enclosing quotes removed. A line that starts with ";" is a comment;
    // commas, semicolons and backslashes inside a value are part of it.
    bool bInSection = false;
    for (const QStringView Raw : QStringView(Text).split(QLatin1Char('\n'))) {
        const QStringView Line = Raw.trimmed();
        if (Line.isEmpty() || Line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (Line.startsWith(QLatin1Char('['))) {
            if (bInSection) {
                break;
            }
            const qsizetype Close = Line.indexOf(QLatin1Char(']'));
            const QStringView Name = Line.mid(1, Close < 0 ? -1 : Close - 1).trimmed();
            bInSection = Name.compare(QLatin1String("main"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype Equals = Line.indexOf(QLatin1Char('='));
        if (!bInSection || Equals < 0 ||
            Line.left(Equals).trimmed().compare(AKey, Qt::CaseInsensitive) != 0) {
            continue;
        }
        QStringView Value = Line.mid(Equals + 1).trimmed();
        if (Value.size() >= 2 &&
            (Value.front() == QLatin1Char('"') || Value.front() == QLatin1Char('\'')) &&
            Value.back() == Value.front()) {
            Value = Value.mid(1, Value.size() - 2);
        }
        return Value.toString();
    }
    return {};
}

QString BrandingFilePath(const QString& ADir, const QString& AName) {
    const QString Name = AName.trimmed();
    if (Name.isEmpty() || Name == QLatin1String(".") || Name == QLatin1String("..") ||
        Name.contains(QLatin1Char('/')) || Name.contains(QLatin1Char('\\')) ||
        Name.contains(QLatin1Char(':')) || QDir::isAbsolutePath(Name)) {
        return QString();
    }
    return QDir(ADir).filePath(Name);
}

QPixmap BrandingBanner(const QString& ADir) {
    const QString Path =
        BrandingFilePath(FolderOrApp(ADir), BrandingValue(ADir, QStringLiteral("banner")));
    QPixmap Picture;
    // A name of anything but a regular file (a pipe, a device, a folder) is refused before it is
    // opened, so loading never waits on it.
    if (Path.isEmpty() || !QFileInfo(Path).isFile() || !Picture.load(Path)) {
        return {};
    }
    return Picture;
}

bool OpenWebAddress(const QString& AAddress) {
    const QString Address = AAddress.trimmed();
    if (Address.isEmpty()) {
        return false;
    }
    // Resolved against no folder, so a local file name never turns into a file address.
    const QUrl Url = QUrl::fromUserInput(Address, QString(), QUrl::DefaultResolution);
    const QString Scheme = Url.scheme().toLower();
    if (!Url.isValid() || (Scheme != QLatin1String("http") && Scheme != QLatin1String("https") &&
                           Scheme != QLatin1String("mailto"))) {
        return false;
    }
    QDesktopServices::openUrl(Url);
    return true;
}

// ---------------------------------------------------------------------------------------------

TAboutBox::TAboutBox(QWidget* AParent, const QString& AAppDir) : QDialog(AParent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About Korbex"));
    setFixedSize(553, 406);

    auto* Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setGeometry(8, 8, 537, 369);

    m_BridgeImage = MakeLabel(Panel1, "BridgeImage", QString(), QRect(8, 8, 521, 154));
    m_BridgeImage->setPixmap(BuiltInBridge());

    auto* Panel2 = new QFrame(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel2->setGeometry(8, 168, 521, 49);
    m_CopyrightLabel = MakeLabel(
        Panel2, "CopyrightLabel",
        QStringLiteral("Copyright \u00A9 2007-2026 KALO Ltd. All rights reserved.\n"
                       "This program is protected by copyright law and international treaties.\n"
                       "Copying or distributing it without permission of KALO Ltd. is prohibited."),
        QRect(8, 4, 505, 39));
    m_CopyrightLabel->setWordWrap(true);
    // Three lines in the notice's strip.
    QFont Small = m_CopyrightLabel->font();
    Small.setPointSizeF(Small.pointSizeF() * 0.85);
    m_CopyrightLabel->setFont(Small);

    m_ProductName =
        MakeLabel(Panel1, "ProductName", QStringLiteral("Product name"), QRect(16, 224, 505, 16));
    m_ProductName->setWordWrap(true);
    m_WWWLabel = MakeWebLabel(Panel1, "WWWLabel", QStringLiteral("https://korbex.kalo.example"),
                              QRect(16, 240, 505, 18));
    m_Version = MakeLabel(Panel1, "Version", QStringLiteral("Version"), QRect(16, 261, 505, 16));
    m_DevelopedLabel = MakeLabel(Panel1, "DevelopedLabel", QStringLiteral("Developed by KALO Ltd."),
                                 QRect(16, 280, 505, 16));
    m_DalWWWLabel = MakeWebLabel(Panel1, "DalWWWLabel", QStringLiteral("https://www.kalo.example"),
                                 QRect(16, 296, 505, 18));
    for (QLabel* Web : {m_WWWLabel, m_DalWWWLabel}) {
        Web->installEventFilter(this);
    }

    auto* OKButton = new QPushButton(QStringLiteral("&OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(231, 340, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    m_BottomImage = MakeLabel(this, "BottomImage", QString(), QRect(16, 384, 522, 17));
    m_BottomImage->setPixmap(BuiltInBottom());

    FormCreate(AAppDir);
}

void TAboutBox::FormCreate(const QString& AAppDir) {
    const TAppVerInfo VerInfo;
    const QDateTime Built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    m_ProductName->setText(VerInfo.ProductName());
    m_Version->setText(
        QStringLiteral("Version: %1 (%2)")
            .arg(VerInfo.FileVersion(), QLocale().toString(Built.date(), QLocale::ShortFormat)));

    const QString Company = BrandingValue(AAppDir, QStringLiteral("company"));
    if (!Company.isEmpty()) {
        for (QLabel* Label : {m_CopyrightLabel, m_DevelopedLabel}) {
            Label->setText(Label->text().replace(MakerName, Company, Qt::CaseSensitive));
        }
    }
    const QString WWW = BrandingValue(AAppDir, QStringLiteral("www"));
    if (!WWW.isEmpty()) {
        m_WWWLabel->setText(WWW);
    }
    // A banner that is refused or cannot be loaded leaves the built-in strip.
    const QPixmap Banner = BrandingBanner(AAppDir);
    if (!Banner.isNull()) {
        m_BottomImage->setPixmap(Banner);
        m_BottomImage->resize(Banner.size());
    }
}

void TAboutBox::reject() {
    accept();
}

bool TAboutBox::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AEvent->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
        for (QLabel* Web : {m_WWWLabel, m_DalWWWLabel}) {
            if (AWatched == Web) {
                WWWLabelClick(Web);
                return true;
            }
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TAboutBox::WWWLabelClick(QLabel* ALabel) {
    OpenWebAddress(ALabel->text());
}
