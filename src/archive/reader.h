// The archive's reader: the queries over the whole mission, answered from the
// store's chunks, spans and summaries: scans in time order, the whole-mission
// chart, extents, the record near a time and the statistics.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "history.h"
#include "store.h"

namespace kestrel::archive {

struct ArchiveStats {
    int64_t frames = 0;
    int64_t receptions = 0;
    std::array<int64_t, kTableCount> records{};
    std::optional<int64_t> firstOnBoard, lastOnBoard;        // seconds since 2000
    std::optional<int64_t> firstReceived, lastReceived;      // ms since 1970
    std::vector<std::pair<std::string, int64_t>> stations;   // call sign, receptions
};

// One pixel column of the whole-mission chart: no records is a gap.
struct ChartColumn {
    int64_t count = 0;
    double min = 0;
    double max = 0;
};

// One record found near a time, with the stations that heard its frame (in the
// order of their first reception; an empty name: no station was given).
struct NearRecord {
    int32_t onBoardTime = 0;
    std::vector<double> values;
    std::vector<std::string> stations;
    int64_t frame = 0;
};

class Reader {
public:
    // Prepares its statements: the store's tables must be there.
    explicit Reader(Store& store);
    ~Reader();

    std::optional<ArchiveStats> Stats(std::string& why);

    // Every record of a table whose on-board time is in [from, to] seconds, in
    // time order. row returns false to stop.
    using RecordRow = std::function<bool(int32_t onBoardTime, std::span<const double> values)>;
    bool Scan(TableId table, int64_t from, int64_t to, const RecordRow& row, std::string& why);

    // The first and last on-board time of a table's records; first > last when it has none.
    std::optional<std::pair<int64_t, int64_t>> Extent(TableId table, std::string& why);
    // The record of a table nearest to a time, within radius seconds (none when
    // there is none); false, with why, when the archive fails.
    bool RecordNear(TableId table, double time, double radius, std::optional<NearRecord>& found, std::string& why);

    // The min and max of one value per column over [from, to): from the summaries
    // where a column spans at least their finest bucket, else from the records.
    std::optional<std::vector<ChartColumn>> Chart(TableId table, int valueIndex, double from, double to,
                                                  int columns, std::string& why);

private:
    using FrameRow = std::function<bool(int32_t onBoardTime, std::span<const double> values, int64_t frame)>;
    // The records in time order, with their frames' ids; throws DbError.
    void ScanFrames(TableId table, int64_t from, int64_t to, const FrameRow& row);
    // The first and last on-board time of a table's records, if any; throws DbError.
    std::optional<std::pair<int64_t, int64_t>> ExtentOf(TableId table);
    // The widest first-to-last span of a table's rows of `spans`.
    int64_t Span(TableId table);
    // The stations' ids and names.
    std::vector<std::pair<int64_t, std::string>> Stations();

    Store& store_;
    std::unique_ptr<Statement> scan_, summaryRange_, heardOf_, readSpan_;
};

}  // namespace kestrel::archive
