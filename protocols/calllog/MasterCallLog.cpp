#include "protocols/calllog/MasterCallLog.h"

namespace MasterCallLog {

QStringList& Calls() {
    static QStringList L;
    return L;
}

int& ProcessBytesCount() {
    static int N = 0;
    return N;
}

void Clear() {
    Calls().clear();
    ProcessBytesCount() = 0;
}

void RecordBytes(const char* AName, const QByteArray& ABytes) {
    ++ProcessBytesCount();
    if (!ABytes.isEmpty()) {
        Calls() << QString::fromLatin1(AName) + QLatin1Char('(') +
                       QString::fromLatin1(ABytes.toHex(' ')) + QLatin1Char(')');
    }
}

void RecordBytes(const char* AName, const QByteArray& ABytes, bool ATcp) {
    ++ProcessBytesCount();
    if (!ABytes.isEmpty()) {
        Calls() << QString::fromLatin1(AName) + QLatin1Char('(') +
                       QString::fromLatin1(ABytes.toHex(' ')) + QStringLiteral(", ") + Arg(ATcp) +
                       QLatin1Char(')');
    }
}

} // namespace MasterCallLog
