#include "app/MainControls.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& ACaption, const QStringList& AItems, QWidget* AParent)
    : QGroupBox(ACaption, AParent), m_Group(new QButtonGroup(this)) {
    auto* Layout = new QHBoxLayout(this);
    for (int i = 0; i < AItems.size(); ++i) {
        auto* B = new QRadioButton(AItems[i], this);
        m_Group->addButton(B, i);
        Layout->addWidget(B);
    }
    connect(m_Group, &QButtonGroup::idToggled, this, [this](int AId, bool AChecked) {
        if (AChecked && AId != m_iIndex) {
            m_iIndex = AId;
            emit Click();
        }
    });
}

int TRadioGroup::ItemIndex() const {
    return m_iIndex;
}

int TRadioGroup::Count() const {
    return static_cast<int>(m_Group->buttons().size());
}

void TRadioGroup::SetItemIndex(int AIndex) {
    if (AIndex == m_iIndex) {
        return;
    }
    if (AIndex < 0 || AIndex >= Count()) {
        m_Group->setExclusive(false);
        if (QAbstractButton* B = m_Group->checkedButton()) {
            B->setChecked(false);
        }
        m_Group->setExclusive(true);
        m_iIndex = -1;
        emit Click();
        return;
    }
    // Checking the button raises Click through idToggled.
    m_Group->button(AIndex)->setChecked(true);
}

TPortComboBox::TPortComboBox(QWidget* AParent) : QComboBox(AParent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void TPortComboBox::showPopup() {
    emit DropDown();
    QComboBox::showPopup();
}
