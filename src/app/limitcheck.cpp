// The limit lines of kestrel-decode.
#include "limitcheck.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archiving.h"
#include "limitquery.h"

namespace kestrel {

// Every return path sets status first: a null result with kExitOk only means --limits was not
// given, so callers tell a disabled check from a failed one by status, not by the pointer.
std::unique_ptr<LimitReporter> LimitReporter::Start(const Request& request, std::ostream& out, std::ostream& err,
                                                    int& status) {
    status = kExitOk;
    if (request.limitsFile.empty()) return nullptr;
    std::error_code ec;
    if (std::filesystem::is_directory(request.limitsFile, ec)) {
        err << "kestrel-decode: --limits needs a limits file; " << request.limitsFile << " is a folder\n";
        status = kExitUsage;
        return nullptr;
    }
    std::string why;
    // On failure Read leaves the reason in why, which is said on err with kExitFileError.
    auto limits = Limits::Read(request.limitsFile, why);
    if (!limits) {
        err << "kestrel-decode: --limits: " << why << "\n";
        status = kExitFileError;
        return nullptr;
    }
    // Bad lines are reported but do not stop the run; only the remaining limits are checked.
    for (const std::string& error : limits->Errors())
        err << "kestrel-decode: " << request.limitsFile << ": " << error << " (ignored)\n";
    // A check of nothing would end every run as fine: a station script waiting
    // for status 4 would never hear of a red limit.
    if (limits->Empty()) {
        err << "kestrel-decode: " << request.limitsFile << " holds no limit, so --limits would check nothing\n";
        status = kExitUsage;
        return nullptr;
    }
    return std::make_unique<LimitReporter>(std::move(*limits), out, request.Live());
}

// monitor_ is declared after limits_, so it is built on the moved-in limits; registering this
// object makes each crossing reach Crossed.
LimitReporter::LimitReporter(Limits limits, std::ostream& out, bool flushEach)
    : limits_(std::move(limits)), out_(out), flushEach_(flushEach) {
    monitor_.AddListener(*this);
}

// Only entering a limit makes a line and a count; a value going back inside is ignored.
void LimitReporter::Crossed(CrossingChange change, const LimitValue& value, const LimitCrossing&) {
    if (change == CrossingChange::Leaving) return;
    Count(value.result.level);
    out_ << LimitLine(value);
    said_ = true;
}

// said_ is cleared each frame, so a live run flushes at most once per frame and only when that
// frame printed a line.
void LimitReporter::FrameRecords(const DecodedRecords& records) {
    monitor_.FrameRecords(records);
    if (said_ && flushEach_) out_.flush();
    said_ = false;
}

void LimitReporter::PrintCounts() const {
    out_ << "Limit violations: " << yellow_ << " yellow, " << red_ << " red\n";
}

namespace {

// The lines of the archive's values outside, gathered to be put in time order.
class GatheredLines final : public LimitListener {
public:
    explicit GatheredLines(LimitReporter& counts) : counts_(counts) {}
    void Crossed(CrossingChange change, const LimitValue& value, const LimitCrossing&) override {
        if (change == CrossingChange::Leaving) return;
        counts_.Count(value.result.level);
        // The running index breaks ties because std::sort is not stable: two lines at time 100
        // pushed as 0 and 1 keep that order.
        lines_.push_back({value.time, lines_.size(), LimitLine(value)});
    }
    // Lines of all packet types, in time order.
    void Print(std::ostream& out) {
        std::sort(lines_.begin(), lines_.end(),
                  [](const Line& a, const Line& b) { return a.time != b.time ? a.time < b.time : a.order < b.order; });
        for (const Line& line : lines_) out << line.text;
    }

private:
    struct Line {
        int64_t time;
        size_t order;
        std::string text;
    };
    LimitReporter& counts_;
    std::vector<Line> lines_;
};

}  // namespace

// The reporter's own monitor is not fed here; a separate monitor drives GatheredLines, which
// counts into the reporter, so its totals and status still hold.
int RunArchiveLimits(const Request& request, std::ostream& out, std::ostream& err) {
    int status = kExitOk;
    const auto reporter = LimitReporter::Start(request, out, err, status);
    if (!reporter) return status;
    std::string why;
    auto opened = archive::Archive::OpenToRead(request.archive, why);
    if (!opened) {
        err << "kestrel-decode: cannot use the archive " << why << "\n";
        return kExitFileError;
    }
    int64_t span[2] = {INT32_MIN, INT32_MAX};
    if (!ReadArchiveSpan(request, span, err)) return kExitUsage;
    // The whole archive: its first and last on-board times bound the summaries' look.
    if (request.from.empty() || request.to.empty()) {
        const auto stats = opened->Stats(why);
        if (!stats) {
            err << "kestrel-decode: " << why << "\n";
            return kExitFileError;
        }
        if (request.from.empty() && stats->firstOnBoard) span[0] = *stats->firstOnBoard;
        if (request.to.empty() && stats->lastOnBoard) span[1] = *stats->lastOnBoard;
    }
    LimitMonitor monitor(reporter->Checked());
    GatheredLines lines(*reporter);
    monitor.AddListener(lines);
    if (!archive::SweepLimits(*opened, monitor, span[0], span[1], why)) {
        err << "kestrel-decode: " << why << "\n";
        return kExitFileError;
    }
    // Lines come out only after the whole sweep, sorted, followed by the counts.
    lines.Print(out);
    reporter->PrintCounts();
    return reporter->Status(kExitOk);
}

}  // namespace kestrel
