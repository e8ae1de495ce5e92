// Clock recovery: a digital PLL that samples a soft symbol stream at the middle
// of each bit. Its phase counts bits; every zero crossing of the stream (found
// between samples by linear interpolation) pulls the phase towards 0, harder
// while it searches than once transitions keep falling where it expects them;
// once locked, the crossings also pull the bit rate, so a clock off by a per cent
// or two is followed without a standing phase error.
#pragma once

#include <cstdint>

namespace kestrel::modem {

class ClockRecovery {
public:
    struct Gains {
        double searching = 0.5;  // share of the phase error taken off at a crossing
        double locked = 0.26;
        double drift = 0.002;  // share of it that moves the bit rate, once locked
    };
    static constexpr double kMaxDrift = 0.03;  // the bit rate followed up to 3 % off
    ClockRecovery(double samplesPerBit, Gains gains);

    // Feeds one soft sample (positive for a 1). Returns true when a bit was
    // sampled since the last sample; its level is then in bit.
    bool Push(float soft, uint8_t& bit);
    bool Locked() const { return locked_; }
    // The phase in bits, -0.5..0.5: 0 where a crossing belongs.
    double Phase() const { return phase_; }

private:
    double step_;
    Gains gains_;
    double phase_ = 0;
    double drift_ = 0;  // the bit rate's offset from the nominal one, a fraction
    float previous_ = 0;
    uint32_t history_ = 0;  // 1 for each recent crossing near where it belongs
    bool locked_ = false;
};

}  // namespace kestrel::modem
