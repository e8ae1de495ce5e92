// What is shared.
#include "framesharer.h"

#include <algorithm>

#include "kiss.h"

namespace kestrel {

namespace {

// The same FNV-1a mixing as ServerSpoolName's, with the byte count xored in at the end; Offer only
// compares results for equality.
uint64_t Hash(std::span<const uint8_t> bytes) {
    uint64_t hash = 1469598103934665603ULL;
    for (const uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash ^ bytes.size();
}

}  // namespace

void FrameSharer::KissPiece(std::span<const uint8_t> piece, int64_t length, std::optional<int64_t> receivedAt) {
    if (piece.empty()) return;
    const uint8_t type = piece[0];
    // Such a piece is never offered itself; a time KissTime cannot read leaves nextTime_ as it
    // was.
    if (type == kKissSkippedType) {
        // The time of reception of the data frame that follows.
        if (const auto time = KissTime(piece, length)) nextTime_ = time;
        return;
    }
    // A live time wins over a recorded one, and the recorded time is cleared whatever comes next,
    // so it applies to the very next piece only, even when that piece is a command or is dropped
    // below.
    const std::optional<int64_t> time = receivedAt ? receivedAt : nextTime_;
    nextTime_.reset();
    if (!IsKissDataFrame(type)) return;  // a command to the TNC, not a frame received
    if (length < 2) return;           // a type byte alone: no frame came
    // A length that differs from the bytes held means the piece was cut.
    if (length != static_cast<int64_t>(piece.size())) {
        ++tooLong_;
        return;
    }
    if (!time) {
        ++withoutTime_;
        return;
    }
    // subspan(1) drops the type byte, so only the frame itself is hashed and shared.
    Offer(piece.subspan(1), *time);
}

void FrameSharer::Piece(Framing framing, std::span<const uint8_t> piece, int64_t length,
                        std::optional<int64_t> receivedAt) {
    if (framing == Framing::Kiss) KissPiece(piece, length, receivedAt);
    else if (receivedAt) SerialFrame(piece, length, *receivedAt);
    else ++withoutTime_;
}

void FrameSharer::SerialFrame(std::span<const uint8_t> frame, int64_t length, int64_t receivedAt) {
    if (length != static_cast<int64_t>(frame.size())) {
        ++tooLong_;
        return;
    }
    Offer(frame, receivedAt);
}

void FrameSharer::Offer(std::span<const uint8_t> frame, int64_t receivedAt) {
    while (!recent_.empty() && receivedAt - recent_.front().time > kRepeatWindowMilliseconds) recent_.pop_front();
    const uint64_t hash = Hash(frame);
    if (std::any_of(recent_.begin(), recent_.end(), [hash](const Seen& seen) { return seen.hash == hash; })) {
        ++repeats_;
        return;
    }
    recent_.push_back({receivedAt, hash});
    ++shared_;
    share_(receivedAt, frame);
}

}  // namespace kestrel
