// The archive on both of its databases: records as the decoder reads them, each
// frame once with all its receptions, the whole-mission chart, schema versions,
// two writers at once, and a PostgreSQL server that goes away and comes back.
#include "archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "archiveframes.h"
#include "database.h"
#include "generator.h"
#include "packets.h"
#include "pgserver.h"
#include "tempfolder.h"
#include "writer.h"

namespace kestrel::archive {
namespace {

using test::MakeFrames;
using test::PgServer;
using test::TempFolder;

// The frames through the program's decoder: its tables hold every record (fewer than 1000 per type).
Decoder DecodeAll(const std::vector<ArchiveFrame>& frames) {
    Decoder decoder;
    for (const ArchiveFrame& frame : frames) decoder.LoadFrame(frame.bytes, frame.first, frame.length);
    return decoder;
}

using Row = std::pair<int32_t, std::vector<double>>;

std::vector<Row> ScanAll(Archive& archive, TableId table, int64_t from = INT32_MIN, int64_t to = INT32_MAX) {
    std::vector<Row> rows;
    std::string why;
    EXPECT_TRUE(archive.Scan(
        table, from, to,
        [&](int32_t time, std::span<const double> values) {
            rows.emplace_back(time, std::vector<double>(values.begin(), values.end()));
            return true;
        },
        why))
        << why;
    return rows;
}

void WriteAll(Archive& archive, const std::vector<ArchiveFrame>& frames, WriteCounts* counts = nullptr) {
    WriteCounts local;
    std::string why;
    bool lost = false;
    ASSERT_TRUE(archive.Write(frames, counts ? *counts : local, why, lost)) << why;
}

enum class Backend { Sqlite, Postgres };

// An archive on the backend under test: a file in the test's folder, or a server of its own.
class ArchiveTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            where_ = (folder_ / "archive.sqlite").string();
            return;
        }
        server_ = std::make_unique<PgServer>();
        ASSERT_TRUE(server_->Made() && server_->Start()) << "no PostgreSQL server could be started";
        where_ = server_->Url();
    }
    std::unique_ptr<Archive> OpenArchive() {
        std::string why;
        auto archive = Archive::Open(where_, why);
        EXPECT_TRUE(archive) << why;
        return archive;
    }

    TempFolder folder_;
    std::unique_ptr<PgServer> server_;
    std::string where_;
};

TEST_P(ArchiveTest, RecordsAreTheDecodersAndEachFrameIsKeptOnceWithItsReceptions) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    auto frames = MakeFrames(120, 7);
    const Decoder decoder = DecodeAll(frames);
    WriteCounts first;
    WriteAll(*archive, frames, &first);
    EXPECT_EQ(first.newFrames, frames.size());

    // The same recording again, and the same frames heard by another station at known times.
    WriteCounts again;
    WriteAll(*archive, frames, &again);
    EXPECT_EQ(again.newFrames, 0u);
    EXPECT_EQ(again.records, 0u);
    auto heard = frames;
    for (size_t i = 0; i < heard.size(); ++i) {
        heard[i].station = "DL0ABC";
        heard[i].receivedMs = 1780315200000 + static_cast<int64_t>(i) * 1000;
        heard[i].source = "kiss-tcp:127.0.0.1:8001";
    }
    WriteAll(*archive, heard);
    WriteAll(*archive, heard);

    std::string why;
    const auto stats = archive->Stats(why);
    ASSERT_TRUE(stats) << why;
    EXPECT_EQ(stats->frames, static_cast<int64_t>(frames.size()));
    EXPECT_EQ(stats->receptions, static_cast<int64_t>(2 * frames.size()));
    ASSERT_EQ(stats->stations.size(), 2u);
    EXPECT_EQ(stats->stations[1], std::make_pair(std::string("DL0ABC"), static_cast<int64_t>(frames.size())));
    EXPECT_EQ(stats->firstReceived, 1780315200000);
    for (const PacketLayout& layout : kPacketLayouts) {
        const HistoryTable& table = decoder.Tables[layout.table];
        ASSERT_GT(table.RecordCount, 0);
        ASSERT_LT(table.RecordCount, kTableCapacity);
        EXPECT_EQ(stats->records[static_cast<size_t>(layout.table)], table.RecordCount) << int{layout.packetId};
        std::vector<Row> expected;
        for (int n = 1; n <= table.RecordCount; ++n)
            expected.emplace_back(table.TimeStamp(n),
                                  std::vector<double>(table.Values(n).begin(), table.Values(n).end()));
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Row& a, const Row& b) { return a.first < b.first; });
        EXPECT_EQ(ScanAll(*archive, layout.table), expected) << int{layout.packetId};
    }
}

// Frames go in chunks of a few thousand. A file of more than a chunk, then a
// second file over the same hours: the chunks overlap in time, and a scan still
// hands on every record once, in time order, found near its time with its station.
TEST_P(ArchiveTest, RecordsOfChunksThatOverlapInTimeComeInTimeOrder) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    const auto longFile = MakeFrames(static_cast<size_t>(kChunkFrames) + 700, 11);
    auto otherStation = MakeFrames(400, 12, gen::kDefaultStartTime + 3600);
    for (ArchiveFrame& frame : otherStation) frame.station = "DL0ABC";
    WriteAll(*archive, longFile);
    WriteAll(*archive, otherStation);
    RecordReader reader;
    for (const TableId table : {TableId::Battery, TableId::ObcTemperature}) {
        SCOPED_TRACE(static_cast<int>(table));
        std::vector<Row> expected;
        for (const std::vector<ArchiveFrame>* frames : {&longFile, &std::as_const(otherStation)})
            for (const ArchiveFrame& frame : *frames)
                for (const FrameRecord& record : reader.Read(frame.bytes, frame.first, frame.length))
                    if (record.table == table)
                        expected.emplace_back(record.onBoardTime,
                                              std::vector<double>(record.values.begin(), record.values.end()));
        auto rows = ScanAll(*archive, table);
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                                   [](const Row& a, const Row& b) { return a.first < b.first; }));
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows, expected);
    }
    // A record of the second file, near its time: heard by DL0ABC only.
    RecordReader again;
    int32_t time = 0;
    for (const FrameRecord& record : again.Read(otherStation[200].bytes, 1, otherStation[200].length))
        if (record.table == TableId::Battery) time = record.onBoardTime;
    ASSERT_NE(time, 0);
    std::optional<NearRecord> near;
    std::string why;
    ASSERT_TRUE(archive->RecordNear(TableId::Battery, time, 0.5, near, why)) << why;
    ASSERT_TRUE(near);
    EXPECT_EQ(near->onBoardTime, time);
    EXPECT_EQ(near->stations, std::vector<std::string>{"DL0ABC"});
}

// `spans` holds, per chunk and packet type, the first and last on-board time of
// that chunk's own records: a write of more than a chunk starts the second chunk's
// rows at its own first record, not at the write's.
TEST_P(ArchiveTest, EachChunksSpansAreTheTimesOfItsOwnRecords) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    const auto frames = MakeFrames(static_cast<size_t>(kChunkFrames) + 300, 13);
    WriteAll(*archive, frames);
    using Span = std::array<int64_t, 4>;  // type, first, chunk, last
    std::map<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>> times;  // chunk and type: first, last
    RecordReader reader;
    for (size_t i = 0; i < frames.size(); ++i)
        for (const FrameRecord& record : reader.Read(frames[i].bytes, frames[i].first, frames[i].length)) {
            const auto key = std::make_pair(static_cast<int64_t>(1 + i / kChunkFrames), static_cast<int64_t>(record.table));
            const auto [it, added] = times.emplace(key, std::make_pair(record.onBoardTime, record.onBoardTime));
            it->second.first = std::min<int64_t>(it->second.first, record.onBoardTime);
            it->second.second = std::max<int64_t>(it->second.second, record.onBoardTime);
        }
    std::vector<Span> expected;
    for (const auto& [key, span] : times) expected.push_back({key.second, span.first, key.first, span.second});
    auto check = GetParam() == Backend::Sqlite ? OpenSqlite(where_) : OpenPostgres(where_);
    auto rows = check->Prepare("SELECT tbl, first, chunk, last FROM spans ORDER BY chunk, tbl");
    std::vector<Span> stored;
    while (rows->Step()) stored.push_back({rows->Int(0), rows->Int(1), rows->Int(2), rows->Int(3)});
    EXPECT_EQ(stored, expected);
}

// A later pass's file and an earlier one's written at once: one chunk whose records
// go back in time still hands them on in time order, and a read of one second, the
// newest (the chunk's last record), holds that second's records.
TEST_P(ArchiveTest, AReadHoldsItsEndsAndAChunkThatGoesBackInTimeComesInTimeOrder) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    auto frames = MakeFrames(40, 21, gen::kDefaultStartTime + 3600);
    const auto earlier = MakeFrames(40, 22);
    frames.insert(frames.end(), earlier.begin(), earlier.end());
    WriteAll(*archive, frames);
    const auto rows = ScanAll(*archive, TableId::Battery);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.first < b.first; }));
    const int32_t newest = rows.back().first;
    const auto second = std::count_if(rows.begin(), rows.end(), [&](const Row& row) { return row.first == newest; });
    EXPECT_EQ(ScanAll(*archive, TableId::Battery, newest, newest).size(), static_cast<size_t>(second));
}

TEST_P(ArchiveTest, TheWholeMissionChartHoldsEveryRecordAndShowsGaps) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    // Two passes ten days apart.
    const uint32_t start = gen::kDefaultStartTime;
    WriteAll(*archive, MakeFrames(150, 1, start));
    WriteAll(*archive, MakeFrames(150, 2, start + 10 * 86400));
    const int slotValue = 1;  // Deck A Temp 1 of OBCTemperature
    const auto rows = ScanAll(*archive, TableId::ObcTemperature);
    ASSERT_GT(rows.size(), 100u);
    double low = rows[0].second[slotValue], high = low;
    for (const Row& row : rows) {
        low = std::min(low, row.second[slotValue]);
        high = std::max(high, row.second[slotValue]);
    }
    // From the whole span (summaries) down to a span closer than the finest summary (records).
    for (const double span : {40.0 * 86400, 12.0 * 86400, 3.0 * 86400, 2000.0}) {
        SCOPED_TRACE(span);
        const double from = rows.front().first - 1;
        const double to = std::min<double>(from + span, rows.back().first + 1);
        std::string why;
        const auto chart = archive->Chart(TableId::ObcTemperature, slotValue, from, to, 500, why);
        ASSERT_TRUE(chart) << why;
        int64_t count = 0;
        double chartLow = 1e300, chartHigh = -1e300;
        size_t empty = 0;
        for (const ChartColumn& column : *chart) {
            count += column.count;
            if (column.count == 0) {
                ++empty;
                continue;
            }
            chartLow = std::min(chartLow, column.min);
            chartHigh = std::max(chartHigh, column.max);
        }
        const auto inSpan = std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return r.first < to; });
        if (span >= 12.0 * 86400) {
            EXPECT_EQ(count, static_cast<int64_t>(rows.size()));
            // The summaries' bounds are single-precision, rounded outward.
            EXPECT_LE(chartLow, low);
            EXPECT_NEAR(chartLow, low, 1e-6 * std::abs(low));
            EXPECT_GE(chartHigh, high);
            EXPECT_NEAR(chartHigh, high, 1e-6 * std::abs(high));
            EXPECT_GT(empty, 100u);  // the ten days between the passes
        } else {
            EXPECT_EQ(count, inSpan);
        }
    }
}

// The row-per-frame layout of schema versions 1 and 2 (version 1 had no summaries).
constexpr const char* kSqliteRowsSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE names(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(kind, name));
CREATE TABLE frames(id INTEGER PRIMARY KEY, hash INTEGER NOT NULL UNIQUE, first INTEGER NOT NULL,
                    length INTEGER NOT NULL, bytes BLOB NOT NULL);
CREATE TABLE receptions(frame INTEGER NOT NULL, station INTEGER NOT NULL, source INTEGER NOT NULL,
                        received INTEGER NOT NULL, PRIMARY KEY(frame, station, received)) WITHOUT ROWID;
CREATE TABLE records(tbl INTEGER NOT NULL, first INTEGER NOT NULL, frame INTEGER NOT NULL, last INTEGER NOT NULL,
                     PRIMARY KEY(tbl, first, frame)) WITHOUT ROWID;
CREATE TABLE summary(tbl INTEGER NOT NULL, level INTEGER NOT NULL, bucket INTEGER NOT NULL, n INTEGER NOT NULL,
                     mins BLOB NOT NULL, maxs BLOB NOT NULL, PRIMARY KEY(tbl, level, bucket)) WITHOUT ROWID;
)";
constexpr const char* kPostgresRowsSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value BIGINT NOT NULL);
CREATE TABLE names(id BIGSERIAL PRIMARY KEY, kind BIGINT NOT NULL, name TEXT NOT NULL, UNIQUE(kind, name));
CREATE TABLE frames(id BIGSERIAL PRIMARY KEY, hash BIGINT NOT NULL UNIQUE, first BIGINT NOT NULL,
                    length BIGINT NOT NULL, bytes BYTEA NOT NULL);
CREATE TABLE receptions(frame BIGINT NOT NULL, station BIGINT NOT NULL, source BIGINT NOT NULL,
                        received BIGINT NOT NULL, PRIMARY KEY(frame, station, received));
CREATE TABLE records(tbl BIGINT NOT NULL, first BIGINT NOT NULL, frame BIGINT NOT NULL, last BIGINT NOT NULL,
                     PRIMARY KEY(tbl, first, frame));
CREATE TABLE summary(tbl BIGINT NOT NULL, level BIGINT NOT NULL, bucket BIGINT NOT NULL, n BIGINT NOT NULL,
                     mins BYTEA NOT NULL, maxs BYTEA NOT NULL, PRIMARY KEY(tbl, level, bucket));
)";

// An archive of that layout holds every frame from a file without a time (NULL in
// archives written before receptions were keyed by time, else -1), and every third
// one also heard by DL0ABC.
void FillRows(Connection& connection, const std::vector<ArchiveFrame>& frames, bool unknownAsNull) {
    connection.Exec("INSERT INTO names(id, kind, name) VALUES (1, 2, 'pass.kss'), (2, 1, ''), (3, 1, 'DL0ABC')");
    auto frame = connection.Prepare("INSERT INTO frames(id, hash, first, length, bytes) VALUES ($1, $2, $3, $4, $5)");
    auto reception = connection.Prepare("INSERT INTO receptions VALUES ($1, $2, 1, $3)");
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto id = static_cast<int64_t>(i + 1);
        frame->Reset();
        frame->Bind(1, id);
        frame->Bind(2, static_cast<int64_t>(FrameHash(frames[i].first, frames[i].length, frames[i].bytes)));
        frame->Bind(3, int64_t{frames[i].first});
        frame->Bind(4, int64_t{frames[i].length});
        frame->Bind(5, std::span<const uint8_t>(frames[i].bytes));
        frame->Step();
        for (const auto& [station, received] : {std::pair<int64_t, int64_t>{2, -1}, {3, 1780315200000 + id}}) {
            if (station == 3 && i % 3 != 0) continue;
            reception->Reset();
            reception->Bind(1, id);
            reception->Bind(2, station);
            if (received == kUnknownTime && unknownAsNull) reception->BindNull(3);
            else reception->Bind(3, received);
            reception->Step();
        }
    }
}

// An archive written by a newer program is left alone; one of the row-per-frame
// versions 1 and 2 is brought up to date with every frame and reception it held.
TEST_P(ArchiveTest, NewerSchemaRefusedOlderMigrated) {
    {
        auto archive = OpenArchive();
        ASSERT_TRUE(archive);
    }
    std::string why;
    {
        auto connection = GetParam() == Backend::Sqlite ? OpenSqlite(where_) : OpenPostgres(where_);
        connection->Exec("UPDATE meta SET value = " + std::to_string(kSchemaVersion + 1) + " WHERE key = 'schema'");
        EXPECT_FALSE(Archive::Open(where_, why));
        EXPECT_NE(why.find("schema version " + std::to_string(kSchemaVersion + 1) + ", written by a newer Kestrel"),
                  std::string::npos)
            << why;
    }

    const auto frames = MakeFrames(150, 3);
    const Decoder decoder = DecodeAll(frames);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        auto connection = GetParam() == Backend::Sqlite ? OpenSqlite(where_) : OpenPostgres(where_);
        for (const char* table : {"meta", "names", "frames", "receptions", "records", "summary", "chunks", "heard", "spans"})
            connection->Exec(std::string("DROP TABLE IF EXISTS ") + table);
        connection->Exec(GetParam() == Backend::Sqlite ? kSqliteRowsSchema : kPostgresRowsSchema);
        if (version == 1) connection->Exec("DROP TABLE summary");
        connection->Exec("INSERT INTO meta(key, value) VALUES ('schema', " + std::to_string(version) + ")");
        FillRows(*connection, frames, false);
        connection.reset();

        // Version 1 is first opened by a reader (one that could write it), version 2 by a writer.
        auto archive = version == 1 ? Archive::OpenToRead(where_, why) : OpenArchive();
        ASSERT_TRUE(archive) << why;
        const auto stats = archive->Stats(why);
        ASSERT_TRUE(stats) << why;
        EXPECT_EQ(stats->frames, static_cast<int64_t>(frames.size()));
        EXPECT_EQ(stats->receptions, static_cast<int64_t>(frames.size() + 50));
        ASSERT_EQ(stats->stations.size(), 2u);
        EXPECT_EQ(stats->stations[1], std::make_pair(std::string("DL0ABC"), int64_t{50}));
        EXPECT_EQ(stats->lastReceived, 1780315200000 + 148);
        for (const PacketLayout& layout : kPacketLayouts) {
            const HistoryTable& table = decoder.Tables[layout.table];
            EXPECT_EQ(stats->records[static_cast<size_t>(layout.table)], table.RecordCount);
            EXPECT_EQ(static_cast<int64_t>(ScanAll(*archive, layout.table).size()), table.RecordCount);
        }
        // The frames are known again, with the receptions they had.
        WriteCounts again;
        WriteAll(*archive, frames, &again);
        EXPECT_EQ(again.newFrames, 0u);
        EXPECT_EQ(archive->Stats(why)->receptions, stats->receptions);
        auto check = GetParam() == Backend::Sqlite ? OpenSqlite(where_) : OpenPostgres(where_);
        auto schema = check->Prepare("SELECT value FROM meta WHERE key = 'schema'");
        ASSERT_TRUE(schema->Step());
        EXPECT_EQ(schema->Int(0), kSchemaVersion);
        EXPECT_FALSE(check->TableExists("frames"));
    }
}

// Archives of schema 2 written before receptions were keyed by time kept a
// reception of unknown time as NULL, not -1: they are migrated as well, each such
// reception still of unknown time.
TEST_P(ArchiveTest, SchemaTwoWithReceptionsOfUnknownTimeAsNullMigrated) {
    const auto frames = MakeFrames(30, 8);
    {
        auto connection = GetParam() == Backend::Sqlite ? OpenSqlite(where_) : OpenPostgres(where_);
        connection->Exec(GetParam() == Backend::Sqlite ? kSqliteRowsSchema : kPostgresRowsSchema);
        connection->Exec("DROP TABLE receptions");
        connection->Exec(GetParam() == Backend::Sqlite
                             ? "CREATE TABLE receptions(frame INTEGER NOT NULL, station INTEGER NOT NULL, "
                               "source INTEGER NOT NULL, received INTEGER);"
                               "CREATE UNIQUE INDEX receptions_once ON receptions(frame, station, ifnull(received, -1))"
                             : "CREATE TABLE receptions(frame BIGINT NOT NULL, station BIGINT NOT NULL, "
                               "source BIGINT NOT NULL, received BIGINT, "
                               "UNIQUE NULLS NOT DISTINCT (frame, station, received))");
        connection->Exec("INSERT INTO meta(key, value) VALUES ('schema', 2)");
        FillRows(*connection, frames, true);
    }
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    std::string why;
    const auto stats = archive->Stats(why);
    ASSERT_TRUE(stats) << why;
    EXPECT_EQ(stats->frames, 30);
    EXPECT_EQ(stats->receptions, 40);
    EXPECT_EQ(stats->firstReceived, 1780315200000 + 1);
    EXPECT_EQ(stats->lastReceived, 1780315200000 + 28);
}

// A window and a kestrel-decode run write at once, partly the same frames: each
// frame is there once, each station's reception once.
TEST_P(ArchiveTest, TwoWritersAtOnceLoseAndDoubleNothing) {
    const auto all = MakeFrames(900, 4);
    auto part = [&](size_t from, size_t to, const char* station) {
        std::vector<ArchiveFrame> frames(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
        for (ArchiveFrame& frame : frames) frame.station = station;
        return frames;
    };
    ASSERT_TRUE(OpenArchive());  // made once, so both find it
    auto write = [&](std::vector<ArchiveFrame> frames) {
        std::string why;
        auto writer = ArchiveWriter::Open(where_, why, (folder_ / "queue").string());
        ASSERT_TRUE(writer) << why;
        // In small bunches, so the two interleave.
        for (size_t i = 0; i < frames.size(); i += 20) {
            std::vector<ArchiveFrame> bunch(frames.begin() + static_cast<long>(i),
                                            frames.begin() + static_cast<long>(std::min(i + 20, frames.size())));
            writer->Add(bunch);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(writer->Finish(30));
        for (const auto& message : writer->TakeMessages()) ADD_FAILURE() << message;
    };
    std::thread window(write, part(0, 600, "WINDOW"));
    std::thread cli(write, part(300, 900, "CLI"));
    window.join();
    cli.join();
    auto archive = OpenArchive();
    std::string why;
    const auto stats = archive->Stats(why);
    ASSERT_TRUE(stats) << why;
    EXPECT_EQ(stats->frames, 900);
    EXPECT_EQ(stats->receptions, 1200);
    const Decoder decoder = DecodeAll(all);
    EXPECT_EQ(stats->records[static_cast<size_t>(TableId::NodePower)], decoder.Tables[TableId::NodePower].RecordCount);
}

// Whatever reads or writes the archive, a failure of the database says which
// archive and what failed, and leaves no transaction behind: the next read, and a
// write of new frames, go on as on a sound archive.
TEST_P(ArchiveTest, EveryFailureNamesTheArchiveAndLeavesItUsable) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    const auto frames = MakeFrames(60, 5);
    WriteAll(*archive, frames);
    std::string why;
    const auto extent = archive->Extent(TableId::Battery, why);
    ASSERT_TRUE(extent && extent->first <= extent->second) << why;
    {
        // Every chunk's bytes shorter than its entries say.
        auto connection = GetParam() == Backend::Sqlite ? OpenSqlite(where_) : OpenPostgres(where_);
        connection->Exec("UPDATE chunks SET bytes = hashes");
    }
    const double at = static_cast<double>(extent->first);
    const std::vector<std::pair<const char*, std::function<bool(std::string&)>>> failing = {
        {"scan",
         [&](std::string& w) {
             return archive->Scan(TableId::Battery, INT32_MIN, INT32_MAX, [](int32_t, auto) { return true; }, w);
         }},
        {"chart from the records", [&](std::string& w) {
             return archive->Chart(TableId::Battery, 0, at, at + 100, 50, w).has_value();
         }},
        {"record near a time",
         [&](std::string& w) {
             std::optional<NearRecord> near;
             return archive->RecordNear(TableId::Battery, at, 30, near, w);
         }},
        {"frames known again", [&](std::string& w) {
             WriteCounts counts;
             bool lost = true;
             return archive->Write(frames, counts, w, lost) || lost;
         }},
    };
    for (const auto& [what, run] : failing) {
        SCOPED_TRACE(what);
        std::string failed;
        EXPECT_FALSE(run(failed));
        EXPECT_EQ(failed, archive->Where() + ": a chunk of frames is damaged");
        const auto stats = archive->Stats(why);
        ASSERT_TRUE(stats) << why;
        EXPECT_EQ(stats->frames, 60);
    }
    // A write that failed after frames new to the archive leaves none of them known.
    const auto fresh = MakeFrames(20, 7);
    auto mixed = fresh;
    mixed.push_back(frames[0]);
    WriteCounts none;
    bool lost = false;
    EXPECT_FALSE(archive->Write(mixed, none, why, lost));
    WriteCounts counts;
    WriteAll(*archive, fresh, &counts);
    EXPECT_EQ(counts.newFrames, 20u);
    counts = {};
    WriteAll(*archive, MakeFrames(30, 6), &counts);
    EXPECT_EQ(counts.newFrames, 30u);
    EXPECT_TRUE(archive->Extent(TableId::Battery, why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Databases, ArchiveTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& backend) { return backend.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

// A live run whose database goes away for a while: the frames wait on disk and
// every one arrives once it is back.
TEST(SharedArchive, ServerStoppedMidRunThenStartedEveryFrameArrives) {
    TempFolder folder;
    PgServer server;
    ASSERT_TRUE(server.Made() && server.Start());
    const auto frames = MakeFrames(600, 5);
    std::string why;
    auto writer = ArchiveWriter::Open(server.Url(), why, (folder / "queue").string());
    ASSERT_TRUE(writer) << why;
    auto feed = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i += 10) {
            std::vector<ArchiveFrame> bunch(frames.begin() + static_cast<long>(i),
                                            frames.begin() + static_cast<long>(std::min(i + 10, to)));
            writer->Add(bunch);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    feed(0, 200);
    ASSERT_TRUE(server.Stop());
    feed(200, 400);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_GT(writer->Queued(), 0u);
    ASSERT_TRUE(server.Start());
    feed(400, 600);
    EXPECT_TRUE(writer->Finish(30));
    EXPECT_EQ(writer->Queued(), 0u);
    const auto messages = writer->TakeMessages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("wait in") != std::string::npos; }));
    auto archive = Archive::Open(server.Url(), why);
    ASSERT_TRUE(archive) << why;
    const auto stats = archive->Stats(why);
    ASSERT_TRUE(stats) << why;
    EXPECT_EQ(stats->frames, 600);
    EXPECT_EQ(stats->receptions, 600);
}

// Two runs side by side while the server is down: nothing is written, nothing is
// lost; the next run writes what both left in their queues.
TEST(SharedArchive, FramesOfRunsWithoutServerAreWrittenByTheNextRun) {
    TempFolder folder;
    PgServer server;
    ASSERT_TRUE(server.Made());
    const auto frames = MakeFrames(80, 6);
    std::string why;
    {
        auto first = ArchiveWriter::Open(server.Url(), why, (folder / "queue").string());
        auto second = ArchiveWriter::Open(server.Url(), why, (folder / "queue").string());
        ASSERT_TRUE(first && second) << why;
        std::vector<ArchiveFrame> half(frames.begin(), frames.begin() + 50), rest(frames.begin() + 50, frames.end());
        first->Add(half);
        second->Add(rest);
        EXPECT_TRUE(first->Finish(0.5));
        EXPECT_TRUE(second->Finish(0.5));
        EXPECT_EQ(first->Queued() + second->Queued(), 80u);
        const auto messages = first->TakeMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages.back().find("written on the next run"), std::string::npos) << messages.back();
    }
    ASSERT_TRUE(server.Start());
    auto writer = ArchiveWriter::Open(server.Url(), why, (folder / "queue").string());
    ASSERT_TRUE(writer) << why;
    EXPECT_TRUE(writer->Finish(30));
    EXPECT_EQ(writer->Queued(), 0u);
    auto archive = Archive::Open(server.Url(), why);
    ASSERT_TRUE(archive) << why;
    EXPECT_EQ(archive->Stats(why)->frames, 80);
}

// A team's server may run every transaction at REPEATABLE READ (default_transaction_isolation).
// A writer that waited on the write lock must still see the chunks the writer before
// it committed meanwhile, or it takes their frames for new and writes them again
// under a chunk id already taken.
TEST(SharedArchive, WriterThatWaitedForTheLockSeesTheChunksWrittenMeanwhile) {
    PgServer server;
    ASSERT_TRUE(server.Made() && server.Start());
    OpenPostgres(server.Url())->Exec("ALTER DATABASE postgres SET default_transaction_isolation = 'repeatable read'");
    const auto frames = MakeFrames(static_cast<size_t>(kChunkFrames) + 100, 51);
    std::string why;
    auto window = Archive::Open(server.Url(), why);
    auto cli = Archive::Open(server.Url(), why);
    ASSERT_TRUE(window && cli) << why;
    // Both know the station and source names already: nothing but the frames is new.
    WriteAll(*window, {frames[0]});
    WriteAll(*cli, {frames[0]});

    // A third program holds the write lock; the window queues for it, then the CLI.
    auto holder = OpenPostgres(server.Url());
    holder->Exec("BEGIN");
    holder->Exec("SELECT pg_advisory_xact_lock(7346529183)");
    auto watcher = OpenPostgres(server.Url());
    const auto waitForWaiters = [&](int64_t count) {
        for (int i = 0; i < 500; ++i) {
            auto waiting = watcher->Prepare("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted");
            if (waiting->Step() && waiting->Int(0) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    struct Result {
        bool ok = false;
        std::string why;
        WriteCounts counts;
    } first, second;
    const auto write = [&frames](Archive& archive, Result& result) {
        bool lost = false;
        result.ok = archive.Write(frames, result.counts, result.why, lost);
    };
    std::thread windowWrites(write, std::ref(*window), std::ref(first));
    const bool windowWaits = waitForWaiters(1);
    std::thread cliWrites(write, std::ref(*cli), std::ref(second));
    const bool bothWait = windowWaits && waitForWaiters(2);
    holder->Exec("COMMIT");
    windowWrites.join();
    cliWrites.join();
    ASSERT_TRUE(bothWait);
    EXPECT_TRUE(first.ok) << first.why;
    EXPECT_TRUE(second.ok) << second.why;
    EXPECT_EQ(first.counts.newFrames + second.counts.newFrames, frames.size() - 1);
    const auto stats = window->Stats(why);
    ASSERT_TRUE(stats) << why;
    EXPECT_EQ(stats->frames, static_cast<int64_t>(frames.size()));
}

// Frames of every shape through a batch come back as they went in, whatever
// names they share with the frames before them, their records as types and
// times with the values summarized; a batch filled again holds only its new frames.
TEST(FrameBatch, FramesComeBackAsGivenAndABatchFilledAgainHoldsOnlyItsNew) {
    // A record list (RecordList's form) of records whose values are all one number.
    const auto list = [](std::vector<std::tuple<TableId, int32_t, double>> records) {
        std::vector<double> out;
        for (const auto& [table, time, value] : records)
            RecordList::Append(out, table, time, std::vector<double>(LayoutOf(table).fields.size(), value));
        return out;
    };
    struct Given {
        std::vector<uint8_t> bytes;
        int first;
        int32_t length;
        std::optional<int64_t> receivedMs;
        std::string source, station;
        std::optional<std::vector<double>> records;
    };
    const std::vector<Given> frames = {
        {{0xC0, 0x01, 0x02}, 1, 3, std::nullopt, "pass.kss", "", std::nullopt},
        {{0x10}, 0, 300, int64_t{1780315200000}, "pass.kss", "DL0ABC",
         list({{TableId::Battery, 833630400, 2.5}, {TableId::Battery, 833630401, -1}})},
        {{}, 1, 0, int64_t{-5}, "kiss-tcp:127.0.0.1:8001", "DL0ABC", std::vector<double>{}},
        {{0xAA, 0xBB}, 1, 2, std::nullopt, "pass.kss", "OK2XYZ", list({{TableId::ObcStatus, -7, 0.125}})},
        {{0x01}, 0, 1, int64_t{0}, "pass.kss", "", std::nullopt},
    };
    const auto check = [](const FrameBatch& batch, std::span<const Given> expected) {
        ASSERT_EQ(batch.Size(), expected.size());
        std::map<SummaryKey, Summary> summaries;
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const Given& want = expected[i];
            const FrameView view = batch[i];
            EXPECT_TRUE(std::ranges::equal(view.bytes, want.bytes));
            EXPECT_EQ(view.first, want.first);
            EXPECT_EQ(view.length, want.length);
            EXPECT_EQ(view.receivedMs, want.receivedMs);
            EXPECT_EQ(view.source, want.source);
            EXPECT_EQ(view.station, want.station);
            EXPECT_FALSE(view.records.has_value());
            ASSERT_EQ(view.stamps.has_value(), want.records.has_value());
            if (want.records) {
                std::vector<FrameRecord> records;
                RecordsOf(*want.records, records);
                ASSERT_EQ(view.stamps->size(), records.size());
                for (size_t r = 0; r < records.size(); ++r) {
                    EXPECT_EQ((*view.stamps)[r].table, records[r].table);
                    EXPECT_EQ((*view.stamps)[r].onBoardTime, records[r].onBoardTime);
                    summaries[{static_cast<int>(records[r].table), 0, BucketOf(records[r].onBoardTime, 0)}].Add(
                        records[r].values);
                }
            }
            const ArchiveFrame own = batch.Frame(i);
            EXPECT_EQ(own.bytes, want.bytes);
            EXPECT_EQ(own.source, want.source);
            EXPECT_FALSE(own.records.has_value());
        }
        std::map<SummaryKey, Summary> finest;
        for (const auto& [key, summary] : batch.Summaries().AllLevels())
            if (key.level == 0) finest.emplace(key, summary);
        ASSERT_EQ(finest.size(), summaries.size());
        for (const auto& [key, summary] : summaries) {
            ASSERT_TRUE(finest.contains(key)) << key.table << " " << key.bucket;
            EXPECT_EQ(finest[key].count, summary.count);
            EXPECT_EQ(finest[key].mins, summary.mins);
            EXPECT_EQ(finest[key].maxs, summary.maxs);
        }
    };
    FrameBatch batch;
    const auto add = [&batch](const Given& frame) {
        batch.Add(frame.bytes, frame.first, frame.length, frame.receivedMs, frame.source, frame.station,
                  frame.records.has_value());
        if (frame.records) batch.AddRecords(*frame.records);
    };
    for (const Given& frame : frames) add(frame);
    check(batch, frames);
    batch.Clear();
    EXPECT_TRUE(batch.Empty());
    for (size_t i = 3; i < frames.size(); ++i) add(frames[i]);
    check(batch, std::span(frames).subspan(3));
}

// Hashes made many at once are each frame's own, and a frame's hash is the one
// the archives written before hold for it.
TEST(FrameHash, ManyAtOnceAreEachAlonesAndAsArchivesHoldThem) {
    EXPECT_EQ(FrameHash(1, 3, std::vector<uint8_t>{1, 2, 3}), 0xd7918086378460c1ULL);
    std::vector<uint8_t> counting(20);
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(FrameHash(0, 20, counting), 0xc4f5664df3d72cfbULL);

    // Four at a time side by side, then the rest alone: sizes that end inside a
    // step, on a step, and long after the shortest of the four.
    std::vector<std::vector<uint8_t>> bytes;
    for (const size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 567, 568, 1000, 5, 40, 41, 64}) {
        std::vector<uint8_t>& frame = bytes.emplace_back(size);
        for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 7 + size);
    }
    std::vector<FrameView> views;
    for (size_t i = 0; i < bytes.size(); ++i)
        views.push_back({bytes[i], static_cast<int>(i % 2), static_cast<int32_t>(bytes[i].size() + i), {}, {}, {}, {}, {}});
    std::vector<uint64_t> hashes;
    FrameHashes(views, hashes);
    ASSERT_EQ(hashes.size(), views.size());
    for (size_t i = 0; i < views.size(); ++i)
        EXPECT_EQ(hashes[i], FrameHash(views[i].first, views[i].length, views[i].bytes)) << i;
}

TEST(SharedArchive, PasswordsNeverShown) {
    EXPECT_EQ(UrlForMessages("postgresql://kestrel:s3cret@db.example:5432/mission"),
              "postgresql://kestrel@db.example:5432/mission");
    EXPECT_EQ(UrlForMessages("postgresql://kestrel@db/mission?password=s3cret&sslmode=require"),
              "postgresql://kestrel@db/mission");
    std::string why;
    EXPECT_FALSE(Archive::Open("postgresql://kestrel:s3cret@127.0.0.1:1/mission", why));
    EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
}

}  // namespace
}  // namespace kestrel::archive
