// KISS log reader.
#include "kissfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kestrel {

void KissDeframer::Feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (byte == kKissFrameEnd) {
            EndPiece();
            continue;
        }
        rawBytesSeen_ = true;
        if (escapePending_) {
            escapePending_ = false;
            if (byte == kKissEscapedFrameEnd) {
                Emit(kKissFrameEnd);
                continue;
            }
            if (byte == kKissEscapedEscape) {
                Emit(kKissEscape);
                continue;
            }
            Emit(kKissEscape);  // a lone escape byte stays as it is; this byte starts afresh
        }
        if (byte == kKissEscape) escapePending_ = true;
        else Emit(byte);
    }
}

void KissDeframer::EndPiece() {
    if (escapePending_) Emit(kKissEscape);
    escapePending_ = false;
    if (rawBytesSeen_) {
        // FrameLength is a signed 16-bit count: a longer piece is handed on as 32767 bytes.
        if (length_ > INT16_MAX) ++piecesOverLength_;
        decoder_.FrameLength = static_cast<int16_t>(length_ > INT16_MAX ? INT16_MAX : length_);
        const int stored = static_cast<int>(length_ < kFrameBufferLast ? length_ : kFrameBufferLast);
        std::memcpy(decoder_.FrameBuffer.data() + 1, piece_.data(), static_cast<size_t>(stored));
        decoder_.SetFrameHexText(1, stored);
        if (decoder_.FrameBuffer[1] != kKissSkippedType) decoder_.HandleFrame();
    }
    length_ = 0;
    rawBytesSeen_ = false;
}

ReadOutcome ReadFileChunks(const std::string& path, const std::function<void(const uint8_t*, size_t)>& consume,
                           const ReadProgress& progress) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return {false, "is a directory"};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {false, std::strerror(errno)};
    const uint64_t total = std::filesystem::file_size(path, ec);
    constexpr size_t kChunk = 1 << 20;
    std::vector<uint8_t> chunk(kChunk);
    uint64_t done = 0;
    ReadOutcome outcome;
    for (;;) {
        errno = 0;
        const size_t n = std::fread(chunk.data(), 1, kChunk, file);
        if (n > 0) {
            consume(chunk.data(), n);
            done += n;
            if (progress) progress(done, ec ? 0 : total);
        }
        if (n < kChunk) {
            if (std::ferror(file)) outcome = {false, std::strerror(errno != 0 ? errno : EIO)};
            break;
        }
    }
    std::fclose(file);
    return outcome;
}

ReadOutcome DecodeKissFile(Decoder& decoder, const std::string& path, const ReadProgress& progress) {
    KissDeframer deframer(decoder);
    return ReadFileChunks(
        path, [&deframer](const uint8_t* data, size_t size) { deframer.Feed(data, size); }, progress);
}

}  // namespace kestrel
