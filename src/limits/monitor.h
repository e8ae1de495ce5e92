// The limit monitor: it looks at records as they come (from the intake, the
// window's history, the archive) and turns the values outside a limit into
// crossings, a channel's spell outside from its first value to its last with its
// worst; its listeners hear each value that enters, stays outside or leaves.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "decodedrecords.h"
#include "limitsfile.h"
#include "packets.h"

namespace kestrel {

// From on-board time `from` on (until the next band), a value in [low, high] lies
// inside every limit that counts and needs no look; outside it a value always
// needs one.
struct QuietBand {
    int64_t from = std::numeric_limits<int64_t>::min();
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
};
// A slot's quiet bands in time order: per entry, the innermost limits at least as
// bad as `least`; an enumerated channel's normal states when their codes lie side
// by side (else nothing is quiet). Before the first entry everything is.
std::vector<QuietBand> QuietBands(const Limits& limits, int slot, LimitLevel least);

// One value the monitor judged.
struct LimitValue {
    int slot = 0;
    double v = 0;
    int64_t time = 0;    // on-board, seconds since 2000
    LimitResult result;  // level Ok: inside
    int64_t record = 0;  // the record of its table holding it; 0: not known
};

// A channel that went out of its limits.
struct LimitCrossing {
    int slot = 0;
    LimitLevel level = LimitLevel::Ok;  // the worst level it reached
    int64_t first = 0;                  // on-board times of its first and last value outside
    int64_t last = 0;
    double worst = 0;  // the value farthest out, at the worst level
    LimitResult worstResult;
    int64_t worstRecord = 0;    // the record holding it; 0: not known
    bool backInLimits = false;  // its latest value is inside
};

enum class CrossingChange {
    Entering,  // a value outside of a channel that was inside (or never looked at)
    Outside,   // another value outside, no worse than the worst
    Worst,     // another value outside, the worst so far
    Leaving,   // the first value inside again
};

class LimitListener {
public:
    virtual ~LimitListener() = default;
    // The value and the channel's crossing as it stands after it.
    virtual void Crossed(CrossingChange change, const LimitValue& value, const LimitCrossing& crossing) = 0;
};

// "LIMIT RED    2026-06-01 12:00:00 Batt A Volt = 8.5 V: above red high 8.4", with
// its line end: the line of a value outside.
std::string LimitLine(const LimitValue& value);

// As a listener of an intake, the monitor looks at the records of every frame.
class LimitMonitor final : public RecordsListener {
public:
    // Watches the slots of limits (which must outlive it) that have limits, or
    // those of them marked in `only`; a value beyond a limit less bad than `least`
    // counts as inside.
    explicit LimitMonitor(const Limits& limits, LimitLevel least = LimitLevel::Yellow,
                          const std::vector<bool>& only = {});
    LimitMonitor(const LimitMonitor&) = delete;
    LimitMonitor& operator=(const LimitMonitor&) = delete;

    // Listeners must outlive their place here.
    void AddListener(LimitListener& listener) { listeners_.push_back(&listener); }

    const Limits& Checked() const { return limits_; }
    LimitLevel Least() const { return least_; }
    // The slots watched in a packet type's records, with their values' places.
    const std::vector<WatchedSlot>& Watched(TableId table) const { return slots_[static_cast<size_t>(table)]; }

    // A record of a packet type with its values.
    void Look(TableId table, int32_t timeStamp, std::span<const double> values, int64_t record = 0);
    // A record whose payload is not decoded (past the records a table keeps): the
    // watched fields' raw numbers are compared, and only one outside its band is
    // decoded.
    void LookAtPayload(TableId table, int32_t timeStamp, const uint8_t* payload);
    // The records of a frame, each looked at the cheaper way it offers.
    void FrameRecords(const DecodedRecords& records) override;

    // In the order they first went out.
    const std::vector<LimitCrossing>& Crossings() const { return crossings_; }
    // Every crossing forgotten.
    void Clear() { SetCrossings({}); }
    // The crossings from now on (a check again of some channels, merged).
    void SetCrossings(std::vector<LimitCrossing> crossings);
    // A packet type's record numbers are void (a new run numbers them from 1).
    void ForgetRecords(TableId table);

private:
    void Judge(int slot, double v, int64_t time, int64_t record);
    void Tell(CrossingChange change, const LimitValue& value, const LimitCrossing& crossing);

    // A watched slot's quiet bands, each as values and as the field's raw numbers
    // inside [rawLow, rawHigh] (the same values), from a time until the next band.
    struct Quiet {
        int64_t from, until;
        double low, high;
        int64_t rawLow, rawHigh;
    };
    struct Watch {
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
        std::vector<Watch> watched;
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
        int out = 0;                  // its slots outside now
    };
    // The bands of the time stamp's time into table.current.
    void SelectBands(TableWatch& table, int64_t timeStamp) const;
    // A packet type's watch with the bands of a time chosen; none when it watches nothing.
    TableWatch* BandsAt(TableId table, int64_t timeStamp);

    const Limits& limits_;
    LimitLevel least_;
    std::array<std::vector<WatchedSlot>, kTableCount> slots_;
    std::array<TableWatch, kTableCount> tables_;
    std::vector<LimitListener*> listeners_;
    std::vector<LimitCrossing> crossings_;
    std::vector<int> crossingOf_;  // per slot, its crossing's index or -1
    std::vector<char> out_;        // per slot, whether its latest value is outside
};

}  // namespace kestrel
