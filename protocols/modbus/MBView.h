// What the Modbus master shows: the values of a read, the status of a write and the event lines.
// The Modbus panel implements it; tests implement it with a recorder. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

class TMBView {
public:
    // The read value list (MBReadValLB) now holds exactly these lines.
    virtual void ShowReadValues(const QStringList& ALines) = 0;
    // The write status edit (MBWriteStatusE) shows this text.
    virtual void ShowWriteStatus(const QString& AText) = 0;
    // A new line on top of the event list (MBEvtsListBox), which keeps at most 999 lines.
    virtual void AddEvent(const QString& AText) = 0;

protected:
    ~TMBView() = default;
};
