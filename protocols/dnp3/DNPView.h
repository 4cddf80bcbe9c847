// What the DNP3 master shows: the value of a read point, the status of a command and the event
// lines. The DNP3 panel implements it; tests implement it with a recorder. GUI thread only.
#pragma once

#include <QString>

class TDNPView {
public:
    // The read value edit (DNPReadDataE) shows this text.
    virtual void ShowReadValue(const QString& AText) = 0;
    // The command status edit (DNPWriteStatusE) shows this text.
    virtual void ShowWriteStatus(const QString& AText) = 0;
    // A new line on top of the event list (DNPEvtsListBox), which keeps at most 999 lines.
    virtual void AddEvent(const QString& AText) = 0;

protected:
    ~TDNPView() = default;
};
