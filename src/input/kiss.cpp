// The KISS rules.
#include "kiss.h"

namespace kestrel {

void AppendEscaped(std::vector<uint8_t>& out, uint8_t byte) {
    // Only FEND and FESC are escaped, each into two bytes. Every other byte passes through as it
    // is.
    if (byte == FEND) {
        out.push_back(FESC);
        out.push_back(TFEND);
    } else if (byte == FESC) {
        out.push_back(FESC);
        out.push_back(TFESC);
    } else {
        out.push_back(byte);
    }
}

std::optional<uint8_t> EscapedPieceType(std::span<const uint8_t> raw) {
    if (raw.empty()) return std::nullopt;
    if (raw[0] != FESC) return raw[0];
    if (raw.size() < 2) return std::nullopt;
    // For example, DB DC gives C0 and DB DD gives DB. DB followed by any other byte gives DB
    // itself.
    return raw[1] == TFEND ? FEND : raw[1] == TFESC ? FESC : raw[0];
}

std::vector<uint8_t> KissTimeFrame(int64_t unixMilliseconds) {
    std::vector<uint8_t> frame = {FEND, kKissSkippedType};
    for (int shift = 56; shift >= 0; shift -= 8)
        AppendEscaped(frame, static_cast<uint8_t>(static_cast<uint64_t>(unixMilliseconds) >> shift));
    frame.push_back(FEND);
    return frame;
}

std::optional<int64_t> KissTime(std::span<const uint8_t> piece, int64_t length) {
    // Only a piece of exactly nine bytes is accepted: the type byte followed by eight time bytes.
    // Those eight are joined big-endian.
    if (piece.size() != 9 || length != 9 || piece[0] != kKissSkippedType) return std::nullopt;
    uint64_t ms = 0;
    for (size_t i = 1; i < 9; ++i) ms = ms << 8 | piece[i];
    return static_cast<int64_t>(ms);
}

}  // namespace kestrel
