// The archive's sweep for values outside limits, narrowed by its summaries.
#include "limitquery.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrel::archive {

namespace {

// Columns per summary look; a flagged column is looked at again more finely.
constexpr int kColumns = 256;

// Whether every value in [low, high] lies inside the bands that hold during [a, b].
bool Quiet(const std::vector<QuietBand>& bands, int64_t a, int64_t b, double low, double high) {
    // The band holding at a, and every band starting up to b.
    auto it = std::upper_bound(bands.begin(), bands.end(), a,
                               [](int64_t t, const QuietBand& band) { return t < band.from; });
    if (it == bands.begin()) return false;  // before the first band: nothing is quiet
    for (--it; it != bands.end() && it->from <= b; ++it)
        if (low < it->low || high > it->high) return false;
    return true;
}

// The width of the buckets the archive's chart reads for columns of a width: the
// widest level not wider than a column; 0 when it reads the records themselves.
int64_t BucketWidth(double columnWidth) {
    for (int level = kSummaryLevels - 1; level >= 0; --level)
        if (static_cast<double>(LevelSeconds(level)) <= columnWidth) return LevelSeconds(level);
    return 0;
}

class Narrowing {
public:
    Narrowing(Archive& archive, TableId table, const WatchedValue& value, OutsideScanCounts& counts)
        : archive_(archive), table_(table), value_(value), counts_(counts) {}

    // Adds to spans the parts of [from, to] that may hold a value outside its band.
    bool Look(int64_t from, int64_t to, std::vector<std::pair<int64_t, int64_t>>& spans, std::string& why) {
        const double width = static_cast<double>(to - from + 1) / kColumns;
        const int64_t bucket = BucketWidth(width);
        ++counts_.charts;
        const auto chart = archive_.Chart(table_, value_.valueIndex, static_cast<double>(from),
                                          static_cast<double>(to + 1), kColumns, why);
        if (!chart) return false;
        for (int c = 0; c < kColumns; ++c) {
            const ChartColumn& column = (*chart)[static_cast<size_t>(c)];
            if (column.count == 0) continue;
            // A bucket is counted in the column it starts in; its records reach up to
            // a bucket's width into the next column.
            const auto a = static_cast<int64_t>(std::floor(static_cast<double>(from) + c * width));
            const int64_t b =
                std::min(to, static_cast<int64_t>(std::ceil(static_cast<double>(from) + (c + 1) * width)) + bucket);
            if (Quiet(value_.bands, a, b, column.min, column.max)) continue;
            // Finer summaries than these do not exist: the records are read.
            if (bucket <= LevelSeconds(0) || b - a + 1 <= kColumns * LevelSeconds(0) / 4) {
                spans.emplace_back(a, b);
            } else if (!Look(a, b, spans, why)) {
                return false;
            }
        }
        return true;
    }

private:
    Archive& archive_;
    TableId table_;
    const WatchedValue& value_;
    OutsideScanCounts& counts_;
};

}  // namespace

bool ScanOutside(Archive& archive, TableId table, const std::vector<WatchedValue>& watched, int64_t from,
                 int64_t to, const Archive::RecordRow& row, std::string& why, OutsideScanCounts* counts) {
    OutsideScanCounts own;
    OutsideScanCounts& n = counts != nullptr ? *counts : own;
    if (to < from || watched.empty()) return true;
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const WatchedValue& value : watched) {
        Narrowing narrowing(archive, table, value, n);
        if (!narrowing.Look(from, to, spans, why)) return false;
    }
    // One read per stretch of flagged spans, so no record is handed on twice.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& [a, b] : spans) {
        const int64_t start = std::max(a, from), end = std::min(b, to);
        if (end < start) continue;
        if (!merged.empty() && start <= merged.back().second + 1) merged.back().second = std::max(merged.back().second, end);
        else merged.emplace_back(start, end);
    }
    bool going = true;
    for (const auto& [a, b] : merged) {
        ++n.spans;
        const bool ok = archive.Scan(
            table, a, b,
            [&](int32_t time, std::span<const double> values) {
                ++n.records;
                going = row(time, values);
                return going;
            },
            why);
        if (!ok) return false;
        if (!going) break;
    }
    return true;
}

bool SweepLimits(Archive& archive, LimitMonitor& monitor, int64_t from, int64_t to, std::string& why,
                 int64_t* recordsRead) {
    for (size_t t = 0; t < kTableCount; ++t) {
        const auto table = static_cast<TableId>(t);
        const std::vector<WatchedSlot>& watched = monitor.Watched(table);
        if (watched.empty()) continue;
        std::vector<WatchedValue> values;
        for (const WatchedSlot& w : watched)
            values.push_back({w.valueIndex, QuietBands(monitor.Checked(), w.slot, monitor.Least())});
        OutsideScanCounts counts;
        const bool ok = ScanOutside(
            archive, table, values, from, to,
            [&](int32_t time, std::span<const double> record) {
                monitor.Look(table, time, record);
                return true;
            },
            why, &counts);
        if (recordsRead != nullptr) *recordsRead += counts.records;
        if (!ok) return false;
    }
    return true;
}

}  // namespace kestrel::archive
