// Fuzz harness for the KISS deframer: a stream fed in one piece and the same stream
// fed in chunks drawn from the input must leave identical decodings.
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "kissfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    Decoder whole;
    KissDeframer wholeDeframer(whole);
    wholeDeframer.Feed(data, size);

    Decoder chunked;
    KissDeframer chunkedDeframer(chunked);
    fuzz::FeedInChunks(data, size, [&](const uint8_t* p, size_t n) { chunkedDeframer.Feed(p, n); });

    fuzz::Require(wholeDeframer.FrameEnds() == chunkedDeframer.FrameEnds());
    fuzz::Require(wholeDeframer.PendingBytes() == chunkedDeframer.PendingBytes());
    // Frames of the skipped type end a piece without being handed on.
    fuzz::Require(static_cast<uint64_t>(whole.FrameCount) <= wholeDeframer.FrameEnds());
    fuzz::RequireConsistent(whole);
    fuzz::RequireSameDecoding(whole, chunked);
    return 0;
}
