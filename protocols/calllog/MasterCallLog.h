// Stand-in masters record every call the main window makes into them here, in order, as text
// such as "TMBMaster.ReadData(3, 2007, 1)", so that the window's tests can check which operation
// got which panel values. A protocol's real master does not record; its tests check the frames.
#pragma once

#include "core/Common.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace MasterCallLog {

// Every recorded call, oldest first. GUI thread only.
QStringList& Calls();
// How many times ProcessBytes was called, empty arrays included (those are not recorded).
int& ProcessBytesCount();
void Clear();

inline QString Arg(int AValue) {
    return QString::number(AValue);
}
inline QString Arg(uint32_t AValue) {
    return QString::number(AValue);
}
inline QString Arg(bool AValue) {
    return AValue ? QStringLiteral("true") : QStringLiteral("false");
}
// A TDateTime, to the millisecond.
inline QString Arg(double AValue) {
    return QString::fromStdString(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", AValue));
}
// An 8-bit text, quoted.
inline QString Arg(const QByteArray& AValue) {
    return QLatin1Char('"') + QString::fromLatin1(AValue) + QLatin1Char('"');
}

template <class... TArgs> void Record(const char* AName, const TArgs&... AArgs) {
    const QStringList Parts{Arg(AArgs)...};
    Calls() << QString::fromLatin1(AName) + QLatin1Char('(') + Parts.join(QStringLiteral(", ")) +
                   QLatin1Char(')');
}

// Received bytes: "<AName>(<hex bytes>)"; an empty array only counts.
void RecordBytes(const char* AName, const QByteArray& ABytes);
void RecordBytes(const char* AName, const QByteArray& ABytes, bool ATcp);

} // namespace MasterCallLog
