#include "hdlc.h"

#include "fcs.h"

namespace kestrel::modem {

HdlcDeframer::Event HdlcDeframer::Push(uint8_t bit) {
    if (bit) {
        if (++ones_ >= 7) {  // an abort, or a line with no transitions at all
            inFrame_ = false;
            ones_ = 7;
            return Event::None;
        }
    } else {
        const int ones = ones_;
        ones_ = 0;
        if (ones == 6) {  // a flag: its first 0 and six 1s went into the bits already
            Event event = Event::None;
            const bool empty = !inFrame_ || bitCount_ <= 7;
            if (inFrame_ && !empty) event = CloseFrame(bitCount_ - 7);
            flagsInRow_ = empty && inFrame_ ? flagsInRow_ + 1 : 1;
            afterFrame_ = event == Event::Frame;
            inFrame_ = true;
            bitCount_ = 0;
            bytes_.clear();
            return event;
        }
        if (ones == 5) return Event::None;  // stuffed
    }
    if (!inFrame_) return Event::None;
    if (bitCount_ % 8 == 0) {
        if (bytes_.size() >= kMaxFrame + 3) {  // no flag in sight: noise
            inFrame_ = false;
            return Event::None;
        }
        bytes_.push_back(0);
    }
    if (bit) bytes_.back() |= static_cast<uint8_t>(1u << (bitCount_ % 8));
    ++bitCount_;
    return Event::None;
}

bool HdlcDeframer::OpensWithAddresses(std::span<const uint8_t> frame) {
    constexpr size_t kAddress = 7, kMostAddresses = 10;
    for (size_t i = 0; i < frame.size() && i < kAddress * kMostAddresses; ++i) {
        if ((frame[i] & 1) == 0) continue;
        const size_t length = i + 1;
        return length % kAddress == 0 && length >= 2 * kAddress && frame.size() > length;
    }
    return false;
}

HdlcDeframer::Event HdlcDeframer::CloseFrame(size_t bits) {
    if (bits % 8 != 0) return Event::None;
    const size_t size = bits / 8;
    if (size < kMinFrame + 2 || size > kMaxFrame + 2) return Event::None;
    const std::span<const uint8_t> body(bytes_.data(), size - 2);
    const uint16_t fcs = Fcs(body);
    if ((fcs & 0xFF) == bytes_[size - 2] && (fcs >> 8) == bytes_[size - 1]) {
        if (!OpensWithAddresses(body)) return Event::None;
        frame_.assign(body.begin(), body.end());
        return Event::Frame;
    }
    // Noise makes frames of its own between chance flags; one that followed a
    // preamble of flags or a good frame and opens with addresses was most likely sent.
    return (flagsInRow_ >= 2 || afterFrame_) && OpensWithAddresses(body) ? Event::BadFcs : Event::None;
}

}  // namespace kestrel::modem
