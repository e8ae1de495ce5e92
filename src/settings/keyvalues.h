// Small files of keys and values, a line each: the key, a tab and its value (the
// SatNOGS DB token per server, the newest frame fetched per server and satellite).
// Read whole and written whole: a new file, renamed over the old one.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {

// The file's lines in their order (a key may stand more than once: the caller
// says which one holds); a line without a tab or without a value is left out, and
// a line's "\r" before its end is no part of it. None when the file is missing or
// cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadKeyValues(const std::string& path);

// Writes the lines in key order to a new file beside path, its bytes on the disk,
// and renames it over path. mode: the file's permissions; none keeps it the
// user's alone (0600) from the start. 0, or errno's reason; nothing is left
// behind when it fails. Keys and values must hold no tab and no line end.
int WriteKeyValues(const std::string& path, const std::map<std::string, std::string>& values,
                   std::optional<mode_t> mode);

}  // namespace kestrel
