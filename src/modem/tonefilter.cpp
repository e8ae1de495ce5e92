/*
 * Measures the mark and space tone amplitudes: each sample is multiplied by a complex oscillator
 * at each tone, the in-phase and quadrature parts pass through matched root-raised-cosine FIRs,
 * and the magnitude of each filtered pair is that tone's amplitude.
 */
#include "tonefilter.h"

#include <cmath>
#include <numbers>

namespace kestrel::modem {

namespace {

// The tap count is 2.4 bits rounded down and made odd, so the filter has a middle tap: 8 samples a
// bit give 19 taps.
std::vector<float> MatchedTaps(double sampleRate, double baud) {
    const double samplesPerBit = sampleRate / baud;
    return RootRaisedCosineTaps(samplesPerBit, 0.35, static_cast<size_t>(2.4 * samplesPerBit) | 1);
}

// A negative step turns the tone down to 0 Hz when multiplied in.
std::complex<double> Step(double hz, double sampleRate) { return std::polar(1.0, -2 * std::numbers::pi * hz / sampleRate); }

}  // namespace

std::complex<float> ToneFilter::Oscillator::Next() {
    const std::complex<float> out(static_cast<float>(phasor.real()), static_cast<float>(phasor.imag()));
    phasor *= step;
    if (++sinceNormalised == 1024) {  // keep rounding from changing its amplitude
        phasor /= std::abs(phasor);
        sinceNormalised = 0;
    }
    return out;
}

ToneFilter::ToneFilter(double sampleRate, double markHz, double spaceHz, double baud)
    : mark_{{1.0, 0.0}, Step(markHz, sampleRate)},
      space_{{1.0, 0.0}, Step(spaceHz, sampleRate)},
      markI_(MatchedTaps(sampleRate, baud)),
      markQ_(MatchedTaps(sampleRate, baud)),
      spaceI_(MatchedTaps(sampleRate, baud)),
      spaceQ_(MatchedTaps(sampleRate, baud)) {}

ToneFilter::Amplitudes ToneFilter::Push(float sample) {
    const std::complex<float> m = mark_.Next() * sample;
    const std::complex<float> s = space_.Next() * sample;
    const float mi = markI_.Push(m.real()), mq = markQ_.Push(m.imag());
    const float si = spaceI_.Push(s.real()), sq = spaceQ_.Push(s.imag());
    return {std::sqrt(mi * mi + mq * mq), std::sqrt(si * si + sq * sq)};
}

}  // namespace kestrel::modem
