// FIR filters for the modems: windowed-sinc designs and a filter that keeps its
// history contiguous, so each output is one dot product.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kestrel::modem {

// Taps of a low-pass filter passing up to cutoff (a fraction of the sample rate),
// Blackman-windowed, with unit gain at 0 Hz.
std::vector<float> LowPassTaps(double cutoff, size_t taps);
// Taps of a band-pass filter passing low..high (fractions of the sample rate),
// Blackman-windowed, with unit gain at the middle of the band.
std::vector<float> BandPassTaps(double low, double high, size_t taps);
// A root-raised-cosine pulse for samplesPerSymbol with the given roll-off over
// taps samples, with unit gain at 0 Hz: the matched filter of a symbol stream.
std::vector<float> RootRaisedCosineTaps(double samplesPerSymbol, double rolloff, size_t taps);

float Dot(const float* a, const float* b, size_t n);

class Fir {
public:
    explicit Fir(std::vector<float> taps);
    // Takes a sample without computing an output (for a decimating filter).
    void Put(float sample) {
        history_[at_] = history_[at_ + size_] = sample;
        if (++at_ == size_) at_ = 0;
    }
    // The output after the samples put so far.
    float Output() const { return Dot(history_.data() + at_, reversed_.data(), size_); }
    float Push(float sample) {
        Put(sample);
        return Output();
    }
    // Samples between an input and the middle of its response.
    double Delay() const { return (static_cast<double>(size_) - 1) / 2; }

private:
    std::vector<float> reversed_;  // oldest sample's tap first
    std::vector<float> history_;   // twice the taps: the window at_..at_+size_ is contiguous
    size_t size_;
    size_t at_ = 0;
};

}  // namespace kestrel::modem
