// SatNOGS DB's frames: the lines of its CSV export (a time stamp and a hex frame)
// and the time stamps of its telemetry API.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frameentry.h"
#include "fileread.h"
#include "packetwalker.h"

namespace kestrel {

// Milliseconds since 1970 UTC of "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DDThh:mm:ss",
// with optional fractions of a second and an optional zone: Z, +hh:mm, -hh:mm or
// +hhmm (a time without a zone is UTC); blanks around it allowed. None for anything
// else, a day its month does not have included.
std::optional<int64_t> ParseSatnogsTime(std::string_view text);

// A time that bounds a fetch (--since, --until, the window's From and To): such
// a time stamp, or a date with an optional hh:mm[:ss]; UTC.
std::optional<int64_t> ParseSatnogsSpanTime(std::string_view text);

// The longest frame a line may hold: handed on as a KISS frame, its type byte in
// front, it must fit a frame length (a signed 16-bit count).
inline constexpr size_t kLongestCsvFrame = 32766;
// A line longer than this is never held whole: the time, the separator and the
// hex of the longest frame, with room for blanks and long fractions of a second.
inline constexpr size_t kLongestCsvLine = 2 * kLongestCsvFrame + 256;

// The bytes of a hex text: an even number of hex digits, at least two and at most
// the longest frame's, nothing else (white space around it is allowed). None otherwise.
std::optional<std::vector<uint8_t>> ParseHexFrame(std::string_view text);

struct SatnogsFrame {
    int64_t receivedMs = 0;
    std::vector<uint8_t> bytes;
};

// One line of the export: "time|hex" (older exports "time,hex"), a CR before the
// line end allowed. Blank: an empty line; TooLong: a bad line whose frame would be
// longer than kLongestCsvFrame.
enum class CsvLine { Frame, Blank, Bad, TooLong };
CsvLine ParseSatnogsCsvLine(std::string_view line, SatnogsFrame& frame);

// How far the reading of an export has come.
struct CsvProgress {
    uint64_t bytesDone = 0, bytesTotal = 0;
    uint64_t frames = 0;
    std::optional<int64_t> reachedMs;  // the time of reception of the last frame read
};

struct CsvOutcome {
    bool ok = true;     // the file was read to its end
    std::string error;  // why it was not
    uint64_t lines = 0, frames = 0, bad = 0;
    uint64_t tooLong = 0;  // of the bad lines, those too long for a frame
    std::vector<uint64_t> badLines;  // the first kBadLinesNamed bad lines' numbers, from 1
    static constexpr size_t kBadLinesNamed = 20;
};

// Reads an export and enters each frame with its time of reception as a KISS
// data frame (EnterKissData): the decoder keeps of one what it keeps of the same
// bytes read from a KISS log. Bad lines are counted and left out, never guessed
// at, and a line too long for a frame is passed over without being held. A
// byte-order mark in front of the first line is skipped. progress: now and then.
CsvOutcome DecodeSatnogsCsvFile(FrameEntry& entry, const std::string& path,
                                const std::function<void(const CsvProgress&)>& progress = {});
inline CsvOutcome DecodeSatnogsCsvFile(Decoder& decoder, const std::string& path,
                                       const std::function<void(const CsvProgress&)>& progress = {}) {
    FrameEntry entry(decoder);
    return DecodeSatnogsCsvFile(entry, path, progress);
}

// "3 lines are not a time and a hex frame, left out: lines 2, 6, 7" (with "and N
// more" past the lines named, and how many were longer than a frame may be); empty
// when no line was bad.
std::string BadLinesText(const CsvOutcome& outcome);

}  // namespace kestrel
