// The six history tables: up to 1000 time-stamped records of engineering values
// per decoded packet type, kept for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

inline constexpr int kTableCapacity = 1000;

// The packet types that have a table, in the order of their channel slots.
enum class TableId : uint8_t { ObcTemperature, AocsState, ObcStatus, Battery, PcuPower, NodePower };
inline constexpr int kTableCount = 6;

// Records are numbered 1 to 1000. RecordCount counts the packets since the last
// reset and may exceed 1000; records are never cleared.
class HistoryTable {
public:
    explicit HistoryTable(int valuesPerRecord);

    int ValueCount() const { return valueCount_; }
    static bool HasRecord(int n) { return n >= 1 && n <= kTableCapacity; }
    // Valid for n in 1 to 1000 only (HasRecord). A record no packet has filled
    // holds time stamp 0 and values 0.
    int32_t TimeStamp(int n) const { return Filled(n) ? timeStamps_[static_cast<size_t>(n - 1)] : 0; }
    std::span<const double> Values(int n) const {
        static constexpr std::array<double, 72> kNone{};  // as many as the longest record has
        if (!Filled(n)) return std::span<const double>(kNone).first(static_cast<size_t>(valueCount_));
        return {values_.data() + static_cast<size_t>(n - 1) * valueCount_, static_cast<size_t>(valueCount_)};
    }
    double Value(int n, int valueIndex) const {
        return Filled(n) ? values_[static_cast<size_t>(n - 1) * valueCount_ + valueIndex] : 0.0;
    }
    // The number of records that hold packets since the last reset: min(RecordCount, 1000).
    int StoredCount() const { return RecordCount < kTableCapacity ? RecordCount : kTableCapacity; }

    int16_t RecordCount = 0;

    // Raises RecordCount and returns the new record's number, or 0 when there is
    // no record for it (past 1000, or the count already at 32767).
    int BeginRecord(int32_t timeStamp);
    double* MutableValues(int n) { return values_.data() + static_cast<size_t>(n - 1) * valueCount_; }

private:
    bool Filled(int n) const { return static_cast<size_t>(n) <= timeStamps_.size(); }

    int valueCount_;
    // They grow with the records, so a decoder that sees few packets costs little.
    std::vector<int32_t> timeStamps_;
    std::vector<double> values_;
};

class HistoryTables {
public:
    HistoryTables();
    HistoryTable& operator[](TableId id) { return tables_[static_cast<size_t>(id)]; }
    const HistoryTable& operator[](TableId id) const { return tables_[static_cast<size_t>(id)]; }
    // Sets the six record counts to 0; the records stay as they are.
    void ResetCounts();

private:
    std::vector<HistoryTable> tables_;
};

}  // namespace kestrel
