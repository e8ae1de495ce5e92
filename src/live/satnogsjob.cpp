// A SatNOGS DB fetch into the archive.
#include "satnogsjob.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "archive.h"
#include "keyvalues.h"
#include "newfile.h"
#include "archive.h"
#include "satnogscsv.h"
#include "sids.h"
#include "sinks.h"
#include "textformat.h"
#include "textread.h"

namespace kestrel {

namespace {

// A later fetch asks again from this long before the position: stations upload
// their frames after the pass, so a frame heard before the newest one fetched can
// reach the server after the fetch.
constexpr int64_t kPositionMarginMs = int64_t{12} * 3600 * 1000;

// Per server and satellite, the newest time of reception fetched. Addresses are
// kept without user name and password (a file of an older version may hold them).
std::map<std::string, int64_t> ReadPositions(const std::filesystem::path& path) {
    std::map<std::string, int64_t> positions;
    const auto lines = ReadKeyValues(path.string());
    if (!lines) return positions;
    for (const auto& [key, value] : *lines) {
        int64_t ms = 0;
        const char* end = value.data() + value.size();
        if (std::from_chars(value.data(), end, ms).ptr != end) continue;
        const auto [place, added] = positions.emplace(WithoutUserInfo(key), ms);
        if (!added) place->second = std::max(place->second, ms);
    }
    return positions;
}

bool WritePositions(const std::filesystem::path& path, const std::map<std::string, int64_t>& positions) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path(), ec);
    std::map<std::string, std::string> lines;
    for (const auto& [key, ms] : positions) lines.emplace(key, std::to_string(ms));
    // Written whole beside the old one, then renamed over it: a fetch killed at any
    // moment leaves the old positions or the new ones.
    return WriteKeyValues(path.string(), lines, UsualMode()) == 0;
}

// A decoder that keeps no logs, and an intake that hands its frames to the archive.
struct FetchIntake {
    explicit FetchIntake(archive::ArchiveWriter& writer) : sink(writer) {
        decoder.keepFrameLog = false;
        decoder.keepPacketLog = false;
        intake.AddSink(sink);
    }
    Decoder decoder;
    live::Intake intake{decoder};
    live::ArchiveSink sink;
};

}  // namespace

std::string FutureFramesText(const link::FetchOutcome& outcome) {
    if (outcome.futureFrames == 0) return {};
    std::string text = GroupedText(static_cast<int64_t>(outcome.futureFrames)) +
                       (outcome.futureFrames == 1 ? " frame is stamped after the time of the fetch, archived with its own time:"
                                                  : " frames are stamped after the time of the fetch, archived with their own time:");
    for (size_t i = 0; i < outcome.futureNamed.size(); ++i) {
        const auto& frame = outcome.futureNamed[i];
        const std::string stamp = StampText(static_cast<double>((frame.receivedMs - kMs1970To2000) / 1000));
        text += (i == 0 ? " " : ", ") + (stamp.empty() ? std::to_string(frame.receivedMs) + " ms" : stamp + " UTC");
        if (!frame.station.empty()) text += " (" + frame.station + ")";
    }
    if (outcome.futureFrames > outcome.futureNamed.size())
        text += " and " + GroupedText(static_cast<int64_t>(outcome.futureFrames - outcome.futureNamed.size())) + " more";
    return text;
}

std::optional<int64_t> SatnogsOptionTimeMs(const std::string& text) {
    return ParseSatnogsSpanTime(text);
}

std::string SatnogsPositionsPath(const std::string& where) {
    if (archive::IsPostgresUrl(where))
        return (std::filesystem::path(archive::DefaultArchivePath()).parent_path() / "satnogs-positions").string();
    return where + ".satnogs";
}

SatnogsFetchResult FetchSatnogsIntoArchive(const std::string& where, link::FetchOptions options,
                                           const std::function<void(const SatnogsFetchProgress&)>& progress,
                                           const std::function<void(const std::string&)>& say) {
    SatnogsFetchResult result;
    const auto sayAll = [&say](std::vector<std::string> messages) {
        if (say)
            for (const std::string& message : messages) say(message);
    };
    auto writer = archive::ArchiveWriter::Open(where, result.archiveWhy);
    if (!writer) return result;
    result.opened = true;
    sayAll(writer->TakeMessages());

    const std::filesystem::path positionsPath = SatnogsPositionsPath(where);
    auto positions = ReadPositions(positionsPath);
    // The server and satellite, without the span: the position's key and the
    // frames' source name.
    link::FetchOptions plain;
    plain.server = options.server;
    plain.norad = options.norad;
    const std::string key = WithoutUserInfo(link::TelemetryUrl(plain));
    const auto known = positions.find(key);
    // A position is never later than now (an older version kept a frame's time from
    // the future); frames from the margin before it on are asked again, and the
    // archive keeps each once.
    const int64_t nowMs = link::FetchNowMs(options);
    if (!options.sinceMs && known != positions.end())
        options.sinceMs = std::min(known->second, nowMs) - kPositionMarginMs;

    const auto feed = std::make_unique<FetchIntake>(*writer);
    live::Provenance provenance;
    provenance.source = key;
    provenance.shared = false;
    const auto start = std::chrono::steady_clock::now();
    SatnogsFetchProgress reached;
    result.outcome = link::FetchSatnogs(
        options,
        [&](std::vector<link::FetchedFrame>& frames) {
            for (const auto& frame : frames) {
                // Its time and station are data of the frame.
                provenance.receivedMs = frame.receivedMs;
                provenance.station = frame.station;
                feed->intake.EnterKissData(frame.bytes, provenance);
                reached.reachedMs = frame.receivedMs;
            }
            reached.frames += frames.size();
            reached.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (progress) progress(reached);
            sayAll(writer->TakeMessages());
            // A cancelled fetch keeps this page: it is archived already.
            return options.cancel == nullptr || !options.cancel->load();
        },
        say);
    feed->intake.RemoveSink(feed->sink);
    result.archived = writer->Finish(10.0);
    sayAll(writer->TakeMessages());
    result.counts = writer->Counts();
    // Only a whole fetch up to now is a position to go on from: pages may come
    // newest first, so a cut-off fetch may leave a gap before its newest frame, and
    // a span that ends before now leaves one after it. A frame stamped after the
    // fetch began keeps its time in the archive, but the position is the fetch's time.
    const auto& outcome = result.outcome;
    const int64_t position = outcome.newestMs ? std::min(*outcome.newestMs, outcome.startedMs) : 0;
    if (outcome.complete && result.archived && !options.untilMs && outcome.newestMs &&
        (known == positions.end() || position > known->second || known->second > outcome.startedMs)) {
        positions[key] = position;
        if (!WritePositions(positionsPath, positions))
            result.positionProblem = "cannot write " + positionsPath.string() + "; the next fetch asks for everything again";
    }
    return result;
}

}  // namespace kestrel
