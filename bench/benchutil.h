// Shared by the benchmark programs.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kestrel::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Peak resident memory of this process in kB, from /proc/self/status.
inline long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace kestrel::bench
