// The receiver that a link wraps: one source of audio (a sound card, an audio
// file or a raw sample stream), the demodulator and the level meter. Each Pump
// reads what the source has, demodulates it and meters it; frames come out with
// the sample their last bit arrived at and, where the source's time is known,
// their time of reception.
//
// All calls but Wake belong to one thread, the one that pumps (a link's worker
// thread); Wake may come from any thread and makes a waiting Pump return.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alsacapture.h"
#include "audiolevel.h"
#include "demodulator.h"

namespace kestrel::modem {

struct HeardFrame {
    std::vector<uint8_t> bytes;     // as a KISS TNC hands it over: the AX.25 frame without its FCS
    uint64_t endSample = 0;         // the sample its closing flag ended at, counted from the first one heard
    std::optional<int64_t> timeMs;  // its time of reception, ms since 1970-01-01 UTC, when known
};

// Where a source's samples sit in time: sample number `sample` (the boundary
// before it) was heard at `ms`.
struct SampleClock {
    uint64_t sample = 0;
    int64_t ms = 0;
};

// The one rule that dates a sample: the clock's time plus the samples between,
// at the sample rate; none without a clock.
std::optional<int64_t> TimeOfSample(const std::optional<SampleClock>& clock, uint64_t sample, int sampleRate);

// Milliseconds since 1970-01-01 UTC now.
int64_t SystemClockMs();

enum class ReceiverStatus {
    Samples,  // some were read and demodulated
    Waiting,  // none came within the timeout, or Wake was called
    Ended,    // the file or stream ended; the last frames are out
    Failed,   // the source failed or vanished (Error says how); the last frames are out
};

class AudioReceiver {
public:
    using Clock = std::function<int64_t()>;

    // A sound card: frames are dated by the clock when their samples were
    // captured, less what was still buffered in the device.
    static std::unique_ptr<AudioReceiver> OpenDevice(CaptureOptions options, Modem modem, std::string& error,
                                                     Clock clock = SystemClockMs);
    // An audio file: frames are dated from startMs, or else from a SatNOGS
    // observation's file name, or not at all.
    static std::unique_ptr<AudioReceiver> OpenFile(const std::string& path, Modem modem,
                                                   std::optional<int64_t> startMs, std::string& error);
    // Raw signed 16-bit little-endian mono samples read from a descriptor (a
    // pipe such as standard input, which it does not close), dated from startMs
    // if given.
    static std::unique_ptr<AudioReceiver> OpenRaw(int fd, int sampleRate, Modem modem, std::optional<int64_t> startMs,
                                                  std::string& error);
    ~AudioReceiver();
    AudioReceiver(const AudioReceiver&) = delete;
    AudioReceiver& operator=(const AudioReceiver&) = delete;

    // Reads, demodulates and meters one batch, waiting up to timeoutMs for it.
    // After Ended or Failed there is nothing more to pump.
    ReceiverStatus Pump(int timeoutMs);
    void Wake();

    // The frames heard since the last call, in the order they ended.
    std::vector<HeardFrame> TakeFrames();
    AudioLevel Level() const { return meter_.Level(); }
    // Frames heard whose FCS failed; overruns of a sound card (samples lost).
    uint64_t FcsFailures() const { return demodulator_->FcsFailures(); }
    uint64_t Overruns() const;
    uint64_t SamplesHeard() const { return demodulator_->SamplesPushed(); }
    int SampleRate() const { return demodulator_->SampleRate(); }
    Modem GetModem() const { return demodulator_->GetModem(); }
    // How far through a file (0 to 1); none for a device or a stream.
    std::optional<double> Progress() const;
    const std::string& Error() const { return error_; }

    class Source;

private:
    AudioReceiver(std::unique_ptr<Source> source, Modem modem, std::optional<SampleClock> clock);
    void Collect();

    std::unique_ptr<Source> source_;
    std::unique_ptr<Demodulator> demodulator_;
    LevelMeter meter_;
    std::optional<SampleClock> clock_;
    std::vector<float> samples_;
    std::vector<HeardFrame> frames_;
    std::string error_;
    bool over_ = false;
};

}  // namespace kestrel::modem
