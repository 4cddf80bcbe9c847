// Two small controls of the main window's link settings: a radio group with an item index, and a
// port list that refreshes itself each time it is opened.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QStringList>

class QButtonGroup;

// A group box of radio buttons, one per item; the item index is the checked one (-1 none).
class TRadioGroup : public QGroupBox {
    Q_OBJECT

public:
    TRadioGroup(const QString& ACaption, const QStringList& AItems, QWidget* AParent = nullptr);

    int ItemIndex() const;
    // Checks item AIndex (-1 clears). Raises Click when the index changes.
    void SetItemIndex(int AIndex);
    int Count() const;

signals:
    // The checked item changed, by the user or by SetItemIndex.
    void Click();

private:
    QButtonGroup* m_Group;
    int m_iIndex = -1;
};

// A port list that also takes a typed device path (pseudo-terminals and /dev/serial/by-id names
// are not listed). DropDown is raised each time the list is about to open.
class TPortComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TPortComboBox(QWidget* AParent = nullptr);
    void showPopup() override;

signals:
    void DropDown();
};
