// SatNOGS DB's frames: the lines of its CSV export (a time stamp and a hex frame)
// and the time stamps of its telemetry API.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrel {

// Milliseconds since 1970 UTC of "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DDThh:mm:ss",
// with optional fractions of a second and an optional zone: Z, +hh:mm, -hh:mm or
// +hhmm (a time without a zone is UTC). None for anything else.
std::optional<int64_t> ParseSatnogsTime(std::string_view text);

// The bytes of a hex text: an even number of hex digits, at least two, nothing else
// (white space around it is allowed). None otherwise.
std::optional<std::vector<uint8_t>> ParseHexFrame(std::string_view text);

struct SatnogsFrame {
    int64_t receivedMs = 0;
    std::vector<uint8_t> bytes;
};

// One line of the export: "time|hex" (older exports "time,hex"), a CR before the
// line end allowed. Empty: a blank line.
enum class CsvLine { Frame, Blank, Bad };
CsvLine ParseSatnogsCsvLine(std::string_view line, SatnogsFrame& frame);

}  // namespace kestrel
