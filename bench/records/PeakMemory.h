// Peak resident memory for the record benchmarks (Linux).
#pragma once

#include <fstream>
#include <string>

namespace records::bench {

// Starts a new peak from the present use.
inline void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident memory since the last reset, in MB.
inline double peakMemoryMB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        std::getline(status, key);
    }
    return 0;
}

}  // namespace records::bench
