// kestrel-decode --limits: each decoded value outside a limit as a line, and the
// yellow and red counts for the summary and the exit status.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <ostream>
#include <vector>

#include "archive.h"
#include "decodedrecords.h"
#include "limitsfile.h"
#include "packets.h"
#include "packetwalker.h"
#include "request.h"

namespace kestrel {

// "LIMIT RED    2026-06-01 12:00:00 Batt A Volt = 8.5 V: above red high 8.4", with its line end.
std::string LimitLine(int slot, double v, int32_t timeStamp, const LimitResult& result);

// Every value of the archive's records in [from, to] that lies outside a limit at
// least as bad as `least` (yellow: all; red: red only), per packet type in time
// order; buckets of the archive's summaries that lie inside are not read. False,
// with why, when the archive fails.
using ArchiveViolation = std::function<void(int slot, double v, int32_t time, const LimitResult& result)>;
bool CheckArchive(archive::Archive& archive, const Limits& limits, int64_t from, int64_t to, LimitLevel least,
                  const ArchiveViolation& violation, std::string& why, int64_t* recordsRead = nullptr);

// kestrel-decode --archive DB --limits FILE [--from T] [--to T]: the violations of
// the archived records as lines in time order, the counts, and the exit status.
int RunArchiveLimits(const Request& request, std::ostream& out, std::ostream& err);

// The limit monitor of a run: a listener of its intake, told of the records of
// each frame with the values the decoder made.
class LimitReporter final : public RecordsListener {
public:
    // Reads request.limitsFile and says its bad lines on err; none without
    // --limits, or with the exit status set when the run cannot go on: the file
    // cannot be read (kExitFileError), is a folder or holds no limit (kExitUsage).
    static std::unique_ptr<LimitReporter> Start(const Request& request, std::ostream& out, std::ostream& err,
                                                int& status);
    LimitReporter(Limits limits, std::ostream& out, bool flushEach);

    void FrameRecords(const DecodedRecords& records) override;

    const Limits& Checked() const { return limits_; }
    // One more violation of a level, for the counts.
    void Count(LimitLevel level) { (level == LimitLevel::Red ? red_ : yellow_) += 1; }
    int64_t Yellow() const { return yellow_; }
    int64_t Red() const { return red_; }
    // "Limit violations: 2 yellow, 1 red"
    void PrintCounts() const;
    // The run's status, raised to kExitRedLimit when it was fine and a red limit was crossed.
    int Status(int status) const { return status == kExitOk && red_ > 0 ? kExitRedLimit : status; }

private:
    Limits limits_;
    std::ostream& out_;
    bool flushEach_;
    // The full check of a value outside its quiet band, and its line when it is outside a limit.
    void Report(int slot, double v, int32_t timeStamp, bool& said);
    void Check(const DecodedRecords& records, size_t i, bool& said);

    // A slot with limits and the values it never needs checking for: from a time on
    // until the next band, inside [low, high], or as the field's raw number inside
    // [rawLow, rawHigh] (the same values); what lies outside is checked in full.
    struct Quiet {
        int64_t from, until;
        double low, high;
        int64_t rawLow, rawHigh;
    };
    struct Watched {
        WatchedSlot slot;
        Field field;
        std::vector<Quiet> quiet;  // in time order, covering all times
    };
    // The band of each watched slot of a packet type for the times [from, until),
    // side by side so a record is checked in one sweep.
    struct Current {
        Field field;
        int slot, valueIndex;
        double low, high;
        int64_t rawLow, rawHigh;
    };
    struct TableWatch {
        std::vector<Watched> watched;
        std::vector<Current> current;
        // current again, grouped by the field's reader (Reader order), for the quick
        // sweep that only asks whether any raw number lies outside its band.
        struct Quick {
            int64_t rawLow, rawHigh;
            Field field;  // only offset, mask and shift are read
        };
        std::vector<Quick> byReader;
        std::array<size_t, 7> readerStart{};
        int64_t from = 1, until = 0;  // none yet
    };
    // The bands of the time stamp's time into table.current.
    static void SelectBands(TableWatch& table, int64_t timeStamp);
    std::array<TableWatch, kTableCount> tables_;
    int64_t yellow_ = 0;
    int64_t red_ = 0;
};

}  // namespace kestrel
