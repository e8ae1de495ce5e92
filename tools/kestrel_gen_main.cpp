// kestrel-gen: writes a generated Kestrel pass as a KISS log, a hex dump or a
// serial byte stream, frame by frame, so a million frames need no big memory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "generator.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrel-gen [--seed N] [--frames N] [--start SECONDS] [--format kiss|hex|serial]\n"
    "                   [--offset-digits 8|4] [--crlf] [-o FILE]\n"
    "\n"
    "Writes a deterministic recording of Kestrel housekeeping frames.\n"
    "  --seed N            generator seed (default 1)\n"
    "  --frames N          frames to write, repeated frames included (default 300)\n"
    "  --start SECONDS     time of the first frame in seconds since 2000-01-01\n"
    "                      (default 833630400 = 2026-06-01 12:00:00)\n"
    "  --format F          kiss (default), hex or serial\n"
    "  --offset-digits D   hex dump offsets of 8 (default) or 4 digits\n"
    "  --crlf              hex dump lines end with CR LF\n"
    "  -o FILE             output file (default: standard output)\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

enum class Format { Kiss, Hex, Serial };

// Prints the optional problem and then the usage text to stderr, and returns exit status 2 so a
// caller can write return Usage(...); the c_str of a temporary string passed in stays valid until
// that call ends.
int Usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "kestrel-gen: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

// Rejects null, empty and leading '-' text before calling strtoull, which would otherwise wrap a
// negative number into a large unsigned one; errno catches overflow and the end check catches
// trailing characters, so "12x" fails and "18446744073709551616" fails with ERANGE.
bool ParseUnsigned(const char* text, unsigned long long max, unsigned long long& value) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && value <= max;
}

}  // namespace

// Parses the arguments into options, opens the output, then asks the generator for one frame image
// at a time and encodes it in the chosen format.
int main(int argc, char** argv) {
    kestrel::gen::Options options;
    Format format = Format::Kiss;
    int offsetDigits = 8;
    bool crlf = false;
    std::string outputPath;

    // A repeated option overrides its earlier value, and --help or --version exit at once with
    // status 0 unless an earlier argument has already failed.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs("kestrel-gen " KESTREL_VERSION "\n", stdout);
            return 0;
        }
        if (arg == "--crlf") {
            crlf = true;
            continue;
        }
        // Each of these options consumes the next argv entry as its value, so a trailing "--seed"
        // with nothing after it fails with "missing value after --seed".
        const bool takesValue = arg == "--seed" || arg == "--frames" || arg == "--start" || arg == "--format" ||
                                arg == "--offset-digits" || arg == "-o";
        if (!takesValue) return Usage(("unknown argument " + std::string(arg)).c_str());
        if (i + 1 >= argc) return Usage(("missing value after " + std::string(arg)).c_str());
        const char* value = argv[++i];
        unsigned long long number = 0;
        if (arg == "--seed") {
            if (!ParseUnsigned(value, UINT64_MAX, number)) return Usage("bad --seed");
            options.seed = number;
        } else if (arg == "--frames") {
            if (!ParseUnsigned(value, 1'000'000'000ull, number)) return Usage("bad --frames");
            options.frames = static_cast<size_t>(number);
        } else if (arg == "--start") {
            // The upper bound is below the uint32_t range, so the cast to uint32_t cannot
            // truncate.
            if (!ParseUnsigned(value, 0x7FFFFFFFull - 0x10000000ull, number)) return Usage("bad --start");
            options.startTime = static_cast<uint32_t>(number);
        } else if (arg == "--format") {
            const std::string_view f = value;
            if (f == "kiss") format = Format::Kiss;
            else if (f == "hex") format = Format::Hex;
            else if (f == "serial") format = Format::Serial;
            else return Usage("bad --format");
        } else if (arg == "--offset-digits") {
            const std::string_view d = value;
            if (d == "8") offsetDigits = 8;
            else if (d == "4") offsetDigits = 4;
            else return Usage("bad --offset-digits");
        } else {
            // Only -o reaches this branch, since every other value-taking option is matched above.
            outputPath = value;
            if (outputPath.empty()) return Usage("empty output file name");
        }
    }

    std::FILE* out = stdout;
    if (!outputPath.empty()) {
        // Binary mode keeps KISS and serial bytes, and hex dump line endings, exactly as
        // generated.
        out = std::fopen(outputPath.c_str(), "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "kestrel-gen: cannot write %s: %s\n", outputPath.c_str(), std::strerror(errno));
            return 1;
        }
    }

    kestrel::gen::FrameGenerator generator(options);
    std::vector<uint8_t> image;
    std::vector<uint8_t> bytes;
    std::string text;
    bool ok = true;
    // Writes whatever is buffered and empties both buffers; once a write fails, ok stays false and
    // the && stops every later fwrite.
    auto flush = [&] {
        // Only one of the two holds bytes; fwrite must not see the empty one's null data.
        if (!bytes.empty()) ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (!text.empty()) ok = ok && std::fwrite(text.data(), 1, text.size(), out) == text.size();
        bytes.clear();
        text.clear();
    };
    // The loop ends when the generator stops producing frames or after the first failed write.
    while (ok && generator.Next(image)) {
        switch (format) {
        case Format::Kiss: kestrel::gen::AppendKiss(bytes, image); break;
        case Format::Hex: kestrel::gen::AppendHexDump(text, image, offsetDigits, crlf); break;
        case Format::Serial: kestrel::gen::AppendSerial(bytes, image); break;
        }
        // Flushing at 1 << 20 = 1048576 buffered bytes keeps memory bounded however many frames
        // are requested.
        if (bytes.size() + text.size() >= (1u << 20)) flush();
    }
    flush();
    // stdout is flushed too, and only a file opened here is closed; each result is folded into ok
    // so any failure produces exit status 1.
    ok = (std::fflush(out) == 0) && ok;
    if (out != stdout) ok = (std::fclose(out) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "kestrel-gen: write failed\n");
        return 1;
    }
    return 0;
}
