// The live TNC input: a byte-at-a-time deframer that cuts the serial stream at the
// six-byte separator 00 00 0C 00 00 00 and hands each piece of more than 500 bytes
// to the decoder as one frame, its first byte at index 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "frameentry.h"
#include "packetwalker.h"
#include "streamdeframer.h"

namespace kestrel {

inline constexpr std::array<uint8_t, 6> kFrameSeparator = {0x00, 0x00, 0x0C, 0x00, 0x00, 0x00};
inline constexpr int64_t kSerialFrameShortest = 501;  // shorter pieces are no frames

// Serial bytes in any chunks; the result does not depend on how they are chunked.
// The stream is scanned from its first byte; each separator ends the current piece
// and the scan goes on after its sixth byte, so separators never overlap. Bytes
// that begin a separator but turn out not to be one belong to the piece.
//
// A piece that a separator ends is handed on at once if it holds more than 500
// bytes, its first byte at FrameBuffer index 0 (Decoder::LoadFrame). Only the
// unterminated tail is kept, and of it only the bytes that fit the frame buffer, so
// memory is constant. The rhythm around it (the per-run reset, the quiet line)
// is the reception's.
class SerialDeframer final : public StreamDeframer {
public:
    explicit SerialDeframer(Decoder& decoder) : plain_(decoder), entry_(plain_) {}
    explicit SerialDeframer(FrameEntry& entry) : plain_(entry.decoder()), entry_(entry) {}

    // Sees every frame handed on.
    void Observe(PieceObserver observer) override { observer_ = std::move(observer); }
    void Feed(const uint8_t* data, size_t size) override;

    // The line has gone quiet: a tail of more than 500 bytes (partly matched
    // separator bytes included) is handed on as a frame and the next byte starts a
    // new piece. A shorter tail stays pending, as it may be the start of a frame.
    void Flush() override;
    // The tail is forgotten; the next byte starts a new piece.
    void DropTail() override {
        length_ = 0;
        matched_ = 0;
    }

    // Separators found since construction.
    uint64_t FrameEnds() const override { return separators_; }
    // Bytes of the unterminated tail, partly matched separator bytes included.
    uint64_t PendingBytes() const override { return static_cast<uint64_t>(length_) + matched_; }

private:
    void Emit(uint8_t byte) {
        if (length_ < kFrameBufferSize) piece_[static_cast<size_t>(length_)] = byte;
        ++length_;
    }
    void EndPiece();

    FrameEntry plain_;
    FrameEntry& entry_;
    PieceObserver observer_;
    std::array<uint8_t, kFrameBufferSize> piece_{};
    int64_t length_ = 0;   // bytes of the piece so far, held separator bytes not included
    uint8_t matched_ = 0;  // bytes of the separator matched at the end of the stream so far
    uint64_t separators_ = 0;
};

}  // namespace kestrel
