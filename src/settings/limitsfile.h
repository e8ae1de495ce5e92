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

private:
    std::vector<std::vector<LimitEntry>> slots_;  // per slot, sorted by `from`
    std::vector<std::string> errors_;
    bool empty_ = true;
};

}  // namespace kestrel
