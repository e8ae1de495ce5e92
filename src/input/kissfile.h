// The KISS log reader: cuts a recording at the frame-end byte 0xC0, undoes the
// escapes and hands each frame to the decoder with its first byte at index 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "packetwalker.h"

namespace kestrel {

inline constexpr uint8_t kKissFrameEnd = 0xC0;
inline constexpr uint8_t kKissEscape = 0xDB;
inline constexpr uint8_t kKissEscapedFrameEnd = 0xDC;
inline constexpr uint8_t kKissEscapedEscape = 0xDD;
inline constexpr uint8_t kKissSkippedType = 9;

// Bytes of a KISS stream in any chunks. Only pieces that a 0xC0 ends are decoded;
// an unterminated tail stays pending and is never handed on. Memory is constant:
// a piece keeps the bytes that fit the frame buffer and counts the rest.
class KissDeframer {
public:
    explicit KissDeframer(Decoder& decoder) : decoder_(decoder) {}
    void Feed(const uint8_t* data, size_t size);
    uint64_t PiecesOverLength() const { return piecesOverLength_; }

private:
    void Emit(uint8_t byte) {
        if (length_ < kFrameBufferLast) piece_[length_] = byte;  // piece byte k goes to index k + 1
        ++length_;
    }
    void EndPiece();

    Decoder& decoder_;
    std::array<uint8_t, kFrameBufferLast> piece_{};
    int64_t length_ = 0;  // unescaped bytes of the piece so far
    bool rawBytesSeen_ = false;
    bool escapePending_ = false;
    uint64_t piecesOverLength_ = 0;
};

struct ReadOutcome {
    bool ok = true;
    std::string error;  // why the file could not be read
};

// Called now and then while a file is read: bytes read so far and the file's size.
using ReadProgress = std::function<void(uint64_t done, uint64_t total)>;

// Decodes one KISS log file. Nothing is reset before or after it. A file that
// cannot be read gives no frames and says why in the outcome.
ReadOutcome DecodeKissFile(Decoder& decoder, const std::string& path, const ReadProgress& progress = {});

// Reads a whole file in chunks, handing each to consume; shared by the file inputs.
ReadOutcome ReadFileChunks(const std::string& path, const std::function<void(const uint8_t*, size_t)>& consume,
                           const ReadProgress& progress = {});

}  // namespace kestrel
