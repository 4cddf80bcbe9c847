#include "protocols/iec103/IEC103Panel.h"

#include "protocols/iec103/IEC103Unit.h"
#include "widgets/SpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

TIEC103Panel::TIEC103Panel(QWidget* AParent)
    : TProtocolPanel(QStringLiteral("IEC 60870-5-103"), "IEC103GroupBox", AParent) {
    TPanelBuilder B(*this);
    B.Row();
    IEC103LLSlaveAddressSE = B.Spin("IEC103LLSlaveAddressSE", 1, 254, 1, "Slave ID",
                                    "Slave unit address|Select slave unit address");
    IEC103GIStatusE =
        B.Result("IEC103GIStatusE", "Status", "GI Status|General interrogation command status");
    B.Button("IEC103GIBB", "GI", TPanelAction::GI, "Send GI|Send general interrogation");
    B.Row();
    IEC103ReadFunSE =
        B.Spin("IEC103ReadFunSE", 0, 255, 55, "FUN", "Function type|Select function type");
    IEC103ReadIndexSE = B.Spin("IEC103ReadIndexSE", 0, 255, 181, "INF",
                               "Information number|Select information number");
    IEC103ReadValIdxSE = B.Spin("IEC103ReadValIdxSE", 0, 8, 0, "Index in ASDU",
                                "Index in ASDU|Select index in ASDU");
    IEC103ReadValueE = B.Result("IEC103ReadValueE", "Value", "Data value|Read data value");
    IEC103ReadStatusE = B.Result("IEC103ReadStatusE", "Status", "Read status|Read command status");
    B.Button("IEC103ReadBB", "Read", TPanelAction::Read);
    B.Row();
    IEC103WriteFunSE =
        B.Spin("IEC103WriteFunSE", 0, 255, 55, "FUN", "Function type|Select function type");
    IEC103WriteIndexSE = B.Spin("IEC103WriteIndexSE", 0, 255, 161, "INF",
                                "Information number|Select information number");
    IEC103WriteDataCB = B.Combo("IEC103WriteDataCB", {"OFF (1)", "ON (2)"}, -1, "Value",
                                "Value to write|Select value to write");
    IEC103WriteStatusE =
        B.Result("IEC103WriteStatusE", "Status", "Write status|Write command status");
    B.Button("IEC103WriteBB", "Write", TPanelAction::Write);
    TimeRow = B.TimeRow("IEC103");
    B.Row();
    B.Button("BitBtn15", "Clear events", TPanelAction::Clear);
    IEC103LogMeasurementsCB = B.Check("IEC103LogMeasurementsCB", "Log measurements in event log",
                                      false, "Log measurements|Log measurements in event log");

    auto* Pages = new QTabWidget(this);
    Pages->setObjectName(QStringLiteral("IEC103PageControl"));
    SetHint(Pages, QStringLiteral(
                       "Event log/measurement view|Select between event log and measurement view"));
    auto* EventsPage = new QWidget(Pages);
    EventsPage->setObjectName(QStringLiteral("IEC103EventsPage"));
    SetHint(EventsPage, QStringLiteral("Event log|Event log page"));
    auto* EventsLayout = new QVBoxLayout(EventsPage);
    EventsLayout->setContentsMargins(0, 0, 0, 0);
    EventsLayout->addWidget(B.EventList("IEC103EvtsListBox", "", EventsPage));

    auto* MeasurementsPage = new QWidget(Pages);
    MeasurementsPage->setObjectName(QStringLiteral("IEC103MeasurementsPage"));
    SetHint(MeasurementsPage, QStringLiteral("Standard measurements|Standard measurements page"));
    auto* MeasurementsLayout = new QVBoxLayout(MeasurementsPage);
    MeasurementsLayout->setContentsMargins(0, 0, 0, 0);
    // 1 title row and 12 measurement rows; Setup writes the titles and row names, the master the
    // values. Every cell exists from the start, so either may just set its text.
    auto* Grid = new QTableWidget(13, 4, MeasurementsPage);
    IEC103MeasurementsSG = Grid;
    Grid->setObjectName(QStringLiteral("IEC103MeasurementsSG"));
    Grid->horizontalHeader()->hide();
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setMinimumSectionSize(1);
    Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 4);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int Row = 0; Row < Grid->rowCount(); ++Row) {
        for (int Col = 0; Col < Grid->columnCount(); ++Col) {
            auto* Cell = new QTableWidgetItem;
            if (Row == 0) {
                Cell->setFlags(Qt::ItemIsEnabled);
                Cell->setBackground(Grid->palette().button());
            }
            Grid->setItem(Row, Col, Cell);
        }
    }
    MeasurementsLayout->addWidget(Grid);

    Pages->addTab(EventsPage, QStringLiteral("Events"));
    Pages->setTabToolTip(0, EventsPage->toolTip());
    Pages->addTab(MeasurementsPage, QStringLiteral("Measurements"));
    Pages->setTabToolTip(1, MeasurementsPage->toolTip());
    Pages->setCurrentWidget(MeasurementsPage);
    B.Row();
    B.Column()->addWidget(Pages, 1);
    B.Finish();
}

void TIEC103Panel::Setup() {
    IEC103WriteDataCB->setCurrentIndex(IEC103WriteDataCB->findText(QStringLiteral("OFF (1)")));
    QTableWidget* Grid = IEC103MeasurementsSG;
    Grid->setColumnCount(4);
    Grid->setRowCount(13);
    const char* const Titles[4] = {"Measurement", "OV", "ER", "Value"};
    const char* const Widths[4] = {"XXXXXXXXXXXXXX", "XXX", "XXX", "X.XXXXXXXX"};
    // Every cell was made with the panel, the title row's with its own look: only the texts
    // change.
    const auto SetCell = [Grid](int ARow, int ACol, const QString& AText) {
        if (QTableWidgetItem* Cell = Grid->item(ARow, ACol)) {
            Cell->setText(AText);
        } else {
            Grid->setItem(ARow, ACol, new QTableWidgetItem(AText));
        }
    };
    const QFontMetrics Metrics(Grid->font());
    for (int c = 0; c < 4; ++c) {
        SetCell(0, c, QString::fromLatin1(Titles[c]));
        Grid->setColumnWidth(c, Metrics.horizontalAdvance(QString::fromLatin1(Widths[c])));
    }
    for (int r = 1; r <= 12; ++r) {
        // Row r is also entry r of the names the event lines use.
        SetCell(r, 0, QString::fromLatin1(iec103::IEC103MeasurementNames[r]));
        for (int c = 1; c < 4; ++c) {
            SetCell(r, c, QString());
        }
    }
}

TProtocolPanel* MakeIEC103Panel(QWidget* AParent) {
    return new TIEC103Panel(AParent);
}

void TIEC103Panel::SetGIStatus(const QString& AText) {
    IEC103GIStatusE->setText(AText);
}

void TIEC103Panel::SetReadStatus(const QString& AText) {
    IEC103ReadStatusE->setText(AText);
}

void TIEC103Panel::SetReadValue(const QString& AText) {
    IEC103ReadValueE->setText(AText);
}

void TIEC103Panel::SetWriteStatus(const QString& AText) {
    IEC103WriteStatusE->setText(AText);
}

void TIEC103Panel::SetMeasurement(int ARow, const QString& AOV, const QString& AER,
                                  const QString& AValue) {
    QTableWidget* Grid = IEC103MeasurementsSG;
    if (ARow < 1 || ARow >= Grid->rowCount() || Grid->columnCount() < 4) {
        return;
    }
    const QString Texts[3] = {AOV, AER, AValue};
    for (int c = 1; c <= 3; ++c) {
        if (QTableWidgetItem* Cell = Grid->item(ARow, c)) {
            Cell->setText(Texts[c - 1]);
        } else {
            Grid->setItem(ARow, c, new QTableWidgetItem(Texts[c - 1]));
        }
    }
}

bool TIEC103Panel::LogMeasurements() {
    return IEC103LogMeasurementsCB->isChecked();
}

int TIEC103Panel::ReadValueIndex() {
    return IEC103ReadValIdxSE->value();
}
