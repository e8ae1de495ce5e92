// SiDS forms.
#include "sids.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "framebuffer.h"
#include "textformat.h"
#include "textread.h"

namespace kestrel {

namespace {

// Percent-encoding of a form value: letters, digits and -._~ stay.
std::string FormEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The byte is read unsigned so bytes from 0x80 up index kDigits within range: UTF-8 "é"
        // becomes "%C3%A9", and a space "%20".
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kDigits[u >> 4]);
            out.push_back(kDigits[u & 0x0F]);
        }
    }
    return out;
}

// "13.4050E": the absolute value with four decimals and its hemisphere.
std::string Degrees(double value, char positive, char negative) {
    // -13.405 with 'E' and 'W' gives "13.4050W"; zero and -0.0 take the positive letter, as
    // neither is below 0.
    char text[32];
    std::snprintf(text, sizeof text, "%.4f%c", std::fabs(value), value < 0 ? negative : positive);
    return text;
}

}  // namespace

std::optional<std::string> ParseStation(std::string_view noradId, std::string_view callsign,
                                        std::string_view latitude, std::string_view longitude, SidsStation& station) {
    noradId = Trim(noradId);
    callsign = Trim(callsign);
    if (noradId.empty()) return "the satellite's NORAD ID is missing";
    uint32_t id = 0;
    // from_chars into an unsigned type takes neither a sign nor blanks; the end check refuses
    // trailing text such as "25544a", an out-of-range value sets error, and 0 is refused on its
    // own.
    const auto [end, error] = std::from_chars(noradId.data(), noradId.data() + noradId.size(), id);
    if (error != std::errc() || end != noradId.data() + noradId.size() || id == 0)
        return "the NORAD ID must be a catalogue number, not " + std::string(noradId);
    if (callsign.empty()) return "the station's call sign is missing";
    // Every byte must lie from '!' to '~': spaces, control bytes, DEL and any non-ASCII byte are
    // refused.
    for (const char c : callsign)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) > '~')
            return "the call sign must be printable letters and digits, not " + std::string(callsign);
    // Emptiness is checked before parsing so a blank value is reported as missing rather than as a
    // bad number; the ranges include their ends, so 90 and -180 pass.
    if (Trim(latitude).empty()) return "the station's latitude is missing";
    if (Trim(longitude).empty()) return "the station's longitude is missing";
    const auto lat = ParseNumber(Trim(latitude));
    if (!lat || *lat < -90 || *lat > 90)
        return "the latitude must be degrees from -90 to 90, not " + std::string(Trim(latitude));
    const auto lon = ParseNumber(Trim(longitude));
    if (!lon || *lon < -180 || *lon > 180)
        return "the longitude must be degrees from -180 to 180, not " + std::string(Trim(longitude));
    // station is written only here, after every check, and holds the trimmed texts.
    station = {std::string(noradId), std::string(callsign), *lat, *lon};
    return std::nullopt;
}

std::string WithoutUserInfo(std::string_view url) {
    // The authority runs from "//" (from the start when no scheme is written) to
    // the path, query or fragment; its user information ends at its last '@'.
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    // end is the first '/', '?' or '#' after the scheme, or the length when there is none.
    const size_t end = std::min(url.find_first_of("/?#", from), url.size());
    const size_t at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < from) return std::string(url);
    return std::string(url.substr(0, from)).append(url.substr(at + 1));
}

std::optional<std::string> CheckServerUrl(std::string_view url) {
    url = Trim(url);
    // Messages show the address without a password in it.
    const std::string shown = WithoutUserInfo(url);
    std::string_view rest;
    if (url.starts_with("https://")) rest = url.substr(8);
    else if (url.starts_with("http://")) rest = url.substr(7);
    else return "a server address must begin with http:// or https://, not " + shown;
    // The blank check runs over the whole address, path included.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= ' ') return "a server address has no blanks: " + shown;
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information is cut at its last '@', as in WithoutUserInfo.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::optional<std::string_view> port;
    // "[::1]:8080" gives host "::1" and port "8080"; anything after ']' other than a ':' is
    // refused.
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return "a server address has an unclosed [ in its host: " + shown;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return "a server address has text after its host: " + shown;
            port = after.substr(1);
        }
    } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return "a server address needs a host: " + shown;
    if (host.find_first_of("[]") != std::string_view::npos) return "a server address has a bad host: " + shown;
    if (port) {
        uint32_t number = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
        if (port->empty() || error != std::errc() || end != port->data() + port->size() || number == 0 ||
            number > 65535)
            return "a server address needs a port from 1 to 65535: " + shown;
    }
    return std::nullopt;
}

std::string SidsTimestamp(int64_t unixMilliseconds) {
    // Floor division, as C++ division truncates towards zero: -1 ms gives seconds (-1-999)/1000 =
    // -1 and millis 999, so "1969-12-31T23:59:59.999Z", where truncation would give seconds 0 and
    // millis -1.
    const int64_t seconds = unixMilliseconds >= 0 ? unixMilliseconds / 1000 : (unixMilliseconds - 999) / 1000;
    const int64_t millis = unixMilliseconds - seconds * 1000;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

std::string SidsForm(const SidsStation& station, std::span<const uint8_t> frame, int64_t unixMilliseconds,
                     std::string_view version) {
    std::string hex;
    hex.reserve(frame.size() * 2);
    for (const uint8_t byte : frame) AppendHexByte(hex, byte);
    std::string form;
    // Fields are joined with '&', with none before the first; names are written as they are and
    // only values are percent-encoded.
    const auto field = [&form](std::string_view name, std::string_view value) {
        if (!form.empty()) form.push_back('&');
        form.append(name).append("=").append(FormEncode(value));
    };
    field("noradID", station.noradId);
    field("source", station.callsign);
    field("timestamp", SidsTimestamp(unixMilliseconds));
    field("frame", hex);
    field("locator", "longLat");
    // Longitude is written before latitude, each as unsigned degrees with its hemisphere letter.
    field("longitude", Degrees(station.longitude, 'E', 'W'));
    field("latitude", Degrees(station.latitude, 'N', 'S'));
    field("version", version);
    return form;
}

}  // namespace kestrel
