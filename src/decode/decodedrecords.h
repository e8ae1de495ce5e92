// The records the decoder made of one frame, with their values: what the sinks of
// a frame (the mission archive, the limit monitor) take instead of decoding the
// frame a second time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "history.h"
#include "packetwalker.h"

namespace kestrel {

class DecodedRecords final : public RecordTap {
public:
    // Before the decoder handles the frame placed in its buffer: listens to its
    // walk, passing each record on to a tap the decoder had (the window's limit
    // watch); the records of the frame before are forgotten.
    void Begin(Decoder& decoder);
    // After: gives the decoder its tap back, and judges whether the records are
    // the frame's own.
    void End();
    void RecordDecoded(const Decoder& decoder, TableId table, int32_t timeStamp, int payloadStart) override;

    // The records in the order of their packets.
    size_t Size() const { return records_.size(); }
    TableId Table(size_t i) const { return records_[i].table; }
    int32_t TimeStamp(size_t i) const { return records_[i].timeStamp; }
    // The record's values as its table holds them. Past the records a table keeps,
    // the newest payload waits undecoded (HoldLatest): it is decoded here, once,
    // when its values are first asked for. Valid until the next frame's Begin.
    std::span<const double> Values(size_t i) const;
    // That undecoded payload, for a look at a few raw fields (FieldRaw) that need
    // not decode the rest; nullptr when the values are at hand.
    const uint8_t* Payload(size_t i) const;

    // Whether these are the records of the frame on its own: the decoder walked it
    // (a frame that repeats the sequence of the one before is not walked), from a
    // start that nothing before it shows through (the header's length carried over
    // from the frame before), reading only the frame's own bytes (no field beyond
    // them, where the buffer still holds an earlier frame's). Then they are what a
    // walker that starts afresh makes of the frame's bytes, wherever it came from.
    bool Standalone() const { return standalone_; }

private:
    struct Record {
        TableId table;
        int32_t timeStamp;
        int number;        // the table's record; 0 past the records kept
        int payloadStart;  // in the decoder's buffer
        mutable int32_t held = -1;  // past them: where its values are in held_, -1 before they are decoded
    };

    Decoder* decoder_ = nullptr;
    RecordTap* passOn_ = nullptr;
    std::vector<Record> records_;
    mutable std::vector<double> held_;  // room for every held record's values, made at End
    size_t heldRoom_ = 0;
    int16_t lengthBefore_ = 0;
    bool walked_ = false;
    int reach_ = 0;  // the last index a field of the walk reads
    bool standalone_ = false;
};

// Told of the records of every frame an intake hands on: the limit monitor.
class RecordsListener {
public:
    virtual ~RecordsListener() = default;
    virtual void FrameRecords(const DecodedRecords& records) = 0;
};

}  // namespace kestrel
