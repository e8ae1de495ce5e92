#include "demodulator.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "bitcoding.h"
#include "clockrecovery.h"
#include "filters.h"
#include "hdlc.h"
#include "slicer.h"
#include "tonefilter.h"

namespace kestrel::modem {

std::optional<Modem> ModemNamed(std::string_view name) {
    if (name == "afsk1200") return Modem::Afsk1200;
    if (name == "g3ruh9600") return Modem::G3ruh9600;
    return std::nullopt;
}

std::string_view ModemName(Modem modem) { return modem == Modem::Afsk1200 ? "afsk1200" : "g3ruh9600"; }

int Baud(Modem modem) { return modem == Modem::Afsk1200 ? 1200 : 9600; }

int MinimumSampleRate(Modem modem) { return modem == Modem::Afsk1200 ? 8000 : 2 * 9600; }

namespace {

// One decoder: the clock recovery samples the soft stream, the bits go through
// the line code to the HDLC deframer.
class BitDecoder {
public:
    BitDecoder(double samplesPerBit, ClockRecovery::Gains gains, bool scrambled)
        : clock_(samplesPerBit, gains), scrambled_(scrambled) {}

    HdlcDeframer::Event Push(float soft) {
        uint8_t level = 0;
        if (!clock_.Push(soft, level)) return HdlcDeframer::Event::None;
        if (scrambled_) level = descrambler_.Push(level);
        return hdlc_.Push(nrzi_.Push(level));
    }
    const std::vector<uint8_t>& Frame() const { return hdlc_.Frame(); }

private:
    ClockRecovery clock_;
    bool scrambled_;
    Descrambler descrambler_;
    NrziDecoder nrzi_;
    HdlcDeframer hdlc_;
};

}  // namespace

class Demodulator::FrontEnd {
public:
    FrontEnd(Modem modem, int sampleRate)
        : modem_(modem), sampleRate_(sampleRate), merger_(static_cast<uint64_t>(8.0 * sampleRate / Baud(modem))) {}
    virtual ~FrontEnd() = default;

    void Push(const float* samples, size_t count, std::vector<ReceivedFrame>& out) {
        Process(samples, count);
        const auto delay = static_cast<uint64_t>(delay_);
        if (pushed_ > delay) merger_.Release(pushed_ - delay, out);
    }

    Modem modem_;
    int sampleRate_;
    FrameMerger merger_;
    uint64_t pushed_ = 0;  // samples taken so far

protected:
    virtual void Process(const float* samples, size_t count) = 0;

    // Hands on what a decoder's last bit ended, at input sample pushed_ (being taken).
    void Heard(HdlcDeframer::Event event, const BitDecoder& decoder) {
        const double at = static_cast<double>(pushed_) + 1 - delay_;
        const uint64_t end = at > 0 ? static_cast<uint64_t>(at) : 0;
        if (event == HdlcDeframer::Event::Frame) merger_.Offer(decoder.Frame(), end);
        else if (event == HdlcDeframer::Event::BadFcs) merger_.OfferFailure(end);
    }

    double delay_ = 0;  // input samples between a tone and what the decoders see of it
};

namespace {

// AFSK 1200: a band-pass filter around the two tones that also decimates to
// about 10 kHz, the tone filter's mark and space amplitudes, and 13 slicers that
// weigh the space tone from 0.6 to 3.5 times the mark tone (transmitters'
// pre-emphasis and receivers' de-emphasis leave the tones anything but equal).
class AfskFrontEnd final : public Demodulator::FrontEnd {
public:
    explicit AfskFrontEnd(int sampleRate)
        : FrontEnd(Modem::Afsk1200, sampleRate),
          decimation_(std::max(1, sampleRate / 9600)),
          workRate_(static_cast<double>(sampleRate) / decimation_),
          // 300 Hz beyond either tone, eight bits long: narrower loses the tones'
          // sidebands, wider lets in noise.
          bandPass_(BandPassTaps((1200.0 - 300) / sampleRate, (2200.0 + 300) / sampleRate,
                                 static_cast<size_t>(8.0 * sampleRate / 1200) | 1)),
          tones_(workRate_, 1200, 2200, 1200) {
        for (float gain : SpaceGains(13, 0.6f, 3.5f)) {
            slicers_.push_back(gain);
            decoders_.emplace_back(workRate_ / 1200, ClockRecovery::Gains{0.4, 0.2}, false);
        }
        delay_ = bandPass_.Delay() + tones_.Delay() * decimation_;
    }

private:
    void Process(const float* samples, size_t count) override {
        for (size_t i = 0; i < count; ++i, ++pushed_) {
            bandPass_.Put(samples[i]);
            if (++phase_ < decimation_) continue;
            phase_ = 0;
            const ToneFilter::Amplitudes a = tones_.Push(bandPass_.Output());
            for (size_t k = 0; k < decoders_.size(); ++k) {
                const auto event = decoders_[k].Push(a.mark - slicers_[k] * a.space);
                if (event != HdlcDeframer::Event::None) Heard(event, decoders_[k]);
            }
        }
    }

    int decimation_;
    int phase_ = 0;
    double workRate_;
    Fir bandPass_;
    ToneFilter tones_;
    std::vector<float> slicers_;
    std::vector<BitDecoder> decoders_;
};

// G3RUH 9600: a low-pass filter at 0.7 of the bit rate (a G3RUH transmitter's
// spectrum ends near 0.75), the level's envelope, and slicers at thresholds a
// little above and below its middle.
class G3ruhFrontEnd final : public Demodulator::FrontEnd {
public:
    explicit G3ruhFrontEnd(int sampleRate)
        : FrontEnd(Modem::G3ruh9600, sampleRate),
          lowPass_(LowPassTaps(0.7 * 9600 / sampleRate, static_cast<size_t>(5.0 * sampleRate / 9600) | 1)) {
        for (float threshold : LevelThresholds()) {
            thresholds_.push_back(threshold);
            decoders_.emplace_back(static_cast<double>(sampleRate) / 9600, ClockRecovery::Gains{0.2, 0.08}, true);
        }
        delay_ = lowPass_.Delay();
    }

private:
    void Process(const float* samples, size_t count) override {
        for (size_t i = 0; i < count; ++i, ++pushed_) {
            const float level = envelope_.Push(lowPass_.Push(samples[i]));
            for (size_t k = 0; k < decoders_.size(); ++k) {
                const auto event = decoders_[k].Push(level - thresholds_[k]);
                if (event != HdlcDeframer::Event::None) Heard(event, decoders_[k]);
            }
        }
    }

    Fir lowPass_;
    Envelope envelope_{0.05f, 0.00009f};
    std::vector<float> thresholds_;
    std::vector<BitDecoder> decoders_;
};

}  // namespace

Demodulator::Demodulator(Modem modem, int sampleRate) {
    if (sampleRate < MinimumSampleRate(modem) || sampleRate > kMaximumSampleRate)
        throw std::invalid_argument("sample rate out of range for the modem");
    if (modem == Modem::Afsk1200) frontEnd_ = std::make_unique<AfskFrontEnd>(sampleRate);
    else frontEnd_ = std::make_unique<G3ruhFrontEnd>(sampleRate);
}

Demodulator::~Demodulator() = default;

void Demodulator::Push(std::span<const int16_t> samples) {
    float block[1024];
    while (!samples.empty()) {
        const size_t n = std::min(samples.size(), std::size(block));
        for (size_t i = 0; i < n; ++i) block[i] = samples[i] * (1.0f / 32768);
        frontEnd_->Push(block, n, frames_);
        samples = samples.subspan(n);
    }
}

void Demodulator::Push(std::span<const float> samples) { frontEnd_->Push(samples.data(), samples.size(), frames_); }

void Demodulator::Finish() { frontEnd_->merger_.ReleaseAll(frames_); }

std::vector<ReceivedFrame> Demodulator::TakeFrames() { return std::exchange(frames_, {}); }

uint64_t Demodulator::FcsFailures() const { return frontEnd_->merger_.Failures(); }

uint64_t Demodulator::SamplesPushed() const { return frontEnd_->pushed_; }

Modem Demodulator::GetModem() const { return frontEnd_->modem_; }

int Demodulator::SampleRate() const { return frontEnd_->sampleRate_; }

}  // namespace kestrel::modem
