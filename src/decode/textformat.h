// The system's text forms: the date-time text of the spacecraft's time stamps,
// whole numbers, two-decimal values and the 15-digit number text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// A calendar date with a time of day to the second.
struct DateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const DateTime&) const = default;
};

// 2000-01-01 00:00:00 plus a number of seconds (rounded to a whole second, halves
// to even); empty outside the years 100 to 9999 or for a number that is not finite.
std::optional<DateTime> SecondsToDate(double seconds);

// Seconds since 2000-01-01 00:00:00 of a date and time of day (days of any month
// length count on into the next month).
int64_t DateToSeconds(const DateTime& value);

// "YYYY-MM-DD hh:mm:ss"; the time of day is always characters 12 to 19.
// The empty value gives an empty text.
std::string DateTimeText(const std::optional<DateTime>& value);
void AppendDateTimeText(std::string& text, const DateTime& value);
// The date-time text of a time stamp in seconds since 2000-01-01 00:00:00.
std::string StampText(double seconds);

// Nearest whole number, halves to the even neighbour: 2.5 -> "2", -2.5 -> "-2".
std::string WholeNumberText(double value);
// Format "0.00": two decimals, halves away from zero, read at 15 significant
// digits so that 1.005 gives "1.01": 3 -> "3.00", -1.5 -> "-1.50".
std::string TwoDecimalsText(double value);
// At most 15 significant digits, no trailing zeros, "." as decimal point, an
// exponent for very large or very small magnitudes (1E+15, 1E-06; 0.00001 is still written out).
std::string NumberText(double value);

// Appends a decimal number with at least minDigits digits (leading zeros).
void AppendDecimal(std::string& text, int64_t value, int minDigits = 1);
// A count for people to read, its thousands set apart: 2635 -> "2,635".
std::string GroupedText(int64_t value);

// The text without the blanks, tabs and carriage returns around it: how settings
// and station data are read, wherever they come from.
std::string_view Trim(std::string_view text);

}  // namespace kestrel
