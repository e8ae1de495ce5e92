#include "afsk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestrel::afsk {

namespace {

constexpr uint8_t kFend = 0xC0;
constexpr uint8_t kFesc = 0xDB;
constexpr uint8_t kTfend = 0xDC;
constexpr uint8_t kTfesc = 0xDD;

void AppendByteBits(std::vector<uint8_t>& bits, uint8_t byte) {
    for (int i = 0; i < 8; ++i) bits.push_back(static_cast<uint8_t>((byte >> i) & 1));
}

void AppendFlags(std::vector<uint8_t>& bits, int count) {
    for (int i = 0; i < count; ++i) AppendByteBits(bits, kFlag);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t GapSamples(const Options& options) {
    return static_cast<size_t>(std::max(options.gapMs, 0)) * static_cast<size_t>(options.sampleRate) / 1000;
}

}  // namespace

uint16_t Fcs(std::span<const uint8_t> data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

std::vector<uint8_t> StuffBits(std::span<const uint8_t> bits) {
    std::vector<uint8_t> out;
    out.reserve(bits.size() + bits.size() / 5 + 1);
    int ones = 0;
    for (uint8_t bit : bits) {
        out.push_back(bit ? 1 : 0);
        ones = bit ? ones + 1 : 0;
        if (ones == 5) {
            out.push_back(0);
            ones = 0;
        }
    }
    return out;
}

std::vector<uint8_t> HdlcBits(std::span<const uint8_t> frame, int leadingFlags, int trailingFlags) {
    std::vector<uint8_t> body;
    body.reserve((frame.size() + 2) * 8);
    for (uint8_t byte : frame) AppendByteBits(body, byte);
    const uint16_t fcs = Fcs(frame);
    AppendByteBits(body, static_cast<uint8_t>(fcs & 0xFF));
    AppendByteBits(body, static_cast<uint8_t>(fcs >> 8));

    std::vector<uint8_t> bits;
    AppendFlags(bits, leadingFlags);
    const std::vector<uint8_t> stuffed = StuffBits(body);
    bits.insert(bits.end(), stuffed.begin(), stuffed.end());
    AppendFlags(bits, trailingFlags);
    return bits;
}

std::vector<uint8_t> NrziLevels(std::span<const uint8_t> bits) {
    std::vector<uint8_t> levels;
    levels.reserve(bits.size());
    uint8_t level = 1;
    for (uint8_t bit : bits) {
        if (!bit) level ^= 1;
        levels.push_back(level);
    }
    return levels;
}

size_t ToneSamples(size_t bitCount, int sampleRate) {
    // The first sample at or past the end of the last bit: ceil(bits * rate / baud).
    const auto rate = static_cast<uint64_t>(sampleRate);
    return static_cast<size_t>((static_cast<uint64_t>(bitCount) * rate + kBaud - 1) / kBaud);
}

void AppendTones(std::vector<int16_t>& out, std::span<const uint8_t> levels, int sampleRate, double amplitude) {
    const size_t count = ToneSamples(levels.size(), sampleRate);
    const double scale = std::clamp(amplitude, 0.0, 1.0) * std::numeric_limits<int16_t>::max();
    const double markStep = 2.0 * std::numbers::pi * kMarkHz / sampleRate;
    const double spaceStep = 2.0 * std::numbers::pi * kSpaceHz / sampleRate;
    const auto rate = static_cast<uint64_t>(sampleRate);
    out.reserve(out.size() + count);
    double phase = 0.0;
    for (size_t n = 0; n < count; ++n) {
        const auto bit = static_cast<size_t>(static_cast<uint64_t>(n) * kBaud / rate);
        out.push_back(static_cast<int16_t>(std::lround(scale * std::sin(phase))));
        phase += levels[bit] ? markStep : spaceStep;
        if (phase >= 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
    }
}

int PreambleFlags(const Options& options) {
    const int bits = options.preambleMs * kBaud / 1000;
    return std::max(1, (bits + 7) / 8);
}

std::vector<int16_t> ModulateFrame(std::span<const uint8_t> frame, const Options& options) {
    const std::vector<uint8_t> levels =
        NrziLevels(HdlcBits(frame, PreambleFlags(options), std::max(options.trailingFlags, 1)));
    std::vector<int16_t> samples;
    samples.reserve(ToneSamples(levels.size(), options.sampleRate) + GapSamples(options));
    AppendTones(samples, levels, options.sampleRate, options.amplitude);
    samples.resize(samples.size() + GapSamples(options), 0);
    return samples;
}

size_t FrameSamples(std::span<const uint8_t> frame, const Options& options) {
    const size_t bits = HdlcBits(frame, PreambleFlags(options), std::max(options.trailingFlags, 1)).size();
    return ToneSamples(bits, options.sampleRate) + GapSamples(options);
}

std::vector<std::vector<uint8_t>> KissDataFrames(std::span<const uint8_t> stream, size_t& skipped) {
    std::vector<std::vector<uint8_t>> frames;
    skipped = 0;
    std::vector<uint8_t> current;
    bool inFrame = false;  // bytes before the first FEND belong to no frame
    bool escaped = false;
    bool broken = false;
    auto finish = [&] {
        if (current.empty()) return;  // back-to-back FENDs
        if (broken || (current[0] & 0x0F) != 0) ++skipped;
        else frames.emplace_back(current.begin() + 1, current.end());
    };
    for (uint8_t byte : stream) {
        if (byte == kFend) {
            if (inFrame) finish();
            inFrame = true;
            current.clear();
            escaped = broken = false;
        } else if (!inFrame) {
            continue;
        } else if (escaped) {
            escaped = false;
            if (byte == kTfend) current.push_back(kFend);
            else if (byte == kTfesc) current.push_back(kFesc);
            else broken = true;
        } else if (byte == kFesc) {
            escaped = true;
        } else {
            current.push_back(byte);
        }
    }
    if (inFrame && !current.empty()) ++skipped;  // cut off before its closing FEND
    return frames;
}

void AppendLittleEndian(std::vector<uint8_t>& out, std::span<const int16_t> samples) {
    out.reserve(out.size() + 2 * samples.size());
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
}

std::array<uint8_t, 44> WavHeader(int sampleRate, size_t sampleCount) {
    // RIFF sizes are 32 bits: a longer recording keeps the largest size that fits.
    const uint64_t dataBytes = std::min<uint64_t>(2ull * sampleCount, 0xFFFFFFFFull - 36);
    const auto rate = static_cast<uint32_t>(sampleRate);
    std::array<uint8_t, 44> h{};
    auto tag = [&](size_t at, const char* text) {
        for (size_t i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(text[i]);
    };
    tag(0, "RIFF");
    Put32(&h[4], static_cast<uint32_t>(36 + dataBytes));
    tag(8, "WAVE");
    tag(12, "fmt ");
    Put32(&h[16], 16);  // fmt chunk size
    h[20] = 1;          // PCM
    h[22] = 1;          // mono
    Put32(&h[24], rate);
    Put32(&h[28], rate * 2);  // bytes per second
    h[32] = 2;                // bytes per sample frame
    h[34] = 16;               // bits per sample
    tag(36, "data");
    Put32(&h[40], static_cast<uint32_t>(dataBytes));
    return h;
}

}  // namespace kestrel::afsk
