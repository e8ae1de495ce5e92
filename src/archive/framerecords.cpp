// Hashing, record reading and summaries.
#include "framerecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "packets.h"

namespace kestrel::archive {

uint64_t FrameHash(int first, int32_t length, std::span<const uint8_t> bytes) {
    // Eight bytes a step: the archive hashes every frame it is given.
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    auto mix = [](uint64_t h) {
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ULL;
        h ^= h >> 32;
        return h;
    };
    uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(length)) << 8 | static_cast<uint8_t>(first)) * kMul;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        h = mix((h ^ word) * kMul + i);
    }
    uint64_t tail = 0;
    for (size_t k = 0; i + k < bytes.size(); ++k) tail |= static_cast<uint64_t>(bytes[i + k]) << (8 * k);
    h = mix((h ^ tail ^ (static_cast<uint64_t>(bytes.size()) << 56)) * kMul);
    return mix(h);
}

RecordReader::RecordReader() {
    decoder_.keepFrameLog = false;
    decoder_.keepPacketLog = false;
}

void RecordList::Add(TableId table, int32_t onBoardTime, std::span<const double> values) {
    list_.push_back(static_cast<double>(table));
    list_.push_back(onBoardTime);
    list_.insert(list_.end(), values.begin(), values.end());
}

void RecordsOf(std::span<const double> list, std::vector<FrameRecord>& records) {
    records.clear();
    for (size_t at = 0; at + 2 <= list.size();) {
        const auto table = static_cast<TableId>(static_cast<int>(list[at]));
        const auto count = LayoutOf(table).fields.size();
        records.push_back({table, static_cast<int32_t>(list[at + 1]), list.subspan(at + 2, count)});
        at += 2 + count;
    }
}

const std::vector<FrameRecord>& RecordReader::Read(std::span<const uint8_t> bytes, int first, int32_t length) {
    // Bytes beyond the frame read as zeros, the header starts empty, and the
    // records start as zeros (a field past the buffer leaves its value as it
    // was), so nothing of the frame before shows through.
    decoder_.FrameBuffer.fill(0);
    for (const PacketLayout& layout : kPacketLayouts) {
        HistoryTable& table = decoder_.Tables[layout.table];
        for (int n = 1; n <= table.StoredCount(); ++n)
            std::fill_n(table.MutableValues(n), table.ValueCount(), 0.0);
    }
    decoder_.Header = {};
    decoder_.Tables.ResetCounts();
    decoder_.PlaceFrame(bytes, first, length);
    decoder_.WalkPackets();
    records_.clear();
    for (const PacketLayout& layout : kPacketLayouts) {
        const HistoryTable& table = decoder_.Tables[layout.table];
        for (int n = 1; n <= table.StoredCount(); ++n)
            records_.push_back({layout.table, table.TimeStamp(n), table.Values(n)});
    }
    return records_;
}

void Summary::Add(std::span<const double> values) {
    if (count == 0) {
        mins.assign(values.begin(), values.end());
        maxs.assign(values.begin(), values.end());
    } else {
        for (size_t i = 0; i < values.size() && i < mins.size(); ++i) {
            mins[i] = std::min(mins[i], values[i]);
            maxs[i] = std::max(maxs[i], values[i]);
        }
    }
    ++count;
}

void Summary::Merge(const Summary& other) {
    if (other.count == 0) return;
    if (count == 0) {
        *this = other;
        return;
    }
    for (size_t i = 0; i < mins.size() && i < other.mins.size(); ++i) {
        mins[i] = std::min(mins[i], other.mins[i]);
        maxs[i] = std::max(maxs[i], other.maxs[i]);
    }
    count += other.count;
}

std::vector<uint8_t> PackValues(const std::vector<double>& values, bool upward) {
    std::vector<uint8_t> blob(values.size() * sizeof(float));
    for (size_t i = 0; i < values.size(); ++i) {
        // Rounded outward: a bound in single precision still holds every value.
        float bound = static_cast<float>(values[i]);
        if (std::isfinite(bound) && (upward ? static_cast<double>(bound) < values[i] : static_cast<double>(bound) > values[i]))
            bound = std::nextafter(bound, upward ? INFINITY : -INFINITY);
        std::memcpy(blob.data() + i * sizeof(float), &bound, sizeof(float));
    }
    return blob;
}

std::vector<double> UnpackValues(std::span<const uint8_t> blob) {
    std::vector<double> values(blob.size() / sizeof(float));
    for (size_t i = 0; i < values.size(); ++i) {
        float value;
        std::memcpy(&value, blob.data() + i * sizeof(float), sizeof(float));
        values[i] = value;
    }
    return values;
}

void SummaryBatch::Add(const FrameRecord& record) {
    finest_[{static_cast<int>(record.table), 0, BucketOf(record.onBoardTime, 0)}].Add(record.values);
}

std::map<SummaryKey, Summary> SummaryBatch::AllLevels() const {
    std::map<SummaryKey, Summary> all = finest_;
    for (const auto& [key, summary] : finest_) {
        const int64_t start = key.bucket * LevelSeconds(0);
        for (int level = 1; level < kSummaryLevels; ++level)
            all[{key.table, level, BucketOf(start, level)}].Merge(summary);
    }
    return all;
}

}  // namespace kestrel::archive
