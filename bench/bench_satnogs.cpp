// SatNOGS DB's CSV export into the archive: importing N frames (1 million by
// default) from an export into SQLite, beside decoding the same frames from a KISS
// log, and where the import's time goes (reading the lines, decoding, writing).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "batch.h"
#include "benchutil.h"
#include "fileread.h"
#include "generator.h"
#include "kissfile.h"
#include "recorder.h"
#include "satnogscsv.h"
#include "textformat.h"
#include "textread.h"

namespace fs = std::filesystem;
using kestrel::bench::Seconds;
using namespace kestrel;

namespace {

// Discards everything written to it: xsputn reports all n characters taken and overflow returns c
// rather than EOF, so the stream never fails and the batch runs pay only for formatting their
// output.
class NullBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int overflow(int c) override { return c; }
};

// Wall seconds a step takes.
template <typename F>
double Time(F&& f) {
    const auto start = kestrel::bench::Clock::now();
    f();
    return Seconds(start, kestrel::bench::Clock::now());
}

// The same frames, a second apart, as a KISS log with a type-9 time before each
// and as the export's lines.
void WriteRecordings(size_t frames, const std::string& kissPath, const std::string& csvPath) {
    gen::Options options;
    options.frames = frames;
    options.repeatProbability = 0;  // every frame heard once
    gen::FrameGenerator generator(options);
    std::ofstream kiss(kissPath, std::ios::binary), csv(csvPath, std::ios::binary);
    std::vector<uint8_t> image, bytes;
    std::string line;
    int64_t ms = 1767268800000;  // 2026-01-01 12:00:00 UTC
    while (generator.Next(image)) {
        // Each record is a KISS time frame for ms followed by the frame, with ms a thousand more
        // than for the frame before, so both files carry the same timestamps a second apart.
        bytes = KissTimeFrame(ms);
        gen::AppendKiss(bytes, image);
        kiss.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The export's line is the date-time of ms in whole seconds, moved from the 1970 epoch to
        // the one SecondsToDate counts from, then a '|', then the image as hex from its third byte
        // on; a 520-byte image gives 1036 hex characters.
        line = DateTimeText(SecondsToDate(static_cast<double>(ms / 1000 - kSeconds1970To2000))) + "|";
        for (size_t k = 2; k < image.size(); ++k) line += HexByte(image[k]);
        line += "\n";
        csv << line;
        ms += 1000;
    }
}

}  // namespace

int main(int argc, char** argv) {
    size_t frames = 1000000;
    int runs = 3;
    {
        using namespace kestrel::bench;
        // A nullptr name takes the positional FRAMES; a status of zero or more ends the program
        // with that status.
        const int status = ReadArguments(argc, argv,
                                         "usage: bench_satnogs [--runs N] [FRAMES]\n"
                                         "  a SatNOGS DB CSV export of FRAMES frames (1000000) imported into SQLite, beside\n"
                                         "  decoding the same frames from a KISS log; medians of N runs (3) in turns\n",
                                         {{"--runs", WholeNumber(runs, 1, 100)}, {nullptr, WholeNumber(frames, 1, 100000000)}});
        if (status >= 0) return status;
    }
    const fs::path folder = fs::temp_directory_path() / ("bench_satnogs-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string kiss = (folder / "frames.kss").string(), csv = (folder / "frames.csv").string();
    WriteRecordings(frames, kiss, csv);
    std::printf("%zu frames: KISS log %.1f MB, SatNOGS CSV export %.1f MB\n", frames,
                static_cast<double>(fs::file_size(kiss)) / 1e6, static_cast<double>(fs::file_size(csv)) / 1e6);
    std::printf("(wall times, on a machine shared with other work)\n\n");

    NullBuffer nothing;
    std::ostream out(&nothing);
    // Batch output goes to the discarding stream; the error text is shown only when a run returns
    // non-zero.
    const auto run = [&](std::vector<std::string> args) {
        std::ostringstream err;
        if (RunBatch(args, out, err) != 0) std::cerr << err.str();
    };
    // The decoder alone, no logs kept: what each input costs before any archive.
    const auto decodeOnly = [](const auto& read) {
        auto decoder = std::make_unique<Decoder>();
        decoder->keepFrameLog = false;
        decoder->keepPacketLog = false;
        read(*decoder);
    };
    // These three are timed once each, not as medians.
    const double kissDecode = Time([&] { decodeOnly([&](Decoder& d) { DecodeKissFile(d, kiss, {}, {}); }); });
    const double csvDecode = Time([&] { decodeOnly([&](Decoder& d) { DecodeSatnogsCsvFile(d, csv); }); });
    uint64_t lines = 0;
    // Lines can straddle chunks: the tail after a chunk's last newline waits in carry, and the
    // next chunk's first line completes it. With carry empty, a line is parsed in place, without a
    // copy.
    const double csvParse = Time([&] {
        SatnogsFrame frame;
        std::string carry;
        ReadFileChunks(csv, [&](const uint8_t* data, size_t size) {
            std::string_view rest(reinterpret_cast<const char*>(data), size);
            for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
                if (carry.empty()) {
                    // Only lines parsed as CsvLine::Frame are counted.
                    lines += ParseSatnogsCsvLine(rest.substr(0, end), frame) == CsvLine::Frame;
                    continue;
                }
                carry.append(rest.substr(0, end));
                lines += ParseSatnogsCsvLine(carry, frame) == CsvLine::Frame;
                carry.clear();
            }
            carry.append(rest);
        });
    });
    // The whole runs in turns, each archive new; wall, cpu and peak memory of each.
    struct Figures {
        std::vector<double> wall, cpu, peak;
        void Add(double w, double c, double p) {
            wall.push_back(w);
            cpu.push_back(c);
            peak.push_back(p);
        }
    } kissRuns, kissImports, csvImports;
    // Deletes the database and its -wal, -shm and .satnogs companions so each run builds a new
    // archive, and resets the peak RSS first so the figure is this run's. cpu is the process's cpu
    // time across the run, and peak is kB turned into MB.
    const auto measure = [&](Figures& into, std::vector<std::string> args, const std::string& db) {
        for (const char* suffix : {"", "-wal", "-shm", ".satnogs"}) fs::remove(db + suffix);
        kestrel::bench::ResetPeakRss();
        const double cpu = kestrel::bench::CpuSeconds();
        const double wall = Time([&] { run(args); });
        into.Add(wall, kestrel::bench::CpuSeconds() - cpu, static_cast<double>(kestrel::bench::PeakRssKb()) / 1024);
    };
    const std::string kissDb = (folder / "kiss.sqlite").string(), csvDb = (folder / "csv.sqlite").string();
    // Each round runs one of each kind in the same order, so slower stretches of a shared machine
    // spread over all three.
    for (int r = 0; r < runs; ++r) {
        measure(kissRuns, {kiss}, kissDb);
        measure(kissImports, {"--import", "--archive", kissDb, kiss}, kissDb);
        measure(csvImports, {"--import-satnogs-csv", csv, "--archive", csvDb}, csvDb);
    }
    using kestrel::bench::Median;
    const double kissRun = Median(kissRuns.wall), kissArchived = Median(kissImports.wall), csvImport = Median(csvImports.wall);

    const auto say = [frames](const char* what, double seconds) {
        std::printf("  %-52s %7.2f s  %9.0f frames/s\n", what, seconds, static_cast<double>(frames) / seconds);
    };
    const auto sayRun = [frames](const char* what, const Figures& figures) {
        const double seconds = Median(figures.wall);
        std::printf("  %-52s %7.2f s  %9.0f frames/s  (cpu %.2f s, peak %.0f MB)\n", what, seconds,
                    static_cast<double>(frames) / seconds, Median(figures.cpu), Median(figures.peak));
    };
    std::printf("  (whole runs: medians of %d in turns)\n", runs);
    say("KISS log through the decoder alone", kissDecode);
    sayRun("kestrel-decode FILE.kss (the summary)", kissRuns);
    sayRun("kestrel-decode --import FILE.kss --archive (SQLite)", kissImports);
    sayRun("kestrel-decode --import-satnogs-csv (SQLite)", csvImports);
    say("  of which: reading and parsing the lines", csvParse);
    say("  the CSV through the decoder alone (no archive)", csvDecode);
    std::printf("  (%llu frames parsed)\n", static_cast<unsigned long long>(lines));
    // For example, a 5.0 s CSV import against a 2.5 s plain KISS decode gives 2.00, which counts
    // as met.
    const double ratio = csvImport / kissRun;
    std::printf("\n  CSV import into SQLite / decoding the KISS log: %.2fx (goal: at most 2.5x) %s\n", ratio,
                ratio <= 2.5 ? "met" : "MISSED");
    // The second ratio compares against the KISS log imported into SQLite, so both sides pay the
    // archive's writes.
    std::printf("  CSV import / KISS import into SQLite: %.2fx\n", csvImport / kissArchived);
    fs::remove_all(folder);
    return 0;
}
