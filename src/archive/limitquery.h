// The archive's sweep for values outside limits: the time-bucket summaries (min
// and max per value) rule out every bucket whose values all lie inside, so only
// the spans around a crossing are read record by record, and handed to a limit
// monitor, which judges them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive.h"
#include "monitor.h"

namespace kestrel::archive {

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

// Hands the monitor the records in [from, to] that may hold a value outside its
// limits (by the monitor's limits and least level), per packet type in time
// order. False, with why, when the archive fails; recordsRead counts the records
// handed on.
bool SweepLimits(Archive& archive, LimitMonitor& monitor, int64_t from, int64_t to, std::string& why,
                 int64_t* recordsRead = nullptr);

}  // namespace kestrel::archive
