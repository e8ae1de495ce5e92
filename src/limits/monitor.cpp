// The limit monitor.
#include "monitor.h"

#include <algorithm>
#include <cmath>

#include "catalogue.h"
#include "slotwords.h"
#include "textformat.h"

namespace kestrel {

std::vector<QuietBand> QuietBands(const Limits& limits, int slot, LimitLevel least) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<QuietBand> bands;
    const std::vector<LimitEntry>& entries = limits.Entries(slot);
    // When the first entry is dated, or there are no entries, a default-built band is put first
    // for the time before. The band list then starts ahead of every dated entry.
    if (entries.empty() || entries.front().from != std::numeric_limits<int64_t>::min()) bands.push_back({});
    for (const LimitEntry& entry : entries) {
        // A band with low = +inf and high = -inf holds no value, so every value is judged in full
        // by Check.
        QuietBand band{entry.from, kInf, -kInf};  // nothing inside until said
        if (IsEnumeratedSlot(slot)) {
            std::vector<int> codes;
            for (int code = 0; code < 16; ++code) {
                const auto word = SlotStateWord(slot, code);
                if (word && std::find(entry.normalStates.begin(), entry.normalStates.end(), *word) !=
                                entry.normalStates.end())
                    codes.push_back(code);
            }
            // An enumerated band is made only when the normal codes form one unbroken run. Codes
            // 2, 3 and 4 give [2, 4]; codes 1 and 3 leave the band empty.
            if (!codes.empty() && codes.back() - codes.front() + 1 == static_cast<int>(codes.size()))
                band = {entry.from, static_cast<double>(codes.front()), static_cast<double>(codes.back())};
        } else {
            const auto& [redLow, yellowLow, yellowHigh, redHigh] = entry.limits;
            // At Yellow, a yellow limit narrows the band where it is given, and the red one is
            // used where it is not. At Red, only red limits count, and a missing limit opens that
            // side to infinity. With red 6 and 8.4 and yellow low 6.5 only, Yellow gives [6.5,
            // 8.4].
            const bool yellow = least == LimitLevel::Yellow;
            const std::optional<double> low = yellow && yellowLow ? yellowLow : redLow;
            const std::optional<double> high = yellow && yellowHigh ? yellowHigh : redHigh;
            band = {entry.from, low.value_or(-kInf), high.value_or(kInf)};
        }
        bands.push_back(band);
    }
    return bands;
}

std::string LimitLine(const LimitValue& value) {
    const ChannelEntry& channel = kChannelCatalogue[static_cast<size_t>(value.slot)];
    const LimitResult& result = value.result;
    // Both prefixes have the same width, so the time stamps of the lines stand in one column.
    std::string line = result.level == LimitLevel::Red ? "LIMIT RED    " : "LIMIT YELLOW ";
    line += StampText(static_cast<double>(value.time));
    line += ' ';
    line += channel.caption;
    line += " = ";
    const auto word = SlotStateWord(value.slot, value.v);
    line += word ? std::string(*word) : NumberText(value.v);
    if (!channel.unit.empty()) {
        line += ' ';
        line += channel.unit;
    }
    line += ": ";
    line += CrossedText(result.crossed);
    if (result.crossed != LimitCrossed::State) {
        line += ' ';
        line += NumberText(result.limit);
    }
    line += '\n';
    return line;
}

namespace {

// The raw numbers of a field whose values lie in [low, high]: as the value rises
// with the raw number, one span, found by halving; empty (rawLow > rawHigh) when
// none does or the field's scale is not positive.
std::pair<int64_t, int64_t> RawBand(const Field& field, double low, double high) {
    const auto [least, most] = FieldRawRange(field);
    // When the scale is not positive, rawLow is most + 1 and rawHigh is least - 1, so every raw
    // number counts as outside.
    if (!(field.mul > 0 && field.div > 0)) return {most + 1, least - 1};
    // The first raw number in [least, most + 1) for which `past` holds; most + 1 when none.
    const auto first = [&](auto past) {
        // This is a binary search over [least, most + 1] for a condition that, once true, stays
        // true as the raw number rises.
        int64_t lo = least, hi = most + 1;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (past(FieldValue(field, mid))) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    };
    // For a field whose value is raw × 0.5, the band [6, 8.4] gives rawLow 12 (6.0) and rawHigh
    // 16: raw 17 is 8.5, the first above 8.4, and 17 - 1 = 16. An infinite low gives `least` and
    // an infinite high gives `most`. The empty band (+inf, -inf) gives most + 1 and least - 1.
    return {first([low](double v) { return v >= low; }), first([high](double v) { return v > high; }) - 1};
}

// Whether a raw number of the fields [first, last), all read by R, lies outside its band.
template <Reader R, typename It>
bool AnyOutside(It first, It last, const uint8_t* payload) {
    // The reader is a template argument, so FieldRawOf has no reader choice at run time. The
    // bitwise ORs let every field be read without branches.
    bool outside = false;
    for (; first != last; ++first) {
        const int64_t raw = FieldRawOf<R>(first->field, payload + first->field.offset);
        outside |= (raw < first->rawLow) | (raw > first->rawHigh);
    }
    return outside;
}

// How far a value lies beyond the limit it crossed; an enumeration's state is as far as any.
double Beyond(double v, const LimitResult& result) {
    // Every state crossing is as far as 0, so a later state never replaces the worst of the same
    // level.
    return result.crossed == LimitCrossed::State ? 0 : std::fabs(v - result.limit);
}

}  // namespace

LimitMonitor::LimitMonitor(const Limits& limits, LimitLevel least, const std::vector<bool>& only)
    : limits_(limits), least_(least), crossingOf_(kChannelCount, -1), out_(kChannelCount, 0) {
    const auto watched = WatchedSlots(limits_);
    for (size_t t = 0; t < kTableCount; ++t) {
        const PacketLayout& layout = kPacketLayouts[t];
        for (const WatchedSlot& w : watched[t]) {
            // An empty `only` watches every slot that has limits.
            if (!only.empty() && !only[static_cast<size_t>(w.slot)]) continue;
            slots_[t].push_back(w);
            Watch watch{w, layout.fields[static_cast<size_t>(w.valueIndex)], {}};
            const auto bands = QuietBands(limits_, w.slot, least_);
            for (size_t i = 0; i < bands.size(); ++i) {
                // Each band holds until the next band's `from`, and the last one holds up to the
                // highest int64.
                const int64_t until = i + 1 < bands.size() ? bands[i + 1].from : std::numeric_limits<int64_t>::max();
                const auto [rawLow, rawHigh] = RawBand(watch.field, bands[i].low, bands[i].high);
                watch.quiet.push_back({bands[i].from, until, bands[i].low, bands[i].high, rawLow, rawHigh});
            }
            tables_[t].watched.push_back(std::move(watch));
        }
    }
}

void LimitMonitor::SelectBands(TableWatch& table, int64_t timeStamp) const {
    table.current.clear();
    table.from = std::numeric_limits<int64_t>::min();
    table.until = std::numeric_limits<int64_t>::max();
    for (const Watch& w : table.watched) {
        const auto at = std::upper_bound(w.quiet.begin(), w.quiet.end(), timeStamp,
                                         [](int64_t t, const Quiet& q) { return t < q.from; });
        // The last band whose `from` is not after timeStamp is the one that holds then.
        const Quiet& band = *(at - 1);
        // The table's span is narrowed to where every watched slot keeps the same band. BandsAt
        // then chooses again only when a time leaves that span.
        table.from = std::max(table.from, band.from);
        table.until = std::min(table.until, band.until);
        // A band that holds every value the field can take needs no look, unless
        // the slot is outside and its way back in is to be seen.
        const auto [least, most] = FieldRawRange(w.field);
        if (band.rawLow <= least && band.rawHigh >= most && !out_[static_cast<size_t>(w.slot.slot)]) continue;
        table.current.push_back(
            {w.field, w.slot.slot, w.slot.valueIndex, band.low, band.high, band.rawLow, band.rawHigh});
    }
    // byReader is sorted by reader, with the stable sort keeping each reader's order.
    // readerStart[r] is the first place whose reader is not below r, so readerStart[r] to
    // readerStart[r + 1] is the group of reader r.
    table.byReader.clear();
    for (const Current& c : table.current) table.byReader.push_back({c.rawLow, c.rawHigh, c.field});
    std::stable_sort(table.byReader.begin(), table.byReader.end(),
                     [](const auto& a, const auto& b) { return a.field.reader < b.field.reader; });
    for (size_t r = 0; r < table.readerStart.size(); ++r)
        table.readerStart[r] = static_cast<size_t>(
            std::lower_bound(table.byReader.begin(), table.byReader.end(), r,
                             [](const auto& c, size_t reader) { return static_cast<size_t>(c.field.reader) < reader; }) -
            table.byReader.begin());
}

LimitMonitor::TableWatch* LimitMonitor::BandsAt(TableId table, int64_t timeStamp) {
    TableWatch& watch = tables_[static_cast<size_t>(table)];
    if (watch.watched.empty()) return nullptr;
    // SetCrossings sets `from` above `until`, so any time falls outside the span and the bands are
    // chosen again.
    if (timeStamp < watch.from || timeStamp >= watch.until) SelectBands(watch, timeStamp);
    return &watch;
}

void LimitMonitor::Look(TableId table, int32_t timeStamp, std::span<const double> values, int64_t record) {
    const TableWatch* watch = BandsAt(table, timeStamp);
    if (watch == nullptr) return;
    for (const Current& c : watch->current) {
        // A record of fewer values (an older archive's) has none of the rest.
        if (static_cast<size_t>(c.valueIndex) >= values.size()) continue;
        const double v = values[static_cast<size_t>(c.valueIndex)];
        // A NaN value is never inside a band and always goes to Judge. A slot that is already
        // outside always goes too, so that its return is seen.
        if (v >= c.low && v <= c.high && !out_[static_cast<size_t>(c.slot)]) continue;
        Judge(c.slot, v, timeStamp, record);
    }
}

// The raw numbers are compared first, grouped by reader. Values are decoded only when one lies
// outside or a slot of this table is already outside.
void LimitMonitor::LookAtPayload(TableId table, int32_t timeStamp, const uint8_t* payload) {
    const TableWatch* found = BandsAt(table, timeStamp);
    if (found == nullptr) return;
    const TableWatch& watch = *found;
    const auto group = [&watch](size_t r) { return watch.byReader.begin() + static_cast<ptrdiff_t>(watch.readerStart[r]); };
    using enum Reader;
    const bool outside = AnyOutside<U8>(group(0), group(1), payload) | AnyOutside<S8>(group(1), group(2), payload) |
                         AnyOutside<U16>(group(2), group(3), payload) | AnyOutside<S16>(group(3), group(4), payload) |
                         AnyOutside<U32>(group(4), group(5), payload) | AnyOutside<S32F>(group(5), group(6), payload);
    // watch.out counts the table's slots that are outside. Without it, a slot coming back inside
    // while every raw number is in its band would never be reported as Leaving.
    if (!outside && watch.out == 0) return;
    for (const Current& c : watch.current) {
        const int64_t raw = FieldRaw(c.field, payload + c.field.offset);
        if (raw >= c.rawLow && raw <= c.rawHigh && !out_[static_cast<size_t>(c.slot)]) continue;
        // Payload records are judged with record 0.
        Judge(c.slot, FieldValue(c.field, raw), timeStamp, 0);
    }
}

void LimitMonitor::FrameRecords(const DecodedRecords& records) {
    for (size_t i = 0; i < records.Size(); ++i) {
        const TableId table = records.Table(i);
        // The values of a record past the records kept are decoded only when asked for.
        if (tables_[static_cast<size_t>(table)].watched.empty()) continue;
        if (const uint8_t* payload = records.Payload(i)) LookAtPayload(table, records.TimeStamp(i), payload);
        else Look(table, records.TimeStamp(i), records.Values(i));
    }
}

// A result below `least` counts as Ok. Each slot has at most one crossing, found through
// crossingOf_. A crossing that went back in is reused when the slot goes out again.
void LimitMonitor::Judge(int slot, double v, int64_t time, int64_t record) {
    LimitValue value{slot, v, time, limits_.Check(slot, v, time), record};
    if (value.result.level < least_) value.result = {};
    int& index = crossingOf_[static_cast<size_t>(slot)];
    char& out = out_[static_cast<size_t>(slot)];
    int& tableOut = tables_[static_cast<size_t>(ChannelGroup(slot)->table)].out;
    if (value.result.level == LimitLevel::Ok) {
        if (!out) return;
        out = 0;
        // The table's count of slots outside is kept in step with out_: up on entering, down on
        // leaving.
        --tableOut;
        LimitCrossing& c = crossings_[static_cast<size_t>(index)];
        c.backInLimits = true;
        Tell(CrossingChange::Leaving, value, c);
        return;
    }
    const LimitResult& result = value.result;
    // A slot that was inside gives Entering, one that was already outside gives Outside, and
    // Outside becomes Worst when the worst value grew. A reused crossing keeps Entering even when
    // the new value is worse.
    CrossingChange change = out ? CrossingChange::Outside : CrossingChange::Entering;
    if (!out) ++tableOut;
    out = 1;
    if (index < 0) {
        index = static_cast<int>(crossings_.size());
        crossings_.push_back({slot, result.level, time, time, v, result, record, false});
        Tell(change, value, crossings_.back());
        return;
    }
    LimitCrossing& c = crossings_[static_cast<size_t>(index)];
    // min and max keep the span right when times arrive out of order.
    c.first = std::min(c.first, time);
    c.last = std::max(c.last, time);
    c.backInLimits = false;
    // A higher level is always worse. Within a level, the value farther beyond its own limit wins:
    // with a yellow high of 8.2 and a worst of 8.3 (0.1), a new 8.35 (0.15) becomes the worst.
    if (result.level > c.level || (result.level == c.level && Beyond(v, result) > Beyond(c.worst, c.worstResult))) {
        c.level = result.level;
        c.worst = v;
        c.worstResult = result;
        c.worstRecord = record;
        if (change == CrossingChange::Outside) change = CrossingChange::Worst;
    }
    Tell(change, value, c);
}

void LimitMonitor::Tell(CrossingChange change, const LimitValue& value, const LimitCrossing& crossing) {
    // Every listener hears every change, in the order of listeners_.
    for (LimitListener* listener : listeners_) listener->Crossed(change, value, crossing);
}

// The per-slot index, the out flags and each table's count are rebuilt from the crossings given.
// When a slot appears twice, its later crossing is the one used.
void LimitMonitor::SetCrossings(std::vector<LimitCrossing> crossings) {
    crossings_ = std::move(crossings);
    crossingOf_.assign(kChannelCount, -1);
    out_.assign(kChannelCount, 0);
    for (TableWatch& table : tables_) {
        table.out = 0;
        table.from = 1;  // the bands are chosen again: a slot outside is looked at
        table.until = 0;
    }
    for (size_t i = 0; i < crossings_.size(); ++i) {
        const LimitCrossing& c = crossings_[i];
        crossingOf_[static_cast<size_t>(c.slot)] = static_cast<int>(i);
        if (c.backInLimits) continue;
        out_[static_cast<size_t>(c.slot)] = 1;
        ++tables_[static_cast<size_t>(ChannelGroup(c.slot)->table)].out;
    }
}

// Record 0 is the same value LookAtPayload gives for crossings seen in a payload.
void LimitMonitor::ForgetRecords(TableId table) {
    for (LimitCrossing& c : crossings_)
        if (ChannelGroup(c.slot)->table == table) c.worstRecord = 0;
}

}  // namespace kestrel
