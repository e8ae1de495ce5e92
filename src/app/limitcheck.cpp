// The limit lines of kestrel-decode.
#include "limitcheck.h"

#include "catalogue.h"
#include "packets.h"
#include "slotwords.h"
#include "textformat.h"

namespace kestrel {

std::unique_ptr<LimitReporter> LimitReporter::Start(const Request& request, std::ostream& out, std::ostream& err,
                                                    bool& failed) {
    failed = false;
    if (request.limitsFile.empty()) return nullptr;
    std::string why;
    auto limits = Limits::Read(request.limitsFile, why);
    if (!limits) {
        err << "kestrel-decode: --limits: " << why << "\n";
        failed = true;
        return nullptr;
    }
    for (const std::string& error : limits->Errors())
        err << "kestrel-decode: " << request.limitsFile << ": " << error << " (ignored)\n";
    return std::make_unique<LimitReporter>(std::move(*limits), out, request.Live());
}

LimitReporter::LimitReporter(Limits limits, std::ostream& out, bool flushEach)
    : limits_(std::move(limits)), out_(out), flushEach_(flushEach) {
    for (const PacketLayout& layout : kPacketLayouts)
        for (int i = 0; i < static_cast<int>(layout.fields.size()); ++i)
            if (limits_.HasLimits(layout.firstSlot + i))
                watched_[static_cast<size_t>(layout.table)].push_back({layout.firstSlot + i, i});
}

void LimitReporter::RecordDecoded(const Decoder& decoder, TableId table, int32_t timeStamp) {
    const auto& watched = watched_[static_cast<size_t>(table)];
    if (watched.empty()) return;
    const HistoryTable& values = decoder.Tables[table];
    bool said = false;
    for (const Watched& w : watched) {
        const double v = values.LatestValue(w.valueIndex);
        const LimitResult result = limits_.Check(w.slot, v, timeStamp);
        if (result.level == LimitLevel::Ok) continue;
        (result.level == LimitLevel::Red ? red_ : yellow_) += 1;
        const ChannelEntry& channel = kChannelCatalogue[static_cast<size_t>(w.slot)];
        std::string line = result.level == LimitLevel::Red ? "LIMIT RED    " : "LIMIT YELLOW ";
        line += StampText(timeStamp);
        line += ' ';
        line += channel.caption;
        line += " = ";
        const auto word = SlotStateWord(w.slot, v);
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
        out_ << line;
        said = true;
    }
    if (said && flushEach_) out_.flush();
}

void LimitReporter::PrintCounts() const {
    out_ << "Limit violations: " << yellow_ << " yellow, " << red_ << " red\n";
}

}  // namespace kestrel
