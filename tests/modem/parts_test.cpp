// The demodulator's pieces, each on its own: FCS, NRZI and descrambler, HDLC
// deframer, clock recovery, filters, slicers, the merger of decodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

#include "afsk.h"
#include "bitcoding.h"
#include "clockrecovery.h"
#include "fcs.h"
#include "filters.h"
#include "framemerger.h"
#include "hdlc.h"
#include "slicer.h"
#include "tonefilter.h"

namespace kestrel::modem {
namespace {

using Bytes = std::vector<uint8_t>;
using Bits = std::vector<uint8_t>;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An AX.25 UI frame from QZ7KLM-1 to QZ7XYZ carrying info.
Bytes Ax25(const Bytes& info) {
    Bytes frame;
    for (std::string_view call : {"QZ7XYZ", "QZ7KLM"})
        for (char c : call) frame.push_back(static_cast<uint8_t>(c << 1));
    frame.insert(frame.begin() + 6, 0x60);  // destination SSID 0
    frame.push_back(0x63);                  // source SSID 1, the last address
    frame.push_back(0x03);
    frame.push_back(0xF0);
    frame.insert(frame.end(), info.begin(), info.end());
    return frame;
}

Bits RandomBits(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bits bits(count);
    for (uint8_t& b : bits) b = static_cast<uint8_t>(random() & 1);
    return bits;
}

TEST(Fcs, IsCrc16X25) {
    EXPECT_EQ(Fcs(Text("123456789")), 0x906E);
    EXPECT_EQ(Fcs({}), 0x0000);
    const Bytes frame = Text("QZ7KLM>APRS frame with \x7e and \xc0");
    EXPECT_EQ(Fcs(frame), afsk::Fcs(frame));  // the modulator's own, bit by bit
}

TEST(BitCoding, NrziIsOneWhereTheLevelStays) {
    struct Case {
        Bits levels;
        Bits bits;
    } cases[] = {
        {{0, 0, 0}, {1, 1, 1}},
        {{1, 0, 1}, {0, 0, 0}},
        {{1, 1, 0, 0, 1}, {0, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        NrziDecoder nrzi;
        Bits out;
        for (uint8_t level : c.levels) out.push_back(nrzi.Push(level));
        EXPECT_EQ(out, c.bits);
    }
    // Against the modulator: line levels back to the bits, either polarity.
    const Bits bits = RandomBits(500, 1);
    for (uint8_t invert : {uint8_t{0}, uint8_t{1}}) {
        NrziDecoder nrzi;
        nrzi.Push(1 ^ invert);  // the line's level before the first bit
        Bits out;
        for (uint8_t level : afsk::NrziLevels(bits)) out.push_back(nrzi.Push(level ^ invert));
        EXPECT_EQ(out, bits);
    }
}

TEST(BitCoding, DescramblerUndoesTheScramblerFromAnyStart) {
    const Bits data = RandomBits(2000, 2);
    const Bits line = afsk::Scramble(data);
    EXPECT_NE(line, data);
    for (size_t start : {size_t{0}, size_t{5}, size_t{333}}) {
        Descrambler descrambler;
        Bits out;
        for (size_t i = start; i < line.size(); ++i) out.push_back(descrambler.Push(line[i]));
        // Its register holds the last 17 line bits: right from the start when both
        // began together, after 17 bits when it joins late.
        const size_t settle = start == 0 ? 0 : 17;
        EXPECT_TRUE(std::equal(out.begin() + settle, out.end(), data.begin() + start + settle)) << start;
    }
    // An inverted line inverts every bit once the register holds it, which NRZI
    // does not see.
    Descrambler inverted;
    for (size_t i = 0; i < line.size(); ++i) {
        const uint8_t bit = inverted.Push(line[i] ^ 1);
        if (i >= 17) {
            ASSERT_EQ(bit, data[i] ^ 1) << i;
        }
    }
}

// Pushes bits through a deframer; the frames handed on and the failures counted.
struct Deframed {
    std::vector<Bytes> frames;
    int badFcs = 0;
};
Deframed Deframe(const Bits& bits) {
    HdlcDeframer deframer;
    Deframed out;
    for (uint8_t bit : bits) {
        const auto event = deframer.Push(bit);
        if (event == HdlcDeframer::Event::Frame) out.frames.push_back(deframer.Frame());
        if (event == HdlcDeframer::Event::BadFcs) ++out.badFcs;
    }
    return out;
}

Bits Concat(std::initializer_list<Bits> parts) {
    Bits all;
    for (const Bits& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bits ByteBits(std::initializer_list<uint8_t> bytes) {
    Bits bits;
    for (uint8_t b : bytes)
        for (int i = 0; i < 8; ++i) bits.push_back(static_cast<uint8_t>((b >> i) & 1));
    return bits;
}

TEST(Hdlc, DeframesWhatTheModulatorFrames) {
    const Bytes a = Ax25(Text("first frame"));
    Bytes info(40, 0xFF);  // long runs of 1s: stuffed throughout
    info.insert(info.end(), {0x7E, 0x7E, 0x7D, 0x3F, 0xFC});
    const Bytes b = Ax25(info);
    const Bytes third = Ax25(Text("third frame"));
    Bits corrupt = afsk::HdlcBits(a, 3, 1);
    // A 1 of the information field made 0 (a 0 made 1 could make a run that
    // reads as stuffing, and the frame would lose its byte alignment instead).
    *std::find(corrupt.begin() + 3 * 8 + 20 * 8, corrupt.end(), uint8_t{1}) = 0;
    const Bytes header = Ax25({});
    Bits shortFrame = afsk::HdlcBits(Bytes(header.begin(), header.end() - 2), 3, 1);  // addresses only
    Bits noAddresses = afsk::HdlcBits(Text("a frame, not AX.25: its FCS checks"), 3, 1);
    // Seven 1s in a row abort a frame; what follows up to the next flag is not one.
    Bits aborted = afsk::HdlcBits(a, 3, 0);
    aborted.resize(aborted.size() - 50);
    const Bits abort = Bits(9, 1);
    // A frame joined without its opening flag, and one cut off before its closing flag.
    Bits late = afsk::HdlcBits(a, 0, 2);
    late.erase(late.begin(), late.begin() + 24);
    Bits cut = afsk::HdlcBits(third, 3, 0);
    cut.resize(cut.size() - 3);

    struct Case {
        const char* what;
        Bits bits;
        std::vector<Bytes> frames;
        int badFcs;
    } cases[] = {
        {"one frame", afsk::HdlcBits(a, 2, 2), {a}, 0},
        {"stuffing and flag bytes inside", afsk::HdlcBits(b, 1, 1), {b}, 0},
        {"abutting, one flag between", Concat({afsk::HdlcBits(a, 2, 1), afsk::HdlcBits(b, 0, 1), afsk::HdlcBits(third, 0, 1)}),
         {a, b, third}, 0},
        {"flags sharing their 0s", Concat({Bits{0}, Bits(6, 1), Bits{0}, Bits(6, 1), Bits{0}, afsk::HdlcBits(a, 0, 1)}), {a}, 0},
        {"a bit flipped", Concat({corrupt, afsk::HdlcBits(third, 2, 1)}), {third}, 1},
        {"too short", Concat({shortFrame, afsk::HdlcBits(third, 2, 1)}), {third}, 0},
        {"no address field", Concat({noAddresses, afsk::HdlcBits(third, 2, 1)}), {third}, 0},
        {"aborted", Concat({aborted, abort, afsk::HdlcBits(third, 2, 1)}), {third}, 0},
        {"no opening flag", Concat({late, afsk::HdlcBits(third, 2, 1)}), {third}, 0},
        {"cut off", Concat({afsk::HdlcBits(a, 2, 1), cut}), {a}, 0},
        {"not byte aligned", Concat({ByteBits({0x7E, 0x7E}), Bits(8 * 20 + 3, 0), ByteBits({0x7E})}), {}, 0},
    };
    for (const Case& c : cases) {
        const Deframed out = Deframe(c.bits);
        EXPECT_EQ(out.frames, c.frames) << c.what;
        EXPECT_EQ(out.badFcs, c.badFcs) << c.what;
    }
}

TEST(Hdlc, AddressFieldOfTwoToTenAddresses) {
    const Bytes two = Ax25(Text("x"));
    Bytes ten = two;  // eight digipeaters between source and information
    ten[13] &= 0xFE;
    for (int i = 0; i < 8; ++i) ten.insert(ten.begin() + 14, {0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x60});
    ten[14 + 8 * 7 - 1] |= 1;
    Bytes eleven = ten;
    eleven[69] &= 0xFE;
    eleven.insert(eleven.begin() + 70, {0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x61});
    struct Case {
        Bytes frame;
        bool ax25;
    } cases[] = {
        {two, true},
        {ten, true},
        {eleven, false},
        {Bytes(two.begin(), two.begin() + 14), false},  // no control byte
        {Bytes(20, 0x00), false},                        // no end mark
        {Bytes{0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x61, 0x03, 0xF0}, false},  // one address
        {Bytes{0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x60, 0x82, 0x84, 0x86, 0x88, 0x8B, 0x03, 0xF0}, false},  // short
    };
    for (const Case& c : cases) EXPECT_EQ(HdlcDeframer::OpensWithAddresses(c.frame), c.ax25) << c.frame.size();
}

TEST(Hdlc, NoiseBetweenChanceFlagsIsNoFailure) {
    // Random bits hold chance flags and chance frames; a failure is counted only
    // after a run of flags, as a transmitter sends them.
    const Deframed out = Deframe(RandomBits(200000, 3));
    EXPECT_TRUE(out.frames.empty());
    EXPECT_LE(out.badFcs, 1);
}

// A soft ±1 stream of bits sent at baud samplesPerBit with the first bit
// starting at offset samples.
std::vector<float> SoftStream(const Bits& bits, double samplesPerBit, double offset) {
    std::vector<float> soft;
    for (size_t n = 0;; ++n) {
        const double t = (static_cast<double>(n) - offset) / samplesPerBit;
        if (t >= static_cast<double>(bits.size())) break;
        soft.push_back(t < 0 ? 1.0f : bits[static_cast<size_t>(t)] ? 1.0f : -1.0f);
    }
    return soft;
}

TEST(ClockRecovery, SamplesEachBitOnceAtAnyRateAndOffset) {
    const Bits bits = RandomBits(3000, 4);
    struct Case {
        double nominal;  // samples per bit the recovery expects
        double actual;   // as sent
        double offset;
    } cases[] = {
        {8.0, 8.0, 0.3}, {36.75, 36.75, 17.0}, {2.296875, 2.296875, 1.1}, {5.0, 5.0 * 1.01, 2.5}, {5.0, 5.0 / 1.01, 0.7},
        {8.0, 8.0 / 1.02, 3.0},
    };
    for (const Case& c : cases) {
        ClockRecovery clock(c.nominal, {});
        Bits out;
        uint8_t bit = 0;
        for (float s : SoftStream(bits, c.actual, c.offset))
            if (clock.Push(s, bit)) out.push_back(bit);
        // Once locked (within the first 100 bits) every bit comes out once, in order.
        ASSERT_GT(out.size(), 200u) << c.actual;
        const Bits tail(bits.end() - 2000, bits.end() - 2);
        EXPECT_NE(std::search(out.begin(), out.end(), tail.begin(), tail.end()), out.end()) << c.actual;
        EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(bits.size()) + c.offset / c.actual, 3.0)
            << c.actual;
    }
}

double Gain(const std::vector<float>& taps, double frequency) {
    double re = 0, im = 0;
    for (size_t i = 0; i < taps.size(); ++i) {
        re += taps[i] * std::cos(2 * std::numbers::pi * frequency * static_cast<double>(i));
        im += taps[i] * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i));
    }
    return std::hypot(re, im);
}

TEST(Filters, PassAndStopWhereDesigned) {
    const auto low = LowPassTaps(0.1, 63);
    EXPECT_NEAR(Gain(low, 0.0), 1.0, 1e-4);
    EXPECT_NEAR(Gain(low, 0.05), 1.0, 0.01);
    EXPECT_LT(Gain(low, 0.2), 0.01);
    const auto band = BandPassTaps(900.0 / 48000, 2500.0 / 48000, 321);
    EXPECT_NEAR(Gain(band, 1200.0 / 48000), 1.0, 0.02);
    EXPECT_NEAR(Gain(band, 2200.0 / 48000), 1.0, 0.02);
    EXPECT_LT(Gain(band, 300.0 / 48000), 0.01);
    EXPECT_LT(Gain(band, 4000.0 / 48000), 0.01);
    const auto rrc = RootRaisedCosineTaps(8.0, 0.35, 21);
    EXPECT_NEAR(Gain(rrc, 0.0), 1.0, 1e-4);
    EXPECT_TRUE(std::equal(rrc.begin(), rrc.end(), rrc.rbegin()));  // symmetric: no phase distortion

    // The filter's response to an impulse is its taps, whatever their number
    // against the history's layout.
    for (size_t n : {size_t{1}, size_t{7}, size_t{16}, size_t{33}}) {
        std::vector<float> taps(n);
        for (size_t i = 0; i < n; ++i) taps[i] = static_cast<float>(i + 1);
        Fir fir(taps);
        std::vector<float> out;
        for (size_t i = 0; i < 2 * n; ++i) out.push_back(fir.Push(i == 3 ? 1.0f : 0.0f));
        for (size_t i = 0; i < 2 * n; ++i) EXPECT_EQ(out[i], i >= 3 && i < 3 + n ? taps[i - 3] : 0.0f) << n << " " << i;
    }
}

TEST(ToneFilter, TellsMarkFromSpace) {
    for (double rate : {8000.0, 9600.0, 11025.0}) {
        for (double hz : {1200.0, 2200.0}) {
            ToneFilter tones(rate, 1200, 2200, 1200);
            ToneFilter::Amplitudes a{};
            for (int n = 0; n < static_cast<int>(rate / 10); ++n)
                a = tones.Push(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * n / rate)));
            const float wanted = hz == 1200 ? a.mark : a.space, other = hz == 1200 ? a.space : a.mark;
            EXPECT_NEAR(wanted, 0.25, 0.03) << rate << " " << hz;  // half the tone's amplitude (one sideband)
            EXPECT_LT(other, 0.1 * wanted) << rate << " " << hz;
        }
    }
}

TEST(Slicer, EnvelopeNormalisesVolumeAndOffset) {
    for (float scale : {0.01f, 1.0f, 300.0f}) {
        for (float offset : {0.0f, 0.5f}) {
            Envelope envelope(0.05f, 0.0001f);
            float lo = 1, hi = -1;
            for (int n = 0; n < 20000; ++n) {
                const float x = scale * ((n / 7) % 2 ? 1.0f : -1.0f) + offset * scale;
                const float y = envelope.Push(x);
                if (n > 10000) lo = std::min(lo, y), hi = std::max(hi, y);
            }
            EXPECT_NEAR(hi, 0.5f, 0.02f) << scale << " " << offset;
            EXPECT_NEAR(lo, -0.5f, 0.02f) << scale << " " << offset;
        }
    }
    const auto gains = SpaceGains(13, 0.6f, 3.5f);
    ASSERT_EQ(gains.size(), 13u);
    EXPECT_FLOAT_EQ(gains.front(), 0.6f);
    EXPECT_NEAR(gains.back(), 3.5f, 1e-5f);
    EXPECT_NEAR(gains[6], std::sqrt(0.6f * 3.5f), 1e-5f);  // the middle of a log scale
    // A space tone half as strong as the mark tone: only gains above 1 call it space.
    EXPECT_GT(ToneSoft(0.1f, 0.05f, 1.0f), 0.0f);
    EXPECT_LT(ToneSoft(0.1f, 0.05f, 2.5f), 0.0f);
}

TEST(FrameMerger, KeepsOneDecodingOfEachTransmission) {
    FrameMerger merger(100);
    const Bytes a = Text("frame a"), b = Text("frame b");
    merger.Offer(a, 1000);
    merger.Offer(a, 1040);  // the same transmission, another slicer
    merger.Offer(b, 990);   // another frame ending at nearly the same time
    merger.OfferFailure(1010);  // a slicer that failed where others succeeded
    merger.Offer(a, 1500);  // the frame sent again
    merger.OfferFailure(3000);
    merger.OfferFailure(3050);  // the same failed transmission
    merger.OfferFailure(5000);
    std::vector<ReceivedFrame> out;
    merger.Release(1100, out);
    EXPECT_TRUE(out.empty());  // another slicer may still bring a frame ending by 1100
    merger.Release(1300, out);
    EXPECT_EQ(out, (std::vector<ReceivedFrame>{{b, 990}, {a, 1000}}));
    merger.ReleaseAll(out);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out.back(), (ReceivedFrame{a, 1500}));
    EXPECT_EQ(merger.Failures(), 2u);
}

}  // namespace
}  // namespace kestrel::modem
