/*
 * Turns a byte frame into 16-bit audio samples and reads KISS streams back into frames. A frame
 * gets its FCS, is bit-stuffed between HDLC flags and NRZI-coded, then becomes either
 * phase-continuous mark/space tones (AFSK 1200) or scrambled raised-cosine baseband (G3RUH).
 * LineOf turns the options' clock and tone offsets into the rates every modulator uses.
 * FrameSamples repeats ModulateFrame's sizing without modulating, so the two must stay in step.
 * WavHeader and AppendLittleEndian write the samples as mono 16-bit PCM.
 */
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

// Least significant bit first, so a frame's bits come out in the order they go on the air.
void AppendByteBits(std::vector<uint8_t>& bits, uint8_t byte) {
    for (int i = 0; i < 8; ++i) bits.push_back(static_cast<uint8_t>((byte >> i) & 1));
}

void AppendFlags(std::vector<uint8_t>& bits, int count) {
    for (int i = 0; i < count; ++i) AppendByteBits(bits, kFlag);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The bit that sample n falls in: exact in integers when the bit rate is whole.
size_t BitAt(size_t n, int sampleRate, double baud) {
    if (baud == std::floor(baud) && baud > 0 && baud < 1e9)
        return static_cast<size_t>(static_cast<uint64_t>(n) * static_cast<uint64_t>(baud) / static_cast<uint64_t>(sampleRate));
    return static_cast<size_t>(std::floor(static_cast<double>(n) * baud / sampleRate));
}

// The raised-cosine pulse with roll-off 1/2 at x bits from its middle.
double RaisedCosine(double x) {
    constexpr double kRolloff = 0.5;
    const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double d = 2 * kRolloff * x;
    // With roll-off 1/2, d is x, and at x = ±1 the formula is 0/0, so its limit, pi/4 times the
    // sinc, is used.
    if (std::abs(std::abs(d) - 1) < 1e-9) return std::numbers::pi / 4 * sinc;
    return sinc * std::cos(std::numbers::pi * kRolloff * x) / (1 - d * d);
}

size_t GapSamples(const Options& options) {
    // A negative gap counts as none; 100 ms at 48000 Hz gives 4800 samples.
    return static_cast<size_t>(std::max(options.gapMs, 0)) * static_cast<size_t>(options.sampleRate) / 1000;
}

}  // namespace

uint16_t Fcs(std::span<const uint8_t> data) {
    // Reflected CRC-16 (polynomial 0x8408, start 0xFFFF, result inverted), bit by bit rather than
    // from a table.
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

std::vector<uint8_t> StuffBits(std::span<const uint8_t> bits) {
    std::vector<uint8_t> out;
    // At most one zero goes in for every five input bits, so this reserve always suffices.
    out.reserve(bits.size() + bits.size() / 5 + 1);
    int ones = 0;
    for (uint8_t bit : bits) {
        out.push_back(bit ? 1 : 0);
        ones = bit ? ones + 1 : 0;
        // After five ones in a row a zero goes in and the count restarts, so no run of six ones,
        // which would look like a flag, can appear in the body.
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
    // The FCS goes low byte first and is stuffed with the frame; the flags are added outside the
    // stuffing so they stay intact.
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
        // A zero toggles the level and a one keeps it: starting from 1, bits 1, 0, 0 give levels
        // 1, 0, 1.
        if (!bit) level ^= 1;
        levels.push_back(level);
    }
    return levels;
}

size_t LineSamples(size_t bitCount, int sampleRate, double baud) {
    // Rounds up so the last bit gets whole samples: 10 bits at 8000 Hz and 1200 baud need 80000 /
    // 1200 = 66.7, so 67.
    if (baud == std::floor(baud) && baud > 0 && baud < 1e9) {
        const auto b = static_cast<uint64_t>(baud);
        return static_cast<size_t>((static_cast<uint64_t>(bitCount) * static_cast<uint64_t>(sampleRate) + b - 1) / b);
    }
    return static_cast<size_t>(std::ceil(static_cast<double>(bitCount) * sampleRate / baud));
}

size_t ToneSamples(size_t bitCount, int sampleRate) {
    return LineSamples(bitCount, sampleRate, kBaud);
}

void AppendTones(std::vector<int16_t>& out, std::span<const uint8_t> levels, int sampleRate, double amplitude) {
    AppendTones(out, levels, sampleRate, amplitude, Line{});
}

void AppendTones(std::vector<int16_t>& out, std::span<const uint8_t> levels, int sampleRate, double amplitude,
                 const Line& line) {
    // When levels is empty, count is zero, so the loop never reaches levels.size() - 1.
    const size_t count = LineSamples(levels.size(), sampleRate, line.baud);
    const double scale = std::clamp(amplitude, 0.0, 1.0) * std::numeric_limits<int16_t>::max();
    const double markStep = 2.0 * std::numbers::pi * line.markHz / sampleRate;
    const double spaceStep = 2.0 * std::numbers::pi * line.spaceHz / sampleRate;
    out.reserve(out.size() + count);
    double phase = 0.0;
    for (size_t n = 0; n < count; ++n) {
        // Rounding up in LineSamples can leave the last samples past the final bit; they keep its
        // level.
        const size_t bit = std::min(BitAt(n, sampleRate, line.baud), levels.size() - 1);
        out.push_back(static_cast<int16_t>(std::lround(scale * std::sin(phase))));
        // The phase carries across bits, so tone changes have no jumps; wrapping it keeps sin
        // accurate over long frames.
        phase += levels[bit] ? markStep : spaceStep;
        if (phase >= 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
    }
}

std::vector<uint8_t> Scramble(std::span<const uint8_t> levels) {
    std::vector<uint8_t> out;
    out.reserve(levels.size());
    uint32_t sent = 0;  // bit k: what went out k + 1 bits ago
    for (uint8_t level : levels) {
        // Shifting by 11 and 16 reads what was sent 12 and 17 bits back, so the scrambler feeds on
        // its own output and a receiver can unscramble without knowing its start.
        const auto bit = static_cast<uint8_t>(((level ? 1u : 0u) ^ (sent >> 11) ^ (sent >> 16)) & 1);
        out.push_back(bit);
        sent = (sent << 1) | bit;
    }
    return out;
}

void AppendBaseband(std::vector<int16_t>& out, std::span<const uint8_t> levels, int sampleRate, double amplitude,
                    const Line& line) {
    constexpr int kReach = 4;  // bits either side of a pulse's middle
    const size_t count = LineSamples(levels.size(), sampleRate, line.baud);
    // Pulses cut at four bits add up to at most 1.49 (the worst run of levels), so
    // amplitude stays the peak.
    const double scale = std::clamp(amplitude, 0.0, 1.0) * std::numeric_limits<int16_t>::max() / 1.5;
    out.reserve(out.size() + count);
    for (size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) * line.baud / sampleRate;  // in bits
        // Only the pulses of bits within kReach of t are summed, from floor(t) - 4 to floor(t) +
        // 4, clipped to the levels there are.
        const auto first = static_cast<long>(std::floor(t)) - kReach;
        double sum = 0;
        for (long k = std::max(first, 0L); k <= first + 2 * kReach && k < static_cast<long>(levels.size()); ++k)
            sum += (levels[static_cast<size_t>(k)] ? 1.0 : -1.0) * RaisedCosine(t - static_cast<double>(k) - 0.5);
        out.push_back(static_cast<int16_t>(std::lround(std::clamp(scale * sum, -32767.0, 32767.0))));
    }
}

int Baud(Modulation modulation) { return modulation == Modulation::Afsk1200 ? kBaud : kG3ruhBaud; }

Line LineOf(const Options& options) {
    Line line;
    // Offsets are fractions: a clockOffset of 0.001 at 1200 baud gives 1201.2, which sends
    // LineSamples and BitAt down their floating-point paths.
    line.baud = Baud(options.modulation) * (1 + options.clockOffset);
    line.markHz = kMarkHz * (1 + options.toneOffset);
    line.spaceHz = kSpaceHz * (1 + options.toneOffset);
    return line;
}

int MinimumSampleRate(Modulation modulation) {
    // G3RUH needs at least two samples per bit.
    return modulation == Modulation::Afsk1200 ? 8000 : 2 * kG3ruhBaud;
}

int PreambleFlags(const Options& options) {
    // The 64-bit product keeps long preambles from overflowing; 300 ms at 1200 baud is 360 bits,
    // rounded up to 45 flags, and never fewer than one.
    const int bits = static_cast<int>(static_cast<int64_t>(options.preambleMs) * Baud(options.modulation) / 1000);
    return std::max(1, (bits + 7) / 8);
}

std::vector<int16_t> ModulateFrame(std::span<const uint8_t> frame, const Options& options) {
    std::vector<uint8_t> levels =
        NrziLevels(HdlcBits(frame, PreambleFlags(options), std::max(options.trailingFlags, 1)));
    const Line line = LineOf(options);
    std::vector<int16_t> samples;
    samples.reserve(LineSamples(levels.size(), options.sampleRate, line.baud) + GapSamples(options));
    if (options.modulation == Modulation::Afsk1200) {
        AppendTones(samples, levels, options.sampleRate, options.amplitude, line);
    } else {
        // Scrambling comes after NRZI and applies only to G3RUH.
        levels = Scramble(levels);
        AppendBaseband(samples, levels, options.sampleRate, options.amplitude, line);
    }
    // The gap after the frame is silence, zero samples.
    samples.resize(samples.size() + GapSamples(options), 0);
    return samples;
}

size_t FrameSamples(std::span<const uint8_t> frame, const Options& options) {
    // Builds the same bits ModulateFrame does, so the count matches its output, gap included.
    const size_t bits = HdlcBits(frame, PreambleFlags(options), std::max(options.trailingFlags, 1)).size();
    return LineSamples(bits, options.sampleRate, LineOf(options).baud) + GapSamples(options);
}

std::vector<std::vector<uint8_t>> KissDataFrames(std::span<const uint8_t> stream, size_t& skipped) {
    std::vector<std::vector<uint8_t>> frames;
    skipped = 0;
    std::vector<uint8_t> current;
    bool inFrame = false;  // bytes before the first FEND belong to no frame
    bool escaped = false;
    bool broken = false;
    // The first byte is KISS's command byte: only a low nibble of 0 (data) keeps the frame, with
    // that byte dropped; a bad escape or another command counts as skipped.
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
    // A frame with no closing FEND at the end of the stream is counted as skipped, not returned.
    if (inFrame && !current.empty()) ++skipped;  // cut off before its closing FEND
    return frames;
}

void AppendLittleEndian(std::vector<uint8_t>& out, std::span<const int16_t> samples) {
    out.reserve(out.size() + 2 * samples.size());
    for (int16_t s : samples) {
        // The cast to uint16_t keeps the two's-complement bits for negative samples.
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
