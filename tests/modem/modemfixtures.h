// Audio for the modem tests: kestrel-gen frames as a KISS TNC hands them over,
// and the same frames modulated by kestrel-afsk's modulator one after another.
#pragma once

#include <cstdint>
#include <vector>

#include "afsk.h"
#include "demodulator.h"
#include "generator.h"

namespace kestrel::modem {

inline std::vector<std::vector<uint8_t>> KestrelFrames(size_t count, uint64_t seed) {
    gen::Options options;
    options.seed = seed;
    options.frames = count;
    gen::FrameGenerator generator(options);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> image;
    while (generator.Next(image)) frames.emplace_back(image.begin() + 2, image.end());  // TNC and type bytes off
    return frames;
}

inline afsk::Modulation ModulationOf(Modem modem) {
    return modem == Modem::Afsk1200 ? afsk::Modulation::Afsk1200 : afsk::Modulation::G3ruh9600;
}

// The frames back to back, each with a short preamble and a gap after it.
inline std::vector<int16_t> ModulateFrames(const std::vector<std::vector<uint8_t>>& frames, Modem modem, int rate,
                                           double amplitude = 0.25) {
    afsk::Options options;
    options.modulation = ModulationOf(modem);
    options.sampleRate = rate;
    options.amplitude = amplitude;
    options.preambleMs = 100;
    options.gapMs = 100;
    std::vector<int16_t> audio;
    for (const auto& frame : frames) {
        const auto samples = afsk::ModulateFrame(frame, options);
        audio.insert(audio.end(), samples.begin(), samples.end());
    }
    return audio;
}

// Appends an AFSK 1200 copy of frame with one bit of its middle turned from 1 to
// 0, a 1 between 0s, so no stuffed bit is undone and the length stays whole
// bytes: it is heard, and fails its FCS.
inline void AppendFrameFailingFcs(std::vector<int16_t>& audio, const std::vector<uint8_t>& frame, int rate,
                                  double amplitude = 0.25) {
    std::vector<uint8_t> bits = afsk::HdlcBits(frame, 40, 4);
    size_t flip = bits.size() / 2;
    while (!(bits[flip - 1] == 0 && bits[flip] == 1 && bits[flip + 1] == 0)) ++flip;
    bits[flip] = 0;
    afsk::AppendTones(audio, afsk::NrziLevels(bits), rate, amplitude);
}

}  // namespace kestrel::modem
