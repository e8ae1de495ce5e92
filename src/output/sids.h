// The Simple Downlink Share Convention (SiDS): the form a ground station posts to
// a telemetry server for each frame it received, and the station data it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// Who received the frames, and where.
struct SidsStation {
    std::string noradId;   // the satellite's catalogue number
    std::string callsign;  // the station's call sign, the form's "source"
    double latitude = 0;   // degrees, positive north
    double longitude = 0;  // degrees, positive east
};

// Why the station data cannot be sent (a missing call sign, a latitude outside
// -90 to 90, ...); none when it can. Texts as they stand in conf.ini or on the
// command line; empty means missing.
std::optional<std::string> ParseStation(std::string_view noradId, std::string_view callsign,
                                        std::string_view latitude, std::string_view longitude, SidsStation& station);

// Why a server address cannot be used: only http:// and https:// with a host and,
// when given, a port from 1 to 65535. The reason never shows a password.
std::optional<std::string> CheckServerUrl(std::string_view url);
// The address without "user:password@", as it may be shown or written down (also
// one written without a scheme, "user@host/path").
std::string WithoutUserInfo(std::string_view url);

// "2026-12-12T21:30:05.123Z"
std::string SidsTimestamp(int64_t unixMilliseconds);

// The form body, application/x-www-form-urlencoded: noradID, source, timestamp,
// frame (upper-case hex without separators), locator=longLat, longitude ("13.4050E"),
// latitude ("52.5200N"), version.
std::string SidsForm(const SidsStation& station, std::span<const uint8_t> frame, int64_t unixMilliseconds,
                     std::string_view version);

}  // namespace kestrel
