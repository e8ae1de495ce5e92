// The archive's and the sharing's sinks.
#include "sinks.h"

#include "history.h"
#include "packets.h"

namespace kestrel::live {

void ArchiveSink::Take(const IntakeFrame& frame) {
    if (emptied_.empty()) {
        bunch_.emplace_back();
    } else {
        bunch_.push_back(std::move(emptied_.back()));
        emptied_.pop_back();
    }
    archive::ArchiveFrame& kept = bunch_.back();
    kept.bytes.assign(frame.bytes.begin(), frame.bytes.end());
    kept.first = frame.first;
    kept.length = frame.length;
    kept.receivedMs = frame.provenance->receivedMs;
    kept.source = frame.provenance->source;
    kept.station = frame.provenance->station;
    if (frame.records == nullptr || !frame.records->Standalone()) {
        kept.records.reset();
    } else {
        const DecodedRecords& records = *frame.records;
        size_t room = 0;
        for (size_t i = 0; i < records.Size(); ++i) room += 2 + LayoutOf(records.Table(i)).fields.size();
        if (!kept.records) kept.records.emplace();
        kept.records->reserve(room);
        archive::RecordList list(*kept.records);
        // By table, then as their packets came: the order of the archive's reading.
        for (int table = 0; table < kTableCount; ++table)
            for (size_t i = 0; i < records.Size(); ++i)
                if (records.Table(i) == static_cast<TableId>(table))
                    list.Add(records.Table(i), records.TimeStamp(i), records.Values(i));
    }
    if (bunch_.size() >= 256) Flush();
}

void ArchiveSink::Flush() {
    if (!bunch_.empty()) writer_.Add(bunch_, emptied_);
}

void SharingSink::Take(const IntakeFrame& frame) {
    if (frame.provenance->shared)
        sharer_.Piece(frame.framing, frame.bytes, frame.length, frame.provenance->receivedMs);
}

}  // namespace kestrel::live
