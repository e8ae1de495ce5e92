// The limits file (limits.ini): per channel caption four limits (red low, yellow
// low, yellow high, red high) or the normal states of an enumerated channel, each
// from a date on; and the check of a slot's value against them.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history.h"

namespace kestrel {

enum class LimitLevel { Ok, Yellow, Red };
// Which limit a value crossed; State: an enumerated value that is not a normal state.
enum class LimitCrossed { None, RedLow, YellowLow, YellowHigh, RedHigh, State };

// One entry of a channel: it holds from `from` (seconds since 2000-01-01 00:00:00
// UTC, the on-board time stamps' scale) until the channel's next entry.
struct LimitEntry {
    int64_t from = std::numeric_limits<int64_t>::min();
    // red low, yellow low, yellow high, red high; empty where there is none.
    std::array<std::optional<double>, 4> limits;
    std::vector<std::string> normalStates;  // enumerated channels only
    int line = 0;
};

struct LimitResult {
    LimitLevel level = LimitLevel::Ok;
    LimitCrossed crossed = LimitCrossed::None;
    double limit = 0;  // the limit crossed, for numeric channels
    bool operator==(const LimitResult&) const = default;
};

// "below red low", "above yellow high", "not a normal state".
std::string_view CrossedText(LimitCrossed crossed);

class Limits {
public:
    // Reads the file's text; a bad line goes to Errors() ("line 7: ...") and is
    // left out, the rest holds.
    static Limits Parse(std::string_view text);
    // The file at path; none, with why, when it cannot be read.
    static std::optional<Limits> Read(const std::string& path, std::string& why);

    const std::vector<std::string>& Errors() const { return errors_; }
    bool Empty() const { return empty_; }
    bool HasLimits(int slot) const {
        return slot >= 0 && slot < static_cast<int>(slots_.size()) && !slots_[slot].empty();
    }

    // Value v of a slot at on-board time `time` (seconds since 2000): the entry that
    // holds then. A value equal to a limit is inside it.
    LimitResult Check(int slot, double v, int64_t time) const;
    // The entry that holds for a slot at a time, if any.
    const LimitEntry* EntryAt(int slot, int64_t time) const;
    // Every entry of a slot, in date order; none when it has no limits.
    const std::vector<LimitEntry>& Entries(int slot) const;

private:
    std::vector<std::vector<LimitEntry>> slots_;  // per slot, sorted by `from`
    std::vector<std::string> errors_;
    bool empty_ = true;
};

// A slot with limits, and its value's place in its packet type's records.
struct WatchedSlot {
    int slot;
    int valueIndex;
};
// Per packet type (TableId), the slots that have limits.
std::array<std::vector<WatchedSlot>, kTableCount> WatchedSlots(const Limits& limits);

// The key a slot is written with in the file: its caption, or "Caption (unit)"
// where the caption alone names slots of two units.
std::string LimitsKey(int slot);
// What follows "=" for an entry: "6.0, 6.5, , 8.4" or "NOMINAL | SAFE".
std::string LimitsValueText(const LimitEntry& entry, bool enumerated);

// A change to the entry of a key that holds from the start (the line without a
// date); an empty value removes that line.
struct LimitsChange {
    std::string key;
    std::string value;
};
// The text with the changes made: the undated line of each key gets the new value
// (its key written as it was), a key without one is added at the end, and every
// other line (comments, dated entries, their order) stays as it was.
std::string RewriteLimits(std::string_view text, const std::vector<LimitsChange>& changes);
// Writes the changes into the file at path (made when missing): the new text goes
// to a new file beside it, renamed over it, so a failure never leaves half a file;
// a symbolic link's target is rewritten and a read-only file is left alone. Why it
// failed, or none.
std::optional<std::string> SaveLimitsChanges(const std::string& path, const std::vector<LimitsChange>& changes);

}  // namespace kestrel
