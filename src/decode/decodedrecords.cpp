// The records of one frame as the decoder made them.
#include "decodedrecords.h"

#include <algorithm>

#include "packets.h"

namespace kestrel {

void DecodedRecords::Begin(Decoder& decoder) {
    decoder_ = &decoder;
    records_.clear();
    held_.clear();
    heldRoom_ = 0;
    lengthBefore_ = decoder.Header.Length;
    walked_ = *ReadUInt16(decoder.FrameBuffer, kSequenceIndex) != decoder.LastFrameSequence;
    reach_ = 0;
    standalone_ = false;
    passOn_ = decoder.recordTap != this ? decoder.recordTap : nullptr;
    decoder.recordTap = this;
}

void DecodedRecords::RecordDecoded(const Decoder& decoder, TableId table, int32_t timeStamp, int payloadStart) {
    const HistoryTable& values = decoder.Tables[table];
    const int extent = LayoutExtent(LayoutOf(table));
    reach_ = std::max(reach_, payloadStart + extent - 1);
    Record record{table, timeStamp, values.RecordCount <= kTableCapacity ? values.RecordCount : 0, payloadStart};
    if (record.number == 0) {
        if (payloadStart + extent <= kFrameBufferSize) {
            heldRoom_ += static_cast<size_t>(values.ValueCount());
        } else {
            // Fields past the buffer keep the values of the packet before: what the
            // table holds as its newest now, taken before a later packet changes it.
            record.held = static_cast<int32_t>(held_.size());
            for (int v = 0; v < values.ValueCount(); ++v) held_.push_back(values.LatestValue(v));
        }
    }
    records_.push_back(record);
    if (passOn_ != nullptr) passOn_->RecordDecoded(decoder, table, timeStamp, payloadStart);
}

void DecodedRecords::End() {
    if (decoder_ == nullptr) return;
    Decoder& decoder = *decoder_;
    if (decoder.recordTap == this) decoder.recordTap = passOn_;
    // Room for the held payloads' values, so that decoding one later moves none
    // of the values handed out before.
    held_.reserve(held_.size() + heldRoom_);
    const int storedEnd = decoder.hexFirst + decoder.hexCount;
    // The first packet's header is read at indexes 22 to 30; later ones within
    // the frame's length.
    const bool headerInside = storedEnd >= std::min(kFrameBufferSize, std::max(kFirstPacketIndex + 9,
                                                                               static_cast<int>(decoder.FrameLength)));
    // A first length field above 32767 is not read: the length before stays.
    const bool freshStart = (decoder.FrameBuffer[kFirstPacketIndex] & 0x80) == 0 || lengthBefore_ == 0;
    standalone_ = walked_ && headerInside && freshStart && reach_ < storedEnd;
}

std::span<const double> DecodedRecords::Values(size_t i) const {
    const Record& record = records_[i];
    if (record.number > 0) return decoder_->Tables[record.table].Values(record.number);
    const PacketLayout& layout = LayoutOf(record.table);
    const size_t count = layout.fields.size();
    if (record.held < 0) {
        // Every field lies inside the buffer: read without a check per field, to
        // the value DecodeFields gives.
        record.held = static_cast<int32_t>(held_.size());
        held_.resize(held_.size() + count);
        const uint8_t* payload = decoder_->FrameBuffer.data() + record.payloadStart;
        double* values = held_.data() + record.held;
        for (size_t f = 0; f < count; ++f) {
            const Field& field = layout.fields[f];
            values[f] = FieldValue(field, FieldRaw(field, payload + field.offset));
        }
    }
    return {held_.data() + record.held, count};
}

const uint8_t* DecodedRecords::Payload(size_t i) const {
    const Record& record = records_[i];
    if (record.number > 0 || record.held >= 0) return nullptr;
    return decoder_->FrameBuffer.data() + record.payloadStart;
}

}  // namespace kestrel
