// A stand-in for the main window in the Modbus master's unit tests: the window's services with a
// record of what the master asked of them, and the Modbus panel as the master's view.
#pragma once

#include "MBPanel.h"
#include "support/RecordingWindow.h"

class TMBTestWindow : public TRecordingWindow, public TMBPanel {
public:
    TMBTestWindow() : TRecordingWindow(&Root) {}
};
