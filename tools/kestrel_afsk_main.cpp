// kestrel-afsk: turns the data frames of a KISS file into AFSK 1200 or G3RUH 9600
// audio that a software TNC can demodulate, one transmission per frame.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "afsk.h"

namespace {

// Printed to standard output with exit 0 for --help, and to standard error with exit 2 after any
// bad argument; the ranges it names are the bounds main passes to ParseInt and ParsePercent.
constexpr const char* kUsage =
    "usage: kestrel-afsk [--modem afsk1200|g3ruh9600] [--rate N] [--wav] [--preamble MS] [--gap MS]\n"
    "                    [--tone-offset PCT] [--clock-offset PCT] [--hex] [-o FILE] [KISS-FILE]\n"
    "\n"
    "Modulates every KISS data frame (the bytes after the type byte): HDLC flags,\n"
    "bit stuffing, FCS, NRZI; one transmission per frame. afsk1200 sends Bell 202\n"
    "tones, g3ruh9600 scrambled baseband (x^17 + x^12 + 1) in raised-cosine pulses.\n"
    "Reads standard input when KISS-FILE is missing or -.\n"
    "  --modem NAME    afsk1200 (default) or g3ruh9600\n"
    "  --rate N        sample rate in Hz, 8000..192000 (default 48000;\n"
    "                  g3ruh9600 needs at least 19200)\n"
    "  --wav           write a WAV file instead of raw samples\n"
    "                  (raw: signed 16-bit little-endian mono)\n"
    "  --preamble MS   flags before each frame, in milliseconds (default 300)\n"
    "  --gap MS        silence after each frame, in milliseconds (default 500)\n"
    "  --tone-offset PCT   tones off their frequency by PCT percent, -5..5\n"
    "  --clock-offset PCT  bit rate off by PCT percent, -5..5\n"
    "  --hex           write no audio: each data frame as one line of hex\n"
    "  -o FILE         output file (default: standard output)\n";

// Returns 2 so main can end with return Usage(...) on a bad command line, while failed reads and
// writes exit with 1. With a null problem only the usage text is printed.
int Usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "kestrel-afsk: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

// The whole text must be a base-10 integer within min..max. Empty text, trailing characters
// ("48000x" leaves end on 'x'), strtol overflow (errno set) or an out-of-range value fail and
// leave value unchanged.
bool ParseInt(const char* text, long min, long max, int& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    value = static_cast<int>(v);
    return true;
}

// Takes a percentage in -5..5 and stores it as a fraction, so "1.5" gives 0.015. The range test is
// written negated so a NaN, for which both comparisons are false, is rejected too; "inf" fails the
// same test.
bool ParsePercent(const char* text, double& fraction) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !(v >= -5.0 && v <= 5.0)) return false;
    fraction = v / 100;
    return true;
}

// Reads 64 KiB chunks until fread returns 0, which happens at end of file and on error alike, so
// ferror alone decides success.
bool ReadAll(std::FILE* in, std::vector<uint8_t>& bytes) {
    uint8_t buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    return std::ferror(in) == 0;
}

// An empty write succeeds without calling fwrite; otherwise a short write counts as failure.
bool Write(std::FILE* out, const void* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, out) == size;
}

}  // namespace

int main(int argc, char** argv) {
    kestrel::afsk::Options options;
    bool wav = false;
    bool hex = false;
    std::string inputPath;
    std::string outputPath;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--wav") {
            wav = true;
        } else if (arg == "--hex") {
            hex = true;
        } else if (arg == "--rate" || arg == "--preamble" || arg == "--gap" || arg == "-o" || arg == "--modem" ||
                   arg == "--tone-offset" || arg == "--clock-offset") {
            // Options that take a value consume the next argument, so a value that starts with a
            // dash is still taken as the value.
            if (i + 1 >= argc) return Usage(("missing value after " + std::string(arg)).c_str());
            const char* value = argv[++i];
            if (arg == "--rate") {
                if (!ParseInt(value, 8000, 192000, options.sampleRate)) return Usage("bad --rate");
            } else if (arg == "--preamble") {
                if (!ParseInt(value, 0, 10000, options.preambleMs)) return Usage("bad --preamble");
            } else if (arg == "--gap") {
                if (!ParseInt(value, 0, 60000, options.gapMs)) return Usage("bad --gap");
            } else if (arg == "--modem") {
                const std::string_view name = value;
                if (name == "afsk1200") options.modulation = kestrel::afsk::Modulation::Afsk1200;
                else if (name == "g3ruh9600") options.modulation = kestrel::afsk::Modulation::G3ruh9600;
                else return Usage("bad --modem: afsk1200 or g3ruh9600");
            } else if (arg == "--tone-offset") {
                if (!ParsePercent(value, options.toneOffset)) return Usage("bad --tone-offset");
            } else if (arg == "--clock-offset") {
                if (!ParsePercent(value, options.clockOffset)) return Usage("bad --clock-offset");
            } else {
                outputPath = value;
                if (outputPath.empty()) return Usage("empty output file name");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown argument " + std::string(arg)).c_str());
        } else if (!inputPath.empty()) {
            return Usage("more than one input file");
        } else {
            // A lone "-" reaches this branch, because only longer words starting with a dash are
            // rejected, and is later read as standard input.
            inputPath = arg;
        }
    }
    // These checks run after the loop so the order of flags does not matter. The AFSK minimum is
    // already kept by --rate's lower bound, so only g3ruh9600 can fail here, which is why the
    // message names it.
    if (wav && hex) return Usage("--wav and --hex do not go together");
    if (options.sampleRate < kestrel::afsk::MinimumSampleRate(options.modulation))
        return Usage("g3ruh9600 needs a sample rate of at least 19200 Hz");

    std::vector<uint8_t> stream;
    const bool fromStdin = inputPath.empty() || inputPath == "-";
    std::FILE* in = fromStdin ? stdin : std::fopen(inputPath.c_str(), "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "kestrel-afsk: cannot read %s: %s\n", inputPath.c_str(), std::strerror(errno));
        return 1;
    }
    const bool readOk = ReadAll(in, stream);
    // Standard input is left open; a named file is closed before the read result is checked so it
    // is closed on both paths.
    if (!fromStdin) std::fclose(in);
    if (!readOk) {
        std::fprintf(stderr, "kestrel-afsk: read failed\n");
        return 1;
    }
    size_t skipped = 0;
    // An input with no data frames still goes on: it gives empty hex or raw output, or a WAV
    // header with zero samples.
    const auto frames = kestrel::afsk::KissDataFrames(stream, skipped);

    // The output is opened only after the input was read and parsed, so a failed read creates no
    // output file.
    std::FILE* out = stdout;
    if (!outputPath.empty()) {
        out = std::fopen(outputPath.c_str(), "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "kestrel-afsk: cannot write %s: %s\n", outputPath.c_str(), std::strerror(errno));
            return 1;
        }
    }

    bool ok = true;
    size_t totalSamples = 0;
    if (hex) {
        std::string line;
        for (const auto& frame : frames) {
            line.clear();
            for (uint8_t b : frame) {
                constexpr char kDigits[] = "0123456789abcdef";
                line += kDigits[b >> 4];
                line += kDigits[b & 0x0F];
            }
            line += '\n';
            // ok && Write stops writing after the first failure, while the loop still runs to its
            // end.
            ok = ok && Write(out, line.data(), line.size());
        }
    } else {
        if (wav) {
            // The WAV header needs the total sample count before any audio, so FrameSamples sizes
            // each frame without modulating; each frame is then made once and written straight
            // away.
            for (const auto& frame : frames) totalSamples += kestrel::afsk::FrameSamples(frame, options);
            const auto header = kestrel::afsk::WavHeader(options.sampleRate, totalSamples);
            ok = Write(out, header.data(), header.size());
        }
        // Reset so the duration reported at the end counts only the samples actually made; the
        // loop stops at the first failed write.
        totalSamples = 0;
        std::vector<uint8_t> bytes;
        for (size_t i = 0; ok && i < frames.size(); ++i) {
            const std::vector<int16_t> samples = kestrel::afsk::ModulateFrame(frames[i], options);
            totalSamples += samples.size();
            bytes.clear();
            kestrel::afsk::AppendLittleEndian(bytes, samples);
            ok = Write(out, bytes.data(), bytes.size());
        }
    }
    // The flush and close are called before ok is tested, so the file is closed and buffered write
    // errors are seen even when ok is already false.
    ok = (std::fflush(out) == 0) && ok;
    if (out != stdout) ok = (std::fclose(out) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "kestrel-afsk: write failed\n");
        return 1;
    }

    // The summary goes to standard error because standard output may carry the audio. 96000
    // samples at 48000 Hz print as 2.0 s.
    if (hex)
        std::fprintf(stderr, "kestrel-afsk: %zu data frames", frames.size());
    else
        std::fprintf(stderr, "kestrel-afsk: %zu frames, %.1f s of audio at %d Hz", frames.size(),
                     static_cast<double>(totalSamples) / options.sampleRate, options.sampleRate);
    if (skipped > 0) std::fprintf(stderr, ", %zu KISS frames skipped", skipped);
    std::fputc('\n', stderr);
    return 0;
}
