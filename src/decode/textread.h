// Reading what people and other programs write: dates and times, read strictly
// (nothing is guessed), the two epochs of the system's times, and numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrel {

// From 1970-01-01 00:00:00 UTC, where times of reception count from, to
// 2000-01-01 00:00:00, where the spacecraft's clock counts from.
inline constexpr int64_t kSeconds1970To2000 = 946684800;
inline constexpr int64_t kMs1970To2000 = kSeconds1970To2000 * 1000;

// The texts a time may be written as; every field has its full width and "T" may
// stand for the blank between the date and the time of day.
enum class TimeForm {
    Day,      // "YYYY-MM-DD"
    DayTime,  // "YYYY-MM-DD", "YYYY-MM-DD hh:mm" or "YYYY-MM-DD hh:mm:ss"
    // "YYYY-MM-DD hh:mm:ss", then fractions of a second (".250", any number of
    // digits, read to the millisecond) and a zone (Z, +hh:mm, -hh:mm, +hhmm, -hhmm)
    // if written
    Stamp,
    Any,  // DayTime or Stamp
};

// Milliseconds since 1970-01-01 00:00:00 UTC of a text of the form; a time without
// a zone is UTC. The day must be one of its month (29 February only in a leap
// year), the year 1970 to 9999. None for anything else.
std::optional<int64_t> ParseTimeMs(std::string_view text, TimeForm form);

// A Day or DayTime text as seconds since 2000-01-01 00:00:00, the scale of the
// spacecraft's time stamps.
std::optional<int64_t> ParseOnBoardTime(std::string_view text, TimeForm form);

// The text without the UTF-8 byte-order mark some editors put at a file's start;
// it belongs to no line.
std::string_view WithoutByteOrderMark(std::string_view text);

// A decimal number written whole, such as "7.4", "-200" or "1e-3", and finite;
// none for anything around it, an infinity or not-a-number.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace kestrel
