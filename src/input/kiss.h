// The KISS rules every KISS reader and writer here shares: the special bytes and
// their escapes, which pieces are data frames and which are commands to the TNC,
// and the type-9 frame that carries a time of reception.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrel {

inline constexpr uint8_t FEND = 0xC0;   // frame end
inline constexpr uint8_t FESC = 0xDB;   // frame escape
inline constexpr uint8_t TFEND = 0xDC;  // FESC TFEND stands for FEND
inline constexpr uint8_t TFESC = 0xDD;  // FESC TFESC stands for FESC
// Frames of this KISS type are placed in the buffer but not handed on; ground
// stations use it for the time of reception.
inline constexpr uint8_t kKissSkippedType = 9;

// A type byte's low nibble is the command: 0 is a data frame (for any port), the
// rest are commands to the TNC.
constexpr bool IsKissDataFrame(uint8_t type) { return (type & 0x0F) == 0; }

// A byte of a KISS frame's body, FEND and FESC escaped.
void AppendEscaped(std::vector<uint8_t>& out, uint8_t byte);

// The KISS type of a piece as it came on the line (escapes not yet undone): its
// first byte, unescaped; none when the piece is empty or ends inside the escape.
std::optional<uint8_t> EscapedPieceType(std::span<const uint8_t> raw);

// The type-9 frame of a reception time: FEND, 09, the 8 bytes (big-endian
// milliseconds since 1970-01-01 UTC, as gr-satellites writes it) escaped, FEND.
std::vector<uint8_t> KissTimeFrame(int64_t unixMilliseconds);
// The time a type-9 piece holds: the piece as the deframer ended it (escapes
// undone, type byte first) and its whole length. None for any other piece.
std::optional<int64_t> KissTime(std::span<const uint8_t> piece, int64_t length);

}  // namespace kestrel
