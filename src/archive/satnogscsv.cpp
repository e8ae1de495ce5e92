// SatNOGS DB's time stamps and frame lines.
#include "satnogscsv.h"

#include <charconv>
#include <string>

#include "framebuffer.h"
#include "query.h"

namespace kestrel::archive {

namespace {

constexpr int64_t kSeconds1970To2000 = 946684800;

// Spaces and tabs are cut from both ends, and a carriage return only from the end, so a line read
// from a CRLF file ends clean.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool AllDigits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    // An empty field is not a number, so a zone such as "+:30" fails.
    return !text.empty();
}

}  // namespace

std::optional<int64_t> ParseSatnogsTime(std::string_view text) {
    text = Trimmed(text);
    // The date and time of day take 19 characters; the rest is fractions and zone.
    if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T')) return std::nullopt;
    const std::string clock(text.substr(0, 19));
    std::string_view rest = text.substr(19);
    // A sign inside the first 19 characters means a zone cut into a short clock: in
    // "2021-03-04T05:06+01:00", the '+' sits at index 16, so it is refused.
    if (clock.find_first_of("+-", 10) != std::string::npos) return std::nullopt;
    const auto seconds = ParseTime(clock);
    // ParseTime takes shorter forms too: here every field is two digits wide.
    if (!seconds || clock[4] != '-' || clock[7] != '-' || clock[13] != ':' || clock[16] != ':') return std::nullopt;
    // ParseTime counts seconds from 2000; adding the offset gives seconds since 1970, kept in
    // milliseconds.
    int64_t ms = (*seconds + kSeconds1970To2000) * 1000;
    if (!rest.empty() && rest[0] == '.') {
        // Starts at 1 to step over the dot; afterwards `digits` also covers the dot for
        // remove_prefix.
        size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        const std::string_view fraction = rest.substr(1, digits - 1);
        if (fraction.empty()) return std::nullopt;
        // Only the first three fraction digits count, each worth a tenth as much as the last: ".5"
        // adds 500 ms, and ".123456" adds 123 ms with the rest dropped.
        int scale = 100;
        for (size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) ms += (fraction[i] - '0') * scale;
        rest.remove_prefix(digits);
    }
    if (rest.empty() || rest == "Z") return ms;
    if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
    std::string_view zone = rest.substr(1);
    std::string_view hours, minutes;
    // The zone may be "hh:mm" or "hhmm"; a bare "hh" is refused.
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
    // "+05:30" gives 330 minutes, so 19 800 000 ms are taken off the local time.
    const int offsetMinutes = ((hours[0] - '0') * 10 + (hours[1] - '0')) * 60 + (minutes[0] - '0') * 10 + (minutes[1] - '0');
    if (offsetMinutes > 18 * 60) return std::nullopt;
    // Local time minus its offset is UTC.
    return ms - (rest[0] == '+' ? 1 : -1) * int64_t{offsetMinutes} * 60000;
}

std::optional<std::vector<uint8_t>> ParseHexFrame(std::string_view text) {
    text = Trimmed(text);
    // An odd count would leave half a byte; any character that is not a hex digit fails the whole
    // frame.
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
    // A pipe is looked for first, so a comma only splits a line that has no pipe.
    size_t separator = line.find('|');
    if (separator == std::string_view::npos) separator = line.find(',');
    if (separator == std::string_view::npos) return CsvLine::Bad;
    const auto time = ParseSatnogsTime(line.substr(0, separator));
    if (!time) return CsvLine::Bad;
    auto bytes = ParseHexFrame(line.substr(separator + 1));
    if (!bytes) return CsvLine::Bad;
    // The frame changes only on success; a bad line leaves what it held.
    frame.receivedMs = *time;
    frame.bytes = std::move(*bytes);
    return CsvLine::Frame;
}

}  // namespace kestrel::archive
