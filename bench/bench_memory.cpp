// bench_memory: the peak memory of kestrel-decode --counts against the number of
// frames, on generated recordings of 100,000 and 1,000,000 frames and on a stream of
// 100,000,000 tiny frames (01 C0 repeated). Memory must stay flat: the logs that
// nothing prints are not kept.
//
//   bench_memory [--program PATH] [--keep]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchutil.h"
#include "generator.h"

namespace {

using kestrel::bench::Clock;
using kestrel::bench::Seconds;
namespace fs = std::filesystem;

// Writes a KISS recording of up to `frames` generated frames, stopping when the generator's Next
// returns false. The byte buffer is cleared for each frame, so the writer holds one frame at a
// time however large the file grows.
void WriteGenerated(const fs::path& path, size_t frames) {
    kestrel::gen::Options options;
    options.frames = frames;
    kestrel::gen::FrameGenerator generator(options);
    std::ofstream out(path, std::ios::binary);
    std::vector<uint8_t> image, bytes;
    while (generator.Next(image)) {
        bytes.clear();
        kestrel::gen::AppendKiss(bytes, image);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// Builds one block of 524,288 repetitions of the pair 01 C0 (1,048,576 bytes), then writes whole
// blocks until at least `frames` pairs are out, so the count rounds up: for 100,000,000 that is
// 191 blocks, 100,139,008 pairs, about 200 MB.
void WriteTiny(const fs::path& path, size_t frames) {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int i = 0; i < (1 << 19); ++i) block += "\x01\xC0";
    for (size_t written = 0; written < frames; written += 1 << 19) out << block;
}

// status is the child's exit code, or -1 when it did not exit normally; peakKb holds ru_maxrss,
// which Linux reports in kilobytes.
struct Run {
    int status = -1;
    double seconds = 0;
    long peakKb = 0;
};

// Runs the program on the file with --counts, its output thrown away, and reads
// the child's peak resident size.
Run RunCounts(const std::string& program, const fs::path& file) {
    // Flushed before the fork, or text still buffered here would be copied into the child and
    // printed twice.
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's own output goes to /dev/null; a failed redirect or exec exits with 127,
        // which then shows in the table as the run's status.
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        execl(program.c_str(), program.c_str(), "--counts", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, so ru_maxrss is the decoder's peak and not the
    // bench's.
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Seconds(start, Clock::now()), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = KESTREL_DECODE_PROGRAM;
    bool keep = false;
    using namespace kestrel::bench;
    const int status = ReadArguments(argc, argv,
                                     "usage: bench_memory [--program PATH] [--keep]\n"
                                     "  peak memory of kestrel-decode --counts on 100,000 to 100,000,000 frames\n",
                                     {{"--program", Text(program)}, {"--keep", Set(keep), true}});
    if (status >= 0) return status;
    // The process id in the name keeps simultaneous runs apart.
    const fs::path folder = fs::temp_directory_path() / ("bench_memory-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::printf("kestrel-decode --counts: peak resident memory (the program: %s)\n", program.c_str());
    struct Input {
        const char* what;
        size_t frames;
        bool tiny;
    };
    for (const Input& input : {Input{"generated", 100000, false}, Input{"generated", 1000000, false},
                               Input{"tiny frames (01 C0)", 100000000, true}}) {
        const fs::path file = folder / (std::to_string(input.frames) + (input.tiny ? "-tiny" : "") + ".kss");
        if (input.tiny) WriteTiny(file, input.frames);
        else WriteGenerated(file, input.frames);
        const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
        const Run run = RunCounts(program, file);
        std::printf("  %-20s %10zu frames %8.1f MB: peak %7.1f MB, %6.2f s, exit %d\n", input.what, input.frames,
                    megabytes, static_cast<double>(run.peakKb) / 1024.0, run.seconds, run.status);
        if (!keep) fs::remove(file);
    }
    if (!keep) fs::remove_all(folder);
    std::printf("goal: under 50 MB, flat in the number of frames\n");
    return 0;
}
