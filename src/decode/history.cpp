// History tables.
#include "history.h"

#include <algorithm>

#include "packets.h"

namespace kestrel {

HistoryTable::HistoryTable(TableId id)
    : id_(id), valueCount_(static_cast<int>(LayoutOf(id).fields.size())),
      latest_(static_cast<size_t>(valueCount_), 0.0) {}

int HistoryTable::BeginRecord(int32_t timeStamp) {
    hasLatest_ = true;
    latestTimeStamp_ = timeStamp;
    if (RecordCount == INT16_MAX || RecordCount >= kTableCapacity) {
        if (RecordCount < INT16_MAX) ++RecordCount;
        // From here the newest record lives on its own, starting from the values
        // of the one before it, as a record position would.
        if (latestRecord_ != 0) {
            const std::span<const double> before = Values(latestRecord_);
            latest_.assign(before.begin(), before.end());
            latestRecord_ = 0;
        }
        return 0;
    }
    ++RecordCount;
    latestRecord_ = RecordCount;
    held_ = false;
    // The storage grows to the records filled so far; it never shrinks, as the
    // records stay when the count starts again.
    if (timeStamps_.size() < static_cast<size_t>(RecordCount)) {
        timeStamps_.resize(static_cast<size_t>(RecordCount), 0);
        values_.resize(static_cast<size_t>(RecordCount) * valueCount_, 0.0);
    }
    timeStamps_[RecordCount - 1] = timeStamp;
    return RecordCount;
}

double HistoryTable::LatestValue(int valueIndex) const {
    if (latestRecord_ != 0) return Value(latestRecord_, valueIndex);
    SettleLatest();
    return latest_[static_cast<size_t>(valueIndex)];
}

void HistoryTable::HoldLatest(const FrameBytes& buffer, int payloadStart) {
    const int extent = LayoutExtent(LayoutOf(id_));
    // A field that would read past the buffer keeps the value of the packet
    // before, so that one is decoded first.
    if (payloadStart + extent > kFrameBufferSize) SettleLatest();
    const int first = std::clamp(payloadStart, 0, kFrameBufferSize);
    const int end = std::clamp(payloadStart + extent, first, kFrameBufferSize);
    std::copy(buffer.begin() + first, buffer.begin() + end, heldBytes_.begin() + first);
    heldStart_ = payloadStart;
    held_ = true;
}

const uint8_t* HistoryTable::HeldPayload() const {
    if (latestRecord_ != 0 || !held_ || heldStart_ < 0) return nullptr;
    if (heldStart_ + LayoutExtent(LayoutOf(id_)) > kFrameBufferSize) return nullptr;
    return heldBytes_.data() + heldStart_;
}

void HistoryTable::SettleLatest() const {
    if (!held_) return;
    held_ = false;
    DecodeFields(LayoutOf(id_), heldBytes_, heldStart_, latest_.data());
}

HistoryTables::HistoryTables() {
    tables_.reserve(kTableCount);
    for (const PacketLayout& layout : kPacketLayouts) tables_.emplace_back(layout.table);
}

void HistoryTables::ResetCounts() {
    for (HistoryTable& table : tables_) table.RecordCount = 0;
}

}  // namespace kestrel
