// The mission archive's figures: what archiving adds to decoding a 200,000-frame
// recording; and over 10 million records of one packet type, the whole-mission
// chart at several zooms, a channel's query to CSV, and the archive's size against
// the KISS bytes it holds; each beside a plain sqlite3 bulk insert of the same rows.
#include <sqlite3.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "archive.h"
#include "archivequery.h"
#include "batch.h"
#include "benchutil.h"
#include "database.h"
#include "framebuilder.h"
#include "generator.h"
#include "kissfile.h"
#include "limitquery.h"

#ifdef KESTREL_BENCH_CHART
#include <QApplication>

#include <qcustomplot.h>

#include "missionchart.h"
#endif

namespace fs = std::filesystem;
using kestrel::bench::Clock;
using kestrel::bench::Seconds;
using namespace kestrel;

namespace {

// Output that goes nowhere, counted.
class NullBuffer : public std::streambuf {
protected:
    // Counts each bulk write and reports all n characters as written, so the stream never sees a
    // failure; the text itself is dropped, and only its length is kept.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += static_cast<uint64_t>(n);
        return n;
    }
    // Single characters that reach the buffer one at a time are counted here; returning c keeps
    // the stream in a good state.
    int overflow(int c) override {
        ++bytes;
        return c;
    }

public:
    // The running total of characters written, read after a run to report how many megabytes of
    // CSV the query produced.
    uint64_t bytes = 0;
};

using kestrel::bench::CpuSeconds;

// One run's wall and CPU seconds, in seconds as Seconds and CpuSeconds give them.
struct Timing {
    double wall, cpu;
    double peakMb = 0;  // how far the resident memory rose above where it stood before the run
};

// Times f and its memory: resident size is read just before f runs, and the peak reading taken
// after it is reported as the rise above that, in MiB. For example, 50,000 KB before and a peak of
// 152,400 KB give 100 MB.
template <typename F>
Timing Time(F&& f) {
    kestrel::bench::ResetPeakRss();
    const long before = kestrel::bench::StatusKb("VmRSS:");
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    f();
    return {Seconds(start, Clock::now()), CpuSeconds() - cpu,
            static_cast<double>(kestrel::bench::PeakRssKb() - before) / 1024};
}

// The median of each figure over runs.
Timing Medians(const std::vector<Timing>& runs) {
    // Each figure gets its own median, so the returned wall, cpu and peak may come from different
    // runs.
    std::vector<double> wall, cpu, peak;
    for (const Timing& t : runs) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
        peak.push_back(t.peakMb);
    }
    return {kestrel::bench::Median(wall), kestrel::bench::Median(cpu), kestrel::bench::Median(peak)};
}

// Adds the main file and its -wal and -shm siblings; a sibling that does not exist sets ec and is
// skipped, so after a truncating checkpoint only the main file and any leftover shared-memory file
// count.
uint64_t SizeOf(const std::string& path) {
    uint64_t size = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto s = fs::file_size(path + suffix, ec);
        if (!ec) size += s;
    }
    return size;
}

// Any SQLite error prints the library's message and ends the process, so callers never check
// results of the statements they run through here.
void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::cerr << "sqlite3: " << (message ? message : "?") << "\n";
        std::exit(1);
    }
}

// Folds the write-ahead log into the file, so the size is the archive's own.
void Checkpoint(const std::string& path) {
    // A separate connection runs the checkpoint; the TRUNCATE mode copies the write-ahead log into
    // the database and empties the log, so SizeOf then counts the rows in the main file.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

// Part 1: a 200,000-frame recording decoded by kestrel-decode, without and with
// the archive, in turns; the medians of the runs.
void ArchivingCost(const fs::path& folder, int runs) {
    gen::Options options;
    // The same 200,000 images are written as one KISS file for kestrel-decode and reused for the
    // plain bulk insert below.
    options.frames = 200000;
    std::vector<uint8_t> kiss;
    std::vector<std::vector<uint8_t>> images = gen::GenerateFrames(options);
    for (const auto& image : images) gen::AppendKiss(kiss, image);
    // RunBatch is given file names, so the stream must exist on disk.
    const std::string file = (folder / "pass.kss").string();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(kiss.data()),
                                                static_cast<std::streamsize>(kiss.size()));
    std::printf("Archiving while decoding %zu frames (%.1f MB of KISS), kestrel-decode:\n", images.size(),
                static_cast<double>(kiss.size()) / 1e6);
    // Decoder output is counted and thrown away, so no terminal or file writing enters the
    // timings.
    NullBuffer nothing;
    std::ostream out(&nothing);
    // The decoder's error text is collected and shown only when RunBatch returns nonzero.
    const auto run = [&](std::vector<std::string> args) {
        std::ostringstream err;
        if (RunBatch(args, out, err) != 0) std::cerr << err.str();
    };
    std::printf("  medians of %d runs each, in turns; wall seconds (cpu seconds, the run's peak memory above the\n"
                "  bench's own)\n", runs);
    for (const bool packetLog : {false, true}) {
        std::vector<std::string> args = {file};
        if (packetLog) args.insert(args.begin(), "--packet-log");
        // to_string on the bool gives "0" or "1", so the two modes use cost0.sqlite and
        // cost1.sqlite.
        const std::string db = (folder / ("cost" + std::to_string(packetLog) + ".sqlite")).string();
        auto archived = args;
        // The archive option goes in front of whatever the plain run gets, so the two runs differ
        // only by archiving.
        archived.insert(archived.begin(), {"--archive", db});
        std::vector<Timing> plainRuns, withRuns;
        // Plain and archived runs alternate, so a change in the shared machine's load falls on
        // both sides alike.
        for (int r = 0; r < runs; ++r) {
            plainRuns.push_back(Time([&] { run(args); }));
            // The database and its log files are removed before each archived run, so every timed
            // archived run starts from an empty archive.
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
            withRuns.push_back(Time([&] { run(archived); }));
        }
        // One extra run onto the archive the loop left filled: every frame is already stored; this
        // single run is printed as "again", not as a median.
        const Timing again = Time([&] { run(archived); });
        const Timing plain = Medians(plainRuns), with = Medians(withRuns);
        // Ratios use the wall medians; for example plain 2.00 s and archived 3.00 s print as
        // 1.50x.
        std::printf("  %-14s plain %5.2f s (cpu %5.2f, %4.0f MB)  archived %5.2f s (cpu %5.2f, %4.0f MB) = %.2fx"
                    "  again (all known) %5.2f s = %.2fx\n",
                    packetLog ? "--packet-log:" : "summary only:", plain.wall, plain.cpu, plain.peakMb, with.wall,
                    with.cpu, with.peakMb, with.wall / plain.wall, again.wall, again.wall / plain.wall);
    }

    // The same rows through a plain bulk insert: frames and record rows, no
    // decoding, no dedup, no summaries.
    const std::string plainDb = (folder / "plain200k.sqlite").string();
    // Records are parsed before the timed insert, so the bulk figure covers SQLite work alone.
    archive::RecordReader reader;
    std::vector<std::vector<std::pair<int, int32_t>>> rows;
    for (const auto& image : images) {
        rows.emplace_back();
        // The first byte of each image is left out here as it is from the stored blob below, so
        // the records read match the bytes inserted.
        for (const auto& record : reader.Read(std::span(image).subspan(1), 1, static_cast<int32_t>(image.size() - 1)))
            rows.back().emplace_back(static_cast<int>(record.table), record.onBoardTime);
    }
    const Timing bulk = Time([&] {
        sqlite3* db = nullptr;
        sqlite3_open(plainDb.c_str(), &db);
        // WAL with synchronous NORMAL and a single transaction opened by BEGIN, so all rows land
        // with one COMMIT.
        Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE frames(id INTEGER PRIMARY KEY, bytes BLOB);"
                 "CREATE TABLE records(tbl INTEGER, obt INTEGER, frame INTEGER); BEGIN");
        sqlite3_stmt *frame = nullptr, *record = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO frames(bytes) VALUES (?)", -1, &frame, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?, ?, ?)", -1, &record, nullptr);
        for (size_t i = 0; i < images.size(); ++i) {
            // SQLITE_STATIC makes SQLite use the caller's bytes without copying; they stay valid
            // because images lives for the whole lambda and step runs before the next bind.
            sqlite3_bind_blob(frame, 1, images[i].data() + 1, static_cast<int>(images[i].size() - 1), SQLITE_STATIC);
            sqlite3_step(frame);
            sqlite3_reset(frame);
            // The frame's row id, assigned by the INTEGER PRIMARY KEY, ties each record row to its
            // frame.
            const auto id = sqlite3_last_insert_rowid(db);
            for (const auto& [table, time] : rows[i]) {
                sqlite3_bind_int(record, 1, table);
                sqlite3_bind_int(record, 2, time);
                sqlite3_bind_int64(record, 3, id);
                sqlite3_step(record);
                sqlite3_reset(record);
            }
        }
        // Both statements are finalized before COMMIT and close.
        sqlite3_finalize(frame);
        sqlite3_finalize(record);
        Exec(db, "COMMIT");
        sqlite3_close(db);
    });
    std::printf("  plain sqlite3 bulk insert of the same frames and record rows: %.2f s (cpu %.2f)\n\n", bulk.wall,
                bulk.cpu);
}

// Part 2: 10 million records of one packet type (OBCTemperature, 26 packets a frame, 6 s apart).
void MissionQueries(const fs::path& folder, int64_t records) {
    // A frame takes records until it holds 26 or the count runs out, so 10,000,000 records make
    // 384,615 full frames and one of 10.
    constexpr int kPerFrame = 26;
    constexpr uint32_t kStart = gen::kDefaultStartTime;
    const std::string path = (folder / "mission.sqlite").string();
    std::string why;
    // Open returns nothing on failure and leaves the reason in why.
    auto opened = archive::Archive::Open(path, why);
    if (!opened) {
        std::cerr << why << "\n";
        std::exit(1);
    }
    uint64_t kissBytes = 0;
    std::vector<archive::ArchiveFrame> batch;
    // Every frame's bytes are also kept in memory for the plain insert, so this copy grows with
    // the record count and falls inside the write's peak-memory figure.
    std::vector<std::vector<uint8_t>> plainFrames;  // for the plain insert, kept as bytes
    archive::WriteCounts counts;
    int64_t made = 0;
    // Incremented before each frame, so the first frame gets 1; as a uint16_t it wraps after
    // 65,535 frames.
    uint16_t sequence = 0;
    const Timing write = Time([&] {
        while (made < records) {
            test::FrameBuilder builder(++sequence);
            for (int k = 0; k < kPerFrame && made < records; ++k, ++made) {
                // Record n is stamped kStart + 6n seconds, so record 1000 lies 6000 s after the
                // start.
                const uint32_t time = kStart + static_cast<uint32_t>(made * 6);
                // One full sine cycle per 14,400 records, which at 6 s each is one day; the second
                // term cycles about every 100.5 records, near 603 s.
                const double day = std::sin(static_cast<double>(made) / 14400.0 * 6.283);
                const double orbit = std::sin(static_cast<double>(made) / 16.0);
                // Bytes 2 to 9 carry 20 + 15·day + 8·orbit + t, rounded and stored as a signed
                // byte, so they stay within about -1 to 52; at record 0 both sines are 0 and the
                // bytes are 22 to 29. Byte 1 stays zero.
                std::vector<uint8_t> payload(10, 0);
                payload[0] = 0x10;
                for (int t = 2; t < 10; ++t)
                    payload[static_cast<size_t>(t)] =
                        static_cast<uint8_t>(static_cast<int8_t>(std::lround(20 + 15 * day + 8 * orbit + t)));
                builder.Packet(103, time, payload);
            }
            const auto image = builder.Padding().Build();
            // The escaped copy exists only to count KISS bytes; the archive receives the image
            // unescaped, without its first byte.
            std::vector<uint8_t> escaped;
            gen::AppendKiss(escaped, image);
            kissBytes += escaped.size();
            archive::ArchiveFrame frame;
            frame.bytes.assign(image.begin() + 1, image.end());
            frame.first = 1;
            frame.length = static_cast<int32_t>(frame.bytes.size());
            frame.source = "mission.kss";
            frame.station = "DL0ABC";
            plainFrames.push_back(frame.bytes);
            batch.push_back(std::move(frame));
            // Frames are written 4096 at a time, and the test on made flushes the last partial
            // batch; 384,616 frames make 93 full batches and one of 3,688.
            if (batch.size() == 4096 || made == records) {
                bool lost = false;
                if (!opened->Write(batch, counts, why, lost)) {
                    std::cerr << why << "\n";
                    std::exit(1);
                }
                batch.clear();
            }
        }
    });
    // The archive is closed before the checkpoint, so its own connection holds nothing open while
    // the log is folded in.
    opened.reset();
    Checkpoint(path);
    const uint64_t size = SizeOf(path);
    // Days are records × 6 / 86,400; 10,000,000 records span about 694.4 days.
    std::printf("%lld records of OBCTemperature in %zu frames (%.1f MB of KISS), 6 s apart over %.1f days:\n",
                static_cast<long long>(records), plainFrames.size(), static_cast<double>(kissBytes) / 1e6,
                static_cast<double>(records) * 6 / 86400);
    std::printf("  archived in %.1f s (cpu %.1f), %.0f records/s; archive %.1f MB = %.2fx the KISS bytes\n",
                write.wall, write.cpu, static_cast<double>(records) / write.wall, static_cast<double>(size) / 1e6,
                static_cast<double>(size) / static_cast<double>(kissBytes));

    opened = archive::Archive::Open(path, why);
    // Times are doubles so the span and window arithmetic below does not overflow or truncate.
    const double first = kStart, last = kStart + static_cast<double>(records - 1) * 6;
    std::printf("  whole-mission chart of Deck A Temp 1, 1000 columns (best of 3):\n");
    // Each zoom shows span = whole mission / zoom, centred on the mission's middle; the whole
    // mission is 59,999,994 s, so zoom 1000 shows about 60,000 s.
    for (const double zoom : {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0}) {
        const double span = (last - first) / zoom;
        const double from = first + (last - first - span) / 2;
        double best = 1e9;
        int64_t shown = 0;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            // The chart is asked for 1000 columns over the window; shown adds up each column's
            // count and is reset each run, so the printed count is the last run's.
            const auto chart = opened->Chart(TableId::ObcTemperature, 1, from, from + span, 1000, why);
            best = std::min(best, Seconds(start, Clock::now()));
            shown = 0;
            if (chart)
                for (const auto& column : *chart) shown += column.count;
        }
        std::printf("    span %10.0f s (1/%-6.0f): %7.2f ms, %lld records behind it\n", span, zoom, best * 1000,
                    static_cast<long long>(shown));
    }
#ifdef KESTREL_BENCH_CHART
    {
        // The window's chart: the query, the band and the limit-free plot drawn.
        ui::MissionChart chart([](int) { return QStringLiteral("Deck A Temp 1"); },
                               [](int) { return QStringLiteral("°C"); });
        QString failed;
        // A failed open is reported, but the timings still run.
        if (!chart.Open(path, failed)) std::cerr << failed.toStdString() << "\n";
        chart.resize(1366, 600);
        chart.show();
        // Channel 2 is charted, the same channel the CSV query and the red-limit query use.
        chart.SetChannels({2}, nullptr);
        std::printf("  the window's whole-mission chart, 1366 pixels wide, query and drawing (best of 3):\n");
        for (const double zoom : {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0}) {
            const double span = (last - first) / zoom;
            const double from = first + (last - first - span) / 2;
            double best = 1e9, drawing = 1e9;
            for (int i = 0; i < 3; ++i) {
                const auto start = Clock::now();
                // The ShowSpan timing includes both the query and whatever drawing it triggers;
                // the immediate replot after it is timed by itself as the drawing cost.
                chart.ShowSpan(from, from + span);
                best = std::min(best, Seconds(start, Clock::now()));
                const auto replot = Clock::now();
                chart.Plot()->replot(QCustomPlot::rpImmediateRefresh);
                drawing = std::min(drawing, Seconds(replot, Clock::now()));
            }
            // ColumnCount is read after the last ShowSpan for this zoom.
            std::printf("    span %10.0f s (1/%-6.0f): %7.2f ms over %d columns (drawing alone %.2f ms)\n", span, zoom,
                        best * 1000, chart.ColumnCount(), drawing * 1000);
        }
    }
#endif
    {
        // The CSV goes into a counting sink, so the time covers the query and formatting, and the
        // byte count gives the CSV size.
        NullBuffer nothing;
        std::ostream out(&nothing);
        std::optional<uint64_t> rows;
        const Timing query = Time([&] {
            // INT32_MIN to INT32_MAX covers every time; an empty result, on failure, prints as 0
            // rows through value_or.
            rows = WriteChannelCsv(*opened, 2, INT32_MIN, INT32_MAX, out, why);
        });
        std::printf("  query of Deck A Temp 1 to CSV: %llu rows in %.2f s (cpu %.2f) = %.2f M rows/s, %.2f M rows per "
                    "cpu second (%.0f MB of CSV)\n",
                    static_cast<unsigned long long>(rows.value_or(0)), query.wall, query.cpu,
                    static_cast<double>(rows.value_or(0)) / query.wall / 1e6,
                    static_cast<double>(rows.value_or(0)) / query.cpu / 1e6, static_cast<double>(nothing.bytes) / 1e6);
    }
    // The archive is closed before the plain database is built, so the two do not run side by
    // side.
    opened.reset();

    // The same rows through plain sqlite3: frames as blobs, one row per record
    // with its nine values, an index on time made after the insert.
    const std::string plainPath = (folder / "plain.sqlite").string();
    // Opening the connection stays outside the timing; table creation, inserts and the index build
    // are inside it.
    sqlite3* db = nullptr;
    sqlite3_open(plainPath.c_str(), &db);
    archive::RecordReader reader;
    const Timing bulk = Time([&] {
        Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE frames(id INTEGER PRIMARY KEY, bytes BLOB);"
                 "CREATE TABLE records(obt INTEGER, frame INTEGER, v0 REAL, v1 REAL, v2 REAL, v3 REAL, v4 REAL,"
                 " v5 REAL, v6 REAL, v7 REAL, v8 REAL); BEGIN");
        sqlite3_stmt *frame = nullptr, *record = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO frames(bytes) VALUES (?)", -1, &frame, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &record, nullptr);
        for (const auto& bytes : plainFrames) {
            sqlite3_bind_blob(frame, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
            sqlite3_step(frame);
            sqlite3_reset(frame);
            const auto id = sqlite3_last_insert_rowid(db);
            // plainFrames already lacks the first byte, so the stored blob is read whole.
            for (const auto& r : reader.Read(bytes, 1, static_cast<int32_t>(bytes.size()))) {
                sqlite3_bind_int(record, 1, r.onBoardTime);
                sqlite3_bind_int64(record, 2, id);
                // The nine values go into columns v0 to v8, bound at parameters 3 to 11.
                for (int v = 0; v < 9; ++v) sqlite3_bind_double(record, 3 + v, r.values[static_cast<size_t>(v)]);
                sqlite3_step(record);
                sqlite3_reset(record);
            }
        }
        sqlite3_finalize(frame);
        sqlite3_finalize(record);
        // The time index is built after COMMIT, once all rows are in, and its cost counts toward
        // the bulk time.
        Exec(db, "COMMIT; CREATE INDEX records_time ON records(obt)");
    });
    sqlite3_close(db);
    // Closed first, then checkpointed, so SizeOf sees the log folded into the main file.
    Checkpoint(plainPath);
    std::printf("  plain sqlite3: bulk insert %.1f s (cpu %.1f), %.1f MB = %.2fx the KISS bytes\n", bulk.wall,
                bulk.cpu, static_cast<double>(SizeOf(plainPath)) / 1e6,
                static_cast<double>(SizeOf(plainPath)) / static_cast<double>(kissBytes));
    sqlite3_open(plainPath.c_str(), &db);
    for (const double zoom : {1.0, 100.0, 10000.0}) {
        const double span = (last - first) / zoom;
        const double from = first + (last - first - span) / 2;
        sqlite3_stmt* chart = nullptr;
        // Each row goes to column floor((obt − from) / width); since obt ≥ from, CAST's truncation
        // is the floor, and the upper bound keeps at most 1000 groups. At zoom 100 the width is
        // about 600 s, about 100 records per column.
        sqlite3_prepare_v2(db,
                           "SELECT CAST((obt - ?1) / ?2 AS INTEGER) AS c, MIN(v1), MAX(v1), COUNT(*) FROM records "
                           "WHERE obt >= ?1 AND obt < ?1 + ?2 * 1000 GROUP BY c",
                           -1, &chart, nullptr);
        sqlite3_bind_double(chart, 1, from);
        sqlite3_bind_double(chart, 2, span / 1000);
        // Only the stepping is timed; prepare and bind come before the clock starts.
        const auto start = Clock::now();
        int columns = 0;
        while (sqlite3_step(chart) == SQLITE_ROW) ++columns;
        std::printf("    plain GROUP BY chart, span 1/%-6.0f: %8.2f ms (%d columns)\n", zoom,
                    Seconds(start, Clock::now()) * 1000, columns);
        sqlite3_finalize(chart);
    }
    {
        sqlite3_stmt* rows = nullptr;
        // Each row is turned into "time,value" text in one reused string and dropped; only the row
        // count is kept.
        sqlite3_prepare_v2(db, "SELECT obt, v1 FROM records ORDER BY obt", -1, &rows, nullptr);
        std::string text;
        uint64_t count = 0;
        const auto start = Clock::now();
        while (sqlite3_step(rows) == SQLITE_ROW) {
            text.clear();
            text += std::to_string(sqlite3_column_int(rows, 0));
            text += ',';
            text += std::to_string(sqlite3_column_double(rows, 1));
            ++count;
        }
        const double seconds = Seconds(start, Clock::now());
        // The rate uses wall time only, so it compares with the archive's CSV row rate, not its
        // CPU figure.
        std::printf("    plain query to CSV text: %.2f M rows/s\n", static_cast<double>(count) / seconds / 1e6);
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
}

// Part 3: "which records ever crossed a red limit" over the same archive: the
// summaries rule out the buckets inside the limits, only the rest is read.
void RedLimitQuery(const std::string& path, int64_t records) {
    std::string why;
    auto opened = archive::Archive::Open(path, why);
    if (!opened) {
        std::cerr << why << "\n";
        std::exit(1);
    }
    // Slot 2 is the channel charted and queried above.
    const std::string key = LimitsKey(2);  // Deck A Temp 1
    std::printf("  red-limit query over all %lld records (%s limited; best of 3):\n", static_cast<long long>(records),
                key.c_str());
    // Read in the order the decode bench writes its limits (outer red, yellow, yellow, outer red),
    // the fourth field is the upper red limit, stepped from 100 down to 44; the last entry also
    // sets the lower red at 0.
    for (const char* limits : {", , , 100", ", , , 46", ", , , 45", ", , , 44", "0, , , 45"}) {
        const Limits parsed = Limits::Parse(key + " = " + limits + "\n");
        double best = 1e9;
        int64_t read = 0;
        // Counts every change that is not a leaving, that is each entry into red.
        struct Found final : LimitListener {
            void Crossed(CrossingChange change, const LimitValue&, const LimitCrossing&) override {
                found += change != CrossingChange::Leaving ? 1 : 0;
            }
            int64_t found = 0;
        } found;
        for (int i = 0; i < 3; ++i) {
            // Both counters restart each run, so the printed counts are the last run's.
            found.found = read = 0;
            const auto start = Clock::now();
            // A fresh monitor for each run watches only the red level; building it is inside the
            // timing.
            LimitMonitor monitor(parsed, LimitLevel::Red);
            monitor.AddListener(found);
            // read receives how many records the sweep actually read; against the total it shows
            // how much the summaries ruled out, e.g. 260,000 of 10,000,000 prints 2.600 %.
            const bool ok = archive::SweepLimits(*opened, monitor, INT32_MIN, INT32_MAX, why, &read);
            best = std::min(best, Seconds(start, Clock::now()));
            if (!ok) std::cerr << why << "\n";
        }
        std::printf("    limits %-12s %8.1f ms: %lld records crossed red, %lld records read (%.3f %%)\n", limits,
                    best * 1000, static_cast<long long>(found.found), static_cast<long long>(read),
                    100.0 * static_cast<double>(read) / static_cast<double>(records));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int64_t records = 10000000;
    bool cost = true;
    int runs = 3;
    {
        using namespace kestrel::bench;
        // An optional count of 1 to 1e9 records, then the word "queries"; that check returns true
        // only for the word, and clears cost as a side effect, since !(cost = false) is true. A
        // nonnegative status ends main with it.
        const int status = ReadArguments(
            argc, argv,
            "usage: bench_archive [--runs N] [RECORDS [queries]]\n"
            "  the archiving cost of a 200,000-frame recording (medians of N runs, 3; left out with\n"
            "  \"queries\"), then RECORDS records (10000000) of one type archived, charted and queried\n",
            {{"--runs", WholeNumber(runs, 1, 100)},
             {nullptr, WholeNumber(records, 1, 1000000000)},
             {nullptr, [&cost](const char* text) { return std::strcmp(text, "queries") == 0 && !(cost = false); }}});
        if (status >= 0) return status;
    }
#ifdef KESTREL_BENCH_CHART
    // Without a display setting, Qt draws offscreen so the chart timings run headless;
    // QApplication must exist before the chart widget is made.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#endif
    // mkdtemp rewrites the X's in place, so the template has to be a writable array.
    char name[] = "/tmp/kestrel-bench-archive-XXXXXX";
    if (::mkdtemp(name) == nullptr) return 1;
    const fs::path folder = name;
    std::printf("(wall times on a machine shared with other work; cpu: this process's own seconds)\n\n");
    // MissionQueries must run before RedLimitQuery, which reads the mission.sqlite it leaves.
    if (cost) ArchivingCost(folder, runs);
    MissionQueries(folder, records);
    RedLimitQuery((folder / "mission.sqlite").string(), records);
    // Removes every database and the KISS file in the folder.
    fs::remove_all(folder);
    return 0;
}
