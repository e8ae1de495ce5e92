// Where the readers hand the frames they end: a frame is placed in the decoder's
// buffer (FrameBuffer[hexFirst .. hexFirst + hexCount - 1], FrameLength its whole
// length) and entered here once, with its framing and the time of reception its
// reader knows. The plain entry hands it to the decoder alone; an intake's entry
// hands it on to its sinks too, with where the frame came from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "framing.h"
#include "packetwalker.h"

namespace kestrel {

class FrameEntry {
public:
    explicit FrameEntry(Decoder& decoder) : decoder_(decoder) {}
    virtual ~FrameEntry() = default;
    FrameEntry(const FrameEntry&) = delete;
    FrameEntry& operator=(const FrameEntry&) = delete;

    Decoder& decoder() const { return decoder_; }
    // The frame placed is handed on. receivedMs: milliseconds since 1970 UTC when
    // it was received, none when no time is known.
    virtual void Enter(Framing framing, std::optional<int64_t> receivedMs) {
        (void)framing;
        (void)receivedMs;
        decoder_.HandleFrame();
    }
    // A frame of bytes given whole with its time (a SatNOGS DB frame): placed as a
    // KISS data frame, its type byte 0 at index 1, as the same bytes read from a
    // KISS log are, and entered.
    void EnterKissData(std::span<const uint8_t> frame, std::optional<int64_t> receivedMs);

private:
    Decoder& decoder_;
};

}  // namespace kestrel
