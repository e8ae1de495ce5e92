// The KISS reader: cuts a stream at the frame-end byte FEND, undoes the escapes and
// hands each frame to the decoder with its first byte (the KISS type byte) at index 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fileread.h"
#include "frameentry.h"
#include "kiss.h"
#include "packetwalker.h"
#include "streamdeframer.h"

namespace kestrel {

// Bytes of a KISS stream in any chunks. Only pieces that a FEND ends are decoded;
// an unterminated tail stays pending and is never handed on. Memory is constant:
// a piece keeps the bytes that fit the frame buffer and counts the rest. After
// DropTail (a live line started) the bytes up to the next FEND are the remains of
// a frame and are skipped; after LineLost the next connection's first byte starts
// a frame, with or without a FEND before it. A piece of type 9 is placed but not
// handed on: the time it holds (KissTime) is the time of reception of the frame
// after it, entered with that frame.
class KissDeframer final : public StreamDeframer {
public:
    explicit KissDeframer(Decoder& decoder) : plain_(decoder), entry_(plain_) {}
    explicit KissDeframer(FrameEntry& entry) : plain_(entry.decoder()), entry_(entry) {}
    // Sees every piece, its type byte first, the skipped ones too.
    void Observe(PieceObserver observer) override { observer_ = std::move(observer); }
    void Feed(const uint8_t* data, size_t size) override;
    void Flush() override {}  // a KISS frame is whole only at its FEND
    void DropTail() override;
    void LineLost() override;
    uint64_t FrameEnds() const override { return frameEnds_; }
    uint64_t PendingBytes() const override { return static_cast<uint64_t>(length_); }

private:
    void Emit(uint8_t byte) {
        if (length_ < kFrameBufferLast) piece_[length_] = byte;  // piece byte k goes to index k + 1
        ++length_;
    }
    void EndPiece();

    FrameEntry plain_;
    FrameEntry& entry_;
    PieceObserver observer_;
    std::optional<int64_t> nextTime_;  // from the type-9 piece before the next frame
    std::array<uint8_t, kFrameBufferLast> piece_{};
    int64_t length_ = 0;  // unescaped bytes of the piece so far
    bool rawBytesSeen_ = false;
    bool escapePending_ = false;
    bool skipping_ = false;  // up to the next FEND
    uint64_t frameEnds_ = 0;
};

// Decodes one KISS log file. Nothing is reset before or after it. A file that
// cannot be read gives no frames and says why in the outcome.
ReadOutcome DecodeKissFile(FrameEntry& entry, const std::string& path, const ReadProgress& progress = {},
                           const PieceObserver& observer = {});
inline ReadOutcome DecodeKissFile(Decoder& decoder, const std::string& path, const ReadProgress& progress = {},
                                  const PieceObserver& observer = {}) {
    FrameEntry entry(decoder);
    return DecodeKissFile(entry, path, progress, observer);
}

}  // namespace kestrel
