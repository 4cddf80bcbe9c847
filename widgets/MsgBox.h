// The one message-box function of the program. Every caller goes through it, so that tests can
// replace the modal box with a recorder and never block.
#pragma once

#include <QString>

#include <functional>

enum class TMsgDlgType { Warning, Error, Information, Confirmation };

// Buttons, or-ed together; the result is the one that was pressed.
enum TMsgDlgButton : int {
    mbOK = 1,
    mbCancel = 2,
    mbYes = 4,
    mbNo = 8,
};

// Shows a modal message box (captioned "Confirm" for a question, else with the application's
// name) and returns the button pressed; closing the box without a button returns mbCancel if
// offered, else the first button.
int MessageDlg(const QString& AText, TMsgDlgType AType, int AButtons);

// Replaces the box for tests (or restores it when AHook is empty); returns the previous hook.
using TMessageDlgHook = std::function<int(const QString& AText, TMsgDlgType AType, int AButtons)>;
TMessageDlgHook SetMessageDlgHook(TMessageDlgHook AHook);
