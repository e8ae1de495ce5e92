// What the fuzz harnesses share: chunk sizes drawn from the input itself, and the
// check that two decoders hold the same decoding down to the stored values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logtext.h"
#include "packetwalker.h"

namespace kestrel::fuzz {

// A failed property ends the run at once; libFuzzer keeps the input that did it.
inline void Require(bool holds) {
    if (!holds) __builtin_trap();
}

// Chunk sizes for feeding an input piecemeal. The seed comes from the input's
// first bytes and its size, so the corpus files stay plain recordings and one
// input always chunks the same way. Sizes run from single bytes (a frame end or an
// escape cut in two) to a few hundred (whole frames).
class Chunker {
public:
    Chunker(const uint8_t* data, size_t size) : state_(size * 0x9E3779B97F4A7C15ull) {
        for (size_t i = 0; i < size && i < 8; ++i) state_ = state_ * 31 + data[i];
    }
    size_t Next(size_t left) {
        const uint64_t r = Mix();
        size_t chunk = 1;
        switch (r & 3) {
        case 0: chunk = 1; break;
        case 1: chunk = 1 + (r >> 8) % 7; break;
        case 2: chunk = 1 + (r >> 8) % 64; break;
        default: chunk = 1 + (r >> 8) % 700; break;
        }
        return chunk < left ? chunk : left;
    }

private:
    uint64_t Mix() {  // splitmix64
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

// Feeds data to feed(pointer, count) in the chunker's pieces.
template <typename Feed>
void FeedInChunks(const uint8_t* data, size_t size, Feed&& feed) {
    Chunker chunker(data, size);
    size_t done = 0;
    while (done < size) {
        const size_t chunk = chunker.Next(size - done);
        feed(data + done, chunk);
        done += chunk;
    }
}

// Stored values are compared bit for bit, so two NaNs of one decoding agree.
inline bool SameTables(const HistoryTables& a, const HistoryTables& b) {
    for (int t = 0; t < kTableCount; ++t) {
        const HistoryTable& x = a[static_cast<TableId>(t)];
        const HistoryTable& y = b[static_cast<TableId>(t)];
        if (x.RecordCount != y.RecordCount || x.ValueCount() != y.ValueCount()) return false;
        for (int n = 1; n <= x.StoredCount(); ++n) {
            if (x.TimeStamp(n) != y.TimeStamp(n)) return false;
            if (std::memcmp(x.Values(n).data(), y.Values(n).data(), x.Values(n).size_bytes()) != 0) return false;
        }
    }
    return true;
}

inline bool SameHeader(const PacketHeader& a, const PacketHeader& b) {
    return a.Length == b.Length && a.Kind == b.Kind && a.SubKind == b.SubKind && a.TimeStamp == b.TimeStamp &&
           a.NodeId == b.NodeId && a.PacketId == b.PacketId;
}

// Everything a decoding leaves behind that the window or the command line shows.
inline void RequireSameDecoding(const Decoder& a, const Decoder& b) {
    Require(a.FrameCount == b.FrameCount);
    Require(a.framesHandled == b.framesHandled);
    Require(a.frameLog.Size() == b.frameLog.Size());
    Require(a.packetLog.Size() == b.packetLog.Size());
    Require(a.PacketIdCount == b.PacketIdCount);
    Require(a.LastFrameSequence == b.LastFrameSequence);
    Require(SameHeader(a.Header, b.Header));
    Require(a.FrameLength == b.FrameLength);
    Require(a.FrameBuffer == b.FrameBuffer);
    Require(a.FrameHexText() == b.FrameHexText());
    Require(a.callSignLabel == b.callSignLabel);
    Require(SameTables(a.Tables, b.Tables));
    Require(test::FrameLogText(a.frameLog) == test::FrameLogText(b.frameLog));
    Require(test::PacketLogText(a.packetLog) == test::PacketLogText(b.packetLog));
}

// What holds for any single decoding: one log line per frame handed on, and each
// packet with an id above 0 both logged and counted.
inline void RequireConsistent(const Decoder& d) {
    Require(d.FrameCount >= 0 && static_cast<int64_t>(d.frameLog.Size()) == d.FrameCount);
    Require(d.framesHandled == d.FrameCount);
    int64_t counted = 0;
    for (size_t id = 1; id < d.PacketIdCount.size(); ++id) counted += d.PacketIdCount[id];
    Require(static_cast<int64_t>(d.packetLog.Size()) == counted);
    Require(d.hexFirst >= 0 && d.hexCount >= 0 && d.hexFirst + d.hexCount <= kFrameBufferSize);
}

}  // namespace kestrel::fuzz
