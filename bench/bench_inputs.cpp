// What people hand the program, at sizes nobody should but someone will: a limits
// file of many dated entries, and a SatNOGS export whose one line never ends.
//   bench_inputs [DATED_ENTRIES [LINE_MB]]   (96000 entries and a 2048 MB line by default)
// Prints the time to read the limits file and the peak memory the long line costs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "limitsfile.h"
#include "packetwalker.h"
#include "satnogscsv.h"
#include "textformat.h"

using namespace kestrel;
using namespace kestrel::bench;

namespace {

// Dated entries of one channel, a day apart from 2000 on (the worst case for a
// check of each entry against the channel's others), in a shuffled order.
std::string DatedEntries(size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i)
        lines.push_back("Batt A Volt @ " + StampText(static_cast<double>(i * 86400)).substr(0, 10) +
                        " = 6.0, 6.5, 8.2, 8.4\n");
    std::mt19937 shuffle(1);
    std::shuffle(lines.begin(), lines.end(), shuffle);
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    size_t entries = 96000;
    size_t lineMb = 2048;
    using namespace kestrel::bench;
    const int status = ReadArguments(argc, argv,
                                     "usage: bench_inputs [ENTRIES [LINE_MB]]\n"
                                     "  reads a limits file of ENTRIES dated entries (96000) and a SatNOGS export line\n"
                                     "  of LINE_MB megabytes (2048)\n",
                                     {{nullptr, WholeNumber(entries, 1, 100000000)}, {nullptr, WholeNumber(lineMb, 1, 65536)}});
    if (status >= 0) return status;

    const std::string text = DatedEntries(entries);
    const auto t0 = Clock::now();
    const Limits limits = Limits::Parse(text);
    const double parse = Seconds(t0, Clock::now());
    std::printf("limits file of %zu dated entries (%.1f MB): read in %.3f s, %zu bad lines\n", entries,
                static_cast<double>(text.size()) / 1e6, parse, limits.Errors().size());

    // The export comes through a pipe, so no file of that size is ever written.
    const std::filesystem::path pipe = std::filesystem::temp_directory_path() /
                                       ("bench_inputs-" + std::to_string(::getpid()) + ".csv");
    if (::mkfifo(pipe.c_str(), 0600) != 0) return 1;
    std::thread writer([&] {
        std::ofstream out(pipe, std::ios::binary);
        out << "2026-01-01 12:00:00|";
        const std::string digits(1 << 20, '0');
        for (size_t mb = 0; mb < lineMb; ++mb) out.write(digits.data(), static_cast<std::streamsize>(digits.size()));
        out << "\n2026-01-01 12:00:01|0102\n";
    });
    const long before = PeakRssKb();
    auto decoder = std::make_unique<Decoder>();
    decoder->keepPacketLog = false;
    const auto t1 = Clock::now();
    const CsvOutcome outcome = DecodeSatnogsCsvFile(*decoder, pipe.string());
    const double read = Seconds(t1, Clock::now());
    writer.join();
    std::filesystem::remove(pipe);
    std::printf("SatNOGS export with a line of %zu MB: read in %.1f s, peak memory %+.1f MB "
                "(%llu lines, %llu frames, %llu bad)\n",
                lineMb, read, static_cast<double>(PeakRssKb() - before) / 1024.0,
                static_cast<unsigned long long>(outcome.lines), static_cast<unsigned long long>(outcome.frames),
                static_cast<unsigned long long>(outcome.bad));
    return 0;
}
