// Where the IEC 60870-5-103 master shows its results and reads the panel's two display choices:
// the IEC 60870-5-103 panel, or a recorder in tests. Used on the GUI thread only.
#pragma once

#include <QString>

class TIEC103View {
public:
    virtual void SetGIStatus(const QString& AText) = 0;
    virtual void SetReadStatus(const QString& AText) = 0;
    virtual void SetReadValue(const QString& AText) = 0;
    virtual void SetWriteStatus(const QString& AText) = 0;
    // One line on top of the event list.
    virtual void AddEvent(const QString& ALine) = 0;
    // Columns OV, ER and Value of a row (1 to 12) of the measurement grid.
    virtual void SetMeasurement(int ARow, const QString& AOV, const QString& AER,
                                const QString& AValue) = 0;
    // The "Log measurements in event log" box.
    virtual bool LogMeasurements() = 0;
    // The element of an ASDU 3 or 9 that a read shows ("Index in ASDU").
    virtual int ReadValueIndex() = 0;

protected:
    ~TIEC103View() = default;
};
