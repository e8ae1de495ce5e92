// KISS reader.
#include "kissfile.h"

#include <algorithm>
#include <utility>

namespace kestrel {

void KissDeframer::Feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        // A FEND that ends a skip produces no piece. FENDs back to back produce nothing either,
        // because no raw byte was seen between them.
        if (byte == FEND) {
            if (skipping_) skipping_ = false;
            else EndPiece();
            continue;
        }
        if (skipping_) continue;
        rawBytesSeen_ = true;
        if (escapePending_) {
            escapePending_ = false;
            if (byte == TFEND) {
                Emit(FEND);
                continue;
            }
            if (byte == TFESC) {
                Emit(FESC);
                continue;
            }
            // For example, DB DB DC gives DB C0: the first escape is emitted as it is, and the
            // second one pairs with DC.
            Emit(FESC);  // a lone escape byte stays as it is; this byte starts afresh
        }
        if (byte == FESC) escapePending_ = true;
        else Emit(byte);
    }
}

void KissDeframer::EndPiece() {
    // An escape right before FEND is kept as a literal FESC.
    if (escapePending_) Emit(FESC);
    escapePending_ = false;
    if (rawBytesSeen_) {
        ++frameEnds_;
        // At most kFrameBufferLast bytes are kept, while length_ still carries the piece's full
        // count for PlaceFrame and the observer.
        const auto kept = std::span(piece_).first(static_cast<size_t>(std::min<int64_t>(length_, kFrameBufferLast)));
        if (observer_) observer_(kept, length_);
        Decoder& decoder = entry_.decoder();
        decoder.PlaceFrame(kept, 1, length_);
        // The type byte is read where PlaceFrame put it, at index 1. std::exchange gives a stored
        // time to exactly one following frame.
        if (decoder.FrameBuffer[1] != kKissSkippedType) {
            entry_.Enter(Framing::Kiss, std::exchange(nextTime_, std::nullopt));
        } else {
            nextTime_ = KissTime(kept, length_);
        }
    }
    length_ = 0;
    rawBytesSeen_ = false;
}

void KissDeframer::DropTail() {
    // Skipping starts only if a piece was in progress. A line that starts right after a FEND skips
    // nothing.
    skipping_ = rawBytesSeen_ || escapePending_ || length_ > 0 || skipping_;
    length_ = 0;
    rawBytesSeen_ = false;
    escapePending_ = false;
}

void KissDeframer::LineLost() {
    length_ = 0;
    rawBytesSeen_ = false;
    escapePending_ = false;
    skipping_ = false;
}

ReadOutcome DecodeKissFile(FrameEntry& entry, const std::string& path, const ReadProgress& progress,
                           const PieceObserver& observer) {
    KissDeframer deframer(entry);
    deframer.Observe(observer);
    // Nothing is flushed after the file, so a tail with no FEND after it is never handed on.
    return ReadFileChunks(
        path, [&deframer](const uint8_t* data, size_t size) { deframer.Feed(data, size); }, progress);
}

}  // namespace kestrel
