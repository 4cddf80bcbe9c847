#include "support/RecordingWindow.h"

#include <QListWidget>

#include <algorithm>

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

size_t TRecordingWindow::SentCount(const QByteArray& AFrame) const {
    return static_cast<size_t>(std::count(Sent.begin(), Sent.end(), AFrame));
}

uint32_t TRecordingWindow::MsToNextFrame(TFakeClock& AClock, const std::function<void()>& AStep) {
    const size_t Before = Sent.size();
    for (uint32_t Ms = 1; Ms <= 10000; ++Ms) {
        AClock.Advance(1);
        AStep();
        if (Sent.size() > Before) {
            return Ms;
        }
    }
    return 0;
}
