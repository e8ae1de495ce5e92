/*
 * Designs FIR taps by sampling an ideal impulse response about the middle tap, shaping the
 * low-pass and band-pass with a Blackman window, and scaling each design to unit gain at one
 * frequency. Fir stores every sample twice in a history of double length, so the latest window is
 * always contiguous and each output is one Dot call.
 */
#include "filters.h"

#include <cmath>
#include <numbers>

namespace kestrel::modem {

namespace {

double Blackman(size_t i, size_t n) {
    // A window of one tap is just 1, which also avoids dividing by n - 1 = 0.
    if (n < 2) return 1.0;
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
    return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
}

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

// The gain is the magnitude of the taps' response at atFrequency (cycles per sample), summed as
// one Fourier term; a zero response is left unscaled rather than divided by zero.
void Normalize(std::vector<float>& taps, double atFrequency) {
    double re = 0, im = 0;
    for (size_t i = 0; i < taps.size(); ++i) {
        re += taps[i] * std::cos(2 * std::numbers::pi * atFrequency * static_cast<double>(i));
        im += taps[i] * std::sin(2 * std::numbers::pi * atFrequency * static_cast<double>(i));
    }
    const double gain = std::hypot(re, im);
    if (gain > 0)
        for (float& t : taps) t = static_cast<float>(t / gain);
}

}  // namespace

std::vector<float> LowPassTaps(double cutoff, size_t taps) {
    std::vector<float> h(taps);
    const double middle = (static_cast<double>(taps) - 1) / 2;
    for (size_t i = 0; i < taps; ++i)
        h[i] = static_cast<float>(2 * cutoff * Sinc(2 * cutoff * (static_cast<double>(i) - middle)) * Blackman(i, taps));
    Normalize(h, 0.0);
    return h;
}

std::vector<float> BandPassTaps(double low, double high, size_t taps) {
    std::vector<float> h(taps);
    const double middle = (static_cast<double>(taps) - 1) / 2;
    for (size_t i = 0; i < taps; ++i) {
        const double t = static_cast<double>(i) - middle;
        // A band-pass is the difference of two low-passes: with low 0.1 and high 0.2 it passes
        // what a 0.2 cutoff passes and a 0.1 cutoff does not.
        h[i] = static_cast<float>((2 * high * Sinc(2 * high * t) - 2 * low * Sinc(2 * low * t)) * Blackman(i, taps));
    }
    Normalize(h, (low + high) / 2);
    return h;
}

std::vector<float> RootRaisedCosineTaps(double samplesPerSymbol, double rolloff, size_t taps) {
    std::vector<float> h(taps);
    const double middle = (static_cast<double>(taps) - 1) / 2;
    const double b = rolloff;
    for (size_t i = 0; i < taps; ++i) {
        const double t = (static_cast<double>(i) - middle) / samplesPerSymbol;
        double v;
        // At the centre the general formula is 0/0, so its limit is used.
        if (std::abs(t) < 1e-9) {
            v = 1 - b + 4 * b / std::numbers::pi;
        } else if (b > 0 && std::abs(std::abs(t) - 1 / (4 * b)) < 1e-9) {
            v = b / std::sqrt(2.0) *
                ((1 + 2 / std::numbers::pi) * std::sin(std::numbers::pi / (4 * b)) +
                 (1 - 2 / std::numbers::pi) * std::cos(std::numbers::pi / (4 * b)));
        } else {
            v = (std::sin(std::numbers::pi * t * (1 - b)) + 4 * b * t * std::cos(std::numbers::pi * t * (1 + b))) /
                (std::numbers::pi * t * (1 - (4 * b * t) * (4 * b * t)));
        }
        h[i] = static_cast<float>(v);
    }
    Normalize(h, 0.0);
    return h;
}

float Dot(const float* a, const float* b, size_t n) {
    // Eight running sums the compiler can keep in vector registers.
    float s[8] = {};
    size_t i = 0;
    // Whole blocks of eight go first and the rest are added singly, so n = 21 runs two blocks and
    // then five single products.
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; ++k) s[k] += a[i + k] * b[i + k];
    float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// Taps are stored reversed so the oldest sample in the window meets the last tap, which makes Dot
// a convolution; the history starts at zero, as if the filter had heard silence.
Fir::Fir(std::vector<float> taps) : reversed_(taps.rbegin(), taps.rend()), history_(2 * taps.size(), 0.0f), size_(taps.size()) {}

}  // namespace kestrel::modem
