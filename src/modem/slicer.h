// Slicing: where the soft symbol stream is cut into 1s and 0s. No one cut fits
// every signal, so the demodulators run several side by side: AFSK slicers weigh
// the space tone against the mark tone, G3RUH slicers cut a normalised level at
// thresholds around its middle.
#pragma once

#include <vector>

namespace kestrel::modem {

// count space tone weights from lowest to highest, evenly spaced on a log scale
// (count >= 2).
std::vector<float> SpaceGains(int count, float lowest, float highest);
// The soft symbol of an AFSK slicer: positive for mark.
inline float ToneSoft(float mark, float space, float spaceGain) { return mark - spaceGain * space; }

// Thresholds for the normalised G3RUH level (-0.5..0.5 from valley to peak).
std::vector<float> LevelThresholds();

// The envelope of a level: a peak and a valley that follow it at once when it
// goes beyond them and drift back slowly; the level comes out normalised, -0.5
// at the valley and 0.5 at the peak, so a slicer's threshold keeps its place
// whatever the volume and the DC offset.
class Envelope {
public:
    Envelope(float attack, float decay) : attack_(attack), decay_(decay) {}
    float Push(float in) {
        peak_ += (in >= peak_ ? attack_ : decay_) * (in - peak_);
        valley_ += (in <= valley_ ? attack_ : decay_) * (in - valley_);
        const float span = peak_ - valley_;
        if (span <= 1e-9f) return 0.0f;
        const float x = (in - 0.5f * (peak_ + valley_)) / span;
        return x > 0.5f ? 0.5f : x < -0.5f ? -0.5f : x;
    }
    float Peak() const { return peak_; }
    float Valley() const { return valley_; }

private:
    float attack_;
    float decay_;
    float peak_ = 0;
    float valley_ = 0;
};

}  // namespace kestrel::modem
