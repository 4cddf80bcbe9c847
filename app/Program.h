// The program's windows from start to end: the main window (the global MainForm), the About
// dialog and the traffic log window (the global ParserForm), made and freed in the program's
// order. The program and the start-up bench both start through it.
#pragma once

#include "app/Main.h"

#include <memory>

class TParserForm;

class TProgram {
public:
    // Needs the application object. Keeps the file-size limit's signal from ending the program
    // (IgnoreFileSizeLimitSignal), makes the main window, and has it make the About dialog and
    // the traffic log window right after its first frame; none is shown yet.
    explicit TProgram(const TMainFormOptions& AOptions = TMainFormOptions());
    // The main window goes before the traffic log, so that what a last Stop logs still reaches
    // it; the About dialog goes with the main window.
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    TMainForm& Main() const { return *m_Main; }

private:
    std::unique_ptr<TMainForm> m_Main;
    std::unique_ptr<TParserForm> m_Parser;
};
