// The modulator: FCS, bit stuffing, frame layout, NRZI, tones, the G3RUH
// scrambler and baseband pulses, offsets of tones and clock, KISS input, and a
// round trip through a small AFSK demodulator at several sample rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>
#include <vector>

#include "afsk.h"

namespace kestrel::afsk {
namespace {

using Bytes = std::vector<uint8_t>;
using Bits = std::vector<uint8_t>;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bits LsbFirst(const Bytes& bytes) {
    Bits bits;
    for (uint8_t b : bytes)
        for (int i = 0; i < 8; ++i) bits.push_back(static_cast<uint8_t>((b >> i) & 1));
    return bits;
}

TEST(Afsk, FcsIsCrc16X25) {
    EXPECT_EQ(Fcs(Text("123456789")), 0x906E);
    EXPECT_EQ(Fcs({}), 0x0000);
    // Sent low byte first, the FCS makes the receiver's check come out at the
    // X.25 residue (0xF0B8, inverted).
    for (const Bytes& data : {Text("A"), Text("123456789"), Bytes{0x00, 0xFF, 0x7E, 0xC0}}) {
        Bytes sent = data;
        const uint16_t fcs = Fcs(data);
        sent.push_back(static_cast<uint8_t>(fcs & 0xFF));
        sent.push_back(static_cast<uint8_t>(fcs >> 8));
        EXPECT_EQ(Fcs(sent), 0x0F47);
    }
}

TEST(Afsk, StuffsAZeroAfterFiveOnes) {
    struct Case {
        Bits in;
        Bits out;
    } cases[] = {
        {{}, {}},
        {{1, 1, 1, 1, 0, 1}, {1, 1, 1, 1, 0, 1}},
        {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 0}},
        {{1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 0, 0}},
        {{0, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 0, 1, 1}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1}},
        {{1, 1, 1, 0, 1, 1, 1, 1, 0}, {1, 1, 1, 0, 1, 1, 1, 1, 0}},  // the count starts again after a 0
    };
    for (const Case& c : cases) EXPECT_EQ(StuffBits(c.in), c.out);
}

TEST(Afsk, FrameBitsAreFlagsFrameAndFcsLsbFirst) {
    const Bits flag = {0, 1, 1, 1, 1, 1, 1, 0};
    struct Case {
        Bytes frame;
        Bytes fcs;  // low byte first
        int leading;
        int trailing;
    } cases[] = {
        {Text("123456789"), {0x6E, 0x90}, 3, 2},
        {Bytes(6, 0xFF), {}, 1, 1},  // stuffing across byte boundaries
        {Bytes{0x7E, 0x7E, 0x3F}, {}, 2, 3},  // flag bytes inside a frame are stuffed
    };
    for (const Case& c : cases) {
        Bytes sent = c.frame;
        if (c.fcs.empty()) {
            const uint16_t fcs = Fcs(c.frame);
            sent.push_back(static_cast<uint8_t>(fcs & 0xFF));
            sent.push_back(static_cast<uint8_t>(fcs >> 8));
        } else {
            sent.insert(sent.end(), c.fcs.begin(), c.fcs.end());
        }
        Bits expected;
        for (int i = 0; i < c.leading; ++i) expected.insert(expected.end(), flag.begin(), flag.end());
        const Bits body = StuffBits(LsbFirst(sent));
        expected.insert(expected.end(), body.begin(), body.end());
        for (int i = 0; i < c.trailing; ++i) expected.insert(expected.end(), flag.begin(), flag.end());
        EXPECT_EQ(HdlcBits(c.frame, c.leading, c.trailing), expected);
        // Between the flags, no six ones in a row: nothing there looks like a flag.
        EXPECT_EQ(std::search_n(body.begin(), body.end(), 6, uint8_t{1}), body.end());
    }
}

TEST(Afsk, NrziChangesTheToneOnZero) {
    struct Case {
        Bits bits;
        Bits levels;
    } cases[] = {
        {{}, {}},
        {{1, 1, 1}, {1, 1, 1}},
        {{0, 0, 0}, {0, 1, 0}},
        {{0, 1, 0, 1, 1, 0}, {0, 0, 1, 1, 1, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(NrziLevels(c.bits), c.levels);
}

TEST(Afsk, TonesKeepTheBitClockAndFrequencies) {
    EXPECT_EQ(ToneSamples(0, 48000), 0u);
    EXPECT_EQ(ToneSamples(1, 48000), 40u);
    EXPECT_EQ(ToneSamples(1, 44100), 37u);  // 36.75 samples a bit
    EXPECT_EQ(ToneSamples(4, 44100), 147u);
    EXPECT_EQ(ToneSamples(1200 * 3600, 44100), 44100u * 3600);

    struct Case {
        uint8_t level;
        int rate;
        int hz;
    } cases[] = {{1, 48000, 1200}, {0, 48000, 2200}, {1, 22050, 1200}, {0, 11025, 2200}};
    for (const Case& c : cases) {
        const Bits levels(kBaud, c.level);  // one second
        std::vector<int16_t> samples;
        AppendTones(samples, levels, c.rate, 0.5);
        ASSERT_EQ(samples.size(), static_cast<size_t>(c.rate));
        int rising = 0;
        for (size_t n = 1; n < samples.size(); ++n) rising += samples[n - 1] < 0 && samples[n] >= 0;
        EXPECT_NEAR(rising, c.hz, 1) << c.rate << " Hz";
        const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
        EXPECT_NEAR(*hi, 16384, 200);
        EXPECT_NEAR(*lo, -16384, 200);
    }
}

TEST(Afsk, OffsetsMoveTonesAndBitClock) {
    Options options;
    options.toneOffset = 0.01;
    options.clockOffset = -0.01;
    const Line line = LineOf(options);
    EXPECT_DOUBLE_EQ(line.markHz, 1212.0);
    EXPECT_DOUBLE_EQ(line.spaceHz, 2222.0);
    EXPECT_DOUBLE_EQ(line.baud, 1188.0);
    options.modulation = Modulation::G3ruh9600;
    EXPECT_DOUBLE_EQ(LineOf(options).baud, 9504.0);

    EXPECT_EQ(LineSamples(9600, 48000, 9600), 48000u);
    EXPECT_EQ(LineSamples(9600, 48000, 9600 * 1.01), 47525u);  // ceil(48000 / 1.01)
    EXPECT_EQ(LineSamples(9600, 48000, 9600 * 0.99), 48485u);
    EXPECT_EQ(LineSamples(3, 22050, 9600), 7u);  // 6.89 samples

    // A second of mark 1 % high: 1212 cycles, and as many samples as a second.
    std::vector<int16_t> samples;
    AppendTones(samples, Bits(1200, 1), 48000, 0.5, Line{1200, 1212, 2222});
    ASSERT_EQ(samples.size(), 48000u);
    int rising = 0;
    for (size_t n = 1; n < samples.size(); ++n) rising += samples[n - 1] < 0 && samples[n] >= 0;
    EXPECT_NEAR(rising, 1212, 1);
}

TEST(Afsk, ScramblerFeedsBackWhatItSent) {
    // One 1, then 0s: what went out comes back 12 and 17 bits later, and cancels
    // where both meet (at 29).
    Bits impulse(40, 0);
    impulse[0] = 1;
    Bits expected(40, 0);
    for (size_t at : {0, 12, 17, 24, 34, 36}) expected[at] = 1;
    EXPECT_EQ(Scramble(impulse), expected);
    // From its all-0 start, 0s stay 0s; a run of 1s (an idle line) is broken up
    // once the feedback reaches back.
    EXPECT_EQ(Scramble(Bits(50, 0)), Bits(50, 0));
    const Bits ones = Scramble(Bits(50, 1));
    EXPECT_EQ(std::search_n(ones.begin() + 17, ones.end(), 12, uint8_t{1}), ones.end());
}

TEST(Afsk, BasebandCarriesEachLevelAtItsMiddle) {
    Bits levels;
    uint32_t x = 12345;
    for (int i = 0; i < 2000; ++i) levels.push_back(static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 30 & 1));
    for (int rate : {48000, 44100, 22050}) {
        std::vector<int16_t> samples;
        AppendBaseband(samples, levels, rate, 0.5, Line{kG3ruhBaud});
        ASSERT_EQ(samples.size(), LineSamples(levels.size(), rate, kG3ruhBaud)) << rate;
        int wrong = 0;
        double weakest = 1e9;
        for (size_t k = 0; k < levels.size(); ++k) {
            const auto n = static_cast<size_t>(std::lround((static_cast<double>(k) + 0.5) * rate / kG3ruhBaud));
            if ((samples[n] > 0) != (levels[k] == 1)) ++wrong;
            weakest = std::min(weakest, std::abs(static_cast<double>(samples[n])));
        }
        EXPECT_EQ(wrong, 0) << rate;
        // No sample of a bit's middle nearer 0 than a quarter of the pulse's height
        // (the nearest sample may lie up to half a sample off the middle).
        EXPECT_GT(weakest, 0.5 * 32767 / 1.5 / 4) << rate;
        const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
        EXPECT_LE(*hi, 16384 + 100);
        EXPECT_GE(*lo, -16384 - 100);
    }
}

// Non-coherent tone detection over each bit's own samples, NRZI decoding, then
// HDLC deframing with the FCS check.
Bytes FrameBytes(const Bits& body) {
    Bytes bytes(body.size() / 8, 0);
    for (size_t i = 0; i < bytes.size() * 8; ++i) bytes[i / 8] |= static_cast<uint8_t>(body[i] << (i % 8));
    return bytes;
}

std::vector<Bytes> Demodulate(const std::vector<int16_t>& samples, int rate) {
    Bits bits;
    uint8_t previous = 1;
    for (size_t k = 0;; ++k) {
        const size_t begin = ToneSamples(k, rate), end = ToneSamples(k + 1, rate);
        if (end > samples.size()) break;
        double power[2] = {};
        for (int tone = 0; tone < 2; ++tone) {
            const double w = 2.0 * std::numbers::pi * (tone ? kMarkHz : kSpaceHz) / rate;
            double re = 0, im = 0;
            for (size_t n = begin; n < end; ++n) {
                re += samples[n] * std::cos(w * static_cast<double>(n));
                im += samples[n] * std::sin(w * static_cast<double>(n));
            }
            power[tone] = re * re + im * im;
        }
        const uint8_t level = power[1] > power[0] ? 1 : 0;
        bits.push_back(level == previous ? 1 : 0);
        previous = level;
    }
    std::vector<Bytes> frames;
    Bits body;
    int ones = 0;
    for (uint8_t bit : bits) {
        if (bit) {
            ++ones;
            body.push_back(1);
            continue;
        }
        if (ones == 5) {  // a stuffed zero
            ones = 0;
            continue;
        }
        if (ones == 6) {  // a flag ends what came before it, itself but for this 0 included
            body.resize(body.size() >= 7 ? body.size() - 7 : 0);
            const Bytes bytes = FrameBytes(body);
            if (body.size() % 8 == 0 && bytes.size() > 2) {
                const Bytes frame(bytes.begin(), bytes.end() - 2);
                if (Fcs(frame) == (bytes[bytes.size() - 2] | bytes.back() << 8)) frames.push_back(frame);
            }
            body.clear();
        } else {
            body.push_back(0);
        }
        ones = 0;
    }
    return frames;
}

TEST(Afsk, RoundTripThroughADemodulator) {
    Bytes frame = Text("QZ7KLM round trip ");
    for (int i = 0; i < 256; ++i) frame.push_back(static_cast<uint8_t>(i * 37 + 11));
    frame.insert(frame.end(), {0x7E, 0xFF, 0xFF, 0xFF, 0x7E, 0x00, 0xC0, 0xDB});
    for (int rate : {48000, 44100, 22050, 9600}) {
        Options options;
        options.sampleRate = rate;
        const std::vector<int16_t> samples = ModulateFrame(frame, options);
        EXPECT_EQ(samples.size(), FrameSamples(frame, options));
        EXPECT_EQ(Demodulate(samples, rate), std::vector<Bytes>{frame}) << rate << " Hz";

        // Continuous phase: no step larger than the 2200 Hz tone's steepest slope.
        const double slope = options.amplitude * 32767 * 2.0 * std::numbers::pi * kSpaceHz / rate;
        int steepest = 0;
        for (size_t n = 1; n < samples.size(); ++n) steepest = std::max(steepest, std::abs(samples[n] - samples[n - 1]));
        EXPECT_LE(steepest, slope + 2) << rate << " Hz";
        // The gap after the frame is silent.
        const auto gap = static_cast<size_t>(options.gapMs * rate / 1000);
        EXPECT_TRUE(std::all_of(samples.end() - static_cast<std::ptrdiff_t>(gap), samples.end(),
                                [](int16_t s) { return s == 0; }));
    }
}

TEST(Afsk, KissDataFramesFromAStream) {
    struct Case {
        Bytes stream;
        std::vector<Bytes> frames;
        size_t skipped;
    } cases[] = {
        {{0xC0, 0x00, 0x41, 0x42, 0xC0}, {{0x41, 0x42}}, 0},
        {{0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDC, 0xC0}, {{0xC0, 0xDB, 0xDC}}, 0},
        {{0x99, 0xC0, 0xC0, 0x00, 0x01, 0xC0, 0xC0, 0x00, 0x02, 0xC0}, {{0x01}, {0x02}}, 0},
        {{0xC0, 0x01, 0x05, 0xC0, 0x10, 0x07, 0xC0}, {{0x07}}, 1},  // a command, then port 1 data
        {{0xC0, 0x00, 0xDB, 0x41, 0xC0, 0x00, 0x09, 0xC0}, {{0x09}}, 1},  // broken escape
        {{0xC0, 0x00, 0x41}, {}, 1},                                     // never closed
    };
    for (const Case& c : cases) {
        size_t skipped = 99;
        EXPECT_EQ(KissDataFrames(c.stream, skipped), c.frames);
        EXPECT_EQ(skipped, c.skipped);
    }
}

TEST(Afsk, WavHeaderSizes) {
    const auto h = WavHeader(8000, 10);
    auto u32 = [&](size_t at) { return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | h[at + 3] << 24; };
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), Text("RIFF"));
    EXPECT_EQ(Bytes(h.begin() + 36, h.begin() + 40), Text("data"));
    EXPECT_EQ(u32(4), 36 + 20);
    EXPECT_EQ(u32(24), 8000);
    EXPECT_EQ(u32(28), 16000);
    EXPECT_EQ(u32(40), 20);
    std::vector<uint8_t> bytes;
    AppendLittleEndian(bytes, std::vector<int16_t>{0x1234, -2});
    EXPECT_EQ(bytes, (Bytes{0x34, 0x12, 0xFE, 0xFF}));
}

}  // namespace
}  // namespace kestrel::afsk
