// The About dialog: program name, version, legal notice, credit line and web addresses, with
// the maker's name, web address and bottom picture replaceable by the branding file
// "resources.ini" next to the program. Also the branding-file helpers the main window uses for
// its own banner.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

class QLabel;

// The folder of the running program, where "resources.ini" and its pictures are looked for.
QString AppFolder();

// Key AKey of section "main" of "resources.ini" in ADir (the program's folder when empty); empty
// when the file, the section or the key is missing. Section and key match in any letter case, as
// INI files do; the value is the rest of its line as it stands (blanks and enclosing quotes
// removed), commas, semicolons and backslashes included.
QString BrandingValue(const QString& ADir, const QString& AKey);

// The path of a picture the branding file names: a plain file name in ADir. Empty (refused) when
// the name is empty or would reach outside ADir: an absolute path, a folder part ("/" or "\"),
// a drive (":"), "." or "..". The main window's banner and the About dialog's both go through
// it.
QString BrandingFilePath(const QString& ADir, const QString& AName);

// The banner picture the branding file names (key "banner"), or a null pixmap when it names
// none, its name is refused or the picture cannot be loaded; the caller then keeps its own.
QPixmap BrandingBanner(const QString& ADir);

// Opens a web address with the desktop's handler. Only http, https and mailto addresses are
// opened (an address without a scheme, such as www.example.com, counts as http); anything else,
// a file or a program among them, is refused. Returns whether the address was handed on.
bool OpenWebAddress(const QString& AAddress);

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    // AAppDir: where "resources.ini" is read from; the program's folder when empty.
    explicit TAboutBox(QWidget* AParent = nullptr, const QString& AAppDir = QString());

    // Esc closes the dialog as OK does.
    void reject() override;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void FormCreate(const QString& AAppDir);
    void WWWLabelClick(QLabel* ALabel);

    QLabel* m_BridgeImage;
    QLabel* m_CopyrightLabel;
    QLabel* m_ProductName;
    QLabel* m_WWWLabel;
    QLabel* m_Version;
    QLabel* m_DevelopedLabel;
    QLabel* m_DalWWWLabel;
    QLabel* m_BottomImage;
};
