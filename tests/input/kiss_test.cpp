// The KISS rules: escaping, data frames against commands, and the type-9 time
// frame, which must come back through the deframer as the time written.
#include "kiss.h"

#include <gtest/gtest.h>

#include "kissfile.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Kiss, EscapingAndTypes) {
    Bytes out;
    for (const uint8_t byte : Bytes{0x00, 0xC0, 0xDB, 0xDC, 0xDD}) AppendEscaped(out, byte);
    EXPECT_EQ(out, (Bytes{0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDC, 0xDD}));

    // The type of a piece as it came on the line.
    const std::pair<Bytes, std::optional<uint8_t>> pieces[] = {
        {{}, std::nullopt},     {{0x00, 0x41}, 0x00}, {{0xDB, 0xDC, 0x01}, 0xC0},
        {{0xDB, 0xDD}, 0xDB},   {{0xDB}, std::nullopt}, {{0xDB, 0x41}, 0xDB},
    };
    for (const auto& [raw, type] : pieces) EXPECT_EQ(EscapedPieceType(raw), type) << raw.size();

    // Data frames for any port; every other command is for the TNC.
    for (const uint8_t type : Bytes{0x00, 0x10, 0x50, 0xF0}) EXPECT_TRUE(IsKissDataFrame(type)) << int(type);
    for (const uint8_t type : Bytes{0x01, 0x06, 0x09, 0x0F, 0xFF}) EXPECT_FALSE(IsKissDataFrame(type)) << int(type);
}

TEST(Kiss, TimeFramesComeBackThroughTheDeframer) {
    // Times whose bytes hold FEND and FESC, zero and the largest.
    const int64_t times[] = {0, 1797111005123, 0x00C0DB00C0DBC0DB, 0x7FFFFFFFFFFFFFFF};
    for (const int64_t ms : times) {
        const Bytes frame = KissTimeFrame(ms);
        EXPECT_EQ(frame.front(), FEND);
        EXPECT_EQ(frame.back(), FEND);
        EXPECT_EQ(std::count(frame.begin(), frame.end(), FEND), 2);
        Decoder decoder;
        KissDeframer deframer(decoder);
        std::optional<int64_t> read;
        deframer.Observe([&](std::span<const uint8_t> piece, int64_t length) { read = KissTime(piece, length); });
        deframer.Feed(frame.data(), frame.size());
        EXPECT_EQ(read, ms);
        EXPECT_EQ(decoder.framesHandled, 0);  // a time frame is never decoded
    }
    // Only a whole type-9 piece of 9 bytes is a time.
    const Bytes nine = {0x09, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(KissTime(nine, 9), 0x0102030405060708);
    EXPECT_EQ(KissTime(nine, 10), std::nullopt);
    EXPECT_EQ(KissTime(std::span(nine).first(8), 8), std::nullopt);
    Bytes data = nine;
    data[0] = 0x00;
    EXPECT_EQ(KissTime(data, 9), std::nullopt);
}

}  // namespace
}  // namespace kestrel
