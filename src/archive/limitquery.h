// Which records of the archive may lie outside limits: the time-bucket summaries
// (min and max per value) rule out every bucket whose values all lie inside, so
// only the spans around a crossing are read record by record.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "archive.h"

namespace kestrel::archive {

// From on-board time `from` on (until the next band), a value in [low, high] needs
// no look. Outside every band a value always needs one.
struct QuietBand {
    int64_t from = std::numeric_limits<int64_t>::min();
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
};

struct WatchedValue {
    int valueIndex = 0;
    std::vector<QuietBand> bands;  // in time order
};

struct OutsideScanCounts {
    int64_t spans = 0;    // spans read record by record
    int64_t records = 0;  // records handed to row
    int64_t charts = 0;   // summary look-ups
};

// Hands row every record of a table in [from, to] that may have a watched value
// outside its band, in time order; records whose bucket's min and max lie inside
// every band holding during it are left out. False, with why, when the archive fails.
bool ScanOutside(Archive& archive, TableId table, const std::vector<WatchedValue>& watched, int64_t from,
                 int64_t to, const Archive::RecordRow& row, std::string& why, OutsideScanCounts* counts = nullptr);

}  // namespace kestrel::archive
