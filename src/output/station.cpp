// Station fields into sharing settings.
#include "station.h"

#include <filesystem>

namespace kestrel {

// Reads station fields into sharing settings and names the spool root. SplitServerUrls cuts at
// each blank and keeps no empty pieces; ParseStationSharing checks every address, then the
// station, and fills `sharing` only when both pass.
std::vector<std::string> SplitServerUrls(std::string_view text) {
    std::vector<std::string> urls;
    size_t at = 0;
    while (at < text.size()) {
        // With no blank left, find gives npos and the last address runs to the end of the text.
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) urls.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return urls;
}

bool SharingAsked(const StationTexts& fields) { return !fields.urls.empty(); }

std::optional<std::string> ParseStationSharing(const StationTexts& fields, StationSharing& sharing,
                                               std::string_view stationSource) {
    if (fields.urls.empty()) return "no server address (SIDS_URL) is given";
    for (const std::string& url : fields.urls)
        if (auto problem = CheckServerUrl(url)) return problem;
    SidsStation station;
    if (auto problem = ParseStation(fields.noradId, fields.callsign, fields.latitude, fields.longitude, station)) {
        // Only station problems name their source; address problems come back as CheckServerUrl
        // words them.
        if (!stationSource.empty()) problem->append(" (").append(stationSource).append(")");
        return problem;
    }
    sharing = {fields.urls, std::move(station)};
    return std::nullopt;
}

std::string SpoolRootIn(const std::string& dataFolder) {
    return (std::filesystem::path(dataFolder) / "spool").string();
}

}  // namespace kestrel
