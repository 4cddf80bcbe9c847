// What the benches measure memory with: this process's resident set, in kB, as Linux reports it
// in /proc/self/status; -1 where that file cannot be read.
#pragma once

#include <fstream>
#include <string>

inline long RssKb() {
    std::ifstream In("/proc/self/status");
    std::string Key;
    while (In >> Key) {
        if (Key == "VmRSS:") {
            long Kb = 0;
            In >> Kb;
            return Kb;
        }
        In.ignore(1 << 20, '\n');
    }
    return -1;
}
