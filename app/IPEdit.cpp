#include "app/IPEdit.h"

TIPEdit::TIPEdit(QWidget* AParent) : QFrame(AParent) {}

QString TIPEdit::Text() const {
    return QStringLiteral("127.0.0.1");
}

void TIPEdit::SetText(const QString&) {}

uint32_t TIPEdit::Value() const {
    return 0x7F000001u;
}

void TIPEdit::SetValue(uint32_t) {}
