// A view of the IEC 60870-5-103 master for tests: it records what the master shows, and the two
// inputs the master reads are settable.
#pragma once

#include "protocols/iec103/IEC103Master.h"

#include <QString>
#include <QStringList>

#include <map>

class TIEC103Recorder final : public TIEC103View {
public:
    void SetGIStatus(const QString& T) override { Shown(GIStatus, "GI: ", T); }
    void SetReadStatus(const QString& T) override { Shown(ReadStatus, "Read: ", T); }
    void SetReadValue(const QString& T) override { Shown(ReadValue, "Value: ", T); }
    void SetWriteStatus(const QString& T) override { Shown(WriteStatus, "Write: ", T); }
    void AddEvent(const QString& L) override { Events.push_back(L); }
    void SetMeasurement(int R, const QString& OV, const QString& ER, const QString& V) override {
        Grid[R] = QStringList{OV, ER, V};
    }
    bool LogMeasurements() override { return Log; }
    int ReadValueIndex() override { return ValIdx; }

    int Count(const QString& AText) const { return static_cast<int>(Texts.count(AText)); }

    bool HasEvent(const QString& AStart) const {
        for (const QString& E : Events) {
            if (E.startsWith(AStart)) {
                return true;
            }
        }
        return false;
    }

    QString GIStatus, ReadStatus, ReadValue, WriteStatus;
    // Every status and value text in the order shown: "GI: Pending", "Write: No response".
    QStringList Texts;
    QStringList Events;
    std::map<int, QStringList> Grid;
    bool Log = false;
    int ValIdx = 0;

private:
    void Shown(QString& AField, const char* AName, const QString& AText) {
        AField = AText;
        Texts.push_back(QLatin1String(AName) + AText);
    }
};
