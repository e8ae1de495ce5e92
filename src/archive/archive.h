// The mission archive: every frame received, once, with each of its receptions,
// and the records read from it, in a SQLite file or a team's PostgreSQL database;
// the queries over the whole mission.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chunks.h"
#include "framerecords.h"
#include "history.h"

namespace kestrel::archive {

class Connection;
class Statement;

// The schema this program writes. An archive of an older schema is brought up
// to it when opened; one of a newer schema is refused.
inline constexpr int64_t kSchemaVersion = 3;

// The embedded archive's place: $XDG_DATA_HOME/kestrel/archive.sqlite, else
// ~/.local/share/kestrel/archive.sqlite.
std::string DefaultArchivePath();
bool IsPostgresUrl(const std::string& where);

struct WriteCounts {
    uint64_t frames = 0;     // frames written (new or seen before)
    uint64_t newFrames = 0;  // frames the archive did not hold yet
    uint64_t records = 0;    // records of the new frames
};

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

class Archive {
public:
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Opens the archive at a file path or a postgresql:// URL, creating it or
    // bringing its schema up to date; none, with the reason, when it cannot be.
    // unreachable: whether the database could not be reached (it may be later); a
    // server that refuses the login (a wrong password, no such database or role) is
    // reached.
    static std::unique_ptr<Archive> Open(const std::string& where, std::string& why, bool* unreachable = nullptr);
    // Opens an archive to read it, creating and changing nothing: a missing file is
    // refused, an empty one reads as an empty archive, a read-only one reads. (One
    // of an older schema is brought up to date when it can be written.)
    static std::unique_ptr<Archive> OpenToRead(const std::string& where, std::string& why);

    // Whether the archive is whole enough to write into: SQLite's check of every
    // page's structure. False, with the reason, for a damaged file.
    bool CheckBeforeWriting(std::string& why);

    bool Shared() const;
    // The path or URL, without a password.
    const std::string& Where() const { return where_; }

    // Writes frames in one transaction: all of them or, on failure, none.
    // lost tells whether the database went away (the frames may be written later).
    bool Write(std::span<const ArchiveFrame> frames, WriteCounts& counts, std::string& why, bool& lost);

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
    Archive(std::unique_ptr<Connection> connection, std::string where, bool writing);
    static std::unique_ptr<Archive> OpenAs(const std::string& where, std::string& why, bool* unreachable, bool writing);
    using FrameRow = std::function<bool(int32_t onBoardTime, std::span<const double> values, int64_t frame)>;
    bool ScanFrames(TableId table, int64_t from, int64_t to, const FrameRow& row, std::string& why);
    // False when an archive being read is of an older schema: a writer brings it up to date.
    bool OpenSchema();
    void CreateSchema();
    void CreateTemporarySchema();
    // What SQLite's check finds wrong with the file; none for a sound one (or PostgreSQL).
    std::optional<std::string> Damage();
    void Migrate(int64_t from);
    void PrepareStatements();
    void WriteOnce(std::span<const ArchiveFrame> frames, WriteCounts& counts);
    int64_t NameId(int kind, const std::string& name);
    int64_t NameIdOf(int kind, const std::string& name);
    // The writer's index of frame hashes: brought up to the chunks written since it last looked.
    void CatchUp();
    int64_t NextChunk();
    void ForgetIndex();
    // A chunk read back; the last one read is kept (chunks never change).
    const HeldChunk& LoadChunk(int64_t chunk);
    struct Appending;
    void Append(std::span<const ArchiveFrame> frames, WriteCounts& counts, Appending& appending);
    void WriteChunk(Appending& appending);
    void EndAppending(Appending& appending);
    void AddSummaries(const SummaryBatch& batch);
    int64_t Span(TableId table);

    std::unique_ptr<Connection> db_;
    std::string where_;
    bool writing_;
    struct Statements;
    std::unique_ptr<Statements> st_;
    RecordReader reader_;
    std::vector<FrameRecord> given_;  // a frame's records made by the decoder
    FrameIndex index_;
    int64_t seenChunk_ = 0;  // the last chunk whose hashes index_ holds
    HeldChunk held_;
    ChunkBuilder building_;
};

}  // namespace kestrel::archive
