// The audio level as a radio operator sets the receiver's volume by it: the
// RMS and peak of the last second, and a verdict. Too loud: samples at or near
// full scale, where the sound card clips. Too quiet: so low that the sound
// card's own noise and its 16-bit steps start to cost frames.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>

namespace kestrel::modem {

enum class LevelVerdict { TooQuiet, Good, TooLoud };

// "too quiet", "good", "too loud".
std::string_view LevelVerdictText(LevelVerdict verdict);

struct AudioLevel {
    // Of full scale (1.0). rms is the loudest 100 ms of the last second, so
    // the gaps between transmissions do not pull it down; peak is the largest
    // sample of the last second.
    float rms = 0;
    float peak = 0;
    LevelVerdict verdict = LevelVerdict::TooQuiet;
};

// The limits of a good level, in dB of full scale, from bench_demod's level
// table (kestrel-afsk audio at stepped levels with a sound card's noise floor
// added, then rounded to 16 bits). With the floor at -80 dBFS RMS (a cheap USB
// card) G3RUH 9600 starts to lose frames at -74 dBFS RMS and AFSK 1200 at -82;
// with the floor at -90 dBFS, G3RUH at -83. So G3RUH needs its RMS some 7 dB
// above the card's floor, AFSK about none. "Too quiet" lies 24 dB above where
// G3RUH starts to lose frames on the cheap card: room for a worse card (-70
// dBFS) and for the card's noise to stay well under the radio's own.
inline constexpr double kTooQuietRmsDb = -50;
inline constexpr double kTooLoudPeakDb = -1;  // within 1 dB of clipping

// The verdict on a level.
LevelVerdict JudgeLevel(float rms, float peak);

class LevelMeter {
public:
    explicit LevelMeter(int sampleRate);

    // Samples at full scale ±32768 or ±1.0.
    void Push(std::span<const int16_t> samples);
    void Push(std::span<const float> samples);
    // The last second (less at the start); nothing heard yet reads as silence.
    AudioLevel Level() const;

private:
    struct Block {
        double sumSquares = 0;
        float peak = 0;
        uint32_t count = 0;
    };
    void Add(float sample);

    uint32_t blockSamples_;
    size_t blocksKept_ = 10;
    Block current_;
    std::deque<Block> blocks_;  // the finished blocks of the last second, oldest first
};

}  // namespace kestrel::modem
