// Dates, times and numbers read from text.
#include "textread.h"

#include <charconv>
#include <cmath>

#include "textformat.h"

namespace kestrel {

namespace {

// Digits already caps the year at kLastYear; the check after it rejects earlier years.
constexpr int kFirstYear = 1970;
constexpr int kLastYear = 9999;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, which ParseTimeMs checks first: (2000, 2) gives 29, (1900, 2) gives
// 28.
int DaysInMonth(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads the text from its start, field by field; every read that fails leaves
// the reader failed.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool AtEnd() const { return text_.empty(); }
    // The next `width` characters, all digits, as a number no larger than most.
    std::optional<int> Digits(size_t width, int most) {
        // A short text consumes nothing; a value above most is still consumed, but the caller
        // gives up on the first none anyway.
        if (text_.size() < width) return std::nullopt;
        int value = 0;
        for (size_t i = 0; i < width; ++i) {
            const char c = text_[i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        text_.remove_prefix(width);
        if (value > most) return std::nullopt;
        return value;
    }
    // The next character when it is one of `any`; none otherwise.
    std::optional<char> Take(std::string_view any) {
        if (text_.empty() || any.find(text_.front()) == std::string_view::npos) return std::nullopt;
        const char c = text_.front();
        text_.remove_prefix(1);
        return c;
    }
    // The run of digits from here (possibly none).
    std::string_view DigitRun() {
        size_t n = 0;
        while (n < text_.size() && text_[n] >= '0' && text_[n] <= '9') ++n;
        const std::string_view run = text_.substr(0, n);
        text_.remove_prefix(n);
        return run;
    }

private:
    std::string_view text_;
};

}  // namespace

// Fields are read left to right at fixed widths; the first mismatch ends the read with none, so
// trailing text is never skipped.
std::optional<int64_t> ParseTimeMs(std::string_view text, TimeForm form) {
    Reader read(text);
    DateTime date;
    const auto year = read.Digits(4, kLastYear);
    if (!year || *year < kFirstYear || !read.Take("-")) return std::nullopt;
    const auto month = read.Digits(2, 12);
    if (!month || *month < 1 || !read.Take("-")) return std::nullopt;
    const auto day = read.Digits(2, 31);
    if (!day || *day < 1 || *day > DaysInMonth(*year, *month)) return std::nullopt;
    date.year = *year;
    date.month = *month;
    date.day = *day;
    // Stamp needs the seconds; Day allows nothing after the date; DayTime and Any may stop after
    // the date or after the minutes.
    const bool timeNeeded = form == TimeForm::Stamp;
    const bool timeAllowed = form != TimeForm::Day;
    if (read.AtEnd()) {
        if (timeNeeded) return std::nullopt;
        // For example, "2000-01-01" gives (0 + 946684800) * 1000 = 946684800000.
        return (DateToSeconds(date) + kSeconds1970To2000) * 1000;
    }
    if (!timeAllowed || !read.Take(" T")) return std::nullopt;
    const auto hour = read.Digits(2, 23);
    if (!hour || !read.Take(":")) return std::nullopt;
    const auto minute = read.Digits(2, 59);
    if (!minute) return std::nullopt;
    date.hour = *hour;
    date.minute = *minute;
    if (read.AtEnd()) {
        if (timeNeeded) return std::nullopt;
        return (DateToSeconds(date) + kSeconds1970To2000) * 1000;
    }
    if (!read.Take(":")) return std::nullopt;
    const auto second = read.Digits(2, 59);
    if (!second) return std::nullopt;
    date.second = *second;
    int64_t ms = (DateToSeconds(date) + kSeconds1970To2000) * 1000;
    if (read.AtEnd()) return ms;
    // Only a stamp goes on: fractions of a second, then a zone.
    if (form != TimeForm::Stamp && form != TimeForm::Any) return std::nullopt;
    if (read.Take(".")) {
        const std::string_view fraction = read.DigitRun();
        if (fraction.empty()) return std::nullopt;
        // Only the first three digits count and they are truncated, not rounded: ".2" adds 200 ms
        // and ".2509" adds 250.
        int scale = 100;
        for (size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) ms += (fraction[i] - '0') * scale;
    }
    if (read.AtEnd()) return ms;
    // A "Z" must end the text.
    if (read.Take("Z")) return read.AtEnd() ? std::optional(ms) : std::nullopt;
    const auto sign = read.Take("+-");
    if (!sign) return std::nullopt;
    const auto hours = read.Digits(2, 18);
    // The colon is optional, so "+0530" and "+05:30" both give 330 minutes; "+05" fails for lack
    // of minutes.
    read.Take(":");
    const auto minutes = read.Digits(2, 59);
    if (!hours || !minutes || !read.AtEnd()) return std::nullopt;
    const int offset = *hours * 60 + *minutes;
    // "+18:30" passes the hour cap but fails here.
    if (offset > 18 * 60) return std::nullopt;
    // Local time minus its offset is UTC.
    ms -= (*sign == '+' ? 1 : -1) * int64_t{offset} * 60000;
    // An offset can push a time before 1970: "1970-01-01 00:00:00+01:00" would be -3600000 and
    // gives none.
    if (ms < 0) return std::nullopt;
    return ms;
}

std::optional<int64_t> ParseOnBoardTime(std::string_view text, TimeForm form) {
    if (form != TimeForm::Day && form != TimeForm::DayTime) return std::nullopt;
    const auto ms = ParseTimeMs(text, form);
    if (!ms) return std::nullopt;
    // These forms leave ms a multiple of 1000, so the division is exact; a day before 2000 gives a
    // negative value: "1999-12-31" gives -86400.
    return *ms / 1000 - kSeconds1970To2000;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

std::optional<double> ParseNumber(std::string_view text) {
    double value = 0;
    // from_chars must consume the whole text, so blanks or a leading "+" give none; an
    // out-of-range text reports an error, and a parsed "inf" or "nan" is rejected by the
    // finiteness check.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace kestrel
