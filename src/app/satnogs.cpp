// SatNOGS DB's frames into the mission archive.
#include "satnogs.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>

#include "archiving.h"
#include "eventloop.h"
#include "intake.h"
#include "kiss.h"
#include "satnogsfetcher.h"
#include "satnogsjob.h"
#include "satnogscsv.h"
#include "textformat.h"
#include "textread.h"

namespace kestrel {

namespace {

// Frames so far, the time reached and the rate, on one line of a terminal.
class Progress {
public:
    // The bar is drawn only when err is the process's own std::cerr and standard error is a
    // terminal, so redirected or captured output gets no carriage-return lines.
    explicit Progress(std::ostream& err) : err_(err), shown_(&err == &std::cerr && isatty(STDERR_FILENO) == 1) {}
    void Update(uint64_t frames, std::optional<int64_t> reachedMs) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        // At most one redraw every 500 ms; because last_ starts at start_, nothing is drawn during
        // the first half second.
        if (now - last_ < std::chrono::milliseconds(500)) return;
        last_ = now;
        // The rate runs from construction, not from the last redraw: 12,000 frames after 4 seconds
        // shows 3,000 frames/s.
        const double seconds = std::chrono::duration<double>(now - start_).count();
        err_ << "\r" << GroupedText(static_cast<int64_t>(frames)) << " frames";
        // The reached time is shifted by kMs1970To2000 and scaled from milliseconds to seconds
        // before StampText formats it.
        if (reachedMs) err_ << ", up to " << StampText(static_cast<double>((*reachedMs - kMs1970To2000) / 1000));
        if (seconds > 0) err_ << ", " << GroupedText(static_cast<int64_t>(static_cast<double>(frames) / seconds)) << " frames/s";
        // The "\r" returns to the line start without clearing it; the trailing spaces cover what
        // is left of a longer earlier line.
        err_ << "   " << std::flush;
        drawn_ = true;
    }
    void End() {
        // drawn_ records that a line is open, so End prints its newline once and does nothing when
        // nothing was drawn.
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

// Decodes the CSV file into the archive only, printing counts to out and problems to err.
int ImportCsv(const Request& request, std::ostream& out, std::ostream& err) {
    // The file is checked before the archive is started, so an unreadable path fails without
    // opening the archive.
    if (!std::ifstream(request.satnogsCsv, std::ios::binary)) {
        err << "kestrel-decode: cannot read " << request.satnogsCsv << "\n";
        return kExitFileError;
    }
    bool failed = false;
    const auto archiving = Archiving::Start(request, err, failed);
    // A reported failure and a missing archiving object both end with kExitFileError.
    if (failed || !archiving) return kExitFileError;
    const auto decoder = std::make_unique<Decoder>();
    // The import prints no logs, so the decoder keeps neither.
    decoder->keepFrameLog = false;
    decoder->keepPacketLog = false;
    live::Intake intake(*decoder);
    intake.AddSink(archiving->Sink());
    // The network's frames: archived with their own time, never shared again.
    live::Intake::Way way(intake, request.satnogsCsv, request.callsign, false);
    Progress progress(err);
    const CsvOutcome outcome = DecodeSatnogsCsvFile(way, request.satnogsCsv, [&](const CsvProgress& reached) {
        progress.Update(reached.frames, reached.reachedMs);
    });
    progress.End();
    // The sink is removed before Finish, so nothing reaches the archive after it starts finishing.
    intake.RemoveSink(archiving->Sink());
    // archived holds Finish's result; it joins the read outcome in the exit status.
    const bool archived = archiving->Finish(10.0);
    const auto counts = archiving->Counts();
    out << "Lines: " << outcome.lines << "\nFrames archived: " << counts.frames << " (" << counts.newFrames
        << " new)\nRecords archived: " << counts.records << "\nBad lines: " << outcome.bad << "\n";
    if (outcome.bad > 0) err << "kestrel-decode: " << request.satnogsCsv << ": " << BadLinesText(outcome) << "\n";
    if (!outcome.ok) err << "kestrel-decode: cannot read " << request.satnogsCsv << " to its end: " << outcome.error << "\n";
    // Any read error, failed finish or bad line gives kExitFileError even though the counts above
    // are still printed; for example, 1,000 lines with 2 bad return 1.
    return !outcome.ok || !archived || outcome.bad > 0 ? kExitFileError : kExitOk;
}

// Fetches from the SatNOGS server into the archive named by request.archive, then reports pages,
// frames and records.
int Fetch(const Request& request, std::ostream& out, std::ostream& err) {
    link::FetchOptions options;
    options.server = request.satnogsUrl;
    options.norad = request.noradId;
    options.token = request.satnogsToken;
    options.userAgent = std::string("kestrel-decoder/") + KESTREL_VERSION;
    // SatnogsUsage has already checked that these times read, so each given option yields a value;
    // an empty option leaves the field at its default.
    if (!request.since.empty()) options.sinceMs = SatnogsOptionTimeMs(request.since);
    if (!request.until.empty()) options.untilMs = SatnogsOptionTimeMs(request.until);
    EventLoopOwner loopOwner;
    Progress progress(err);
    const auto result = FetchSatnogsIntoArchive(
        request.archive, options,
        [&](const SatnogsFetchProgress& reached) { progress.Update(reached.frames, reached.reachedMs); },
        [&](const std::string& text) {
            // A message closes the progress line first so it starts on its own line; the next
            // Update draws again.
            progress.End();
            err << "kestrel-decode: " << text << std::endl;
        });
    progress.End();
    // When the archive cannot be opened, nothing else is reported.
    if (!result.opened) {
        err << "kestrel-decode: cannot use the archive " << result.archiveWhy << "\n";
        return kExitFileError;
    }
    const auto& outcome = result.outcome;
    out << "Pages: " << outcome.pages << "\nFrames fetched: " << outcome.frames << "\nFrames archived: "
        << result.counts.frames << " (" << result.counts.newFrames << " new)\nRecords archived: " << result.counts.records
        << "\n";
    if (outcome.badItems > 0)
        err << "kestrel-decode: " << outcome.badItems << " items held no hex frame and time, left out\n";
    if (outcome.futureFrames > 0) err << "kestrel-decode: " << FutureFramesText(outcome) << "\n";
    // An incomplete fetch always fails; the hint that the next fetch asks again is left out when
    // the token was refused.
    if (!outcome.complete) {
        err << "kestrel-decode: the fetch stopped: " << outcome.why
            << (outcome.tokenRefused ? "" : "; what was fetched is archived, the next fetch asks again") << "\n";
        return kExitFileError;
    }
    // A position problem is only reported and does not change the exit status.
    if (!result.positionProblem.empty()) err << "kestrel-decode: " << result.positionProblem << "\n";
    return result.archived ? kExitOk : kExitFileError;
}

}  // namespace

// The checks run in order, from mutually exclusive modes, to the archive, to foreign options, then
// to each mode's own options, and the first problem is returned.
std::optional<std::string> SatnogsUsage(const Request& request) {
    if (!request.satnogsCsv.empty() && !request.satnogsUrl.empty())
        return "--import-satnogs-csv and --fetch-satnogs exclude each other";
    // what names the chosen mode in every later message.
    const char* what = request.satnogsCsv.empty() ? "--fetch-satnogs" : "--import-satnogs-csv";
    if (request.archive.empty() || request.noArchive) return std::string(what) + " needs --archive";
    // Options of decoding, live input, queries, sharing and recording have no meaning here, and
    // each one rejects the request.
    if (!request.files.empty() || request.Live() || !request.outputs.empty() || request.csv || request.import ||
        request.ArchiveQuery() || request.Sharing() || !request.recordFile.empty() || request.hasDuration ||
        !request.latitude.empty() || !request.longitude.empty() || !request.spoolFolder.empty() || request.sidsDryRun ||
        !request.from.empty() || !request.to.empty())
        return std::string(what) + (request.satnogsCsv.empty()
                                        ? " takes no FILE and no option but --norad, --token, --since, --until and --archive"
                                        : " takes no FILE and no option but --archive and --callsign");
    // The CSV import accepts --callsign besides --archive; the fetch's options are refused.
    if (!request.satnogsCsv.empty()) {
        if (!request.noradId.empty() || !request.satnogsToken.empty() || !request.since.empty() || !request.until.empty())
            return "--norad, --token, --since and --until go with --fetch-satnogs";
        return std::nullopt;
    }
    if (request.noradId.empty()) return "--fetch-satnogs needs --norad";
    if (request.satnogsToken.empty()) return "--fetch-satnogs needs --token";
    // The loop walks pointers, so comparing the address tells which option to name.
    for (const std::string* time : {&request.since, &request.until})
        if (!time->empty() && !SatnogsOptionTimeMs(*time))
            return (time == &request.since ? "--since" : "--until") + std::string(" needs a time such as 2026-06-01T12:00:00Z");
    // Both times parsed in the loop above, so dereferencing is sound; equal times pass.
    if (!request.since.empty() && !request.until.empty() &&
        *SatnogsOptionTimeMs(request.until) < *SatnogsOptionTimeMs(request.since))
        return "--until " + request.until + " is before --since " + request.since;
    return std::nullopt;
}

int RunSatnogs(const Request& request, std::ostream& out, std::ostream& err) {
    // An empty satnogsCsv means a fetch; the caller is expected to have passed SatnogsUsage.
    return request.satnogsCsv.empty() ? Fetch(request, out, err) : ImportCsv(request, out, err);
}

}  // namespace kestrel
