// The limits file and the limit check.
#include "limitsfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue.h"
#include "packets.h"
#include "slotwords.h"
#include "newfile.h"
#include "textformat.h"
#include "textread.h"

namespace kestrel {

namespace {

// Each part is trimmed, and a separator at the end gives an empty last part, so "6, , 8.2," splits
// into four parts "6", "", "8.2" and "". A text without the separator gives one part. This is what
// lets a limits line leave some of its four limits empty.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(Trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The slots a key names: its caption, and where the caption is used for two
// units, "Caption (unit)" picks one.
std::vector<int> SlotsOf(std::string_view key) {
    // A key that ends in ')' and holds " (" is split at the last " (": for "Bus (V)" the open is
    // at 3, the unit is substr(5, 1) = "V" and the caption is "Bus". A key ending in ')' without "
    // (" is matched whole as a caption.
    std::string_view unit;
    bool unitGiven = false;
    if (key.ends_with(')')) {
        if (const size_t open = key.rfind(" ("); open != std::string_view::npos) {
            unit = key.substr(open + 2, key.size() - open - 3);
            unitGiven = true;
            key = Trim(key.substr(0, open));
        }
    }
    std::vector<int> slots;
    // Only catalogue slots that ChannelGroup accepts are matched. Without a unit, every such slot
    // with the caption is returned, so a caption used for two units names the slots of both.
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelEntry& entry = kChannelCatalogue[static_cast<size_t>(i)];
        if (!ChannelGroup(i) || entry.caption != key) continue;
        if (unitGiven && entry.unit != unit) continue;
        slots.push_back(i);
    }
    return slots;
}

}  // namespace

std::string_view CrossedText(LimitCrossed crossed) {
    switch (crossed) {
    case LimitCrossed::None: return "inside its limits";
    case LimitCrossed::RedLow: return "below red low";
    case LimitCrossed::YellowLow: return "below yellow low";
    case LimitCrossed::YellowHigh: return "above yellow high";
    case LimitCrossed::RedHigh: return "above red high";
    case LimitCrossed::State: return "not a normal state";
    }
    return "";
}

Limits Limits::Parse(std::string_view text) {
    Limits limits;
    // Sized to the whole catalogue so that HasLimits and Check can index any slot, including those
    // with no entry.
    limits.slots_.resize(kChannelCount);
    // The dates each slot has an entry for: a file of many dated entries is read
    // in n log n, and the entries are put in date order at the end.
    std::set<std::pair<int, int64_t>> dated;
    // SlotsOf scans the whole catalogue, so each key's slots are looked up once. The transparent
    // comparator lets contains and find take the string_view key directly.
    std::map<std::string, std::vector<int>, std::less<>> slotsOf;  // of each key met
    text = WithoutByteOrderMark(text);
    int lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string_view line = Trim(text.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        // Blank and comment lines are skipped without an error but still counted, so the line
        // numbers in Errors() match the file.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const auto bad = [&](const std::string& why) {
            limits.errors_.push_back("line " + std::to_string(lineNumber) + ": " + why);
        };
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            bad("no '=' after the channel");
        } else {
            std::string_view key = Trim(line.substr(0, equals));
            const std::string_view value = Trim(line.substr(equals + 1));
            LimitEntry entry;
            entry.line = lineNumber;
            bool ok = true;
            // A key with "@" and a day holds from that day on. A key without it keeps `from` at
            // the lowest int64, so it holds from the start. After a bad date the entry is dropped
            // and no further error is reported for that line.
            if (const size_t at = key.find('@'); at != std::string_view::npos) {
                const auto day = ParseOnBoardTime(Trim(key.substr(at + 1)), TimeForm::Day);
                if (!day) {
                    bad("the date is not YYYY-MM-DD");
                    ok = false;
                } else {
                    entry.from = *day;
                }
                key = Trim(key.substr(0, at));
            }
            if (ok && !slotsOf.contains(key)) slotsOf.emplace(key, SlotsOf(key));
            const std::vector<int> slots = ok ? slotsOf.find(key)->second : std::vector<int>{};
            if (ok && slots.empty()) {
                bad("no channel is called " + std::string(key));
                ok = false;
            }
            // Whether the key is enumerated is judged by its first slot; slots.front() is only
            // reached when ok, and then slots is not empty.
            const bool enumerated = ok && IsEnumeratedSlot(slots.front());
            if (ok && enumerated) {
                // Each '|' part must be the state word of one of the codes 0 to 15 of the first
                // slot. The first unknown part rejects the whole line.
                for (const std::string_view state : Split(value, '|')) {
                    bool known = false;
                    for (int code = 0; code < 16 && !known; ++code)
                        known = SlotStateWord(slots.front(), code) == state;
                    if (!known) {
                        bad("\"" + std::string(state) + "\" is no state of " + std::string(key));
                        ok = false;
                        break;
                    }
                    entry.normalStates.emplace_back(state);
                }
            } else if (ok) {
                // Exactly four comma parts are needed. An empty part leaves that limit unset, so
                // "6, , 8.2, 8.4" has no yellow low.
                const std::vector<std::string_view> parts = Split(value, ',');
                if (parts.size() != 4) {
                    bad("four limits are needed (red low, yellow low, yellow high, red high), some may be empty");
                    ok = false;
                }
                for (size_t i = 0; ok && i < 4; ++i) {
                    if (parts[i].empty()) continue;
                    entry.limits[i] = ParseNumber(parts[i]);
                    if (!entry.limits[i]) {
                        bad("\"" + std::string(parts[i]) + "\" is not a number");
                        ok = false;
                    }
                }
                // Only the limits given are compared, empties skipped, and equal neighbours pass:
                // "1, , 0.5, 2" fails because 0.5 < 1.
                std::optional<double> previous;
                for (size_t i = 0; ok && i < 4; ++i) {
                    if (!entry.limits[i]) continue;
                    if (previous && *entry.limits[i] < *previous) {
                        bad("the limits must not fall from left to right");
                        ok = false;
                    }
                    previous = entry.limits[i];
                }
            }
            // Every slot is checked before any is filled, so a line naming several slots is added
            // to all of them or to none. A second undated line, or a second line with the same
            // day, for a channel is rejected and the first one stays.
            for (size_t s = 0; ok && s < slots.size(); ++s) {
                if (dated.contains({slots[s], entry.from})) {
                    bad("the channel has an entry for this date already");
                    ok = false;
                }
            }
            if (ok) {
                for (const int slot : slots) {
                    dated.insert({slot, entry.from});
                    limits.slots_[static_cast<size_t>(slot)].push_back(entry);
                }
                limits.empty_ = false;
            }
        }
    }
    // The set rules out two entries of one slot with the same `from`, so the order is strict.
    // EntryAt's binary search depends on this sorting.
    for (auto& entries : limits.slots_)
        std::sort(entries.begin(), entries.end(), [](const LimitEntry& a, const LimitEntry& b) { return a.from < b.from; });
    return limits;
}

// Only a file that cannot be opened or read gives none. Bad lines are kept in the Limits'
// Errors(), not reported here.
std::optional<Limits> Limits::Read(const std::string& path, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = "cannot open " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        why = "cannot read " + path;
        return std::nullopt;
    }
    return Parse(text.str());
}

const LimitEntry* Limits::EntryAt(int slot, int64_t time) const {
    if (!HasLimits(slot)) return nullptr;
    const auto& entries = slots_[static_cast<size_t>(slot)];
    // upper_bound finds the first entry starting after `time`, so the one before it is the latest
    // that has begun. With entries from 100 and 500, time 499 gives the one from 100, and time 50
    // gives none. An undated entry starts at the lowest int64 and so covers every time.
    const auto after = std::upper_bound(entries.begin(), entries.end(), time,
                                        [](int64_t t, const LimitEntry& e) { return t < e.from; });
    return after == entries.begin() ? nullptr : &*(after - 1);
}

const std::vector<LimitEntry>& Limits::Entries(int slot) const {
    // A static empty vector lets a reference be returned for slots without entries or outside the
    // range.
    static const std::vector<LimitEntry> kNone;
    return HasLimits(slot) ? slots_[static_cast<size_t>(slot)] : kNone;
}

LimitResult Limits::Check(int slot, double v, int64_t time) const {
    const LimitEntry* entry = EntryAt(slot, time);
    if (entry == nullptr) return {};
    // A value with no state word, or with a word not among the normal states, is always red.
    if (IsEnumeratedSlot(slot)) {
        const auto word = SlotStateWord(slot, v);
        const bool normal = word && std::find(entry->normalStates.begin(), entry->normalStates.end(), *word) !=
                                        entry->normalStates.end();
        if (normal) return {};
        return {LimitLevel::Red, LimitCrossed::State, 0};
    }
    // Red is tested before yellow, so a value past both is reported red. The tests are strict, so
    // a value equal to a limit is inside it. With 6, 6.5, 8.2, 8.4: 5.9 gives RedLow 6, 6.2 gives
    // YellowLow 6.5, and 8.4 is inside. A NaN value fails every comparison and comes out Ok.
    const auto& [redLow, yellowLow, yellowHigh, redHigh] = entry->limits;
    if (redLow && v < *redLow) return {LimitLevel::Red, LimitCrossed::RedLow, *redLow};
    if (redHigh && v > *redHigh) return {LimitLevel::Red, LimitCrossed::RedHigh, *redHigh};
    if (yellowLow && v < *yellowLow) return {LimitLevel::Yellow, LimitCrossed::YellowLow, *yellowLow};
    if (yellowHigh && v > *yellowHigh) return {LimitLevel::Yellow, LimitCrossed::YellowHigh, *yellowHigh};
    return {};
}

std::array<std::vector<WatchedSlot>, kTableCount> WatchedSlots(const Limits& limits) {
    std::array<std::vector<WatchedSlot>, kTableCount> watched;
    // Field i of a layout is slot firstSlot + i, and i is also its value's place in that packet
    // type's records.
    for (const PacketLayout& layout : kPacketLayouts)
        for (int i = 0; i < static_cast<int>(layout.fields.size()); ++i)
            if (limits.HasLimits(layout.firstSlot + i))
                watched[static_cast<size_t>(layout.table)].push_back({layout.firstSlot + i, i});
    return watched;
}

std::string LimitsKey(int slot) {
    const ChannelEntry& channel = kChannelCatalogue[static_cast<size_t>(slot)];
    // The unit is added only when another slot with the same caption has a different unit. A key
    // made this way reads back through SlotsOf to the same slots.
    const std::vector<int> named = SlotsOf(channel.caption);
    const bool twoUnits = std::any_of(named.begin(), named.end(), [&channel](int other) {
        return kChannelCatalogue[static_cast<size_t>(other)].unit != channel.unit;
    });
    std::string key(channel.caption);
    if (twoUnits) key += " (" + std::string(channel.unit) + ")";
    return key;
}

std::string LimitsValueText(const LimitEntry& entry, bool enumerated) {
    std::string text;
    if (enumerated) {
        for (const std::string& state : entry.normalStates) text += (text.empty() ? "" : " | ") + state;
        return text;
    }
    // All four places are always separated by ", ", and an unset limit writes nothing. {6, none,
    // 8.2, none} becomes "6, , 8.2, " and then "6, , 8.2,", which Split reads back as four parts.
    // to_chars writes the shortest form that reads back to the same double.
    for (size_t i = 0; i < entry.limits.size(); ++i) {
        if (i > 0) text += ", ";
        if (!entry.limits[i]) continue;
        char digits[32];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, *entry.limits[i]);
        if (error == std::errc()) text.append(digits, end);
    }
    // "6, 6.5, 8.2, " reads as if something was left out: no blank after the last comma.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string RewriteLimits(std::string_view text, const std::vector<LimitsChange>& changes) {
    std::vector<bool> done(changes.size(), false);
    // A byte-order mark stays in front of the first line.
    const std::string_view body = WithoutByteOrderMark(text);
    // mark is the length of the byte-order mark, if any. It is copied out first and kept out of
    // the line scan.
    const size_t mark = text.size() - body.size();
    std::string out(text.substr(0, mark));
    out.reserve(text.size() + 64);
    text = body;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // Each line is taken with its '\n', so an unchanged line is copied byte for byte, ending
        // included.
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view whole = text.substr(start, end - start);
        start = end;
        const std::string_view line = Trim(whole.substr(0, whole.find('\n')));
        const size_t equals = line.find('=');
        // The same rules as Parse decide what is an entry. A key holding '@' never matches a
        // change, so dated lines always stay. When two changes share a key, the first one is used.
        const bool entry = !line.empty() && line.front() != '#' && line.front() != ';' && equals != std::string_view::npos;
        const std::string_view key = entry ? Trim(line.substr(0, equals)) : std::string_view();
        const auto change = std::find_if(changes.begin(), changes.end(), [key](const LimitsChange& c) {
            return !key.empty() && key.find('@') == std::string_view::npos && c.key == key;
        });
        if (change == changes.end()) {
            out += whole;
            continue;
        }
        // Every undated line of the key is rewritten, not only the first, and all of them count as
        // done.
        done[static_cast<size_t>(change - changes.begin())] = true;
        if (change->value.empty()) continue;  // the entry is gone
        // The line keeps its CRLF, LF or missing ending. The key is written as it stood, trimmed,
        // followed by " = " and the new value, so anything after the old value is not kept.
        const std::string_view ending = whole.ends_with("\r\n") ? "\r\n" : whole.ends_with('\n') ? "\n" : "";
        out += std::string(key) + " = " + change->value;
        out += ending;
    }
    // A change that matched no line is added at the end. A '\n' is put first when the kept text
    // does not end with one, but not when only the byte-order mark is there: "A = 1" with a change
    // for B gives "A = 1\nB = ...\n".
    for (size_t i = 0; i < changes.size(); ++i) {
        if (done[i] || changes[i].value.empty()) continue;
        if (out.size() > mark && out.back() != '\n') out += '\n';
        out += changes[i].key + " = " + changes[i].value + "\n";
    }
    return out;
}

std::optional<std::string> SaveLimitsChanges(const std::string& path, const std::vector<LimitsChange>& changes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A symbolic link stays: its target is what is rewritten.
    fs::path target = fs::exists(path, ec) ? fs::canonical(path, ec) : fs::path(path);
    if (ec) target = path;
    std::string text;
    struct stat info {};
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists) {
        if (!S_ISREG(info.st_mode)) return target.string() + " is not a regular file";
        // A file is taken as read-only when it has no write bits or when access() denies writing
        // to this process.
        if ((info.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) return target.string() + " is read-only";
        std::ifstream in(target, std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        if (!in && !in.eof()) return "cannot read " + target.string();
        text = read.str();
    }
    const std::string out = RewriteLimits(text, changes);
    // Written whole beside it, then renamed over it, with the permissions it had.
    int error = 0;
    // The new file takes the permission bits of the old one, 07777 keeping setuid, setgid and
    // sticky. The error code from WriteTemporary or MoveIntoPlace goes into the message through
    // strerror.
    const auto temporary =
        WriteTemporary(target.string() + ".XXXXXX", out, exists ? info.st_mode & 07777 : UsualMode(), error);
    if (temporary) error = MoveIntoPlace(*temporary, target.string());
    if (!temporary || error != 0) return "cannot write " + target.string() + ": " + std::strerror(error);
    return std::nullopt;
}

}  // namespace kestrel
