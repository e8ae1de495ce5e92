// Chunked file reading.
#include "fileread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kestrel {

ReadOutcome ReadFileChunks(const std::string& path, const std::function<void(const uint8_t*, size_t)>& consume,
                           const ReadProgress& progress) {
    std::error_code ec;
    // A directory is refused by its kind before fopen is tried, and the reason text is fixed.
    if (std::filesystem::is_directory(path, ec)) return {false, "is a directory"};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {false, std::strerror(errno)};
    // When the size cannot be found, ec is set and progress reports a total of 0.
    const uint64_t total = std::filesystem::file_size(path, ec);
    constexpr size_t kChunk = 1 << 20;
    std::vector<uint8_t> chunk(kChunk);
    uint64_t done = 0;
    ReadOutcome outcome;
    for (;;) {
        // errno is cleared before each read, so an error value left over from earlier is never
        // reported as the read's failure.
        errno = 0;
        const size_t n = std::fread(chunk.data(), 1, kChunk, file);
        if (n > 0) {
            consume(chunk.data(), n);
            done += n;
            if (progress) progress(done, ec ? 0 : total);
        }
        // A short read ends the loop. At end of file the outcome stays ok. On a stream error the
        // outcome carries errno's text, or EIO's text when fread left errno at 0. An empty file
        // never calls consume and is ok.
        if (n < kChunk) {
            if (std::ferror(file)) outcome = {false, std::strerror(errno != 0 ? errno : EIO)};
            break;
        }
    }
    std::fclose(file);
    return outcome;
}

}  // namespace kestrel
