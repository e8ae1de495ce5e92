// One fetch of a satellite's frames from a SatNOGS DB server into a mission
// archive, for kestrel-decode and the window alike: incremental (it goes on from
// 12 hours before the newest frame an earlier fetch of the same server and
// satellite archived, never from a time after that fetch), with progress, and
// cancellable from another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "satnogsfetcher.h"
#include "writer.h"

namespace kestrel {

struct SatnogsFetchProgress {
    uint64_t frames = 0;               // fetched so far
    std::optional<int64_t> reachedMs;  // the time of reception of the last one
    double seconds = 0;                // since the fetch began
};

struct SatnogsFetchResult {
    bool opened = false;          // the archive could be used; archiveWhy when not
    std::string archiveWhy;
    link::FetchOutcome outcome;
    archive::WriteCounts counts;
    bool archived = false;        // everything fetched is written (or waits in a shared archive's queue)
    std::string positionProblem;  // the place to go on from could not be kept
};

// Fetches into the archive at `where` (a SQLite file or a PostgreSQL URL). With
// no sinceMs in options, the fetch goes on from where the last one of this server
// and satellite ended. progress: after each page; say: the fetcher's waits and
// the archive's news, never the token. Runs its own event loop (needs a
// QCoreApplication; any thread with an event dispatcher will do).
SatnogsFetchResult FetchSatnogsIntoArchive(const std::string& where, link::FetchOptions options,
                                           const std::function<void(const SatnogsFetchProgress&)>& progress,
                                           const std::function<void(const std::string&)>& say);

// "1 frame is stamped after the time of the fetch, archived with its own time:
// 2200-01-01 00:00:00 UTC (OK2XYZ-JN79)", the first few named; empty when none is.
std::string FutureFramesText(const link::FetchOutcome& outcome);

// A --since or --until time (also the window's span): a SatNOGS time, or a date
// with an optional time of day (UTC). Milliseconds since 1970 UTC; none otherwise.
std::optional<int64_t> SatnogsOptionTimeMs(const std::string& text);

// Where fetches go on from: beside a SQLite archive, or in the user's data folder
// for a shared one.
std::string SatnogsPositionsPath(const std::string& where);

}  // namespace kestrel
