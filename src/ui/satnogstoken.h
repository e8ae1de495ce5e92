// The user's SatNOGS DB API tokens, one per server, in a file of their own in the
// user's config folder that only the user may read: it is made owner-only from the
// start, never readable by others even for a moment.
#pragma once

#include <optional>
#include <string>

namespace kestrel::ui {

// The file's name in the config folder.
inline constexpr const char* kSatnogsTokenFile = "satnogs-token";

// The token kept for a server; none when none is kept or the file cannot be read.
std::optional<std::string> ReadSatnogsToken(const std::string& configFolder, const std::string& server);

// Keeps the token for a server (an empty token forgets it), replacing the file
// whole: a new file is made with permissions 0600 and renamed over the old one.
// False with the reason (which never holds the token) when it cannot.
bool KeepSatnogsToken(const std::string& configFolder, const std::string& server, const std::string& token,
                      std::string& why);

}  // namespace kestrel::ui
