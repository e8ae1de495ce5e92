// The migration from a row per frame to chunks, through the appender.
#include "migration.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "appender.h"

namespace kestrel::archive {

void Migrate(Store& store, int64_t from) {
    if (from < 1) throw DbError("unknown schema version " + std::to_string(from));
    Connection& db = store.Db();
    db.Exec("ALTER TABLE receptions RENAME TO old_receptions");
    db.Exec("DROP TABLE records");
    if (db.TableExists("summary")) db.Exec("DROP TABLE summary");
    db.Exec("DELETE FROM meta WHERE key LIKE 'span:%'");
    store.CreateFrameTables();
    std::map<int64_t, std::string> names;
    auto allNames = db.Prepare("SELECT id, name FROM names");
    while (allNames->Step()) names.emplace(allNames->Int(0), allNames->Text(1));
    allNames.reset();
    auto frames = db.Prepare("SELECT id, first, length, bytes FROM frames WHERE id > $1 ORDER BY id LIMIT 1024");
    // Early archives of version 2 kept an unknown time as NULL.
    auto receptions = db.Prepare(
        "SELECT frame, station, source, COALESCE(received, -1) AS received FROM old_receptions "
        "WHERE frame > $1 AND frame <= $2 ORDER BY frame, 4, station");
    const auto nameOf = [&](int64_t id) {
        const auto it = names.find(id);
        return it != names.end() ? it->second : std::string();
    };
    std::vector<std::pair<int64_t, ArchiveFrame>> held;
    int64_t last = 0;
    // A thousand frames, then all their receptions at once.
    const auto next = [&](std::vector<ArchiveFrame>& batch) {
        const int64_t after = last;
        held.clear();
        frames->Reset();
        frames->Bind(1, last);
        while (frames->Step()) {
            last = frames->Int(0);
            ArchiveFrame frame;
            const auto bytes = frames->Blob(3);
            frame.bytes.assign(bytes.begin(), bytes.end());
            frame.first = static_cast<int>(frames->Int(1));
            frame.length = static_cast<int32_t>(frames->Int(2));
            held.emplace_back(last, std::move(frame));
        }
        frames->Reset();
        if (held.empty()) return false;
        receptions->Reset();
        receptions->Bind(1, after);
        receptions->Bind(2, last);
        batch.clear();
        bool row = receptions->Step();
        for (auto& [id, frame] : held) {
            // Receptions of frames that are gone are passed over.
            while (row && receptions->Int(0) < id) row = receptions->Step();
            bool any = false;
            for (; row && receptions->Int(0) == id; row = receptions->Step()) {
                any = true;
                ArchiveFrame heard = frame;
                heard.station = nameOf(receptions->Int(1));
                heard.source = nameOf(receptions->Int(2));
                if (receptions->Int(3) != kUnknownTime) heard.receivedMs = receptions->Int(3);
                batch.push_back(std::move(heard));
            }
            if (!any) batch.push_back(std::move(frame));
        }
        receptions->Reset();
        return true;
    };
    // An appender of its own: the first write reads the index again, after the
    // migration is committed.
    WriteCounts counts;
    Appender(store).AppendAll(next, counts);
    frames.reset();
    receptions.reset();
    db.Exec("DROP TABLE frames");
    db.Exec("DROP TABLE old_receptions");
}

}  // namespace kestrel::archive
