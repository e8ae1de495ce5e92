// The station fields as conf.ini, the TNC settings dialog or the command line
// give them, read into what sharing needs: the server addresses and the station.
// The window and kestrel-decode both read them here, so they take and refuse the
// same data with the same words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sids.h"

namespace kestrel {

// SIDS_URL, NORAD_ID, CALLSIGN, LATITUDE, LONGITUDE as texts; empty means missing.
struct StationTexts {
    std::vector<std::string> urls;
    std::string noradId;
    std::string callsign;
    std::string latitude;
    std::string longitude;
};

// The addresses of a SIDS_URL text: one or more, separated by blanks.
std::vector<std::string> SplitServerUrls(std::string_view text);

// Whether the fields ask for sharing: a server address (SIDS_URL) is given.
// Without one the sharing keys are not looked at: a CALLSIGN alone names the
// station the mission archive records.
bool SharingAsked(const StationTexts& fields);

// What sharing sends to whom.
struct StationSharing {
    std::vector<std::string> urls;
    SidsStation station;
};

// The sharing these fields give, or why they cannot share (no address, an address
// that is no http/https, missing or bad station data). `stationSource` names where
// the station data came from and is added to its problems ("--norad, --callsign").
std::optional<std::string> ParseStationSharing(const StationTexts& fields, StationSharing& sharing,
                                               std::string_view stationSource = {});

// The spool root in the program's data folder (~/.local/share/kestrel): one spool
// folder per server inside it.
std::string SpoolRootIn(const std::string& dataFolder);

}  // namespace kestrel
