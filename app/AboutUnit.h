// The About dialog: program name, version information, legal notice and branding.
#pragma once

#include <QDialog>

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* AParent = nullptr);
};
