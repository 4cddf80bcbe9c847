/*
 * Writes device thread errors to standard error, one timestamped line each.
 */
#include "protocols/common/PollingDeviceThread.h"

#include "core/Common.h"

#include <cstdio>

void LogDeviceThreadError(const std::string& AWhat) {
    // Built whole first, so one fputs call keeps concurrent threads' lines from mixing.
    const std::string Line =
        FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Now()) + " Korbex: " + AWhat + "\n";
    std::fputs(Line.c_str(), stderr);
    std::fflush(stderr);
}
