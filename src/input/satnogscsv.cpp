// SatNOGS DB's time stamps and frame lines.
#include "satnogscsv.h"

#include <charconv>
#include <string>

#include "framebuffer.h"
#include "textformat.h"

namespace kestrel {

namespace {

constexpr int64_t kSeconds1970To2000 = 946684800;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool AllDigits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

}  // namespace

std::optional<int64_t> ParseSatnogsTime(std::string_view text) {
    text = Trimmed(text);
    // The date and time of day take 19 characters; the rest is fractions and zone.
    if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T')) return std::nullopt;
    // YYYY-MM-DD hh:mm:ss, every field its full width.
    int fields[6] = {0, 0, 0, 0, 0, 0};
    const size_t starts[6] = {0, 5, 8, 11, 14, 17};
    const size_t widths[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; ++i) {
        const std::string_view digits = text.substr(starts[i], widths[i]);
        if (!AllDigits(digits)) return std::nullopt;
        std::from_chars(digits.data(), digits.data() + digits.size(), fields[i]);
    }
    if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const DateTime date{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.hour > 23 || date.minute > 59 ||
        date.second > 59)
        return std::nullopt;
    std::string_view rest = text.substr(19);
    int64_t ms = (DateToSeconds(date) + kSeconds1970To2000) * 1000;
    if (!rest.empty() && rest[0] == '.') {
        size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        const std::string_view fraction = rest.substr(1, digits - 1);
        if (fraction.empty()) return std::nullopt;
        int scale = 100;
        for (size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) ms += (fraction[i] - '0') * scale;
        rest.remove_prefix(digits);
    }
    if (rest.empty() || rest == "Z") return ms;
    if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
    std::string_view zone = rest.substr(1);
    std::string_view hours, minutes;
    if (zone.size() == 5 && zone[2] == ':') {
        hours = zone.substr(0, 2);
        minutes = zone.substr(3, 2);
    } else if (zone.size() == 4) {
        hours = zone.substr(0, 2);
        minutes = zone.substr(2, 2);
    } else {
        return std::nullopt;
    }
    if (!AllDigits(hours) || !AllDigits(minutes)) return std::nullopt;
    const int offsetMinutes = ((hours[0] - '0') * 10 + (hours[1] - '0')) * 60 + (minutes[0] - '0') * 10 + (minutes[1] - '0');
    if (offsetMinutes > 18 * 60) return std::nullopt;
    // Local time minus its offset is UTC.
    return ms - (rest[0] == '+' ? 1 : -1) * int64_t{offsetMinutes} * 60000;
}

std::optional<std::vector<uint8_t>> ParseHexFrame(std::string_view text) {
    text = Trimmed(text);
    if (text.size() < 2 || text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

CsvLine ParseSatnogsCsvLine(std::string_view line, SatnogsFrame& frame) {
    line = Trimmed(line);
    if (line.empty()) return CsvLine::Blank;
    size_t separator = line.find('|');
    if (separator == std::string_view::npos) separator = line.find(',');
    if (separator == std::string_view::npos) return CsvLine::Bad;
    const auto time = ParseSatnogsTime(line.substr(0, separator));
    if (!time) return CsvLine::Bad;
    auto bytes = ParseHexFrame(line.substr(separator + 1));
    if (!bytes) return CsvLine::Bad;
    frame.receivedMs = *time;
    frame.bytes = std::move(*bytes);
    return CsvLine::Frame;
}

}  // namespace kestrel
