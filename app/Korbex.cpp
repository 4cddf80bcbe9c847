// The program: the application object, its three windows, the message loop.
#include "app/Thread.h"

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korbex"));
    InitMainThread();
    SetWakeMainThread([] {
        QMetaObject::invokeMethod(
            qApp, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });
    QMainWindow Main;
    Main.setWindowTitle(QStringLiteral("Korbex"));
    Main.resize(739, 578);
    Main.show();
    const int Rc = QApplication::exec();
    SetWakeMainThread({});
    return Rc;
}
