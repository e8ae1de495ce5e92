#include "clockrecovery.h"

#include <bit>
#include <algorithm>
#include <cmath>

namespace kestrel::modem {

ClockRecovery::ClockRecovery(double samplesPerBit, Gains gains) : step_(1.0 / samplesPerBit), gains_(gains) {}

bool ClockRecovery::Push(float soft, uint8_t& bit) {
    const float previous = previous_;
    previous_ = soft;
    phase_ += step_ * (1 + drift_);
    bool sampled = false;
    if (phase_ >= 0.5) {
        // The bit's middle lay between the previous sample and this one.
        const double back = (phase_ - 0.5) / step_;  // 0..1 of a sample before this one
        const double value = soft + (previous - soft) * back;
        bit = value > 0 ? 1 : 0;
        phase_ -= 1.0;
        sampled = true;
    }
    if ((soft > 0) != (previous > 0)) {
        const double denominator = static_cast<double>(previous) - soft;
        const double back = denominator != 0 ? static_cast<double>(soft) / -denominator : 0;  // 0..1
        double error = phase_ - back * step_;
        if (error < -0.5) error += 1.0;
        history_ = (history_ << 1) | (std::abs(error) < 0.15 ? 1u : 0u);
        locked_ = std::popcount(history_) >= 24;
        phase_ -= error * (locked_ ? gains_.locked : gains_.searching);
        // A transmitter's clock off its rate shows as errors of one sign: once
        // locked, they move the bit rate too, so the phase need not lag behind.
        if (locked_) drift_ = std::clamp(drift_ - gains_.drift * error, -kMaxDrift, kMaxDrift);
    }
    return sampled;
}

}  // namespace kestrel::modem
