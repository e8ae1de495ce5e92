// Field readers over the frame buffer and the hexadecimal text helpers.
#include "framebuffer.h"

#include <limits>

namespace kestrel {

namespace {

// True when every byte index to index + width - 1 lies within 0 to 610. For example, index 609
// with width 2 ends at 610 and passes, while index 610 with width 2 fails.
bool Holds(int index, int width) {
    return index >= 0 && index + width - 1 <= kFrameBufferLast;
}

// Indexed by a nibble, 0 to 15, giving upper-case digits.
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// HexToLong stops at the first character that gives -1 here.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Big-endian: the byte at index is the high one, so 0x12, 0x34 gives 4660.
std::optional<int32_t> ReadUInt16(const FrameBytes& buffer, int index) {
    if (!Holds(index, 2)) return std::nullopt;
    return (int32_t{buffer[index]} << 8) | buffer[index + 1];
}

// The 16-bit cast carries the sign: 0xFF, 0xFE gives -2.
std::optional<int32_t> ReadInt16(const FrameBytes& buffer, int index) {
    if (!Holds(index, 2)) return std::nullopt;
    return static_cast<int16_t>(static_cast<uint16_t>((buffer[index] << 8) | buffer[index + 1]));
}

std::optional<int32_t> ReadUInt32(const FrameBytes& buffer, int index) {
    if (!Holds(index, 4)) return std::nullopt;
    // A set top bit gives 0, not a negative number, which keeps results between 0 and 2147483647.
    if (buffer[index] >= 0x80) return 0;
    return static_cast<int32_t>((uint32_t{buffer[index]} << 24) | (uint32_t{buffer[index + 1]} << 16) |
                                (uint32_t{buffer[index + 2]} << 8) | buffer[index + 3]);
}

std::optional<int32_t> ReadInt8(const FrameBytes& buffer, int index) {
    if (!Holds(index, 1)) return std::nullopt;
    return static_cast<int8_t>(buffer[index]);
}

std::optional<int32_t> ReadUInt8(const FrameBytes& buffer, int index) {
    if (!Holds(index, 1)) return std::nullopt;
    return buffer[index];
}

float ReadInt32AsSingle(const FrameBytes& buffer, int index) {
    if (!Holds(index, 4)) return 0.0f;
    const uint32_t bits = (uint32_t{buffer[index]} << 24) | (uint32_t{buffer[index + 1]} << 16) |
                          (uint32_t{buffer[index + 2]} << 8) | buffer[index + 3];
    // Converts the signed value numerically, not by reinterpreting bits: FF FF FF FF gives -1.0f.
    // Magnitudes above 2^24 lose low bits.
    return static_cast<float>(static_cast<int32_t>(bits));
}

// Little-endian: for example, {0x34, 0x12} with first 0 and last 1 gives 0x34 + 0x12 * 256 = 4660.
// An empty span makes last -1 and so returns -1.
int32_t BytesToLong(std::span<const uint8_t> bytes, int first, int last, bool isUnsigned) {
    if (last <= 0) last = static_cast<int>(bytes.size()) - 1;
    if (last < first || first < 0) return -1;
    // This comes after the order check, so a reversed range reports -1 even when it also runs past
    // the array.
    if (static_cast<size_t>(last) >= bytes.size()) return 0;
    int64_t value = bytes[first];
    int64_t weight = 1;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    for (int i = first + 1; i <= last; ++i) {
        weight *= 256;
        // A fifth byte would weigh 2^32, so ranges longer than four bytes give 0.
        if (weight > kMax) return 0;
        const int64_t byte = bytes[i];
        // Only the last, most significant byte is signed: FF FF FF FF gives 16777215 + (255 - 256)
        // * 2^24 = -1. Read unsigned, the same bytes exceed the maximum and give 0.
        value += (i == last && byte > 127 && !isUnsigned) ? (byte - 256) * weight : byte * weight;
        if (value > kMax || value < kMin) return 0;
    }
    return static_cast<int32_t>(value);
}

std::string HexByte(uint8_t value) {
    return {kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
}

void AppendHexByte(std::string& text, uint8_t value) {
    text.push_back(kHexDigits[value >> 4]);
    text.push_back(kHexDigits[value & 0x0F]);
}

// Digits are read until the first non-digit, so "1Fz" gives 31 and "" gives 0. "80000000" passes
// the 32-bit maximum and gives 0.
int32_t HexToLong(std::string_view text) {
    if (text.size() >= 2) {
        const char a = text[0];
        const char b = text[1];
        if ((a == '0' && (b == 'x' || b == 'X')) || (a == '&' && (b == 'h' || b == 'H'))) text.remove_prefix(2);
    }
    int64_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) break;
        value = value * 16 + digit;
        if (value > std::numeric_limits<int32_t>::max()) return 0;
    }
    return static_cast<int32_t>(value);
}

}  // namespace kestrel
