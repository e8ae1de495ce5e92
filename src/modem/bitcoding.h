// The line codes between the clock recovery and the HDLC deframer: NRZI, where a
// bit is 1 when the line keeps its level and 0 when it changes, and the G3RUH
// descrambler, x^17 + x^12 + 1, which undoes the transmitter's scrambler by itself
// after 17 bits, whatever either side started with.
#pragma once

#include <cstdint>

namespace kestrel::modem {

class NrziDecoder {
public:
    // level: the line's level (0 or 1) in this bit; returns the data bit.
    uint8_t Push(uint8_t level) {
        const uint8_t bit = level == previous_ ? 1 : 0;
        previous_ = level;
        return bit;
    }

private:
    uint8_t previous_ = 0;
};

class Descrambler {
public:
    // in: a received line bit; returns the bit the scrambler was given.
    uint8_t Push(uint8_t in) {
        const auto out = static_cast<uint8_t>((in ^ (state_ >> 16) ^ (state_ >> 11)) & 1);
        state_ = (state_ << 1) | (in & 1u);
        return out;
    }

private:
    uint32_t state_ = 0;
};

}  // namespace kestrel::modem
