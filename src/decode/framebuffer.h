// The frame buffer that every input fills, and the big-endian field readers and
// small text helpers that the walker, the packet decoders and the inputs share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrel {

// Indices 0 to 610. A frame's bytes beyond index 610 never reach the buffer.
inline constexpr int kFrameBufferSize = 611;
inline constexpr int kFrameBufferLast = kFrameBufferSize - 1;
using FrameBytes = std::array<uint8_t, kFrameBufferSize>;

// The readers fail (empty result) when a byte they need lies outside 0 to 610;
// the caller then keeps the value it had.
std::optional<int32_t> ReadUInt16(const FrameBytes& buffer, int index);
std::optional<int32_t> ReadInt16(const FrameBytes& buffer, int index);
// 0 to 2147483647; a first byte of 0x80 or more gives 0, as the signed 32-bit sum overflows.
std::optional<int32_t> ReadUInt32(const FrameBytes& buffer, int index);
std::optional<int32_t> ReadInt8(const FrameBytes& buffer, int index);
std::optional<int32_t> ReadUInt8(const FrameBytes& buffer, int index);
// Two's-complement 32-bit number in single precision; 0 when a byte lies outside the buffer.
float ReadInt32AsSingle(const FrameBytes& buffer, int index);

// The bytes first..last (first is the least significant) as one signed 32-bit
// number. last <= 0 means the array's upper bound. Overflow or an index outside
// the array gives 0; a range with last < first or first < 0 gives -1.
int32_t BytesToLong(std::span<const uint8_t> bytes, int first, int last, bool isUnsigned);
inline constexpr std::string_view kBadRangeMessage = "Start record can not be greater then End record...!";

// Two upper-case hexadecimal digits.
std::string HexByte(uint8_t value);
// The value of a hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char c);
void AppendHexByte(std::string& text, uint8_t value);

// The hexadecimal number a text starts with, after an optional 0x or &H prefix;
// no digits or any failure give 0.
int32_t HexToLong(std::string_view text);

}  // namespace kestrel
