// The archive's and the sharing's sinks.
#include "sinks.h"

#include "history.h"

namespace kestrel::live {

// The frame always goes into the pending batch. Its records are added only when the decoder marked
// them standalone, and then the batch gets the standalone flag as true.
void ArchiveSink::Take(const IntakeFrame& frame) {
    const bool standalone = frame.records != nullptr && frame.records->Standalone();
    batch_.Add(frame.bytes, frame.first, frame.length, frame.provenance->receivedMs, frame.provenance->source,
               frame.provenance->station, standalone);
    if (standalone) {
        const DecodedRecords& records = *frame.records;
        // By table, then as their packets came: the order of the archive's reading.
        for (int table = 0; table < kTableCount; ++table)
            for (size_t i = 0; i < records.Size(); ++i)
                if (records.Table(i) == static_cast<TableId>(table))
                    batch_.AddRecord(records.Table(i), records.TimeStamp(i), records.Values(i));
    }
    // Once the batch holds kBatchFrames (1024) frames it goes to the writer. A smaller remainder
    // waits for an explicit Flush or for the destructor.
    if (batch_.Size() >= kBatchFrames) Flush();
}

void ArchiveSink::Flush() {
    if (!batch_.Empty()) writer_.Add(batch_);
}

// Frames whose provenance is not marked shared are dropped here and never reach the sharer.
void SharingSink::Take(const IntakeFrame& frame) {
    if (frame.provenance->shared)
        sharer_.Piece(frame.framing, frame.bytes, frame.length, frame.provenance->receivedMs);
}

}  // namespace kestrel::live
