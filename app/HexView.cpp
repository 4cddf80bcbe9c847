#include "app/HexView.h"

THexView::THexView(QWidget* AParent) : QWidget(AParent) {}

void THexView::SetDataSize(int ASize) {
    m_aData.resize(static_cast<size_t>(ASize < 0 ? 0 : ASize), 0);
}

uint8_t THexView::Byte(int AIndex) const {
    return AIndex >= 0 && AIndex < DataSize() ? m_aData[static_cast<size_t>(AIndex)] : 0;
}

void THexView::SetByte(int AIndex, uint8_t AValue) {
    if (AIndex >= 0 && AIndex < DataSize()) {
        m_aData[static_cast<size_t>(AIndex)] = AValue;
    }
}
