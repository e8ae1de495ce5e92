// Shared by the benchmark programs.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A figure of /proc/self/status in kB: VmHWM, the peak resident memory of this
// process; VmRSS, what is resident now.
inline long StatusKb(const char* key = "VmHWM:") {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}
inline long PeakRssKb() { return StatusKb("VmHWM:"); }

// Starts the peak resident memory afresh (Linux: 5 into /proc/self/clear_refs),
// so PeakRssKb tells the peak of what follows.
inline void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CPU seconds of this process, all its threads (or the calling thread alone), user and system.
inline double CpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The middle value (the lower of the two middle ones for an even count).
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// One argument a benchmark takes: a named option with a value or a flag, or (no
// name) the next plain argument. take gets the value (nullptr for a flag) and
// says whether it will do.
struct Arg {
    const char* name;
    std::function<bool(const char* value)> take;
    bool flag = false;
};

// Reads the arguments: -1 when the benchmark goes on; else the status to end
// with: 0 after --help (the usage on standard output), 2 after an argument it
// does not take (one line on standard error).
inline int ReadArguments(int argc, char** argv, const char* usage, const std::vector<Arg>& args) {
    const char* slash = std::strrchr(argv[0], '/');
    const std::string program = slash != nullptr ? slash + 1 : argv[0];
    size_t plain = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        const Arg* match = nullptr;
        size_t unnamed = 0;
        for (const Arg& a : args) {
            const bool fits = !arg.empty() && arg[0] == '-' ? a.name != nullptr && arg == a.name
                                                              : a.name == nullptr && unnamed++ == plain;
            if (fits) {
                match = &a;
                break;
            }
        }
        if (match == nullptr) {
            std::fprintf(stderr, "%s: %s is no argument it takes (see --help)\n", program.c_str(), arg.c_str());
            return 2;
        }
        const char* value = nullptr;
        if (match->name == nullptr) {
            value = argv[i];
            ++plain;
        } else if (!match->flag) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: %s needs a value (see --help)\n", program.c_str(), arg.c_str());
                return 2;
            }
            value = argv[++i];
        }
        if (!match->take(value)) {
            std::fprintf(stderr, "%s: %s%s%s will not do (see --help)\n", program.c_str(),
                         match->name != nullptr ? arg.c_str() : "", match->name != nullptr && value ? " " : "",
                         value != nullptr ? value : "");
            return 2;
        }
    }
    return -1;
}

// Takes a whole number in [least, most].
template <typename T>
std::function<bool(const char*)> WholeNumber(T& into, uint64_t least, uint64_t most) {
    return [&into, least, most](const char* text) {
        if (text == nullptr || *text < '0' || *text > '9') return false;
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (errno != 0 || *end != '\0' || value < least || value > most) return false;
        into = static_cast<T>(value);
        return true;
    };
}

// A flag that sets a bool.
inline std::function<bool(const char*)> Set(bool& flag) {
    return [&flag](const char*) {
        flag = true;
        return true;
    };
}

// Takes the text as it is.
inline std::function<bool(const char*)> Text(std::string& into) {
    return [&into](const char* text) {
        into = text;
        return true;
    };
}

}  // namespace kestrel::bench
