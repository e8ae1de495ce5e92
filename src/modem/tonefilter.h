// The tone filter of AFSK: the amplitudes of the mark and the space tone, each
// found by mixing the audio down with a local oscillator at the tone and passing
// the result through a root-raised-cosine low-pass filter (roll-off 0.35,
// 1.2 bits either side), the matched filter of a bit.
#pragma once

#include <complex>

#include "filters.h"

namespace kestrel::modem {

class ToneFilter {
public:
    ToneFilter(double sampleRate, double markHz, double spaceHz, double baud);

    struct Amplitudes {
        float mark;
        float space;
    };
    Amplitudes Push(float sample);
    // Samples between an input and the middle of its response.
    double Delay() const { return markI_.Delay(); }

private:
    struct Oscillator {
        std::complex<double> phasor{1.0, 0.0};
        std::complex<double> step;
        int sinceNormalised = 0;
        std::complex<float> Next();
    };
    Oscillator mark_;
    Oscillator space_;
    Fir markI_, markQ_, spaceI_, spaceQ_;
};

}  // namespace kestrel::modem
