// Where samples come from without a sound card: audio files through libsndfile
// (WAV, FLAC, Ogg Vorbis, Opus; the first channel), raw signed 16-bit
// little-endian mono from a stream such as standard input, and the start time a
// SatNOGS observation's file name carries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::modem {

class AudioFile {
public:
    // Opens path for reading; on failure returns null and says why in error, in
    // words for the person who named the file.
    static std::unique_ptr<AudioFile> Open(const std::string& path, std::string& error);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    int SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }
    int64_t Frames() const { return frames_; }  // samples of one channel in the file
    // Replaces out with up to maxSamples samples of the first channel (full scale
    // ±1). Empty at the end of the file; false (with error) when reading fails.
    bool Read(std::vector<float>& out, size_t maxSamples, std::string& error);

private:
    AudioFile() = default;
    struct Handle;
    std::unique_ptr<Handle> handle_;
    int sampleRate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
    std::vector<float> interleaved_;
};

// Appends the signed 16-bit little-endian samples in bytes to out and leaves in
// bytes only an odd last byte, the first half of the next sample.
void TakeLittleEndianSamples(std::vector<uint8_t>& bytes, std::vector<int16_t>& out);

// Raw signed 16-bit little-endian mono samples from a stream. A sample split
// between reads is joined; an odd byte at the very end is dropped.
class RawSampleReader {
public:
    explicit RawSampleReader(std::FILE* stream) : stream_(stream) {}
    // Replaces out with up to maxSamples samples; empty at the end of the stream.
    // False when the stream reports an error.
    bool Read(std::vector<int16_t>& out, size_t maxSamples);

private:
    std::FILE* stream_;
    std::vector<uint8_t> bytes_;
};

// The start of a SatNOGS observation from its audio file's name,
// satnogs_<id>_<YYYY-MM-DDTHH-MM-SS>.ogg (UTC; any folder in front), in
// milliseconds since 1970-01-01 UTC. nullopt for any other name or an impossible
// date.
std::optional<int64_t> SatnogsStartTime(std::string_view path);

}  // namespace kestrel::modem
