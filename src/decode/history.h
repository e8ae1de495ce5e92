// The six history tables: up to 1000 time-stamped records of engineering values
// per decoded packet type, kept for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "framebuffer.h"

namespace kestrel {

inline constexpr int kTableCapacity = 1000;
// Records the window holds beyond the table's: the newest this many of each type.
inline constexpr int kRecentCapacity = 1000;

// The packet types that have a table, in the order of their channel slots.
enum class TableId : uint8_t { ObcTemperature, AocsState, ObcStatus, Battery, PcuPower, NodePower };
inline constexpr int kTableCount = 6;

// Records are numbered 1 to 1000. RecordCount counts the packets since the last
// reset and may exceed 1000; records are never cleared.
class HistoryTable {
public:
    explicit HistoryTable(TableId id);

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
    // RecordCount to 0 and the records since the reset forgotten; the table's stay.
    void ResetCount();
    // Records since the last reset: RecordCount, and past its end at 32767 the
    // count goes on.
    int64_t Received() const;

    // A record as held in memory: its time stamp and values.
    struct HeldRecord {
        int32_t timeStamp;
        std::span<const double> values;
    };
    // Record n of the records since the last reset (1 to Received()) when it is
    // held: one of the table's, the newest, or one of the newest kept (KeepRecent).
    std::optional<HeldRecord> Held(int64_t n) const;
    // The time stamp of record n while it is known: held, or remembered (KeepRecent).
    std::optional<int32_t> StampOf(int64_t n) const;
    // What tells record n past the table's apart from others of its time: the
    // Fingerprint of its values, remembered (KeepRecent) for every record since the reset.
    std::optional<uint32_t> FingerprintOf(int64_t n) const;
    // A print of a record's first kPrintedValues values (all of a shorter one):
    // decoding that much of each record costs a fraction of decoding all of it.
    static constexpr int kPrintedValues = 8;
    static uint32_t Fingerprint(std::span<const double> values);

    // The window keeps more than the table: the newest kRecentCapacity records
    // (their payloads, decoded when asked for) and the time stamp and fingerprint
    // of every record since the reset, so each record it numbers can be shown or
    // found in the mission archive. Off unless asked for: a program that only
    // counts keeps constant memory and decodes nothing past the table.
    void KeepRecent() { keepRecent_ = true; }

    // The newest record decoded, also when the table is full: a station that
    // listens for days still sees current values. None before the first packet.
    bool HasLatest() const { return hasLatest_; }
    int32_t LatestTimeStamp() const { return latestTimeStamp_; }
    double LatestValue(int valueIndex) const;

    // Raises RecordCount and returns the new record's number, or 0 when there is
    // no record for it (past 1000, or the count already at 32767).
    int BeginRecord(int32_t timeStamp);
    double* MutableValues(int n) { return values_.data() + static_cast<size_t>(n - 1) * valueCount_; }
    // Past the records kept, the newest packet's payload (payloadStart up to the
    // bytes its fields read) is held and decoded only when its values are asked for.
    void HoldLatest(const FrameBytes& buffer, int payloadStart);
    // The held payload's first byte while the newest record waits undecoded and
    // all its fields lie inside the buffer; nullptr otherwise (LatestValue then).
    const uint8_t* HeldPayload() const;

private:
    bool Filled(int n) const { return static_cast<size_t>(n) <= timeStamps_.size(); }

    // The held payload decoded into latest_: what a record position past 1000 would hold.
    void SettleLatest() const;
    void KeepLatest();
    // The newest kept record n's values, or nullptr.
    const double* RecentValues(int64_t n) const;

    TableId id_;
    int valueCount_;
    bool hasLatest_ = false;
    int32_t latestTimeStamp_ = 0;
    // The newest record is record latestRecord_, or, when that is 0, latest_ with
    // the held payload decoded over it.
    int latestRecord_ = 0;
    mutable std::vector<double> latest_;
    mutable bool held_ = false;
    int heldStart_ = 0;
    FrameBytes heldBytes_{};
    // They grow with the records, so a decoder that sees few packets costs little.
    std::vector<int32_t> timeStamps_;
    std::vector<double> values_;

    int64_t received_ = 0;
    bool keepRecent_ = false;
    // Past the table's records: per record its time stamp and fingerprint, from
    // record firstRemembered_ on; and the values of the newest, record n at slot
    // (n - 1) % kRecentCapacity.
    struct Remembered {
        int32_t timeStamp;
        uint32_t fingerprint;
    };
    std::vector<Remembered> remembered_;
    int64_t firstRemembered_ = 0;
    // Per slot: the record it holds, its payload, and its values once decoded.
    std::vector<int64_t> recentOf_;
    std::vector<uint8_t> recentBytes_;
    mutable std::vector<double> recent_;
    mutable std::vector<bool> recentDecoded_;
    mutable FrameBytes scratch_{};
};

class HistoryTables {
public:
    HistoryTables();
    HistoryTable& operator[](TableId id) { return tables_[static_cast<size_t>(id)]; }
    const HistoryTable& operator[](TableId id) const { return tables_[static_cast<size_t>(id)]; }
    // Sets the six record counts to 0; the records stay as they are.
    void ResetCounts();
    // Every table keeps its newest records (HistoryTable::KeepRecent).
    void KeepRecent();

private:
    std::vector<HistoryTable> tables_;
};

}  // namespace kestrel
