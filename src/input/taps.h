// What reception and the file commands offer to whatever keeps or passes on what
// was received (a recording, a sharer): the bytes as they arrive with their time,
// and the pieces the deframers end. The inputs know these taps, not who holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "framing.h"

namespace kestrel {

// Sees every byte received, before it is deframed.
class ByteTap {
public:
    virtual ~ByteTap() = default;
    // Bytes arrived at this time (milliseconds since 1970-01-01 UTC); none when no
    // time can be known for them (a demodulated audio file without a start).
    virtual void Bytes(const uint8_t* data, size_t size, std::optional<int64_t> unixMilliseconds) = 0;
    // The line was lost: the next bytes come on a new line.
    virtual void LineLost() {}
};

// Sees every piece a deframer ends, before the decoder gets it.
class PieceTap {
public:
    virtual ~PieceTap() = default;
    // A piece as the deframer ended it: for KISS its type byte first, for the serial
    // stream the bytes between separators; the bytes kept (as many as the frame
    // buffer takes) and the piece's whole length. receivedAt: the time its last
    // byte arrived when it came live, none when it was read from a file.
    virtual void Piece(Framing framing, std::span<const uint8_t> piece, int64_t length,
                       std::optional<int64_t> receivedAt) = 0;
    // Frames read where no time of reception can be (hex dumps).
    virtual void FramesWithoutTime(uint64_t /*frames*/) {}
};

}  // namespace kestrel
