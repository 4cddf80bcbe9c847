#include "protocols/common/ProtocolPanel.h"

#include "widgets/HexView.h"
#include "widgets/SpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// The hints of the shared actions; a button without a hint of its own shows its action's.
const char* ActionHint(TPanelAction AAction) {
    switch (AAction) {
    case TPanelAction::Read:
        return "Read|Read selected data from slave";
    case TPanelAction::Write:
        return "Write|Write selected data to slave";
    case TPanelAction::Clear:
        return "Clear events|Clear event list";
    case TPanelAction::Timesync:
        return "Time synchronization|Send time synchronization message";
    case TPanelAction::GI:
    case TPanelAction::CI:
    case TPanelAction::IO:
        break;
    }
    return "";
}

// Event lists: black background, lime text.
void StyleEventList(QListWidget* AList) {
    QPalette P = AList->palette();
    for (QPalette::ColorGroup G : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        P.setColor(G, QPalette::Base, Qt::black);
        P.setColor(G, QPalette::Text, QColor(0x00, 0xFF, 0x00));
    }
    AList->setPalette(P);
    AList->setAutoFillBackground(true);
}

} // namespace

void AddEventLine(QListWidget* AListBox, const QString& AText) {
    if (AListBox == nullptr) {
        return;
    }
    AListBox->insertItem(0, AText);
    while (AListBox->count() > 999) {
        delete AListBox->takeItem(AListBox->count() - 1);
    }
}

void TProtocolPanel::AddEventText(const QString& AText) {
    AddEventLine(m_EventList, AText);
}

TDateTime TTimeRowControls::SyncTime(TDateTime ANow) const {
    if (PCTime == nullptr || PCTime->isChecked()) {
        return ANow;
    }
    const QDate D = Date != nullptr ? Date->date() : QDate(1899, 12, 30);
    const QTime T = Time != nullptr ? Time->time() : QTime(0, 0);
    return EncodeDateTime(D.year(), D.month(), D.day(), T.hour(), T.minute(), T.second(), T.msec());
}

TSyncTime TTimeRowControls::Sync() const {
    TSyncTime T;
    T.m_bPCTime = PCTime == nullptr || PCTime->isChecked();
    if (!T.m_bPCTime) {
        T.m_Entered = SyncTime(0);
    }
    return T;
}

std::optional<int> TTimeRowControls::CycleSeconds() const {
    if (Cyclic == nullptr || Cycle == nullptr || !Cyclic->isChecked()) {
        return std::nullopt;
    }
    return Cycle->value() * 60;
}

TProtocolPanel::TProtocolPanel(const QString& ATitle, const char* AName, QWidget* AParent)
    : QGroupBox(ATitle, AParent) {
    setObjectName(QString::fromLatin1(AName));
    hide();
}

TPanelBuilder::TPanelBuilder(TProtocolPanel& APanel)
    : m_Panel(APanel), m_Column(new QVBoxLayout(&APanel)) {
    m_Column->setSpacing(4);
}

void TPanelBuilder::Row() {
    FinishRow();
    m_bRowStretches = false;
    m_Row = new QHBoxLayout;
    m_Row->setSpacing(4);
    m_Column->addLayout(m_Row);
}

TSpinEdit* TPanelBuilder::Spin(const char* AName, int AMin, int AMax, int AValue,
                               const char* ALabel, const char* AHint) {
    auto* Spin = new TSpinEdit(&m_Panel);
    Spin->setRange(AMin, AMax);
    Spin->setValue(AValue);
    Add(Spin, AName, ALabel, AHint);
    return Spin;
}

QComboBox* TPanelBuilder::Combo(const char* AName, std::initializer_list<const char*> AItems,
                                int AIndex, const char* ALabel, const char* AHint) {
    auto* Combo = new QComboBox(&m_Panel);
    for (const char* Item : AItems) {
        Combo->addItem(QString::fromUtf8(Item));
    }
    Combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Combo->setCurrentIndex(AIndex);
    Add(Combo, AName, ALabel, AHint);
    return Combo;
}

QCheckBox* TPanelBuilder::Check(const char* AName, const char* ACaption, bool AChecked,
                                const char* AHint) {
    auto* Check = new QCheckBox(QString::fromUtf8(ACaption), &m_Panel);
    Check->setChecked(AChecked);
    Add(Check, AName, "", AHint);
    return Check;
}

QLineEdit* TPanelBuilder::Edit(const char* AName, const char* AText, const char* ALabel,
                               const char* AHint) {
    auto* Edit = new QLineEdit(QString::fromUtf8(AText), &m_Panel);
    Add(Edit, AName, ALabel, AHint);
    return Edit;
}

QLineEdit* TPanelBuilder::Result(const char* AName, const char* ALabel, const char* AHint) {
    QLineEdit* Edit = this->Edit(AName, "", ALabel, AHint);
    Edit->setReadOnly(true);
    m_Row->setStretchFactor(Edit, 1);
    m_bRowStretches = true;
    const QString Hint = Edit->toolTip();
    QObject::connect(Edit, &QLineEdit::textChanged, Edit, [Edit, Hint](const QString& AText) {
        // Converted from plain text: a device's text is never taken as markup, and a long one
        // wraps in the tip.
        Edit->setToolTip(AText.isEmpty() ? Hint
                                         : Qt::convertFromPlainText(
                                               Hint.isEmpty() ? AText : Hint + u'\n' + AText,
                                               Qt::WhiteSpaceNormal));
        // The start of a text that does not fit stays in view.
        Edit->setCursorPosition(0);
    });
    return Edit;
}

QPushButton* TPanelBuilder::Button(const char* AName, const char* ACaption, TPanelAction AAction,
                                   const char* AHint) {
    auto* Button = new QPushButton(QString::fromUtf8(ACaption), &m_Panel);
    m_Panel.m_Buttons.push_back({Button, AAction});
    Add(Button, AName, "", AHint != nullptr ? AHint : ActionHint(AAction));
    return Button;
}

QListWidget* TPanelBuilder::EventList(const char* AName, const char* AHint, QWidget* AParent) {
    auto* List = new QListWidget(AParent != nullptr ? AParent : &m_Panel);
    List->setMinimumHeight(48);
    StyleEventList(List);
    List->setObjectName(QString::fromLatin1(AName));
    SetHint(List, QString::fromUtf8(AHint));
    if (AParent == nullptr) {
        FinishRow();
        m_Column->addWidget(List, 1);
    }
    m_Panel.m_EventList = List;
    return List;
}

THexView* TPanelBuilder::HexView(const char* AName, const char* ALabel, bool AReadOnly) {
    auto* View = new THexView(&m_Panel);
    View->SetDataSize(1);
    View->SetReadOnly(AReadOnly);
    Add(View, AName, ALabel, "");
    return View;
}

TTimeRowControls TPanelBuilder::TimeRow(const char* APrefix, const char* AButtonHint) {
    const auto Name = [APrefix](const char* ARole) { return QByteArray(APrefix) + ARole; };
    TTimeRowControls R;
    Row();
    R.Date = new QDateEdit(QDate(2007, 5, 4), &m_Panel);
    R.Date->setCalendarPopup(true);
    Add(R.Date, Name("DatePicker").constData(), "Time",
        "Select date|Select date for time synchronization");
    R.Time = new QTimeEdit(QTime(14, 45, 10), &m_Panel);
    R.Time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    Add(R.Time, Name("TimePicker").constData(), "",
        "Select time|Select time for time synchronization");
    R.PCTime = Check(Name("PCTimeCB").constData(), "PC Time", true,
                     "Use PC time|Use PC time for time synchronization");
    R.Cyclic = Check(Name("CyclicTSCB").constData(), "Cyclic timesync", true,
                     "Cyclic time synchronization|Enable cyclic time synchronization");
    R.Cycle = Spin(Name("TSCycleSE").constData(), 1, 120, 60, "Cycle [min]",
                   "Time synchronization cycle|Select time synchronization cycle");
    Button(Name("TsyncBB").constData(), "Timesync", TPanelAction::Timesync, AButtonHint);
    // "PC Time" (PCTimeClick): the pickers are free exactly while it is not ticked.
    QDateEdit* Date = R.Date;
    QTimeEdit* Time = R.Time;
    QCheckBox* PCTime = R.PCTime;
    const auto PCTimeClick = [Date, Time, PCTime] {
        Date->setEnabled(!PCTime->isChecked());
        Time->setEnabled(!PCTime->isChecked());
    };
    QObject::connect(PCTime, &QCheckBox::toggled, &m_Panel, PCTimeClick);
    PCTimeClick();
    // The time-sync enable rule reads "Cyclic timesync".
    TProtocolPanel* Panel = &m_Panel;
    QObject::connect(R.Cyclic, &QCheckBox::toggled, Panel, &TProtocolPanel::Changed);
    return R;
}

QWidget* TPanelBuilder::Add(QWidget* AControl, const char* AName, const char* ALabel,
                            const char* AHint) {
    AControl->setObjectName(QString::fromLatin1(AName));
    SetHint(AControl, QString::fromUtf8(AHint));
    if (m_Row == nullptr) {
        Row();
    }
    if (*ALabel != 0) {
        auto* Label = new QLabel(QString::fromUtf8(ALabel), &m_Panel);
        Label->setBuddy(AControl);
        m_Row->addWidget(Label);
    }
    m_Row->addWidget(AControl);
    return AControl;
}

void TPanelBuilder::Finish() {
    FinishRow();
    if (m_Column->count() == 0 || m_Column->stretch(m_Column->count() - 1) == 0) {
        m_Column->addStretch(1);
    }
}

void TPanelBuilder::FinishRow() {
    if (m_Row != nullptr) {
        // A row whose result fields take the spare width keeps no space at its end.
        if (!m_bRowStretches) {
            m_Row->addStretch(1);
        }
        m_Row = nullptr;
    }
}
