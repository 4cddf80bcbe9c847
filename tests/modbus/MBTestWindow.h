// A stand-in for the main window in the Modbus master's unit tests: the Modbus panel's result
// controls, and a record of what the master asked of the window.
#pragma once

#include "MBPanel.h"
#include "support/RecordingWindow.h"

class TMBTestWindow : public TRecordingWindow, public TMBPanel {
public:
    TMBTestWindow() : TRecordingWindow(&Root) {}
};
