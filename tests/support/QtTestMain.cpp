// main() of every Qt test: an offscreen application whose GUI thread serves synchronous calls
// from worker threads, and message boxes that never block.
#include "core/Thread.h"
#include "widgets/MsgBox.h"

#include <QApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication App(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korbex"));
    InitMainThread();
    SetWakeMainThread([] {
        QMetaObject::invokeMethod(
            qApp, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });
    // A test that does not expect a box still must not hang on one: answer with the first button.
    SetMessageDlgHook([](const QString&, TMsgDlgType, int AButtons) {
        for (int B : {mbOK, mbYes, mbNo, mbCancel}) {
            if (AButtons & B) {
                return B;
            }
        }
        return static_cast<int>(mbOK);
    });
    ::testing::InitGoogleTest(&argc, argv);
    const int Rc = RUN_ALL_TESTS();
    SetWakeMainThread({});
    return Rc;
}
