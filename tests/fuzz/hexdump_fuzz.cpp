// Fuzz harness for the hex-dump reader: a text fed in one piece and the same text
// fed in chunks drawn from the input must leave identical decodings.
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "hexdump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    Decoder whole;
    HexDumpReader wholeReader(whole);
    wholeReader.Feed(data, size);
    wholeReader.Finish();

    Decoder chunked;
    HexDumpReader chunkedReader(chunked);
    fuzz::FeedInChunks(data, size, [&](const uint8_t* p, size_t n) { chunkedReader.Feed(p, n); });
    chunkedReader.Finish();

    fuzz::RequireConsistent(whole);
    fuzz::RequireSameDecoding(whole, chunked);
    return 0;
}
