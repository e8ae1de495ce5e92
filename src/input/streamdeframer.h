// What live reception asks of a deframer, whatever the link's framing: bytes in
// any chunks, the end of a quiet line, the loss of the line, and its counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kestrel {

// Sees every piece a deframer ends, before the decoder gets it: the bytes kept (as
// many as the frame buffer takes) and the piece's whole length.
using PieceObserver = std::function<void(std::span<const uint8_t> piece, int64_t length)>;

class StreamDeframer {
public:
    virtual ~StreamDeframer() = default;
    virtual void Observe(PieceObserver observer) = 0;
    virtual void Feed(const uint8_t* data, size_t size) = 0;
    // The line has gone quiet: an unended frame that is whole by its length is
    // handed on. Framings whose frames always end with a mark keep their tail.
    virtual void Flush() = 0;
    // Reception starts on a line that may be in the middle of a frame: an unended
    // frame is dropped, never handed on half.
    virtual void DropTail() = 0;
    // The line is gone: an unended frame is dropped. A framing whose next line
    // starts at a frame's beginning (a new TCP connection) starts afresh there,
    // as the recording does.
    virtual void LineLost() { DropTail(); }
    // Frame ends seen in the stream (separators or frame-end bytes).
    virtual uint64_t FrameEnds() const = 0;
    // Bytes of the unended frame.
    virtual uint64_t PendingBytes() const = 0;
};

}  // namespace kestrel
