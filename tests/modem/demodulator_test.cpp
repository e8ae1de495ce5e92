// The demodulator end to end: kestrel-gen frames modulated by kestrel-afsk's
// modulator come back byte for byte, in order, once each, at the place they
// ended, for both modems at the common sample rates; and the edges of framing
// (shared flags, aborts, audio that ends inside a frame) as audio.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "afsk.h"
#include "demodulator.h"
#include "generator.h"
#include "modemfixtures.h"

namespace kestrel::modem {
namespace {

using Bytes = std::vector<uint8_t>;
using Bits = std::vector<uint8_t>;

// Line bits as audio of the modem, continuing from nothing.
std::vector<int16_t> Audio(Modem modem, const Bits& bits, int rate) {
    std::vector<int16_t> audio;
    const Bits levels = afsk::NrziLevels(bits);
    // AFSK turns the NRZI levels into tones; G3RUH scrambles them and sends them as baseband at
    // its baud. Both use amplitude 0.25.
    if (modem == Modem::Afsk1200) afsk::AppendTones(audio, levels, rate, 0.25);
    else afsk::AppendBaseband(audio, afsk::Scramble(levels), rate, 0.25, afsk::Line{afsk::kG3ruhBaud});
    return audio;
}

// Everything one run of the demodulator yields: the frames in order and the FCS failures it
// counted.
struct Heard {
    std::vector<ReceivedFrame> frames;
    uint64_t failures = 0;
};

// Pushes the audio in chunks of the given sizes, in turn.
Heard Demodulate(Modem modem, int rate, const std::vector<int16_t>& audio, std::vector<size_t> chunks = {4096}) {
    Demodulator demodulator(modem, rate);
    Heard heard;
    size_t k = 0;
    // k steps through the chunk sizes in turn, and the last piece is clipped to what is left. For
    // example, {1, 4096, 13, 333} pushes 1, 4096, 13, 333, 1, ….
    for (size_t at = 0; at < audio.size(); ++k) {
        const size_t n = std::min(chunks[k % chunks.size()], audio.size() - at);
        demodulator.Push(std::span<const int16_t>(audio).subspan(at, n));
        at += n;
        // Frames are taken after each push, so their order is the order they ended in.
        for (auto& f : demodulator.TakeFrames()) heard.frames.push_back(std::move(f));
    }
    demodulator.Finish();
    for (auto& f : demodulator.TakeFrames()) heard.frames.push_back(std::move(f));
    heard.failures = demodulator.FcsFailures();
    // Every pushed sample must be counted, whatever the chunking.
    EXPECT_EQ(demodulator.SamplesPushed(), audio.size());
    return heard;
}

std::vector<Bytes> BytesOf(const std::vector<ReceivedFrame>& frames) {
    std::vector<Bytes> out;
    for (const auto& f : frames) out.push_back(f.bytes);
    return out;
}

struct RateCase {
    Modem modem;
    int rate;
};

class EveryFrameComesBack : public ::testing::TestWithParam<RateCase> {};

TEST_P(EveryFrameComesBack, ByteForByteInOrderAtItsEnd) {
    const auto [modem, rate] = GetParam();
    afsk::Options options;
    options.modulation = ModulationOf(modem);
    options.sampleRate = rate;
    options.preambleMs = 100;
    options.gapMs = 50;
    // Three frames for AFSK 1200 and twelve for G3RUH, whose frames take far less audio.
    const std::vector<Bytes> frames = KestrelFrames(modem == Modem::Afsk1200 ? 3 : 12, 7);
    std::vector<int16_t> audio;
    std::vector<uint64_t> ends;  // where each closing flag ends
    for (const Bytes& frame : frames) {
        // The number of line bits from the start of the frame's audio up to the end of its single
        // closing flag.
        const size_t flagEnd = afsk::HdlcBits(frame, afsk::PreambleFlags(options), 1).size();
        // That bit count is converted to samples at this rate and offset by the audio already laid
        // down.
        ends.push_back(audio.size() + afsk::LineSamples(flagEnd, rate, afsk::Baud(options.modulation)));
        const auto samples = afsk::ModulateFrame(frame, options);
        audio.insert(audio.end(), samples.begin(), samples.end());
    }
    const Heard heard = Demodulate(modem, rate, audio, {1, 4096, 13, 333});
    EXPECT_EQ(BytesOf(heard.frames), frames);
    EXPECT_EQ(heard.failures, 0u);
    // Samples per bit; for example, 48000 / 1200 = 40, so a frame's end may be off by up to 80
    // samples. At 9600 baud it is 5 samples.
    const double bit = static_cast<double>(rate) / Baud(modem);
    for (size_t i = 0; i < std::min(ends.size(), heard.frames.size()); ++i)
        EXPECT_NEAR(static_cast<double>(heard.frames[i].endSample), static_cast<double>(ends[i]), 2 * bit) << i;

    // Floats at full scale 1 are the same audio.
    std::vector<float> floats;
    // Dividing by 32768 maps int16 onto −1…1. The float path must give equal frames, end samples
    // included.
    for (int16_t s : audio) floats.push_back(s / 32768.0f);
    Demodulator demodulator(modem, rate);
    demodulator.Push(std::span<const float>(floats));
    demodulator.Finish();
    EXPECT_EQ(demodulator.TakeFrames(), heard.frames);
}

// 8000 Hz appears only for AFSK because G3RUH needs at least 19200 Hz.
INSTANTIATE_TEST_SUITE_P(Modems, EveryFrameComesBack,
                         ::testing::Values(RateCase{Modem::Afsk1200, 8000}, RateCase{Modem::Afsk1200, 22050},
                                           RateCase{Modem::Afsk1200, 44100}, RateCase{Modem::Afsk1200, 48000},
                                           RateCase{Modem::G3ruh9600, 22050}, RateCase{Modem::G3ruh9600, 44100},
                                           RateCase{Modem::G3ruh9600, 48000}),
                         [](const auto& test) {
                             // Names each case as modem and rate, for example afsk1200_8000.
                             return std::string(ModemName(test.param.modem)) + "_" + std::to_string(test.param.rate);
                         });

Bits Concat(std::initializer_list<Bits> parts) {
    Bits all;
    for (const Bits& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(Demodulator, FramingEdgesAsAudio) {
    const std::vector<Bytes> f = KestrelFrames(3, 11);
    Bits aborted = afsk::HdlcBits(f[0], 40, 0);
    // Dropping the last 400 bits stops the first frame partway through, and the sixteen ones that
    // follow abort it.
    aborted.resize(aborted.size() - 400);
    Bits cut = afsk::HdlcBits(f[2], 40, 0);
    // Dropping the last 100 bits makes the audio end inside the frame, so it must not be
    // delivered.
    cut.resize(cut.size() - 100);
    struct Case {
        const char* what;
        Bits bits;
        std::vector<Bytes> frames;
    } cases[] = {
        {"abutting, one flag between",
         Concat({afsk::HdlcBits(f[0], 40, 1), afsk::HdlcBits(f[1], 0, 1), afsk::HdlcBits(f[2], 0, 4)}), f},
        {"aborted, then a frame", Concat({aborted, Bits(16, 1), afsk::HdlcBits(f[1], 10, 4)}), {f[1]}},
        {"a frame, then one cut off by the end", Concat({afsk::HdlcBits(f[1], 40, 4), cut}), {f[1]}},
    };
    for (Modem modem : {Modem::Afsk1200, Modem::G3ruh9600}) {
        for (const Case& c : cases) {
            const Heard heard = Demodulate(modem, 48000, Audio(modem, c.bits, 48000));
            EXPECT_EQ(BytesOf(heard.frames), c.frames) << ModemName(modem) << ": " << c.what;
            // Neither an aborted frame nor a cut-off frame may count as an FCS failure.
            EXPECT_EQ(heard.failures, 0u) << ModemName(modem) << ": " << c.what;
        }
    }
}

TEST(Demodulator, NoiseAndSilenceGiveNothing) {
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 3000);
    // Four seconds at 48000 Hz, of which the first is silence.
    std::vector<int16_t> audio(48000 * 4, 0);  // a second of silence, then noise
    for (size_t i = 48000; i < audio.size(); ++i) audio[i] = static_cast<int16_t>(noise(random));
    for (Modem modem : {Modem::Afsk1200, Modem::G3ruh9600}) {
        const Heard heard = Demodulate(modem, 48000, audio);
        EXPECT_TRUE(heard.frames.empty()) << ModemName(modem);
        // Noise may happen to close one false frame, so one failure is tolerated.
        EXPECT_LE(heard.failures, 1u) << ModemName(modem);
    }
}

TEST(Demodulator, NamesAndRates) {
    EXPECT_EQ(ModemNamed("afsk1200"), Modem::Afsk1200);
    EXPECT_EQ(ModemNamed("g3ruh9600"), Modem::G3ruh9600);
    // Names are matched exactly, case included.
    EXPECT_EQ(ModemNamed("AFSK1200"), std::nullopt);
    EXPECT_EQ(ModemNamed(""), std::nullopt);
    for (Modem modem : {Modem::Afsk1200, Modem::G3ruh9600}) EXPECT_EQ(ModemNamed(ModemName(modem)), modem);
    EXPECT_THROW(Demodulator(Modem::Afsk1200, 7999), std::invalid_argument);
    // 8000 / 9600 is under two samples per bit; 19200 below is exactly two.
    EXPECT_THROW(Demodulator(Modem::G3ruh9600, 8000), std::invalid_argument);  // under two samples a bit
    EXPECT_THROW(Demodulator(Modem::Afsk1200, kMaximumSampleRate + 1), std::invalid_argument);
    EXPECT_NO_THROW(Demodulator(Modem::Afsk1200, 8000));
    EXPECT_NO_THROW(Demodulator(Modem::G3ruh9600, 19200));
    // 192000 Hz is well inside the 384000 Hz limit.
    EXPECT_NO_THROW(Demodulator(Modem::Afsk1200, 192000));
}

}  // namespace
}  // namespace kestrel::modem
