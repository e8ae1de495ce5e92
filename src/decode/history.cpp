// History tables.
#include "history.h"

#include <algorithm>
#include <cstring>

#include "packets.h"

namespace kestrel {

HistoryTable::HistoryTable(TableId id)
    : id_(id), valueCount_(static_cast<int>(LayoutOf(id).fields.size())),
      latest_(static_cast<size_t>(valueCount_), 0.0) {}

int HistoryTable::BeginRecord(int32_t timeStamp) {
    hasLatest_ = true;
    latestTimeStamp_ = timeStamp;
    ++received_;
    if (RecordCount == INT16_MAX || RecordCount >= kTableCapacity) {
        if (RecordCount < INT16_MAX) ++RecordCount;
        // From here the newest record lives on its own, starting from the values
        // of the one before it, as a record position would.
        if (latestRecord_ != 0) {
            const std::span<const double> before = Values(latestRecord_);
            latest_.assign(before.begin(), before.end());
            latestRecord_ = 0;
        }
        // Its time stamp now; its payload when HoldLatest hands it over.
        if (keepRecent_) {
            if (remembered_.empty()) firstRemembered_ = received_;
            remembered_.push_back({timeStamp, 0});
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
    if (keepRecent_ && latestRecord_ == 0) KeepLatest();
}

void HistoryTable::ResetCount() {
    RecordCount = 0;
    received_ = 0;
    remembered_.clear();
    firstRemembered_ = 0;
    std::fill(recentOf_.begin(), recentOf_.end(), 0);
}

int64_t HistoryTable::Received() const {
    return RecordCount < INT16_MAX ? RecordCount : std::max<int64_t>(RecordCount, received_);
}

// The record just held among the newest kept: its payload's bytes, decoded only
// when its values are asked for, and the fingerprint of its first values. A
// payload that reaches past the buffer takes values of the one before: it is
// decoded now.
void HistoryTable::KeepLatest() {
    if (remembered_.empty() || firstRemembered_ + static_cast<int64_t>(remembered_.size()) - 1 != received_) return;
    const PacketLayout& layout = LayoutOf(id_);
    const int extent = LayoutExtent(layout);
    if (recent_.empty()) {
        recent_.assign(static_cast<size_t>(kRecentCapacity) * valueCount_, 0.0);
        recentBytes_.assign(static_cast<size_t>(kRecentCapacity) * extent, 0);
        recentOf_.assign(kRecentCapacity, 0);
        recentDecoded_.assign(kRecentCapacity, false);
    }
    const auto slot = static_cast<size_t>((received_ - 1) % kRecentCapacity);
    recentOf_[slot] = received_;
    std::array<double, kPrintedValues> first{};
    const auto printed = static_cast<size_t>(std::min(kPrintedValues, valueCount_));
    if (const uint8_t* payload = HeldPayload()) {
        std::copy(payload, payload + extent, recentBytes_.begin() + static_cast<ptrdiff_t>(slot * extent));
        recentDecoded_[slot] = false;
        for (size_t i = 0; i < printed; ++i) {
            const Field& field = layout.fields[i];
            first[i] = FieldValue(field, FieldRaw(field, payload + field.offset));
        }
    } else {
        SettleLatest();
        std::copy(latest_.begin(), latest_.end(), recent_.begin() + static_cast<ptrdiff_t>(slot * valueCount_));
        recentDecoded_[slot] = true;
        std::copy(latest_.begin(), latest_.begin() + static_cast<ptrdiff_t>(printed), first.begin());
    }
    remembered_.back().fingerprint = Fingerprint(std::span<const double>(first.data(), printed));
}

const double* HistoryTable::RecentValues(int64_t n) const {
    const int64_t received = Received();
    if (recent_.empty() || n < 1 || n > received || n <= received - kRecentCapacity) return nullptr;
    const auto slot = static_cast<size_t>((n - 1) % kRecentCapacity);
    if (recentOf_[slot] != n) return nullptr;
    double* values = recent_.data() + slot * valueCount_;
    if (!recentDecoded_[slot]) {
        const int extent = LayoutExtent(LayoutOf(id_));
        std::copy_n(recentBytes_.begin() + static_cast<ptrdiff_t>(slot * extent), extent, scratch_.begin());
        DecodeFields(LayoutOf(id_), scratch_, 0, values);
        recentDecoded_[slot] = true;
    }
    return values;
}

std::optional<HistoryTable::HeldRecord> HistoryTable::Held(int64_t n) const {
    const int64_t received = Received();
    if (n < 1 || n > received) return std::nullopt;
    if (n <= kTableCapacity && n <= RecordCount)
        return HeldRecord{TimeStamp(static_cast<int>(n)), Values(static_cast<int>(n))};
    if (const double* values = RecentValues(n))
        return HeldRecord{remembered_[static_cast<size_t>(n - firstRemembered_)].timeStamp,
                          std::span<const double>(values, static_cast<size_t>(valueCount_))};
    if (n == received && hasLatest_) {
        SettleLatest();
        return HeldRecord{latestTimeStamp_, latest_};
    }
    return std::nullopt;
}

std::optional<int32_t> HistoryTable::StampOf(int64_t n) const {
    if (n >= 1 && n <= Received() && n >= firstRemembered_ && !remembered_.empty() &&
        n - firstRemembered_ < static_cast<int64_t>(remembered_.size()))
        return remembered_[static_cast<size_t>(n - firstRemembered_)].timeStamp;
    if (const auto held = Held(n)) return held->timeStamp;
    return std::nullopt;
}

std::optional<uint32_t> HistoryTable::FingerprintOf(int64_t n) const {
    if (remembered_.empty() || n < firstRemembered_ || n > Received() ||
        n - firstRemembered_ >= static_cast<int64_t>(remembered_.size()))
        return std::nullopt;
    return remembered_[static_cast<size_t>(n - firstRemembered_)].fingerprint;
}

uint32_t HistoryTable::Fingerprint(std::span<const double> values) {
    // The first values' bit patterns mixed word by word: the same values give the
    // same print wherever they were decoded.
    uint64_t hash = 0x9E3779B97F4A7C15ull;
    for (const double v : values.first(std::min(values.size(), static_cast<size_t>(kPrintedValues)))) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        hash = (hash ^ bits) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    return static_cast<uint32_t>(hash);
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
    for (HistoryTable& table : tables_) table.ResetCount();
}

void HistoryTables::KeepRecent() {
    for (HistoryTable& table : tables_) table.KeepRecent();
}

}  // namespace kestrel
