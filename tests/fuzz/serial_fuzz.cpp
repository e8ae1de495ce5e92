// Fuzz harness for the serial deframer: a stream fed in one piece and the same
// stream fed in chunks drawn from the input must leave identical decodings, both
// before and after the quiet-line flush.
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "serialdeframer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    Decoder whole;
    SerialDeframer wholeDeframer(whole);
    wholeDeframer.Feed(data, size);

    Decoder chunked;
    SerialDeframer chunkedDeframer(chunked);
    fuzz::FeedInChunks(data, size, [&](const uint8_t* p, size_t n) { chunkedDeframer.Feed(p, n); });

    fuzz::Require(wholeDeframer.FrameEnds() == chunkedDeframer.FrameEnds());
    fuzz::Require(wholeDeframer.PendingBytes() == chunkedDeframer.PendingBytes());
    fuzz::RequireSameDecoding(whole, chunked);

    wholeDeframer.Flush();
    chunkedDeframer.Flush();
    // A flush hands on a long tail and leaves nothing of it; a short one stays.
    fuzz::Require(wholeDeframer.PendingBytes() < static_cast<uint64_t>(kSerialFrameShortest));
    fuzz::Require(wholeDeframer.PendingBytes() == chunkedDeframer.PendingBytes());
    // One frame per separator at most, and one more for the flushed tail.
    fuzz::Require(static_cast<uint64_t>(whole.FrameCount) <= wholeDeframer.FrameEnds() + 1);
    fuzz::RequireConsistent(whole);
    fuzz::RequireSameDecoding(whole, chunked);
    return 0;
}
