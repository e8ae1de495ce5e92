// SatNOGS DB's frames into the mission archive.
#include "satnogs.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <iostream>

#include "archiving.h"
#include "eventloop.h"
#include "kiss.h"
#include "query.h"
#include "satnogsfetcher.h"
#include "satnogscsv.h"
#include "textformat.h"

namespace kestrel {

namespace {

constexpr int64_t kMs1970To2000 = 946684800000;
constexpr size_t kBadLinesNamed = 20;

// Frames so far, the time reached and the rate, on one line of a terminal.
class Progress {
public:
    explicit Progress(std::ostream& err) : err_(err), shown_(&err == &std::cerr && isatty(STDERR_FILENO) == 1) {}
    void Update(uint64_t frames, std::optional<int64_t> reachedMs) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(500)) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        err_ << "\r" << GroupedText(static_cast<int64_t>(frames)) << " frames";
        if (reachedMs) err_ << ", up to " << StampText(static_cast<double>((*reachedMs - kMs1970To2000) / 1000));
        if (seconds > 0) err_ << ", " << GroupedText(static_cast<int64_t>(static_cast<double>(frames) / seconds)) << " frames/s";
        err_ << "   " << std::flush;
        drawn_ = true;
    }
    void End() {
        if (drawn_) err_ << "\n";
        drawn_ = false;
    }

private:
    std::ostream& err_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = start_;
};

// A decoder that keeps no logs, handing its frames to the archive the request names.
struct ArchiveFeed {
    Decoder decoder;
    std::unique_ptr<Archiving> archiving;
    KissFeeder feeder{decoder};
    bool Start(const Request& request, const std::string& source, std::ostream& err) {
        bool failed = false;
        archiving = Archiving::Start(request, err, failed);
        if (failed || !archiving) return false;
        decoder.keepFrameLog = false;
        decoder.keepPacketLog = false;
        archiving->Attach(decoder);
        archiving->SetSource(source);
        return true;
    }
};

int ImportCsv(const Request& request, std::ostream& out, std::ostream& err) {
    std::ifstream in(request.satnogsCsv, std::ios::binary);
    if (!in) {
        err << "kestrel-decode: cannot read " << request.satnogsCsv << "\n";
        return kExitFileError;
    }
    const auto feed = std::make_unique<ArchiveFeed>();
    if (!feed->Start(request, request.satnogsCsv, err)) return kExitFileError;
    Archiving* const archiving = feed->archiving.get();
    KissFeeder& feeder = feed->feeder;
    Progress progress(err);
    std::string line;
    uint64_t lineNumber = 0, frames = 0, bad = 0;
    std::vector<uint64_t> badLines;
    SatnogsFrame frame;
    while (std::getline(in, line)) {
        ++lineNumber;
        const auto kind = ParseSatnogsCsvLine(line, frame);
        if (kind == CsvLine::Blank) continue;
        if (kind == CsvLine::Bad) {
            ++bad;
            if (badLines.size() < kBadLinesNamed) badLines.push_back(lineNumber);
            continue;
        }
        feeder.Feed(frame.bytes, frame.receivedMs);
        ++frames;
        progress.Update(frames, frame.receivedMs);
    }
    const bool readFailed = in.bad();
    progress.End();
    const bool archived = archiving->Finish(10.0);
    const auto counts = archiving->Counts();
    out << "Lines: " << lineNumber << "\nFrames archived: " << counts.frames << " (" << counts.newFrames
        << " new)\nRecords archived: " << counts.records << "\nBad lines: " << bad << "\n";
    if (bad > 0) {
        err << "kestrel-decode: " << request.satnogsCsv << ": " << bad
            << (bad == 1 ? " line is" : " lines are") << " not a time and a hex frame, left out: line";
        if (badLines.size() > 1) err << "s";
        for (size_t i = 0; i < badLines.size(); ++i) err << (i == 0 ? " " : ", ") << badLines[i];
        if (bad > badLines.size()) err << " and " << bad - badLines.size() << " more";
        err << "\n";
    }
    if (readFailed) err << "kestrel-decode: cannot read " << request.satnogsCsv << " to its end\n";
    return readFailed || !archived || bad > 0 ? kExitFileError : kExitOk;
}

// --since and --until: a SatNOGS time, or a date with an optional time of day (UTC).
std::optional<int64_t> OptionTimeMs(const std::string& text) {
    if (const auto ms = ParseSatnogsTime(text)) return ms;
    if (const auto seconds = archive::ParseTime(text)) return *seconds * 1000 + kMs1970To2000;
    return std::nullopt;
}

// Where a fetch goes on from: per server and satellite, the newest time of
// reception fetched, in a small file beside a SQLite archive (in the user's data
// folder for a shared one).
std::filesystem::path PositionsPath(const std::string& archive) {
    if (archive::IsPostgresUrl(archive))
        return std::filesystem::path(archive::DefaultArchivePath()).parent_path() / "satnogs-positions";
    return archive + ".satnogs";
}

std::map<std::string, int64_t> ReadPositions(const std::filesystem::path& path) {
    std::map<std::string, int64_t> positions;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        int64_t ms = 0;
        const char* end = line.data() + line.size();
        if (std::from_chars(line.data() + tab + 1, end, ms).ptr == end) positions[line.substr(0, tab)] = ms;
    }
    return positions;
}

bool WritePositions(const std::filesystem::path& path, const std::map<std::string, int64_t>& positions) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path(), ec);
    const std::filesystem::path temporary = path.string() + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        for (const auto& [key, ms] : positions) file << key << "\t" << ms << "\n";
        file.close();
        if (!file) return false;
    }
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

int Fetch(const Request& request, std::ostream& out, std::ostream& err) {
    link::FetchOptions options;
    options.server = request.satnogsUrl;
    options.norad = request.noradId;
    options.token = request.satnogsToken;
    options.userAgent = std::string("kestrel-decoder/") + KESTREL_VERSION;
    if (!request.since.empty()) options.sinceMs = OptionTimeMs(request.since);
    if (!request.until.empty()) options.untilMs = OptionTimeMs(request.until);
    const std::filesystem::path positionsPath = PositionsPath(request.archive);
    auto positions = ReadPositions(positionsPath);
    // The server and satellite, without the span.
    link::FetchOptions plain;
    plain.server = request.satnogsUrl;
    plain.norad = request.noradId;
    const std::string key = link::TelemetryUrl(plain);
    const auto known = positions.find(key);
    // The newest frame fetched before is asked for again: the archive keeps it once.
    if (!options.sinceMs && known != positions.end()) options.sinceMs = known->second;

    EventLoopOwner loopOwner;
    const auto feed = std::make_unique<ArchiveFeed>();
    if (!feed->Start(request, key, err)) return kExitFileError;
    Archiving* const archiving = feed->archiving.get();
    KissFeeder& feeder = feed->feeder;
    Progress progress(err);
    uint64_t fed = 0;
    const auto outcome = link::FetchSatnogs(
        options,
        [&](std::vector<link::FetchedFrame>& frames) {
            for (const auto& frame : frames) {
                archiving->SetStation(frame.station);
                feeder.Feed(frame.bytes, frame.receivedMs);
                progress.Update(++fed, frame.receivedMs);
            }
            archiving->SayMessages();
            return true;
        },
        [&](const std::string& text) {
            progress.End();
            err << "kestrel-decode: " << text << std::endl;
        });
    progress.End();
    const bool archived = archiving->Finish(10.0);
    const auto counts = archiving->Counts();
    out << "Pages: " << outcome.pages << "\nFrames fetched: " << outcome.frames << "\nFrames archived: " << counts.frames
        << " (" << counts.newFrames << " new)\nRecords archived: " << counts.records << "\n";
    if (outcome.badItems > 0)
        err << "kestrel-decode: " << outcome.badItems << " items held no hex frame and time, left out\n";
    if (!outcome.complete) {
        err << "kestrel-decode: the fetch stopped: " << outcome.why
            << (outcome.tokenRefused ? "" : "; what was fetched is archived, the next fetch asks again") << "\n";
        return kExitFileError;
    }
    // A span that ends before now is no position to go on from.
    if (archived && !options.untilMs && outcome.newestMs &&
        (known == positions.end() || *outcome.newestMs > known->second)) {
        positions[key] = *outcome.newestMs;
        if (!WritePositions(positionsPath, positions))
            err << "kestrel-decode: cannot write " << positionsPath.string() << "; the next fetch asks for everything again\n";
    }
    return archived ? kExitOk : kExitFileError;
}

}  // namespace

void KissFeeder::Feed(std::span<const uint8_t> frame, int64_t receivedMs) {
    bytes_ = KissTimeFrame(receivedMs);
    bytes_.push_back(0x00);  // KISS type: data
    for (const uint8_t byte : frame) AppendEscaped(bytes_, byte);
    bytes_.push_back(FEND);
    deframer_.Feed(bytes_.data(), bytes_.size());
}

std::optional<std::string> SatnogsUsage(const Request& request) {
    if (!request.satnogsCsv.empty() && !request.satnogsUrl.empty())
        return "--import-satnogs-csv and --fetch-satnogs exclude each other";
    const char* what = request.satnogsCsv.empty() ? "--fetch-satnogs" : "--import-satnogs-csv";
    if (request.archive.empty() || request.noArchive) return std::string(what) + " needs --archive";
    if (!request.files.empty() || request.Live() || !request.outputs.empty() || request.csv || request.import ||
        request.ArchiveQuery() || request.Sharing() || !request.recordFile.empty() || request.hasDuration ||
        !request.latitude.empty() || !request.longitude.empty() || !request.spoolFolder.empty() || request.sidsDryRun ||
        !request.from.empty() || !request.to.empty())
        return std::string(what) + (request.satnogsCsv.empty()
                                        ? " takes no FILE and no option but --norad, --token, --since, --until and --archive"
                                        : " takes no FILE and no option but --archive and --callsign");
    if (!request.satnogsCsv.empty()) {
        if (!request.noradId.empty() || !request.satnogsToken.empty() || !request.since.empty() || !request.until.empty())
            return "--norad, --token, --since and --until go with --fetch-satnogs";
        return std::nullopt;
    }
    if (request.noradId.empty()) return "--fetch-satnogs needs --norad";
    if (request.satnogsToken.empty()) return "--fetch-satnogs needs --token";
    for (const std::string* time : {&request.since, &request.until})
        if (!time->empty() && !OptionTimeMs(*time))
            return (time == &request.since ? "--since" : "--until") + std::string(" needs a time such as 2026-06-01T12:00:00Z");
    return std::nullopt;
}

int RunSatnogs(const Request& request, std::ostream& out, std::ostream& err) {
    return request.satnogsCsv.empty() ? Fetch(request, out, err) : ImportCsv(request, out, err);
}

}  // namespace kestrel
