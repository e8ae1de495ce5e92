// Serial stream deframer.
#include "serialdeframer.h"

#include <algorithm>

namespace kestrel {

namespace {

constexpr int kSeparatorSize = static_cast<int>(kFrameSeparator.size());

// The separator matcher: with m bytes of the separator matched at the end of the
// stream, byte b leaves kSeparatorStep[m][b] bytes matched, the longest start of
// the separator that the stream now ends with. This finds the first occurrence as
// a scan from the start does, whatever the chunks.
constexpr auto kSeparatorStep = [] {
    std::array<std::array<uint8_t, 256>, kSeparatorSize> step{};
    for (int m = 0; m < kSeparatorSize; ++m) {
        for (int b = 0; b < 256; ++b) {
            // The stream's end: the m matched bytes, then b.
            std::array<uint8_t, kSeparatorSize + 1> end{};
            for (int i = 0; i < m; ++i) end[i] = kFrameSeparator[i];
            end[m] = static_cast<uint8_t>(b);
            const int size = m + 1;
            int k = size < kSeparatorSize ? size : kSeparatorSize;
            for (; k > 0; --k) {
                bool fits = true;
                for (int i = 0; i < k && fits; ++i) fits = end[size - k + i] == kFrameSeparator[i];
                if (fits) break;
            }
            step[m][b] = static_cast<uint8_t>(k);
        }
    }
    return step;
}();

}  // namespace

void SerialDeframer::Feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        const uint8_t next = kSeparatorStep[matched_][byte];
        if (next == kSeparatorSize) {
            ++separators_;
            matched_ = 0;
            EndPiece();
            continue;
        }
        // Of the held bytes and this one, all but the new match belong to the piece;
        // the held bytes are the separator's first bytes.
        const int released = matched_ + 1 - next;
        for (int k = 0; k < released; ++k) Emit(k < matched_ ? kFrameSeparator[k] : byte);
        matched_ = next;
    }
}

void SerialDeframer::Flush() {
    if (static_cast<int64_t>(PendingBytes()) < kSerialFrameShortest) return;
    for (int k = 0; k < matched_; ++k) Emit(kFrameSeparator[k]);
    matched_ = 0;
    EndPiece();
}

void SerialDeframer::EndPiece() {
    if (length_ >= kSerialFrameShortest) {
        const auto kept = std::span(piece_).first(static_cast<size_t>(std::min<int64_t>(length_, kFrameBufferSize)));
        if (observer_) observer_(kept, length_);
        entry_.decoder().PlaceFrame(kept, 0, length_);
        entry_.Enter(Framing::Serial, std::nullopt);
    }
    length_ = 0;
}

}  // namespace kestrel
