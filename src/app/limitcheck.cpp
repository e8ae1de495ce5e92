// The limit lines of kestrel-decode.
#include "limitcheck.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "archiving.h"
#include "catalogue.h"
#include "limitquery.h"
#include "query.h"
#include "packets.h"
#include "slotwords.h"
#include "textformat.h"

namespace kestrel {

std::string LimitLine(int slot, double v, int32_t timeStamp, const LimitResult& result) {
    const ChannelEntry& channel = kChannelCatalogue[static_cast<size_t>(slot)];
    std::string line = result.level == LimitLevel::Red ? "LIMIT RED    " : "LIMIT YELLOW ";
    line += StampText(timeStamp);
    line += ' ';
    line += channel.caption;
    line += " = ";
    const auto word = SlotStateWord(slot, v);
    line += word ? std::string(*word) : NumberText(v);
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

// The values of a slot that are never outside: per entry, the innermost limits at
// least as bad as `least`; an enumerated channel's normal states when their codes
// lie side by side. Before the first entry everything is inside.
std::vector<archive::QuietBand> QuietBands(const Limits& limits, int slot, LimitLevel least) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<archive::QuietBand> bands;
    const std::vector<LimitEntry>& entries = limits.Entries(slot);
    if (entries.empty() || entries.front().from != std::numeric_limits<int64_t>::min()) bands.push_back({});
    for (const LimitEntry& entry : entries) {
        archive::QuietBand band{entry.from, kInf, -kInf};  // nothing inside until said
        if (IsEnumeratedSlot(slot)) {
            std::vector<int> codes;
            for (int code = 0; code < 16; ++code) {
                const auto word = SlotStateWord(slot, code);
                if (word && std::find(entry.normalStates.begin(), entry.normalStates.end(), *word) !=
                                entry.normalStates.end())
                    codes.push_back(code);
            }
            if (!codes.empty() && codes.back() - codes.front() + 1 == static_cast<int>(codes.size()))
                band = {entry.from, static_cast<double>(codes.front()), static_cast<double>(codes.back())};
        } else {
            const auto& [redLow, yellowLow, yellowHigh, redHigh] = entry.limits;
            const bool yellow = least == LimitLevel::Yellow;
            const std::optional<double> low = yellow && yellowLow ? yellowLow : redLow;
            const std::optional<double> high = yellow && yellowHigh ? yellowHigh : redHigh;
            band = {entry.from, low.value_or(-kInf), high.value_or(kInf)};
        }
        bands.push_back(band);
    }
    return bands;
}

}  // namespace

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
    auto limits = Limits::Read(request.limitsFile, why);
    if (!limits) {
        err << "kestrel-decode: --limits: " << why << "\n";
        status = kExitFileError;
        return nullptr;
    }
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

namespace {

// The raw numbers of a field whose values lie in [low, high]: as the value rises
// with the raw number, one span, found by halving; empty (rawLow > rawHigh) when
// none does or the field's scale is not positive.
std::pair<int64_t, int64_t> RawBand(const Field& field, double low, double high) {
    const auto [least, most] = FieldRawRange(field);
    if (!(field.mul > 0 && field.div > 0)) return {most + 1, least - 1};
    // The first raw number in [least, most + 1) for which `past` holds; most + 1 when none.
    const auto first = [&](auto past) {
        int64_t lo = least, hi = most + 1;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (past(FieldValue(field, mid))) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    };
    return {first([low](double v) { return v >= low; }), first([high](double v) { return v > high; }) - 1};
}

}  // namespace

LimitReporter::LimitReporter(Limits limits, std::ostream& out, bool flushEach)
    : limits_(std::move(limits)), out_(out), flushEach_(flushEach) {
    const auto slots = WatchedSlots(limits_);
    for (size_t t = 0; t < kTableCount; ++t) {
        const PacketLayout& layout = kPacketLayouts[t];
        for (const WatchedSlot& w : slots[t]) {
            Watched watched{w, layout.fields[static_cast<size_t>(w.valueIndex)], {}};
            const auto bands = QuietBands(limits_, w.slot, LimitLevel::Yellow);
            for (size_t i = 0; i < bands.size(); ++i) {
                const int64_t until = i + 1 < bands.size() ? bands[i + 1].from : std::numeric_limits<int64_t>::max();
                const auto [rawLow, rawHigh] = RawBand(watched.field, bands[i].low, bands[i].high);
                watched.quiet.push_back({bands[i].from, until, bands[i].low, bands[i].high, rawLow, rawHigh});
            }
            tables_[t].watched.push_back(std::move(watched));
        }
    }
}

void LimitReporter::SelectBands(TableWatch& table, int64_t timeStamp) {
    table.current.clear();
    table.from = std::numeric_limits<int64_t>::min();
    table.until = std::numeric_limits<int64_t>::max();
    for (const Watched& w : table.watched) {
        const auto at = std::upper_bound(w.quiet.begin(), w.quiet.end(), timeStamp,
                                         [](int64_t t, const Quiet& q) { return t < q.from; });
        const Quiet& band = *(at - 1);
        table.from = std::max(table.from, band.from);
        table.until = std::min(table.until, band.until);
        // A band that holds every value the field can take needs no look.
        const auto [least, most] = FieldRawRange(w.field);
        if (band.rawLow <= least && band.rawHigh >= most) continue;
        table.current.push_back(
            {w.field, w.slot.slot, w.slot.valueIndex, band.low, band.high, band.rawLow, band.rawHigh});
    }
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

namespace {

// Whether a raw number of the fields [first, last), all read by R, lies outside its band.
template <Reader R, typename It>
bool AnyOutside(It first, It last, const uint8_t* payload) {
    bool outside = false;
    for (; first != last; ++first) {
        const int64_t raw = FieldRawOf<R>(first->field, payload + first->field.offset);
        outside |= (raw < first->rawLow) | (raw > first->rawHigh);
    }
    return outside;
}

}  // namespace

void LimitReporter::Report(int slot, double v, int32_t timeStamp, bool& said) {
    const LimitResult result = limits_.Check(slot, v, timeStamp);
    if (result.level == LimitLevel::Ok) return;
    (result.level == LimitLevel::Red ? red_ : yellow_) += 1;
    out_ << LimitLine(slot, v, timeStamp, result);
    said = true;
}

void LimitReporter::FrameRecords(const DecodedRecords& records) {
    bool said = false;
    for (size_t i = 0; i < records.Size(); ++i) Check(records, i, said);
    if (said && flushEach_) out_.flush();
}

void LimitReporter::Check(const DecodedRecords& records, size_t i, bool& said) {
    TableWatch& watch = tables_[static_cast<size_t>(records.Table(i))];
    if (watch.watched.empty()) return;
    const int32_t timeStamp = records.TimeStamp(i);
    if (timeStamp < watch.from || timeStamp >= watch.until) SelectBands(watch, timeStamp);
    // Past the records kept, the newest payload waits undecoded: its raw numbers
    // are compared, and only a value outside its band is decoded.
    if (const uint8_t* payload = records.Payload(i)) {
        const auto group = [&watch](size_t r) { return watch.byReader.begin() + static_cast<ptrdiff_t>(watch.readerStart[r]); };
        using enum Reader;
        const bool outside = AnyOutside<U8>(group(0), group(1), payload) | AnyOutside<S8>(group(1), group(2), payload) |
                             AnyOutside<U16>(group(2), group(3), payload) | AnyOutside<S16>(group(3), group(4), payload) |
                             AnyOutside<U32>(group(4), group(5), payload) | AnyOutside<S32F>(group(5), group(6), payload);
        if (!outside) return;
        for (const Current& c : watch.current) {
            const int64_t raw = FieldRaw(c.field, payload + c.field.offset);
            if (raw >= c.rawLow && raw <= c.rawHigh) continue;
            Report(c.slot, FieldValue(c.field, raw), timeStamp, said);
        }
    } else {
        const std::span<const double> values = records.Values(i);
        for (const Current& c : watch.current) {
            const double v = values[static_cast<size_t>(c.valueIndex)];
            if (v >= c.low && v <= c.high) continue;
            Report(c.slot, v, timeStamp, said);
        }
    }
}

void LimitReporter::PrintCounts() const {
    out_ << "Limit violations: " << yellow_ << " yellow, " << red_ << " red\n";
}

bool CheckArchive(archive::Archive& archive, const Limits& limits, int64_t from, int64_t to, LimitLevel least,
                  const ArchiveViolation& violation, std::string& why, int64_t* recordsRead) {
    const auto watched = WatchedSlots(limits);
    for (size_t t = 0; t < kTableCount; ++t) {
        if (watched[t].empty()) continue;
        std::vector<archive::WatchedValue> values;
        for (const WatchedSlot& w : watched[t]) values.push_back({w.valueIndex, QuietBands(limits, w.slot, least)});
        archive::OutsideScanCounts counts;
        const bool ok = archive::ScanOutside(
            archive, static_cast<TableId>(t), values, from, to,
            [&](int32_t time, std::span<const double> record) {
                for (const WatchedSlot& w : watched[t]) {
                    if (static_cast<size_t>(w.valueIndex) >= record.size()) continue;
                    const double v = record[static_cast<size_t>(w.valueIndex)];
                    const LimitResult result = limits.Check(w.slot, v, time);
                    if (result.level != LimitLevel::Ok && result.level >= least) violation(w.slot, v, time, result);
                }
                return true;
            },
            why, &counts);
        if (recordsRead != nullptr) *recordsRead += counts.records;
        if (!ok) return false;
    }
    return true;
}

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
    // Lines of all packet types, in time order.
    struct Line {
        int32_t time;
        size_t order;
        std::string text;
    };
    std::vector<Line> lines;
    const bool ok = CheckArchive(
        *opened, reporter->Checked(), span[0], span[1], LimitLevel::Yellow,
        [&](int slot, double v, int32_t time, const LimitResult& result) {
            reporter->Count(result.level);
            lines.push_back({time, lines.size(), LimitLine(slot, v, time, result)});
        },
        why);
    if (!ok) {
        err << "kestrel-decode: " << why << "\n";
        return kExitFileError;
    }
    std::sort(lines.begin(), lines.end(),
              [](const Line& a, const Line& b) { return a.time != b.time ? a.time < b.time : a.order < b.order; });
    for (const Line& line : lines) out << line.text;
    reporter->PrintCounts();
    return reporter->Status(kExitOk);
}

}  // namespace kestrel
