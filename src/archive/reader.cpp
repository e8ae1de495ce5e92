// The reader: scans, the chart, extents, the record near a time and the statistics.
#include "reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "packets.h"

namespace kestrel::archive {

namespace {

// The first row of a query without parameters: its first `columns` columns, none where NULL.
std::array<std::optional<int64_t>, 2> Ints(Connection& db, const char* sql, int columns = 2) {
    std::array<std::optional<int64_t>, 2> ints;
    auto query = db.Prepare(sql);
    if (!query->Step()) return ints;
    for (int i = 0; i < columns; ++i)
        if (!query->IsNull(i)) ints[static_cast<size_t>(i)] = query->Int(i);
    return ints;
}

void Widen(std::optional<int64_t>& low, std::optional<int64_t>& high, std::optional<int64_t> from,
           std::optional<int64_t> to) {
    if (from && (!low || *from < *low)) low = from;
    if (to && (!high || *to > *high)) high = to;
}

}  // namespace

Reader::Reader(Store& store) : store_(store) {
    Connection& db = store.Db();
    scan_ = db.Prepare(
        "SELECT first, chunk, last FROM spans WHERE tbl = $1 AND first >= $2 AND first <= $3 AND "
        "(first > $2 OR chunk > $4) ORDER BY first, chunk LIMIT $5");
    summaryRange_ = db.Prepare(
        "SELECT bucket, n, mins, maxs FROM summary WHERE tbl = $1 AND level = $2 AND bucket >= $3 AND bucket <= $4 "
        "ORDER BY bucket");
    heardOf_ = db.Prepare("SELECT station, received FROM heard WHERE frame = $1");
    readSpan_ = db.Prepare("SELECT value FROM meta WHERE key = $1");
}

Reader::~Reader() = default;

int64_t Reader::Span(TableId table) {
    readSpan_->Reset();
    readSpan_->Bind(1, "span:" + std::to_string(static_cast<int>(table)));
    const int64_t span = readSpan_->Step() ? readSpan_->Int(0) : 0;
    // Reset at once: a statement left on its row would hold its read snapshot, and a
    // reader that lives on (the window's chart) would never see new frames.
    readSpan_->Reset();
    return span;
}

std::vector<std::pair<int64_t, std::string>> Reader::Stations() {
    std::vector<std::pair<int64_t, std::string>> stations;
    auto names = store_.Db().Prepare("SELECT id, name FROM names WHERE kind = $1");
    names->Bind(1, int64_t{kStationName});
    while (names->Step()) stations.emplace_back(names->Int(0), names->Text(1));
    return stations;
}

std::optional<std::pair<int64_t, int64_t>> Reader::ExtentOf(TableId table) {
    Connection& db = store_.Db();
    // MIN and MAX each on their own: SQLite reads one of them from the index's
    // end, both together from every row of the type.
    auto first = db.Prepare("SELECT MIN(first) FROM spans WHERE tbl = $1");
    first->Bind(1, static_cast<int64_t>(table));
    if (!first->Step() || first->IsNull(0)) return std::nullopt;
    const int64_t from = first->Int(0);
    auto latest = db.Prepare("SELECT MAX(first) FROM spans WHERE tbl = $1");
    latest->Bind(1, static_cast<int64_t>(table));
    const int64_t lastStart = latest->Step() && !latest->IsNull(0) ? latest->Int(0) : from;
    // The latest record is in a row that starts at most the widest span before the last start.
    auto last = db.Prepare("SELECT MAX(last) FROM spans WHERE tbl = $1 AND first >= $2");
    last->Bind(1, static_cast<int64_t>(table));
    last->Bind(2, lastStart - Span(table));
    const int64_t to = last->Step() && !last->IsNull(0) ? last->Int(0) : lastStart;
    return std::make_pair(from, to);
}

std::optional<std::pair<int64_t, int64_t>> Reader::Extent(TableId table, std::string& why) {
    std::optional<std::pair<int64_t, int64_t>> extent;
    if (!store_.Guarded([&] { extent = ExtentOf(table); }, why)) return std::nullopt;
    return extent.value_or(std::make_pair(int64_t{0}, int64_t{-1}));
}

std::optional<ArchiveStats> Reader::Stats(std::string& why) {
    ArchiveStats stats;
    Connection& db = store_.Db();
    const bool read = store_.Guarded(
        [&] {
            // One read transaction: the counts and the chunks read agree.
            db.BeginRead();
            stats.frames = Ints(db, "SELECT CAST(SUM(count) AS BIGINT) FROM chunks", 1)[0].value_or(0);
            stats.receptions = stats.frames + Ints(db, "SELECT COUNT(*) FROM heard", 1)[0].value_or(0);
            auto counts =
                db.Prepare("SELECT tbl, CAST(SUM(n) AS BIGINT) FROM summary WHERE level = $1 GROUP BY tbl ORDER BY tbl");
            counts->Bind(1, int64_t{kSummaryLevels - 1});
            while (counts->Step()) {
                const int64_t table = counts->Int(0);
                if (table >= 0 && table < kTableCount) stats.records[static_cast<size_t>(table)] = counts->Int(1);
            }
            counts.reset();
            for (int table = 0; table < kTableCount; ++table)
                if (const auto extent = ExtentOf(static_cast<TableId>(table)))
                    Widen(stats.firstOnBoard, stats.lastOnBoard, extent->first, extent->second);
            for (const char* received : {"SELECT MIN(received_low), MAX(received_high) FROM chunks",
                                         "SELECT MIN(received), MAX(received) FROM heard WHERE received >= 0"}) {
                const auto [low, high] = Ints(db, received);
                Widen(stats.firstReceived, stats.lastReceived, low, high);
            }
            // Receptions per station: the first ones from the chunks' entries, the later ones from heard.
            std::map<int64_t, int64_t> perStation;
            auto entries = db.Prepare("SELECT entries FROM chunks");
            while (entries->Step())
                for (const ChunkEntry& entry : UnpackEntries(entries->Blob(0))) ++perStation[entry.station];
            entries.reset();
            auto heard = db.Prepare("SELECT station, COUNT(*) FROM heard GROUP BY station");
            while (heard->Step()) perStation[heard->Int(0)] += heard->Int(1);
            heard.reset();
            std::map<std::string, int64_t> byName;
            for (const auto& [id, name] : Stations())
                if (const auto it = perStation.find(id); it != perStation.end()) byName[name] += it->second;
            stats.stations.assign(byName.begin(), byName.end());
            db.Commit();
        },
        why);
    if (!read) return std::nullopt;
    return stats;
}

bool Reader::Scan(TableId table, int64_t from, int64_t to, const RecordRow& row, std::string& why) {
    return store_.Guarded(
        [&] {
            ScanFrames(table, from, to,
                       [&](int32_t time, std::span<const double> values, int64_t) { return row(time, values); });
        },
        why);
}

void Reader::ScanFrames(TableId table, int64_t from, int64_t to, const FrameRow& row) {
    constexpr int64_t kRows = 4096;
    const auto valueCount = static_cast<size_t>(LayoutOf(table).fields.size());
    // Chunks come in the order of their first record; the records of chunks that
    // overlap in time wait, in time order, until no later chunk can hold an earlier one.
    struct Item {
        int64_t time;
        uint64_t order;
        size_t at;  // in pool
        int64_t frame;
    };
    const auto before = [](const Item& a, const Item& b) { return a.time != b.time ? a.time < b.time : a.order < b.order; };
    std::vector<Item> waiting, fresh, merged;
    size_t head = 0;  // waiting's first not yet handed on
    std::vector<double> pool;
    uint64_t order = 0;
    const auto emitBefore = [&](int64_t limit) {
        for (; head < waiting.size() && waiting[head].time < limit; ++head) {
            const Item& item = waiting[head];
            if (!row(static_cast<int32_t>(item.time), std::span(pool).subspan(item.at, valueCount), item.frame)) {
                ++head;
                return false;
            }
        }
        if (head == waiting.size()) {
            waiting.clear();
            head = 0;
            pool.clear();
        }
        return true;
    };
    Statement& scan = *scan_;
    // One read transaction: one snapshot, and no lock taken per statement.
    store_.Db().BeginRead();
    int64_t afterFirst = from - Span(table), afterChunk = -1;
    std::vector<std::array<int64_t, 3>> rows;
    bool going = true;
    while (going) {
        scan.Reset();
        scan.Bind(1, static_cast<int64_t>(table));
        scan.Bind(2, afterFirst);
        scan.Bind(3, to);
        scan.Bind(4, afterChunk);
        scan.Bind(5, kRows);
        rows.clear();
        while (scan.Step()) rows.push_back({scan.Int(0), scan.Int(1), scan.Int(2)});
        // Not left on its row: that would keep this read's snapshot after it ends.
        scan.Reset();
        for (const auto& [first, chunkId, last] : rows) {
            afterFirst = first;
            afterChunk = chunkId;
            if (!(going = emitBefore(first))) break;
            if (last < from) continue;
            const HeldChunk& chunk = store_.LoadChunk(chunkId);
            fresh.clear();
            for (size_t place = 0; place < chunk.entries.size(); ++place) {
                const ChunkEntry& entry = chunk.entries[place];
                if (entry.high < from || entry.low > to) continue;
                const int64_t frame = FrameIdOf(chunkId, place);
                for (const FrameRecord& record : store_.RecordsOf(chunk.FrameBytes(place), entry.first, entry.length)) {
                    if (record.table != table || record.onBoardTime < from || record.onBoardTime > to) continue;
                    fresh.push_back({record.onBoardTime, order++, pool.size(), frame});
                    pool.insert(pool.end(), record.values.begin(), record.values.end());
                }
            }
            if (!std::is_sorted(fresh.begin(), fresh.end(), before))
                std::stable_sort(fresh.begin(), fresh.end(), before);
            if (waiting.empty()) {
                waiting.swap(fresh);
            } else {
                merged.clear();
                std::merge(waiting.begin() + static_cast<std::ptrdiff_t>(head), waiting.end(), fresh.begin(),
                           fresh.end(), std::back_inserter(merged), before);
                waiting.swap(merged);
                head = 0;
            }
        }
        if (static_cast<int64_t>(rows.size()) < kRows) break;
    }
    if (going) emitBefore(INT64_MAX);
    store_.Db().Commit();
}

std::optional<std::vector<ChartColumn>> Reader::Chart(TableId table, int valueIndex, double from, double to,
                                                      int columns, std::string& why) {
    std::vector<ChartColumn> chart(static_cast<size_t>(std::max(columns, 1)));
    if (!(to > from) || columns <= 0) return chart;
    const double width = (to - from) / columns;
    auto add = [&](double time, int64_t count, double low, double high) {
        const auto column = static_cast<int64_t>(std::floor((time - from) / width));
        if (column < 0 || column >= columns) return;
        ChartColumn& c = chart[static_cast<size_t>(column)];
        if (c.count == 0) {
            c.min = low;
            c.max = high;
        } else {
            c.min = std::min(c.min, low);
            c.max = std::max(c.max, high);
        }
        c.count += count;
    };
    int level = kSummaryLevels - 1;
    while (level >= 0 && static_cast<double>(LevelSeconds(level)) > width) --level;
    // Closer than the finest summary: the records themselves.
    const auto fromRecords = [&] {
        ScanFrames(table, static_cast<int64_t>(std::floor(from)), static_cast<int64_t>(std::ceil(to)),
                   [&](int32_t time, std::span<const double> values, int64_t) {
                       if (static_cast<size_t>(valueIndex) < values.size())
                           add(time, 1, values[static_cast<size_t>(valueIndex)], values[static_cast<size_t>(valueIndex)]);
                       return true;
                   });
    };
    const auto fromSummaries = [&] {
        Statement& range = *summaryRange_;
        range.Reset();
        range.Bind(1, static_cast<int64_t>(table));
        range.Bind(2, int64_t{level});
        range.Bind(3, BucketOf(static_cast<int64_t>(std::floor(from)), level));
        range.Bind(4, BucketOf(static_cast<int64_t>(std::ceil(to)), level));
        const auto offset = static_cast<size_t>(valueIndex) * sizeof(float);
        while (range.Step()) {
            const auto mins = range.Blob(2);
            const auto maxs = range.Blob(3);
            if (mins.size() < offset + sizeof(float) || maxs.size() < offset + sizeof(float)) continue;
            float low, high;
            std::memcpy(&low, mins.data() + offset, sizeof low);
            std::memcpy(&high, maxs.data() + offset, sizeof high);
            const double start = static_cast<double>(range.Int(0) * LevelSeconds(level));
            add(std::max(start, from), range.Int(1), low, high);
        }
    };
    if (!store_.Guarded([&] { level < 0 ? fromRecords() : fromSummaries(); }, why)) return std::nullopt;
    return chart;
}

bool Reader::RecordNear(TableId table, double time, double radius, std::optional<NearRecord>& best,
                        std::string& why) {
    best.reset();
    return store_.Guarded(
        [&] {
            ScanFrames(table, static_cast<int64_t>(std::floor(time - radius)),
                       static_cast<int64_t>(std::ceil(time + radius)),
                       [&](int32_t at, std::span<const double> values, int64_t frame) {
                           if (best && std::abs(best->onBoardTime - time) <= std::abs(at - time)) return at <= time;
                           best = NearRecord{at, std::vector<double>(values.begin(), values.end()), {}};
                           best->frame = frame;
                           return true;
                       });
            if (!best) return;
            // The stations in the order of their first reception of the frame, then by name.
            std::map<int64_t, int64_t> firstHeard;  // station id: earliest reception
            const auto heard = [&](int64_t station, int64_t received) {
                const auto [it, added] = firstHeard.emplace(station, received);
                if (!added) it->second = std::min(it->second, received);
            };
            store_.Db().BeginRead();
            const HeldChunk& chunk = store_.LoadChunk(ChunkOf(best->frame));
            const auto place = static_cast<size_t>(PlaceOf(best->frame));
            if (place < chunk.entries.size()) heard(chunk.entries[place].station, chunk.entries[place].received);
            Statement& later = *heardOf_;
            later.Reset();
            later.Bind(1, best->frame);
            while (later.Step()) heard(later.Int(0), later.Int(1));
            later.Reset();
            std::vector<std::tuple<int64_t, std::string>> stations;
            for (auto& [id, name] : Stations())
                if (const auto it = firstHeard.find(id); it != firstHeard.end())
                    stations.emplace_back(it->second, std::move(name));
            store_.Db().Commit();
            std::sort(stations.begin(), stations.end());
            for (auto& [received, name] : stations) best->stations.push_back(std::move(name));
        },
        why);
}

}  // namespace kestrel::archive
