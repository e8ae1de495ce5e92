/*
 * Turns one audio source into dated frames. A Source subclass yields float samples, Pump hands
 * them to the demodulator and the level meter, and Collect pairs each finished frame with a time
 * taken from clock_. File and raw receivers get a fixed clock that puts their start time at sample
 * 0, while a device receiver re-anchors clock_ after every batch it reads. Once the source reports
 * Ended or Failed, Pump finishes the demodulator and from then on only repeats that outcome.
 */
#include "audioreceiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "audiosource.h"

namespace kestrel::modem {

// Converts the distance from the clock's anchor into milliseconds and rounds it. For example, with
// the clock at {48000, 1000} and sample 72000 at 48000 Hz, 24000 samples are 500 ms, giving 1500.
std::optional<int64_t> TimeOfSample(const std::optional<SampleClock>& clock, uint64_t sample, int sampleRate) {
    if (!clock || sampleRate <= 0) return std::nullopt;
    // Computed in double because a device clock is anchored at the count pushed so far, which lies
    // after a frame's end sample, so this is usually negative; unsigned subtraction would wrap.
    const double after = static_cast<double>(sample) - static_cast<double>(clock->sample);
    return clock->ms + std::llround(after * 1000 / sampleRate);
}

// This is wall-clock time, so it follows any change to the system time.
int64_t SystemClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only Read and SampleRate must be overridden; the defaults give no wake, no overruns, no heard
// time and no progress.
class AudioReceiver::Source {
public:
    virtual ~Source() = default;
    // Replaces out with the next samples (full scale ±1); Samples, Waiting,
    // Ended or Failed as for Pump.
    virtual ReceiverStatus Read(std::vector<float>& out, int timeoutMs, std::string& error) = 0;
    virtual int SampleRate() const = 0;
    // FileSource keeps this no-op because its Read never blocks.
    virtual void Wake() {}
    virtual uint64_t Overruns() const { return 0; }
    // A live source: when the sample after the last one read was heard.
    virtual std::optional<int64_t> HeardMs() const { return std::nullopt; }
    // The argument is the number of samples read so far.
    virtual std::optional<double> Progress(uint64_t) const { return std::nullopt; }
};

namespace {

// Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
void ToFloats(const std::vector<int16_t>& in, std::vector<float>& out) {
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 32768);
}

class DeviceSource final : public AudioReceiver::Source {
public:
    DeviceSource(std::unique_ptr<AlsaCapture> capture, AudioReceiver::Clock clock)
        : capture_(std::move(capture)), clock_(std::move(clock)) {}

    ReceiverStatus Read(std::vector<float>& out, int timeoutMs, std::string& error) override {
        // Cleared first so Waiting and Failed hand back no stale samples.
        out.clear();
        switch (capture_->Read(samples_, timeoutMs, error)) {
        case CaptureStatus::Samples: break;
        case CaptureStatus::Timeout: return ReceiverStatus::Waiting;
        case CaptureStatus::Failed: return ReceiverStatus::Failed;
        }
        // The clock at capture, less what the device still holds: within a
        // period or so of when the sound reached the card.
        heardMs_ = clock_() - capture_->DelayAtLastRead() * 1000 / capture_->SampleRate();
        ToFloats(samples_, out);
        return ReceiverStatus::Samples;
    }
    int SampleRate() const override { return capture_->SampleRate(); }
    void Wake() override { capture_->Wake(); }
    uint64_t Overruns() const override { return capture_->Overruns(); }
    // Stays empty until the first successful read, so Pump sets no clock before then.
    std::optional<int64_t> HeardMs() const override { return heardMs_; }

private:
    std::unique_ptr<AlsaCapture> capture_;
    AudioReceiver::Clock clock_;
    std::vector<int16_t> samples_;
    std::optional<int64_t> heardMs_;
};

class FileSource final : public AudioReceiver::Source {
public:
    explicit FileSource(std::unique_ptr<AudioFile> file) : file_(std::move(file)) {}

    ReceiverStatus Read(std::vector<float>& out, int, std::string& error) override {
        // The timeout is ignored, and each call takes up to 16384 samples. An empty read means the
        // end of the file.
        if (!file_->Read(out, 1 << 14, error)) return ReceiverStatus::Failed;
        return out.empty() ? ReceiverStatus::Ended : ReceiverStatus::Samples;
    }
    int SampleRate() const override { return file_->SampleRate(); }
    std::optional<double> Progress(uint64_t samplesRead) const override {
        // Frames is above zero, because AudioFile::Open rejects files without samples. The cap at
        // 1 keeps a file that yields more than its stated frame count from reporting past the end.
        return std::min(1.0, static_cast<double>(samplesRead) / static_cast<double>(file_->Frames()));
    }

private:
    std::unique_ptr<AudioFile> file_;
};

class RawSource final : public AudioReceiver::Source {
public:
    // If eventfd fails, wake_ is negative and Read polls only the stream. The stream descriptor is
    // not closed here.
    RawSource(int fd, int sampleRate) : fd_(fd), sampleRate_(sampleRate), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~RawSource() override {
        if (wake_ >= 0) ::close(wake_);
    }

    ReceiverStatus Read(std::vector<float>& out, int timeoutMs, std::string& error) override {
        out.clear();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Waits on the stream and the wake descriptor together, so Wake can cut the wait short.
        const int ready = ::poll(fds, wake_ >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0 && errno != EINTR) return Fail(error);
        // Checked before the stream, so a Wake returns Waiting even when data is pending. Reading
        // the eventfd resets its counter, so the next poll does not return at once.
        if (wake_ >= 0 && fds[1].revents != 0) {
            uint64_t woken = 0;
            [[maybe_unused]] const auto drained = ::read(wake_, &woken, sizeof woken);
            return ReceiverStatus::Waiting;
        }
        // A timeout or an interrupted poll both end up here as Waiting.
        if (ready <= 0) return ReceiverStatus::Waiting;
        // 0 or 1: the first byte of a sample split by the previous read.
        const size_t carried = bytes_.size();
        bytes_.resize(carried + kChunkBytes);
        const ssize_t got = ::read(fd_, bytes_.data() + carried, kChunkBytes);
        // Shrinks back to the carried byte on error, so that byte is not lost.
        bytes_.resize(carried + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) return ReceiverStatus::Waiting;
            return Fail(error);
        }
        if (got == 0) return ReceiverStatus::Ended;  // an odd byte left over is no sample
        TakeLittleEndianSamples(bytes_, samples_);
        ToFloats(samples_, out);
        samples_.clear();
        // A read of one byte that completes no sample gives an empty out, reported as Waiting
        // rather than Samples.
        return out.empty() ? ReceiverStatus::Waiting : ReceiverStatus::Samples;
    }
    int SampleRate() const override { return sampleRate_; }
    void Wake() override {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }

private:
    // 8192 bytes, at most 4096 samples per read.
    static constexpr size_t kChunkBytes = 1 << 13;
    // Reads errno, so it must come straight after the call that failed.
    ReceiverStatus Fail(std::string& error) const {
        error = std::string("reading the audio stream failed: ") + std::strerror(errno);
        return ReceiverStatus::Failed;
    }

    int fd_;
    int sampleRate_;
    int wake_;
    std::vector<uint8_t> bytes_;
    std::vector<int16_t> samples_;
};

// Says why the modem cannot run at a rate, or nothing when it can.
std::optional<std::string> RateProblem(int rate, Modem modem) {
    if (rate < MinimumSampleRate(modem))
        return "sample rate " + std::to_string(rate) + " Hz is below the " + std::to_string(MinimumSampleRate(modem)) +
               " Hz that " + std::string(ModemName(modem)) + " needs";
    if (rate > kMaximumSampleRate)
        return "sample rate " + std::to_string(rate) + " Hz is above " + std::to_string(kMaximumSampleRate) + " Hz";
    return std::nullopt;
}

}  // namespace

// source_ is declared before demodulator_ and meter_, so it already exists when their initializers
// ask for its rate. The Demodulator throws on a rate out of range, which the Open functions rule
// out first.
AudioReceiver::AudioReceiver(std::unique_ptr<Source> source, Modem modem, std::optional<SampleClock> clock)
    : source_(std::move(source)),
      demodulator_(std::make_unique<Demodulator>(modem, source_->SampleRate())),
      meter_(source_->SampleRate()),
      clock_(clock) {}

AudioReceiver::~AudioReceiver() = default;

std::unique_ptr<AudioReceiver> AudioReceiver::OpenDevice(CaptureOptions options, Modem modem, std::string& error,
                                                         Clock clock) {
    // The rate the capture actually reports is still checked against both limits below.
    options.minimumSampleRate = MinimumSampleRate(modem);
    auto capture = AlsaCapture::Open(options, error);
    if (!capture) return nullptr;
    if (auto problem = RateProblem(capture->SampleRate(), modem)) {
        error = "the sound device \"" + options.device + "\": " + *problem;
        return nullptr;
    }
    // Starts with no clock; the first successful Pump anchors one from the device's heard time.
    return std::unique_ptr<AudioReceiver>(
        new AudioReceiver(std::make_unique<DeviceSource>(std::move(capture), std::move(clock)), modem, std::nullopt));
}

std::unique_ptr<AudioReceiver> AudioReceiver::OpenFile(const std::string& path, Modem modem,
                                                       std::optional<int64_t> startMs, std::string& error) {
    auto file = AudioFile::Open(path, error);
    if (!file) return nullptr;
    if (auto problem = RateProblem(file->SampleRate(), modem)) {
        error = path + ": " + *problem;
        return nullptr;
    }
    // An explicit start time takes priority over one parsed from the file name.
    if (!startMs) startMs = SatnogsStartTime(path);
    std::optional<SampleClock> clock;
    if (startMs) clock = SampleClock{0, *startMs};
    return std::unique_ptr<AudioReceiver>(new AudioReceiver(std::make_unique<FileSource>(std::move(file)), modem, clock));
}

std::unique_ptr<AudioReceiver> AudioReceiver::OpenRaw(int fd, int sampleRate, Modem modem,
                                                      std::optional<int64_t> startMs, std::string& error) {
    if (auto problem = RateProblem(sampleRate, modem)) {
        error = "raw audio: " + *problem;
        return nullptr;
    }
    std::optional<SampleClock> clock;
    if (startMs) clock = SampleClock{0, *startMs};
    return std::unique_ptr<AudioReceiver>(new AudioReceiver(std::make_unique<RawSource>(fd, sampleRate), modem, clock));
}

ReceiverStatus AudioReceiver::Pump(int timeoutMs) {
    // Reads nothing more; it reports Failed only if a failing Read left an error message.
    if (over_) return error_.empty() ? ReceiverStatus::Ended : ReceiverStatus::Failed;
    const ReceiverStatus status = source_->Read(samples_, timeoutMs, error_);
    if (status == ReceiverStatus::Samples) {
        demodulator_->Push(std::span<const float>(samples_));
        meter_.Push(std::span<const float>(samples_));
        // SamplesPushed now counts past this batch, so it is the sample after the last one read,
        // which is exactly what HeardMs dates.
        if (auto heard = source_->HeardMs()) clock_ = SampleClock{demodulator_->SamplesPushed(), *heard};
    } else if (status == ReceiverStatus::Ended || status == ReceiverStatus::Failed) {
        // Releases the frames the demodulator still holds back, so the last ones come out with the
        // end status.
        demodulator_->Finish();
        over_ = true;
    }
    // Runs after the clock update, so frames from this batch are dated by the newest anchor.
    Collect();
    return status;
}

void AudioReceiver::Collect() {
    // Frames get no time while the receiver has no clock.
    for (ReceivedFrame& f : demodulator_->TakeFrames())
        frames_.push_back({std::move(f.bytes), f.endSample, TimeOfSample(clock_, f.endSample, SampleRate())});
}

void AudioReceiver::Wake() { source_->Wake(); }

std::vector<HeardFrame> AudioReceiver::TakeFrames() { return std::exchange(frames_, {}); }

uint64_t AudioReceiver::Overruns() const { return source_->Overruns(); }

// Returns a fraction only for file sources; the other sources keep the default of none.
std::optional<double> AudioReceiver::Progress() const { return source_->Progress(SamplesHeard()); }

}  // namespace kestrel::modem
