// A view of the IEC 60870-5-103 master for tests: it records what the master shows, and the two
// inputs the master reads are settable.
#pragma once

#include "protocols/iec103/IEC103Master.h"

#include <QString>
#include <QStringList>

#include <map>

class TIEC103Recorder final : public TIEC103View {
public:
    void SetGIStatus(const QString& T) override { GIStatus = T; }
    void SetReadStatus(const QString& T) override { ReadStatus = T; }
    void SetReadValue(const QString& T) override { ReadValue = T; }
    void SetWriteStatus(const QString& T) override { WriteStatus = T; }
    void AddEvent(const QString& L) override { Events.push_back(L); }
    void SetMeasurement(int R, const QString& OV, const QString& ER, const QString& V) override {
        Grid[R] = QStringList{OV, ER, V};
    }
    bool LogMeasurements() override { return Log; }
    int ReadValueIndex() override { return ValIdx; }

    bool HasEvent(const QString& AStart) const {
        for (const QString& E : Events) {
            if (E.startsWith(AStart)) {
                return true;
            }
        }
        return false;
    }

    QString GIStatus, ReadStatus, ReadValue, WriteStatus;
    QStringList Events;
    std::map<int, QStringList> Grid;
    bool Log = false;
    int ValIdx = 0;
};
