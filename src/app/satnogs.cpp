// SatNOGS DB's frames into the mission archive.
#include "satnogs.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "archiving.h"
#include "query.h"
#include "recorder.h"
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

int ImportCsv(const Request& request, std::ostream& out, std::ostream& err) {
    std::ifstream in(request.satnogsCsv, std::ios::binary);
    if (!in) {
        err << "kestrel-decode: cannot read " << request.satnogsCsv << "\n";
        return kExitFileError;
    }
    bool failed = false;
    const auto archiving = Archiving::Start(request, err, failed);
    if (failed || !archiving) return kExitFileError;
    Decoder decoder;
    decoder.keepFrameLog = false;
    decoder.keepPacketLog = false;
    archiving->Attach(decoder);
    archiving->SetSource(request.satnogsCsv);
    KissFeeder feeder(decoder);
    Progress progress(err);
    std::string line;
    uint64_t lineNumber = 0, frames = 0, bad = 0;
    std::vector<uint64_t> badLines;
    archive::SatnogsFrame frame;
    while (std::getline(in, line)) {
        ++lineNumber;
        const auto kind = archive::ParseSatnogsCsvLine(line, frame);
        if (kind == archive::CsvLine::Blank) continue;
        if (kind == archive::CsvLine::Bad) {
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
        if (!time->empty() && !archive::ParseSatnogsTime(*time) && !archive::ParseTime(*time))
            return (time == &request.since ? "--since" : "--until") + std::string(" needs a time such as 2026-06-01T12:00:00Z");
    return std::nullopt;
}

int RunSatnogs(const Request& request, std::ostream& out, std::ostream& err) {
    if (!request.satnogsCsv.empty()) return ImportCsv(request, out, err);
    err << "kestrel-decode: --fetch-satnogs is not available yet\n";
    return kExitUsage;
}

}  // namespace kestrel
