// The demodulator: audio samples in, frames out, for AFSK 1200 (Bell 202: mark
// 1200 Hz, space 2200 Hz, NRZI) and G3RUH 9600 (scrambled NRZI baseband). Samples
// are pushed in any amount at a time, from a sound card, a file or a pipe; frames
// come out with the sample at which they ended, byte for byte as a KISS TNC hands
// them over (the AX.25 frame without its FCS). Frames failing their FCS are only
// counted.
//
// Inside, one front end turns the audio into a soft symbol stream, and several
// decoders (clock recovery, NRZI, descrambler, HDLC deframer) slice it at
// different tone weights or thresholds; their frames are merged by content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framemerger.h"

namespace kestrel::modem {

enum class Modem { Afsk1200, G3ruh9600 };

// "afsk1200" or "g3ruh9600"; nullopt for any other name.
std::optional<Modem> ModemNamed(std::string_view name);
std::string_view ModemName(Modem modem);
int Baud(Modem modem);
// The lowest sample rate the modem is demodulated at: 8000 Hz for AFSK 1200,
// two samples a bit for G3RUH 9600.
int MinimumSampleRate(Modem modem);
inline constexpr int kMaximumSampleRate = 384000;

class Demodulator {
public:
    // sampleRate must lie between MinimumSampleRate(modem) and kMaximumSampleRate.
    Demodulator(Modem modem, int sampleRate);
    ~Demodulator();
    Demodulator(const Demodulator&) = delete;
    Demodulator& operator=(const Demodulator&) = delete;

    // Samples at full scale ±32768 or ±1.0.
    void Push(std::span<const int16_t> samples);
    void Push(std::span<const float> samples);
    // The audio has ended: frames still held back for merging come out.
    void Finish();

    // The frames that came out since the last call, in the order they ended.
    std::vector<ReceivedFrame> TakeFrames();
    // Frames heard (after a preamble of flags or a good frame) whose FCS failed.
    uint64_t FcsFailures() const;
    uint64_t SamplesPushed() const;
    Modem GetModem() const;
    int SampleRate() const;

    class FrontEnd;

private:
    std::unique_ptr<FrontEnd> frontEnd_;
    std::vector<ReceivedFrame> frames_;
};

}  // namespace kestrel::modem
