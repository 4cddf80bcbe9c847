#include "app/Program.h"

#include "app/AboutUnit.h"
#include "app/TerminationRequests.h"
#include "core/Thread.h"
#include "log/ParserWnd.h"

#include <QApplication>
#include <QMetaObject>

TProgram::TProgram(const TMainFormOptions& AOptions) {
    // Before anything is written: a file-size limit makes a write fail, never the program end.
    IgnoreFileSizeLimitSignal();
    QApplication::setApplicationName(QStringLiteral("Korbex"));
    QApplication::setOrganizationName(QStringLiteral("KALO"));
    // Closing the main window ends the run; the traffic log window may still be open then.
    QApplication::setQuitOnLastWindowClosed(false);
    InitMainThread();
    SetWakeMainThread([] {
        QMetaObject::invokeMethod(
            qApp, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });

    // The main window first (it becomes the global MainForm), then the About dialog, then the
    // traffic log window, hidden until the Parser action shows it. The first frame needs
    // neither: the main window makes them right after it, before anything can use them (see
    // TMainForm::FinishStartUp).
    m_Main = std::make_unique<TMainForm>(AOptions);
    MainForm = m_Main.get();
    m_Main->AddStartUpStep([this] { m_Main->SetAboutBox(new TAboutBox(m_Main.get())); });
    m_Main->AddStartUpStep([this] {
        m_Parser = std::make_unique<TParserForm>();
        ParserForm = m_Parser.get();
        m_Main->SetParserForm(m_Parser.get());
    });
}

TProgram::~TProgram() {
    m_Main.reset();
    ParserForm = nullptr;
    m_Parser.reset();
    SetWakeMainThread({});
}
