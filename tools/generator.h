// The sample-recording generator: Kestrel housekeeping frames with plausible,
// slowly varying telemetry, made deterministically from a seed, and the writers
// that put them into KISS logs, hex dumps and serial streams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::gen {

// 2026-06-01 12:00:00 in seconds since 2000-01-01 00:00:00.
inline constexpr uint32_t kDefaultStartTime = 833630400;

struct Options {
    uint64_t seed = 1;
    size_t frames = 300;  // images handed out, repeats included
    uint32_t startTime = kDefaultStartTime;
    int minLength = 520;  // frame length from index 0, at most 611
    int maxLength = 611;
    double repeatProbability = 0.02;  // chance that an image is sent again right after itself
};

// splitmix64: the same numbers from the same seed on every platform and library.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // [0, 1) with 53 bits.
    double Uniform();
    // lo..hi inclusive.
    int Range(int lo, int hi);
    bool Chance(double probability) { return Uniform() < probability; }
    // Roughly bell-shaped in -1..1 (mean of three uniforms, stretched).
    double Noise();

private:
    uint64_t state_;
};

// Ends every frame of the serial stream.
inline constexpr std::array<uint8_t, 6> kSerialSeparator = {0x00, 0x00, 0x0C, 0x00, 0x00, 0x00};

// Hands out index images one at a time: byte i is what the decoder sees at frame
// buffer index i (index 0 the TNC byte, index 1 the KISS type byte). No image
// holds the serial separator, also not together with the separator behind it.
class FrameGenerator {
public:
    explicit FrameGenerator(const Options& options);
    // The next image, or false once options.frames images were handed out.
    bool Next(std::vector<uint8_t>& image);
    size_t FramesMade() const { return made_; }
    size_t RepeatsMade() const { return repeats_; }

private:
    struct Packet {
        uint8_t kind;
        uint8_t subKind;
        uint32_t timeStamp;
        uint8_t node;
        uint8_t id;
        std::vector<uint8_t> payload;
    };
    void BuildFrame(std::vector<uint8_t>& image);
    void AddPackets(std::vector<Packet>& packets, int room);
    std::vector<uint8_t> Payload(uint8_t id, double t);

    Options options_;
    SplitMix64 rng_;
    size_t made_ = 0;
    size_t repeats_ = 0;
    bool lastWasRepeat_ = false;
    std::vector<uint8_t> last_;
    uint16_t sequence_;
    uint32_t time_;
    uint32_t uptime_;
    uint32_t commandCount_;
    uint8_t bootSlot_;
    uint8_t satMode_;
};

std::vector<std::vector<uint8_t>> GenerateFrames(const Options& options);

// C0, image[1..] with C0 -> DB DC and DB -> DB DD, C0.
void AppendKiss(std::vector<uint8_t>& out, const std::vector<uint8_t>& image);
// "pdu_length : N", lines "0000001F: 0A 1B ..." of up to 16 bytes, then 33 asterisks.
void AppendHexDump(std::string& out, const std::vector<uint8_t>& image, int offsetDigits, bool crlf);
// image[0..] and the serial separator.
void AppendSerial(std::vector<uint8_t>& out, const std::vector<uint8_t>& image);

}  // namespace kestrel::gen
