#include "app/AboutUnit.h"

TAboutBox::TAboutBox(QWidget* AParent) : QDialog(AParent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
}
