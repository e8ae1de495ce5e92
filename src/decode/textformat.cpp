// Date-time and number texts.
#include "textformat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kestrel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at the year's end; era is the 400-year cycle of 146097 days, floored also for negative
    // years.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year; for 2000-01-01: y 1999, doy (153*10+2)/5 = 306, yoe 399, era 4,
    // doe 146037, result 584388 + 146037 - 719468 = 10957.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil over the same March-based cycle, its era also floored for negative
// day counts.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Moves January and February, which the March-based yoe counts in the year before, back into
    // their calendar year.
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Day numbers of 2000-01-01 (10957, as traced above) and of the first and last days SecondsToDate
// accepts.
const int64_t kEpochDays = DaysFromCivil(2000, 1, 1);
const int64_t kFirstDay = DaysFromCivil(100, 1, 1);
const int64_t kLastDay = DaysFromCivil(9999, 12, 31);

}  // namespace

// Fields are not range-checked, so hour 25 spills into the next day; 1999-12-31 23:59:59 gives
// (10956 - 10957) * 86400 + 86399 = -1.
int64_t DateToSeconds(const DateTime& value) {
    return (DaysFromCivil(value.year, value.month, value.day) - kEpochDays) * 86400 + value.hour * 3600 +
           value.minute * 60 + value.second;
}

namespace {

// Collects the digits in reverse, then pads with zeros up to digits without cutting longer values:
// (7, 2) gives "07", (2026, 4) gives "2026".
void AppendPadded(std::string& text, int value, int digits) {
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < digits; ++i) text.push_back('0');
    while (n > 0) text.push_back(buffer[--n]);
}

// The decimal digits of |value| at 15 significant digits and the power of ten of
// the first one: value = 0.d1d2...d15 x 10^(exponent + 1).
struct Digits {
    bool negative = false;
    char digits[16] = {};
    int exponent = 0;
};

// "%.14e" writes one digit, the point and 14 more, which is 15 significant digits rounded by the C
// library. For example, 1.005 prints "1.00500000000000e+00", giving the digits "100500000000000"
// and exponent 0.
Digits FifteenDigits(double value) {
    Digits result;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", value);
    const char* p = buffer;
    if (*p == '-') {
        result.negative = true;
        ++p;
    }
    int n = 0;
    for (; *p && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') result.digits[n++] = *p;
    }
    result.digits[n] = '\0';
    if (*p == 'e') result.exponent = std::atoi(p + 1);
    return result;
}

}  // namespace

std::optional<DateTime> SecondsToDate(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    // The default rounding mode rounds halves to even. The 4.0e11 bound keeps the int64 cast in
    // range and is wider than years 100 to 9999 need; the day range below decides the rest.
    const double whole = std::nearbyint(seconds);
    if (std::fabs(whole) > 4.0e11) return std::nullopt;
    const auto total = static_cast<int64_t>(whole);
    int64_t days = total / 86400;
    // Truncating division leaves a negative remainder before 2000; borrowing a day keeps rest in
    // 0..86399: -1 s gives day -1 and rest 86399, which is 1999-12-31 23:59:59.
    int64_t rest = total % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    days += kEpochDays;
    if (days < kFirstDay || days > kLastDay) return std::nullopt;
    DateTime result;
    CivilFromDays(days, result.year, result.month, result.day);
    result.hour = static_cast<int>(rest / 3600);
    result.minute = static_cast<int>(rest / 60 % 60);
    result.second = static_cast<int>(rest % 60);
    return result;
}

void AppendDateTimeText(std::string& text, const DateTime& value) {
    AppendPadded(text, value.year, 4);
    text.push_back('-');
    AppendPadded(text, value.month, 2);
    text.push_back('-');
    AppendPadded(text, value.day, 2);
    text.push_back(' ');
    AppendPadded(text, value.hour, 2);
    text.push_back(':');
    AppendPadded(text, value.minute, 2);
    text.push_back(':');
    AppendPadded(text, value.second, 2);
}

std::string DateTimeText(const std::optional<DateTime>& value) {
    std::string text;
    if (value) AppendDateTimeText(text, *value);
    return text;
}

std::string StampText(double seconds) {
    return DateTimeText(SecondsToDate(seconds));
}

std::string WholeNumberText(double value) {
    const double rounded = std::nearbyint(value);
    char buffer[400];
    // "%.0f" of the largest doubles needs about 310 characters; passing 0.0 for a zero result
    // keeps -0.4 from printing "-0".
    std::snprintf(buffer, sizeof buffer, "%.0f", rounded == 0.0 ? 0.0 : rounded);
    return buffer;
}

std::string TwoDecimalsText(double value) {
    // An infinity or NaN is given NumberText's words.
    if (!std::isfinite(value)) return NumberText(value);
    const Digits d = FifteenDigits(value);
    // |value| x 100 has exponent + 3 digits before its point; keep those and round
    // on the next one, half away from zero.
    const int kept = d.exponent + 3;
    std::string hundredths;
    bool roundUp = false;
    // With kept 0, the first digit is the one rounded on: 0.005 has exponent -3, rounds up to "1",
    // is padded to "001" and gives "0.01".
    if (kept <= 0) {
        roundUp = kept == 0 && d.digits[0] >= '5';
    } else {
        // From 1e13 upward, kept exceeds 15; the missing digits are zeros and no rounding digit is
        // left.
        for (int i = 0; i < kept; ++i) hundredths.push_back(i < 15 ? d.digits[i] : '0');
        roundUp = kept < 15 && d.digits[kept] >= '5';
    }
    if (hundredths.empty()) hundredths.assign(1, '0');
    // The carry runs through the nines: 9.995 gives hundredths "999", which becomes "1000", so the
    // text is "10.00".
    if (roundUp) {
        int i = static_cast<int>(hundredths.size()) - 1;
        while (i >= 0 && hundredths[i] == '9') hundredths[i--] = '0';
        if (i < 0) hundredths.insert(hundredths.begin(), '1');
        else ++hundredths[i];
    }
    while (hundredths.size() < 3) hundredths.insert(hundredths.begin(), '0');
    // If rounding leaves only zeros, the sign is dropped: -0.004 gives "0.00".
    const bool isZero = hundredths.find_first_not_of('0') == std::string::npos;
    std::string text = (d.negative && !isZero) ? "-" : "";
    // After padding to at least three digits, all but the last two form the whole part: "050"
    // gives "0.50".
    text.append(hundredths, 0, hundredths.size() - 2);
    text.push_back('.');
    text.append(hundredths, hundredths.size() - 2, 2);
    return text;
}

std::string NumberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    // Also catches -0.0, which becomes "0".
    if (value == 0.0) return "0";
    const Digits d = FifteenDigits(value);
    std::string digits(d.digits);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string text = d.negative ? "-" : "";
    const int exponent = d.exponent;
    // 123456789012345678 gives "1.23456789012346E+17", rounded to 15 digits; an exponent of -5
    // still takes the written-out branch.
    if (exponent >= 15 || exponent < -5) {
        text.push_back(digits[0]);
        if (digits.size() > 1) {
            text.push_back('.');
            text.append(digits, 1);
        }
        text.push_back('E');
        text.push_back(exponent < 0 ? '-' : '+');
        AppendPadded(text, std::abs(exponent), 2);
    } else if (exponent < 0) {
        text.append("0.");
        // With exponent -2 and digits "25", the text is "0." plus one zero plus "25", which is
        // "0.025".
        text.append(static_cast<size_t>(-exponent - 1), '0');
        text.append(digits);
    } else {
        const auto intDigits = static_cast<size_t>(exponent + 1);
        // Whole numbers with fewer significant digits get zeros: 1200 keeps "12" and gives "1200";
        // 3.25 splits into "3", "." and "25".
        if (digits.size() <= intDigits) {
            text.append(digits);
            text.append(intDigits - digits.size(), '0');
        } else {
            text.append(digits, 0, intDigits);
            text.push_back('.');
            text.append(digits, intDigits);
        }
    }
    return text;
}

void AppendDecimal(std::string& text, int64_t value, int minDigits) {
    char buffer[24];
    // The magnitude is taken in unsigned arithmetic so the most negative value negates without
    // overflow; padding goes after the sign: (-5, 3) gives "-005".
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    const auto n = static_cast<int>(result.ptr - buffer);
    if (value < 0) text.push_back('-');
    for (int i = n; i < minDigits; ++i) text.push_back('0');
    text.append(buffer, result.ptr);
}

std::string GroupedText(int64_t value) {
    std::string digits;
    AppendDecimal(digits, value < 0 ? -value : value);
    std::string text = value < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose count of digits to the right is a multiple of
        // three: "1234567" gets commas before i = 1 and i = 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string_view Trim(std::string_view text) {
    // Line feeds and other whitespace stay in the text.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace kestrel
