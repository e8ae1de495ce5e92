// Field readers, BytesToLong and the hexadecimal helpers.
#include "framebuffer.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Starts from an all-zero buffer and writes the bytes one after another from index, so any byte
// not given reads as 0.
FrameBytes BufferWith(int index, std::initializer_list<uint8_t> bytes) {
    FrameBytes buffer{};
    for (const uint8_t b : bytes) buffer[index++] = b;
    return buffer;
}

// Fields are big-endian: FF FE reads as 65534 unsigned and -2 signed. ReadUInt32 gives 0 when the
// first byte has its top bit set. ReadInt32AsSingle converts the signed value to float, so
// 0x01000001 = 16777217 rounds to 16777216.0f, the float's 24-bit mantissa being too short.
TEST(FieldReaders, ReadBigEndianValues) {
    const FrameBytes fffe = BufferWith(10, {0xFF, 0xFE});
    EXPECT_EQ(ReadUInt16(fffe, 10), 65534);
    EXPECT_EQ(ReadInt16(fffe, 10), -2);

    EXPECT_EQ(ReadUInt32(BufferWith(0, {0x7F, 0xFF, 0xFF, 0xFF}), 0), 2147483647);
    EXPECT_EQ(ReadUInt32(BufferWith(0, {0x80, 0x00, 0x00, 0x00}), 0), 0);
    EXPECT_EQ(ReadUInt32(BufferWith(0, {0x12, 0x34, 0x56, 0x78}), 0), 0x12345678);

    EXPECT_EQ(ReadInt8(BufferWith(3, {0x80}), 3), -128);
    EXPECT_EQ(ReadInt8(BufferWith(3, {0x7F}), 3), 127);

    EXPECT_EQ(ReadInt32AsSingle(BufferWith(0, {0xFF, 0xFF, 0xFF, 0xFF}), 0), -1.0f);
    EXPECT_EQ(ReadInt32AsSingle(BufferWith(0, {0x01, 0x00, 0x00, 0x01}), 0), 16777216.0f);
    EXPECT_EQ(ReadInt32AsSingle(BufferWith(0, {0x80, 0x00, 0x00, 0x00}), 0), -2147483648.0f);
}

// A read succeeds only if all its bytes lie between 0 and 610: a 16-bit read may start at 609 and
// a 32-bit read at 607. ReadInt32AsSingle alone returns 0 rather than failing.
TEST(FieldReaders, FailBeyondTheBuffer) {
    FrameBytes buffer{};
    buffer.fill(0x11);
    EXPECT_FALSE(ReadUInt16(buffer, 610));  // its second byte is index 611
    EXPECT_TRUE(ReadUInt16(buffer, 609));
    EXPECT_FALSE(ReadInt16(buffer, -1));
    EXPECT_FALSE(ReadUInt32(buffer, 608));
    EXPECT_TRUE(ReadUInt32(buffer, 607));
    EXPECT_FALSE(ReadInt8(buffer, 611));
    EXPECT_EQ(ReadInt8(buffer, 610), 0x11);
    EXPECT_EQ(ReadInt32AsSingle(buffer, 608), 0.0f);  // gives 0 instead of failing
}

// The last argument true gives the run as unsigned and false as signed, so FE FF gives 65534 or
// -2. A first index above the last, or below 0, gives -1. A run past the array or longer than four
// bytes gives 0, and so does an unsigned four-byte run with its top bit set.
TEST(BytesToLong, RunsOfBytes) {
    const uint8_t ff[] = {0, 0xFF};
    EXPECT_EQ(BytesToLong(ff, 1, 1, false), 255);  // a one-byte run is never sign-adjusted
    const uint8_t le[] = {0, 0xFE, 0xFF};           // least significant first
    EXPECT_EQ(BytesToLong(le, 1, 2, true), 65534);
    EXPECT_EQ(BytesToLong(le, 1, 2, false), -2);
    EXPECT_EQ(BytesToLong(le, 1, 0, true), 65534);  // last 0: up to the upper bound
    EXPECT_EQ(BytesToLong(le, 2, 1, true), -1);     // bad range
    EXPECT_EQ(BytesToLong(le, -1, 2, true), -1);
    EXPECT_EQ(BytesToLong(le, 1, 5, true), 0);      // outside the array
    const uint8_t big[] = {0, 0, 0, 0, 0x80};
    EXPECT_EQ(BytesToLong(big, 1, 4, true), 0);     // unsigned run overflows
    EXPECT_EQ(BytesToLong(big, 1, 4, false), INT32_MIN);
    const uint8_t five[] = {0, 1, 0, 0, 0, 0};
    EXPECT_EQ(BytesToLong(five, 1, 5, false), 0);   // more than four bytes
}

// HexByte always writes two uppercase digits. HexToLong skips a 0x, 0X, &h or &H prefix and stops
// at the first character that is not a hex digit ("1G" gives 1, "00000010:" gives 16), so text
// with no digits gives 0.
TEST(HexHelpers, HexByteAndHexToLong) {
    EXPECT_EQ(HexByte(0), "00");
    EXPECT_EQ(HexByte(10), "0A");
    EXPECT_EQ(HexByte(15), "0F");
    EXPECT_EQ(HexByte(16), "10");
    EXPECT_EQ(HexByte(171), "AB");

    const std::pair<const char*, int32_t> cases[] = {
        {"0x1F", 31}, {"0X1f", 31}, {"&h1F", 31}, {"&H1f", 31}, {"1F", 31}, {"10", 16},
        {"1G", 1},    {"", 0},      {"0x", 0},    {"zz", 0},    {"00000010:", 16}, {"FF\r", 255},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(HexToLong(text), value) << text;
}

}  // namespace
}  // namespace kestrel
