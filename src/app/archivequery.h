// What kestrel-decode asks of an archive, in its own words: a channel by its slot
// number or caption, one channel's records as CSV, the summary of what it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "archive.h"
#include "catalogue.h"

namespace kestrel {

// A channel slot's number ("60") or its caption, letter case ignored ("deck a
// temp 1"); none, with the reason, for an unknown or ambiguous one.
std::optional<int> ChannelByName(const std::string& text, std::string& why);

// Streams the records of one slot in [from, to] as CSV: timestamp, time, value,
// CR LF line ends, the column named as the CSV export names it. Returns the rows.
std::optional<uint64_t> WriteChannelCsv(archive::Archive& archive, int slot, int64_t from, int64_t to, std::ostream& out,
                                        std::string& why);

// Frames, receptions, records per packet type, the time spans and the stations.
void PrintStats(const archive::ArchiveStats& stats, const std::string& where, std::ostream& out);

}  // namespace kestrel
