// The mission archive: every frame received, once, with each of its receptions,
// and the records read from it, in a SQLite file or a team's PostgreSQL database;
// the queries over the whole mission. An Archive owns the three parts that do the
// work: the store (store.h), the appender that fills it (appender.h) and the reader
// that answers from it (reader.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "appender.h"
#include "framerecords.h"
#include "history.h"
#include "reader.h"
#include "store.h"

namespace kestrel::archive {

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

    bool Shared() const { return store_->Shared(); }
    // The path or URL, without a password.
    const std::string& Where() const { return store_->Where(); }

    bool Write(std::span<const ArchiveFrame> frames, WriteCounts& counts, std::string& why, bool& lost) {
        return appender_->Write(frames, counts, why, lost);
    }
    bool Write(std::span<const FrameBatch> batches, WriteCounts& counts, std::string& why, bool& lost) {
        return appender_->Write(batches, counts, why, lost);
    }

    std::optional<ArchiveStats> Stats(std::string& why) { return reader_->Stats(why); }
    using RecordRow = Reader::RecordRow;
    bool Scan(TableId table, int64_t from, int64_t to, const RecordRow& row, std::string& why) {
        return reader_->Scan(table, from, to, row, why);
    }
    std::optional<std::pair<int64_t, int64_t>> Extent(TableId table, std::string& why) {
        return reader_->Extent(table, why);
    }
    bool RecordNear(TableId table, double time, double radius, std::optional<NearRecord>& found, std::string& why) {
        return reader_->RecordNear(table, time, radius, found, why);
    }
    std::optional<std::vector<ChartColumn>> Chart(TableId table, int valueIndex, double from, double to,
                                                  int columns, std::string& why) {
        return reader_->Chart(table, valueIndex, from, to, columns, why);
    }

private:
    explicit Archive(std::unique_ptr<Store> store);
    static std::unique_ptr<Archive> OpenAs(const std::string& where, std::string& why, bool* unreachable,
                                           bool writing);

    std::unique_ptr<Store> store_;
    std::unique_ptr<Appender> appender_;
    std::unique_ptr<Reader> reader_;
};

}  // namespace kestrel::archive
