// The level meter: RMS of the loudest tenth of a second and the peak over the
// last second, and the verdict an operator sets the volume by.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audiolevel.h"

namespace kestrel::modem {
namespace {

// Every meter and tone here runs at this rate, so one second is 8000 samples and Tone(x, 2) yields
// 16000.
constexpr int kRate = 8000;

// A sine whose peak is `amplitude`, so its RMS is amplitude / √2: 0.1 gives about 0.0707, the RMS
// the cases below expect. The sample count is seconds * kRate, truncated.
std::vector<float> Tone(double amplitude, double seconds, double hz = 1000) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    return out;
}

// Joins the parts in order, so a case can lay out silence, a burst and more silence in time.
std::vector<float> Concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Turns a level in decibels into a linear ratio, 10^(x / 20): -20 gives 0.1, and kTooQuietRmsDb ±
// 1 gives RMS values just either side of the quiet threshold.
double Db(double amplitude) { return std::pow(10.0, amplitude / 20); }

TEST(LevelMeter, ReadsAsAnOperatorSetsTheVolume) {
    struct Case {
        const char* what;
        std::vector<float> audio;
        float rms;
        float peak;
        LevelVerdict verdict;
    } cases[] = {
        {"nothing yet", {}, 0, 0, LevelVerdict::TooQuiet},
        {"silence", Tone(0, 2), 0, 0, LevelVerdict::TooQuiet},
        {"a tone at -20 dBFS", Tone(0.1, 2), 0.1f / std::numbers::sqrt2_v<float>, 0.1f, LevelVerdict::Good},
        {"a tone just above too quiet", Tone(Db(kTooQuietRmsDb + 1) * std::numbers::sqrt2, 2),
         static_cast<float>(Db(kTooQuietRmsDb + 1)), static_cast<float>(Db(kTooQuietRmsDb + 1) * std::numbers::sqrt2),
         LevelVerdict::Good},
        {"a tone just below too quiet", Tone(Db(kTooQuietRmsDb - 1) * std::numbers::sqrt2, 2),
         static_cast<float>(Db(kTooQuietRmsDb - 1)), static_cast<float>(Db(kTooQuietRmsDb - 1) * std::numbers::sqrt2),
         LevelVerdict::TooQuiet},
        {"peaks near full scale", Tone(0.95, 2), 0.95f / std::numbers::sqrt2_v<float>, 0.95f, LevelVerdict::TooLoud},
        {"a clipped square", std::vector<float>(16000, -1.0f), 1, 1, LevelVerdict::TooLoud},
        // A short transmission among silence reads as loud as the transmission.
        {"a burst in the last second", Concat({Tone(0, 1.5), Tone(0.2, 0.25), Tone(0, 0.4)}),
         0.2f / std::numbers::sqrt2_v<float>, 0.2f, LevelVerdict::Good},
        // Its peak stays only for a second.
        {"a loud click long gone", Concat({Tone(0.99, 0.05), Tone(0.1, 1.2)}), 0.1f / std::numbers::sqrt2_v<float>,
         0.1f, LevelVerdict::Good},
        // The block under way shows its peak before its RMS.
        {"a loud start", Concat({Tone(0.1, 1), Tone(0.99, 0.01)}), 0.1f / std::numbers::sqrt2_v<float>, 0.99f,
         LevelVerdict::TooLoud},
    };
    // A new meter for each case, so no level or held peak carries over from the case before.
    for (const Case& c : cases) {
        LevelMeter meter(kRate);
        // In pieces of any size, as a sound card hands them over.
        for (size_t at = 0; at < c.audio.size(); at += 333)
            meter.Push(std::span<const float>(c.audio).subspan(at, std::min<size_t>(333, c.audio.size() - at)));
        // Read once, after the last piece, so the level describes the end of the audio: the click
        // 1.2 s back has left the one-second peak window.
        const AudioLevel level = meter.Level();
        // The 1e-6 added to the 1% tolerance lets the silent cases, which expect exactly 0, still
        // pass with float rounding.
        EXPECT_NEAR(level.rms, c.rms, 0.01 * c.rms + 1e-6) << c.what;
        EXPECT_NEAR(level.peak, c.peak, 0.01 * c.peak + 1e-6) << c.what;
        EXPECT_EQ(level.verdict, c.verdict) << c.what;
    }
}

TEST(LevelMeter, SixteenBitSamplesAtFullScale) {
    LevelMeter meter(kRate);
    std::vector<int16_t> samples(kRate);
    // The expected values show that -32768 reads as -1.0 and 16384 as 0.5. The peak is then 1, and
    // the RMS of the alternating pair is sqrt((1 + 0.25) / 2) ≈ 0.79.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? int16_t{-32768} : int16_t{16384};
    meter.Push(std::span<const int16_t>(samples));
    const AudioLevel level = meter.Level();
    EXPECT_FLOAT_EQ(level.peak, 1.0f);
    EXPECT_NEAR(level.rms, std::sqrt((1.0 + 0.25) / 2), 1e-4);
    EXPECT_EQ(level.verdict, LevelVerdict::TooLoud);
    // These are the words an operator sees for each verdict.
    EXPECT_EQ(LevelVerdictText(LevelVerdict::TooQuiet), "too quiet");
    EXPECT_EQ(LevelVerdictText(LevelVerdict::Good), "good");
    EXPECT_EQ(LevelVerdictText(LevelVerdict::TooLoud), "too loud");
}

}  // namespace
}  // namespace kestrel::modem
