// The modulator for trying reception against software TNCs and our own
// demodulator: frames become HDLC with bit stuffing, the 16-bit FCS and NRZI, sent
// either as Bell 202 AFSK 1200 audio (mark 1200 Hz, space 2200 Hz, continuous
// phase) or as G3RUH 9600 baseband (scrambled with x^17 + x^12 + 1, each bit a
// raised-cosine pulse), as 16-bit mono samples.
//
// The steps are separate so each can be checked on its own:
//   frame bytes --HdlcBits--> line bits --NrziLevels--> levels --AppendTones--> samples
//                                                       levels --Scramble--> --AppendBaseband--> samples
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel::afsk {

inline constexpr int kBaud = 1200;
inline constexpr int kMarkHz = 1200;
inline constexpr int kSpaceHz = 2200;
inline constexpr uint8_t kFlag = 0x7E;
inline constexpr int kG3ruhBaud = 9600;

enum class Modulation { Afsk1200, G3ruh9600 };

// The line as sent: its bit rate and tones, which a transmitter or a sound card
// off its clock moves away from the nominal ones.
struct Line {
    double baud = kBaud;
    double markHz = kMarkHz;
    double spaceHz = kSpaceHz;
};

// CRC-16/X.25 as HDLC sends it: reflected polynomial 0x8408, start 0xFFFF, the
// result inverted; sent low byte first.
uint16_t Fcs(std::span<const uint8_t> data);

// Bits (one 0/1 value per element) with a 0 put in after every run of five 1s.
std::vector<uint8_t> StuffBits(std::span<const uint8_t> bits);

// The line bits of one frame before NRZI: leadingFlags flags, the frame and its
// FCS least significant bit first and stuffed, then trailingFlags flags. The
// flags themselves are never stuffed.
std::vector<uint8_t> HdlcBits(std::span<const uint8_t> frame, int leadingFlags, int trailingFlags);

// NRZI: a 0 bit changes the tone, a 1 bit keeps it. Returns one level per bit,
// 1 for mark and 0 for space; the line is at mark before the first bit.
std::vector<uint8_t> NrziLevels(std::span<const uint8_t> bits);

// How many samples AppendTones makes for bitCount bits: sample n belongs to bit
// n * kBaud / sampleRate, so the bit clock stays exact at any rate.
size_t ToneSamples(size_t bitCount, int sampleRate);
// The same for any bit rate: ceil(bitCount * sampleRate / baud).
size_t LineSamples(size_t bitCount, int sampleRate, double baud);

// Appends the tones of the levels (1 mark, 0 space) with continuous phase, starting
// at phase 0; amplitude is a fraction of full scale.
void AppendTones(std::vector<int16_t>& out, std::span<const uint8_t> levels, int sampleRate, double amplitude);
void AppendTones(std::vector<int16_t>& out, std::span<const uint8_t> levels, int sampleRate, double amplitude,
                 const Line& line);

// The G3RUH scrambler: each level goes out XORed with what went out 12 and 17
// bits before; the line starts from all zeros.
std::vector<uint8_t> Scramble(std::span<const uint8_t> levels);

// Baseband for levels (1 high, 0 low) at line.baud: a raised-cosine pulse
// (roll-off 1/2, cut at four bits either side) per bit, so the spectrum ends
// at 3/4 of the bit rate and bits do not blur into their neighbours' middles.
void AppendBaseband(std::vector<int16_t>& out, std::span<const uint8_t> levels, int sampleRate, double amplitude,
                    const Line& line);

struct Options {
    Modulation modulation = Modulation::Afsk1200;
    int sampleRate = 48000;
    double toneOffset = 0;   // the tones' error, a fraction (0.01 is 1 % high)
    double clockOffset = 0;  // the bit rate's error, likewise
    double amplitude = 0.25;  // of full scale; Dire Wolf shows it as an audio level near 50
    int preambleMs = 300;    // flags sent before each frame
    int trailingFlags = 4;
    int gapMs = 500;  // silence after each frame
};

// Flags in the preamble: at least one, enough to fill preambleMs.
int PreambleFlags(const Options& options);
// The nominal bit rate of the modulation and the line that options make of it.
int Baud(Modulation modulation);
Line LineOf(const Options& options);
// The lowest sample rate that carries the modulation: 8000 Hz, or two samples a
// bit for G3RUH 9600.
int MinimumSampleRate(Modulation modulation);

// One transmission: preamble flags, the frame, trailing flags, then the silent gap.
std::vector<int16_t> ModulateFrame(std::span<const uint8_t> frame, const Options& options);
// The size of ModulateFrame's result, without making the audio.
size_t FrameSamples(std::span<const uint8_t> frame, const Options& options);

// The data frames of a KISS byte stream (command nibble 0, any port), without
// their type byte and with FESC escapes undone. Empty frames are passed over;
// frames of other commands, with a broken escape or without a closing FEND are
// counted in skipped.
std::vector<std::vector<uint8_t>> KissDataFrames(std::span<const uint8_t> stream, size_t& skipped);

// Samples as 16-bit little-endian bytes.
void AppendLittleEndian(std::vector<uint8_t>& out, std::span<const int16_t> samples);

// A 44-byte RIFF/WAVE header for 16-bit mono PCM holding sampleCount samples.
std::array<uint8_t, 44> WavHeader(int sampleRate, size_t sampleCount);

}  // namespace kestrel::afsk
