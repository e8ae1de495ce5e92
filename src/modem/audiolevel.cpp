/*
 * Cuts samples into 100 ms blocks of sum of squares, peak and count, and keeps the last ten
 * finished blocks. The level is the loudest block RMS and the largest peak among them, judged
 * against two dBFS limits.
 */
#include "audiolevel.h"

#include <algorithm>
#include <cmath>

namespace kestrel::modem {

std::string_view LevelVerdictText(LevelVerdict verdict) {
    switch (verdict) {
    case LevelVerdict::TooQuiet: return "too quiet";
    case LevelVerdict::Good: return "good";
    case LevelVerdict::TooLoud: return "too loud";
    }
    // Reached only by a value outside the enum.
    return "";
}

LevelVerdict JudgeLevel(float rms, float peak) {
    // Loudness is checked first, so a clipping signal is too loud even when its RMS is low. -1
    // dBFS is about 0.891 of full scale, and -50 dBFS is about 0.00316.
    if (peak >= static_cast<float>(std::pow(10.0, kTooLoudPeakDb / 20))) return LevelVerdict::TooLoud;
    if (rms < static_cast<float>(std::pow(10.0, kTooQuietRmsDb / 20))) return LevelVerdict::TooQuiet;
    return LevelVerdict::Good;
}

// Blocks of 100 ms, ten of them a second.
LevelMeter::LevelMeter(int sampleRate) : blockSamples_(static_cast<uint32_t>(std::max(sampleRate / 10, 1))) {}

void LevelMeter::Add(float sample) {
    current_.sumSquares += static_cast<double>(sample) * sample;
    current_.peak = std::max(current_.peak, std::fabs(sample));
    // For example, at 48000 Hz a block closes after 4800 samples.
    if (++current_.count < blockSamples_) return;
    blocks_.push_back(current_);
    // At most blocksKept_ (10) blocks are kept, so the oldest second drops out.
    if (blocks_.size() > blocksKept_) blocks_.pop_front();
    current_ = Block{};
}

void LevelMeter::Push(std::span<const int16_t> samples) {
    // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
    for (int16_t s : samples) Add(static_cast<float>(s) * (1.0f / 32768));
}

void LevelMeter::Push(std::span<const float> samples) {
    for (float s : samples) Add(s);
}

// With no samples at all, rms and peak stay 0, which judges as TooQuiet.
AudioLevel LevelMeter::Level() const {
    AudioLevel level;
    auto take = [&](const Block& b) {
        if (b.count == 0) return;
        level.rms = std::max(level.rms, static_cast<float>(std::sqrt(b.sumSquares / b.count)));
        level.peak = std::max(level.peak, b.peak);
    };
    for (const Block& b : blocks_) take(b);
    // The block under way counts for its peak at once, for its RMS once it is
    // long enough to mean something.
    if (current_.count >= blockSamples_ / 2 || blocks_.empty()) take(current_);
    else level.peak = std::max(level.peak, current_.peak);
    level.verdict = JudgeLevel(level.rms, level.peak);
    return level;
}

}  // namespace kestrel::modem
