/*
 * Reads audio without a sound card. AudioFile wraps a libsndfile handle and returns only the first
 * channel as floats. TakeLittleEndianSamples and RawSampleReader turn a byte stream into 16-bit
 * samples, carrying a split sample's first byte from one read to the next. SatnogsStartTime
 * derives milliseconds since the epoch from an observation file's name. Open checks the path with
 * stat before libsndfile, so a missing path, a folder or an empty file each get their own message.
 */
#include "audiosource.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "demodulator.h"

namespace kestrel::modem {

// The destructor closes the file, so every return after the handle is attached releases it.
struct AudioFile::Handle {
    SNDFILE* file = nullptr;
    ~Handle() {
        if (file != nullptr) sf_close(file);
    }
};

AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::Open(const std::string& path, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + ": is a folder, not an audio file";
        return nullptr;
    }
    if (info.st_size == 0) {
        error = path + ": the file is empty";
        return nullptr;
    }
    SF_INFO format{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &format);
    if (file == nullptr) {
        // Passing null to sf_strerror reports why the last open failed.
        error = path + ": not an audio file that can be read (WAV, FLAC, Ogg Vorbis, Opus): " + sf_strerror(nullptr);
        return nullptr;
    }
    // Attached before the checks below, so their early returns close the file through audio's
    // destructor.
    std::unique_ptr<AudioFile> audio(new AudioFile);
    audio->handle_ = std::make_unique<Handle>();
    audio->handle_->file = file;
    audio->sampleRate_ = format.samplerate;
    // At least 1, so the buffer size and the stride in Read are never zero.
    audio->channels_ = std::max(format.channels, 1);
    audio->frames_ = format.frames;
    if (format.frames <= 0) {
        error = path + ": the file holds no audio samples";
        return nullptr;
    }
    // 8000 Hz is the lower of the two modems' minimums; the stricter check for each modem happens
    // later, in RateProblem.
    if (format.samplerate < MinimumSampleRate(Modem::Afsk1200)) {
        error = path + ": sample rate " + std::to_string(format.samplerate) + " Hz is below 8000 Hz";
        return nullptr;
    }
    return audio;
}

bool AudioFile::Read(std::vector<float>& out, size_t maxSamples, std::string& error) {
    out.clear();
    // sf_readf_float counts frames, meaning one sample of every channel, so the buffer holds
    // maxSamples times the channel count.
    interleaved_.resize(maxSamples * static_cast<size_t>(channels_));
    const sf_count_t got = sf_readf_float(handle_->file, interleaved_.data(), static_cast<sf_count_t>(maxSamples));
    // Zero frames with no error is the end of the file, which leaves out empty.
    if (got < 0 || (got == 0 && sf_error(handle_->file) != SF_ERR_NO_ERROR)) {
        error = std::string("reading audio failed: ") + sf_strerror(handle_->file);
        return false;
    }
    out.reserve(static_cast<size_t>(got));
    // Steps by the channel count to keep channel 0; in stereo, that is indices 0, 2, 4 and so on.
    for (sf_count_t i = 0; i < got; ++i) out.push_back(interleaved_[static_cast<size_t>(i * channels_)]);
    return true;
}

void TakeLittleEndianSamples(std::vector<uint8_t>& bytes, std::vector<int16_t>& out) {
    const size_t total = bytes.size();
    out.reserve(out.size() + total / 2);
    for (size_t i = 0; i + 1 < total; i += 2)
        out.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
    const bool odd = total % 2 == 1;
    // Moves the odd last byte to the front before shrinking, so it starts the next sample.
    if (odd) bytes[0] = bytes[total - 1];
    bytes.resize(odd ? 1 : 0);
}

bool RawSampleReader::Read(std::vector<int16_t>& out, size_t maxSamples) {
    out.clear();
    const size_t carried = bytes_.size();  // 0 or 1: the first byte of a split sample
    bytes_.resize(carried + 2 * maxSamples);
    // Asks for 2*maxSamples - carried bytes, so the result never exceeds maxSamples samples.
    const size_t got = std::fread(bytes_.data() + carried, 1, 2 * maxSamples - carried, stream_);
    bytes_.resize(carried + got);
    TakeLittleEndianSamples(bytes_, out);
    // An error counts only when nothing was read; samples from a partial read are returned first.
    if (got == 0 && std::ferror(stream_)) return false;
    // Drops the stray byte so that the next call returns empty as well.
    if (got == 0) bytes_.clear();  // the end: an odd byte left over is no sample
    return true;
}

namespace {

// Reads exactly width digits at text[at...].
std::optional<int> Digits(std::string_view text, size_t at, size_t width) {
    // Rejects a field that would run past the end of the text.
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<int64_t> SatnogsStartTime(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    constexpr std::string_view kPrefix = "satnogs_", kSuffix = ".ogg";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const size_t underscore = name.find('_');
    // The id between the prefix and the underscore must be non-empty and all digits.
    if (underscore == 0 || underscore == std::string_view::npos) return std::nullopt;
    if (!std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(underscore),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string_view when = name.substr(underscore + 1);
    // YYYY-MM-DDTHH-MM-SS
    if (when.size() != 19 || when[4] != '-' || when[7] != '-' || when[10] != 'T' || when[13] != '-' || when[16] != '-')
        return std::nullopt;
    const auto year = Digits(when, 0, 4), month = Digits(when, 5, 2), day = Digits(when, 8, 2);
    const auto hour = Digits(when, 11, 2), minute = Digits(when, 14, 2), second = Digits(when, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    // ok() rejects impossible dates, such as month 13 or day 31 in a 30-day month; a seconds value
    // of 60 is rejected too.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    // Day count 0 at 01:02:03 gives (3600 + 120 + 3) * 1000 = 3723000. days is int64_t, so the sum
    // is computed in 64 bits.
    return (days * 86400 + *hour * 3600 + *minute * 60 + *second) * 1000;
}

}  // namespace kestrel::modem
