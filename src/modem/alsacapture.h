// Live samples from a sound card through ALSA, and the names of the devices a
// user can choose. ALSA's "default" device reaches PulseAudio and PipeWire too.
//
// A capture is read from one thread with a timeout: Read blocks until a period
// of samples is there, the timeout passes or Wake is called (from any thread),
// so a link's worker thread can run it in a loop and still stop at once. This
// hides ALSA's poll descriptors (several per device for some plugins, with
// their events translated by ALSA) and its recovery from overruns and suspends
// behind one call, the same shape as reading a file or a pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::modem {

struct CaptureOptions {
    std::string device = "default";
    int sampleRate = 0;           // 0: the device's own rate nearest 48000 Hz
    int minimumSampleRate = 8000;  // the demodulator's lowest rate
    int periodMs = 20;             // samples come out this often
    int bufferMs = 500;            // how long the reader may fall behind before an overrun
};

enum class CaptureStatus { Samples, Timeout, Failed };

class AlsaCapture {
public:
    // Opens and starts the device; null with a message in error when it cannot
    // be opened or gives no 16-bit samples at a usable rate.
    static std::unique_ptr<AlsaCapture> Open(const CaptureOptions& options, std::string& error);
    ~AlsaCapture();
    AlsaCapture(const AlsaCapture&) = delete;
    AlsaCapture& operator=(const AlsaCapture&) = delete;

    // Replaces out with the samples captured since the last read (mono, the
    // first channel). Samples: out holds some. Timeout: none came within
    // timeoutMs, or Wake was called. Failed: the device is gone or keeps failing
    // (error says so); the capture is over. Overruns are recovered and counted.
    CaptureStatus Read(std::vector<int16_t>& out, int timeoutMs, std::string& error);
    // Makes a Read blocked in another thread return Timeout now.
    void Wake();

    int SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }
    int PeriodFrames() const { return static_cast<int>(periodFrames_); }
    // Samples captured but not yet read when the last Read returned: the last
    // sample it gave was heard this many samples before that moment.
    int64_t DelayAtLastRead() const { return delay_; }
    uint64_t Overruns() const { return overruns_; }
    const std::string& Device() const { return device_; }

private:
    AlsaCapture() = default;
    bool Recover(int error, std::string& message);
    std::string Failure(int error) const;

    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string device_;
    int sampleRate_ = 0;
    int channels_ = 1;
    unsigned long periodFrames_ = 0;
    std::vector<int16_t> interleaved_;
    int64_t delay_ = 0;
    uint64_t overruns_ = 0;
    int recoveriesInARow_ = 0;
    int64_t lastSamplesMs_ = 0;  // monotonic clock of the last samples read
};

struct CaptureDevice {
    std::string name;         // what --audio-device and the device choice take
    std::string description;  // ALSA's words for it, one line
};

// The devices that can capture: "default" first, then ALSA's named devices with
// their descriptions (PulseAudio, PipeWire, the configuration's own), then each
// card's devices as plughw:CARD=<id>,DEV=<n>. A name appears once.
std::vector<CaptureDevice> ListCaptureDevices();

}  // namespace kestrel::modem
