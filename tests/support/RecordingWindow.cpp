#include "support/RecordingWindow.h"

#include <QListWidget>

TRecordingWindow::TRecordingWindow(QWidget* AControlRoot)
    : m_Root(AControlRoot), m_PrevMain(MainForm) {
    MainForm = this;
}

TRecordingWindow::~TRecordingWindow() {
    MainForm = m_PrevMain;
}

QByteArray TRecordingWindow::Bytes(const TProtoFrame& Frame) {
    return QByteArray(reinterpret_cast<const char*>(Frame.m_aData), static_cast<int>(Frame.Size()));
}

void TRecordingWindow::SendFrame(const TProtoFrame& Frame) {
    Sent.push_back(Bytes(Frame));
}

void TRecordingWindow::SetConStatus(const QString& AText) {
    Statuses << AText;
}

void TRecordingWindow::AddEvent(QListWidget* AListBox, const QString& AText) {
    Events << AText;
    if (AListBox != nullptr) {
        AListBox->insertItem(0, AText);
        while (AListBox->count() > 999) {
            delete AListBox->takeItem(AListBox->count() - 1);
        }
    }
}

void TRecordingWindow::IOGuiUpdate(bool AIdle) {
    IOStates.push_back(AIdle);
}

bool TRecordingWindow::SendDatagram(const QByteArray& AData, quint16 APort) {
    Datagrams.emplace_back(AData, APort);
    return true;
}
