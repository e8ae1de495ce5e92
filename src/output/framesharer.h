// Which received frames are shared with telemetry servers, and with which time of
// reception: frames received live (the time their last byte arrived), and frames
// of KISS recordings that a type-9 frame gives a time. Frames without a known time
// are counted and left out; type-9 frames are never shared; a frame seen again
// within a few seconds (a repeat) is shared once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>

#include "taps.h"

namespace kestrel {

class FrameSharer final : public PieceTap {
public:
    static constexpr int64_t kRepeatWindowMilliseconds = 10000;

    // share(time, frame) is called for each frame to share.
    using Share = std::function<void(int64_t unixMilliseconds, std::span<const uint8_t> frame)>;
    explicit FrameSharer(Share share) : share_(std::move(share)) {}

    // A KISS piece as the deframer ended it, its type byte first; length counts
    // all its bytes. receivedAt: the time of reception when it came live.
    void KissPiece(std::span<const uint8_t> piece, int64_t length, std::optional<int64_t> receivedAt);
    // A frame of the serial stream (the bytes between separators), received live.
    void SerialFrame(std::span<const uint8_t> frame, int64_t length, int64_t receivedAt);
    // Frames read where no time of reception can be (hex dumps).
    void CountWithoutTime(uint64_t frames) { withoutTime_ += frames; }

    // As a tap of reception or a file command: a KISS piece or a serial frame; a
    // serial frame without a time is counted and left out.
    void Piece(Framing framing, std::span<const uint8_t> piece, int64_t length,
               std::optional<int64_t> receivedAt) override;
    void FramesWithoutTime(uint64_t frames) override { CountWithoutTime(frames); }

    uint64_t Shared() const { return shared_; }
    uint64_t WithoutTime() const { return withoutTime_; }
    uint64_t Repeats() const { return repeats_; }
    // Frames longer than what the decoder keeps: not shared, as they are not whole.
    uint64_t TooLong() const { return tooLong_; }

private:
    void Offer(std::span<const uint8_t> frame, int64_t receivedAt);

    Share share_;
    std::optional<int64_t> nextTime_;  // from the type-9 frame before the next data frame
    struct Seen {
        int64_t time;
        uint64_t hash;
    };
    std::deque<Seen> recent_;
    uint64_t shared_ = 0;
    uint64_t withoutTime_ = 0;
    uint64_t repeats_ = 0;
    uint64_t tooLong_ = 0;
};

}  // namespace kestrel
