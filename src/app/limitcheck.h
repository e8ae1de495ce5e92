// kestrel-decode --limits: the limit monitor's listener that prints each decoded
// value outside a limit as a line, and keeps the yellow and red counts for the
// summary and the exit status.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "decodedrecords.h"
#include "limitsfile.h"
#include "monitor.h"
#include "request.h"

namespace kestrel {

// kestrel-decode --archive DB --limits FILE [--from T] [--to T]: the values of the
// archived records outside a limit as lines in time order, the counts, and the
// exit status.
int RunArchiveLimits(const Request& request, std::ostream& out, std::ostream& err);

// The limit monitor of a run with its lines: a listener of its intake, told of the
// records of each frame with the values the decoder made.
class LimitReporter final : public RecordsListener, private LimitListener {
public:
    // Reads request.limitsFile and says its bad lines on err; none without
    // --limits, or with the exit status set when the run cannot go on: the file
    // cannot be read (kExitFileError), is a folder or holds no limit (kExitUsage).
    static std::unique_ptr<LimitReporter> Start(const Request& request, std::ostream& out, std::ostream& err,
                                                int& status);
    LimitReporter(Limits limits, std::ostream& out, bool flushEach);

    void FrameRecords(const DecodedRecords& records) override;

    const Limits& Checked() const { return limits_; }
    // One more value outside a limit of a level, for the counts.
    void Count(LimitLevel level) { (level == LimitLevel::Red ? red_ : yellow_) += 1; }
    int64_t Yellow() const { return yellow_; }
    int64_t Red() const { return red_; }
    // "Limit violations: 2 yellow, 1 red"
    void PrintCounts() const;
    // The run's status, raised to kExitRedLimit when it was fine and a red limit was crossed.
    int Status(int status) const { return status == kExitOk && red_ > 0 ? kExitRedLimit : status; }

private:
    // Each value outside: its line, counted.
    void Crossed(CrossingChange change, const LimitValue& value, const LimitCrossing& crossing) override;

    Limits limits_;
    LimitMonitor monitor_{limits_};
    std::ostream& out_;
    bool flushEach_;
    bool said_ = false;  // a line since the last flush
    int64_t yellow_ = 0;
    int64_t red_ = 0;
};

}  // namespace kestrel
