// History tables.
#include "history.h"

#include "packets.h"

namespace kestrel {

HistoryTable::HistoryTable(int valuesPerRecord) : valueCount_(valuesPerRecord) {}

int HistoryTable::BeginRecord(int32_t timeStamp) {
    if (RecordCount == INT16_MAX) return 0;
    ++RecordCount;
    if (RecordCount > kTableCapacity) return 0;
    // The storage grows to the records filled so far; it never shrinks, as the
    // records stay when the count starts again.
    if (timeStamps_.size() < static_cast<size_t>(RecordCount)) {
        timeStamps_.resize(static_cast<size_t>(RecordCount), 0);
        values_.resize(static_cast<size_t>(RecordCount) * valueCount_, 0.0);
    }
    timeStamps_[RecordCount - 1] = timeStamp;
    return RecordCount;
}

HistoryTables::HistoryTables() {
    tables_.reserve(kTableCount);
    for (const PacketLayout& layout : kPacketLayouts) tables_.emplace_back(static_cast<int>(layout.fields.size()));
}

void HistoryTables::ResetCounts() {
    for (HistoryTable& table : tables_) table.RecordCount = 0;
}

}  // namespace kestrel
