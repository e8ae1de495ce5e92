/*
 * Opens an ALSA capture device without blocking, negotiates interleaved 16-bit samples, a channel
 * count, a rate and buffer and period times, then starts the stream. Read takes whatever the
 * device has, keeps the first channel, and when nothing is there polls the device's descriptors
 * together with an eventfd that Wake writes to. Overruns and suspends go through Recover, which
 * gives up after eight in a row with no samples between them. A device that delivers nothing for
 * five seconds is reported as failed. ListCaptureDevices merges "default", ALSA's name hints and
 * each card's capture devices into one list with no repeated names.
 */
#include "alsacapture.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace kestrel::modem {

namespace {

// A device that gives nothing for this long has stopped without saying so (a
// sound card always delivers at its rate while it runs).
constexpr int64_t kStallMs = 5000;
// Overruns recovered with no samples between them: the device keeps failing.
constexpr int kRecoveriesInARow = 8;

// The steady clock keeps stall detection and Read's deadline free of jumps when the wall clock is
// changed.
int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ALSA writes its own errors to standard error; ours say the same in the
// program's words, once.
void Silent(const char*, int, const char*, int, const char*, ...) {}
// call_once installs the handler only once per process, from whichever of Open or
// ListCaptureDevices runs first.
void QuietAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(Silent); });
}

std::string Quoted(const std::string& device) { return "the sound device \"" + device + "\""; }

}  // namespace

// Owns the PCM and the eventfd. The destructor closes whichever of them exists, so every early
// null return from Open releases what was opened so far when the capture is dropped.
struct AlsaCapture::Handle {
    snd_pcm_t* pcm = nullptr;
    int wake = -1;  // an eventfd that Wake writes to
    // Scratch space for poll, rebuilt on each wait in Read.
    std::vector<pollfd> fds;
    ~Handle() {
        if (pcm != nullptr) snd_pcm_close(pcm);
        if (wake >= 0) ::close(wake);
    }
};

AlsaCapture::~AlsaCapture() = default;

std::unique_ptr<AlsaCapture> AlsaCapture::Open(const CaptureOptions& options, std::string& error) {
    QuietAlsa();
    std::unique_ptr<AlsaCapture> capture(new AlsaCapture);
    capture->device_ = options.device;
    capture->handle_ = std::make_unique<Handle>();
    Handle& h = *capture->handle_;
    const std::string what = Quoted(options.device);
    // Non-blocking, so that a card in use by another program is refused at once.
    int err = snd_pcm_open(&h.pcm, options.device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) {
        // Cleared so that Handle's destructor does not close a handle the failed open left behind.
        h.pcm = nullptr;
        error = "cannot open " + what + ": " +
                (err == -ENOENT || err == -ENODEV ? std::string("no such device")
                 : err == -EBUSY                  ? std::string("another program is using it")
                                                  : std::string(snd_strerror(err)));
        return nullptr;
    }
    snd_pcm_t* pcm = h.pcm;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    // Interleaved 16-bit little-endian is the only layout Read handles. A hw: device that cannot
    // give it is refused, while plughw: converts.
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0) {
        error = what + " gives no 16-bit samples (a plughw: device converts them)";
        return nullptr;
    }
    unsigned channels = 1;
    // One channel is asked for, but the device may settle on more (a stereo-only card gives 2).
    // Read then keeps channel 0.
    if (snd_pcm_hw_params_set_channels_near(pcm, hw, &channels) < 0) {
        error = what + " offers no channel count to capture";
        return nullptr;
    }
    unsigned rate = 0, lowest = 0, highest = 0;
    int dir = 0;
    // lowest and highest are used only in error messages. dir is ALSA's rounding-direction
    // out-parameter.
    snd_pcm_hw_params_get_rate_min(hw, &lowest, &dir);
    snd_pcm_hw_params_get_rate_max(hw, &highest, &dir);
    const std::string offered = " (it offers " + std::to_string(lowest) + " to " + std::to_string(highest) + " Hz)";
    // An explicit rate must be at least the modem's minimum and must be one the device takes
    // exactly.
    if (options.sampleRate > 0) {
        rate = static_cast<unsigned>(options.sampleRate);
        if (options.sampleRate < options.minimumSampleRate) {
            error = "a sample rate of " + std::to_string(options.sampleRate) + " Hz is below the " +
                    std::to_string(options.minimumSampleRate) + " Hz the modem needs";
            return nullptr;
        }
        if (snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0) {
            error = what + " cannot capture at " + std::to_string(rate) + " Hz" + offered;
            return nullptr;
        }
    } else {
        // The device's own rate: no resampling by ALSA where the device allows.
        snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
        // Starts from 48000 Hz. ALSA moves it to the nearest rate the hardware offers (for example
        // 44100), and anything under minimumSampleRate is refused.
        rate = 48000;
        if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir) < 0 ||
            rate < static_cast<unsigned>(options.minimumSampleRate)) {
            error = what + " captures at " + std::to_string(rate) + " Hz, below the " +
                    std::to_string(options.minimumSampleRate) + " Hz the modem needs" + offered;
            return nullptr;
        }
    }
    // The times are in microseconds and "near" lets the device round them. At 48000 Hz the
    // defaults of 500 and 20 ms ask for 24000 and 960 frames, and the sizes actually granted are
    // read back below.
    unsigned bufferUs = static_cast<unsigned>(options.bufferMs) * 1000;
    unsigned periodUs = static_cast<unsigned>(options.periodMs) * 1000;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, &dir);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, &dir);
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0) {
        error = what + " refused the capture settings: " + snd_strerror(err);
        return nullptr;
    }
    snd_pcm_uframes_t period = 0, buffer = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    snd_pcm_hw_params_get_rate(hw, &rate, &dir);
    snd_pcm_hw_params_get_channels(hw, &channels);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    // Poll reports the stream readable only once a whole period is there, not on every sample.
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    snd_pcm_sw_params(pcm, sw);

    // The values the device settled on, not the ones requested.
    capture->sampleRate_ = static_cast<int>(rate);
    capture->channels_ = static_cast<int>(channels);
    capture->periodFrames_ = period;
    // Everything the buffer can hold, so that one read catches up after a stall.
    capture->interleaved_.resize(static_cast<size_t>(std::max(buffer, period)) * channels);
    // Non-blocking, so draining it in Read never waits.
    h.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (h.wake < 0 || (err = snd_pcm_start(pcm)) < 0) {
        error = "cannot start " + what + ": " + (h.wake < 0 ? std::string("no event descriptor") : snd_strerror(err));
        return nullptr;
    }
    // The stall clock starts when the stream starts, so a device that never delivers fails after
    // kStallMs.
    capture->lastSamplesMs_ = MonotonicMs();
    return capture;
}

// Writing 1 makes the eventfd readable. Repeated wakes add up in its counter, and the single
// 8-byte read in Read clears them all.
void AlsaCapture::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(handle_->wake, &one, sizeof one);
}

std::string AlsaCapture::Failure(int error) const {
    if (error == -ENODEV) return Quoted(device_) + " is gone (unplugged, or its sound server stopped)";
    return Quoted(device_) + " failed: " + snd_strerror(error);
}

// Only -EPIPE (an overrun) is counted in overruns_, not a suspend. recoveriesInARow_ is reset only
// when Read gets samples, so the ninth recovery in a row fails.
bool AlsaCapture::Recover(int error, std::string& message) {
    if (error == -EPIPE) ++overruns_;
    if (++recoveriesInARow_ > kRecoveriesInARow) {
        message = Quoted(device_) + " keeps failing: " + snd_strerror(error);
        return false;
    }
    // silent=1 keeps ALSA from printing. After recovery a capture stream must be started again,
    // hence the snd_pcm_start.
    int err = snd_pcm_recover(handle_->pcm, error, 1);
    if (err >= 0) err = snd_pcm_start(handle_->pcm);
    if (err < 0) {
        message = Failure(err);
        return false;
    }
    return true;
}

CaptureStatus AlsaCapture::Read(std::vector<int16_t>& out, int timeoutMs, std::string& error) {
    out.clear();
    snd_pcm_t* pcm = handle_->pcm;
    // A negative timeout counts as 0: one attempt to read, then Timeout if nothing came.
    const int64_t deadline = MonotonicMs() + std::max(timeoutMs, 0);
    for (;;) {
        // Asks for as many frames as the whole buffer holds. For example, 48000 samples of space
        // with 2 channels allows up to 24000 frames, so one read catches up after a long wait.
        const auto frames = static_cast<snd_pcm_uframes_t>(interleaved_.size()) / static_cast<unsigned>(channels_);
        const snd_pcm_sframes_t got = snd_pcm_readi(pcm, interleaved_.data(), frames);
        if (got > 0) {
            const auto count = static_cast<size_t>(got);
            out.resize(count);
            // Every channels_-th sample, starting at 0, is the first channel.
            for (size_t i = 0; i < count; ++i) out[i] = interleaved_[i * static_cast<size_t>(channels_)];
            snd_pcm_sframes_t delay = 0;
            // When snd_pcm_delay fails the delay reads as 0, and a negative delay is clamped to 0.
            delay_ = snd_pcm_delay(pcm, &delay) == 0 ? std::max<snd_pcm_sframes_t>(delay, 0) : 0;
            recoveriesInARow_ = 0;
            lastSamplesMs_ = MonotonicMs();
            return CaptureStatus::Samples;
        }
        int err = static_cast<int>(got);
        // After a successful recovery the loop reads again at once.
        if (err == -EPIPE || err == -ESTRPIPE) {
            if (!Recover(err, error)) return CaptureStatus::Failed;
            continue;
        }
        // -EAGAIN, or a read of 0 frames, means nothing is ready yet, so the code falls through to
        // waiting.
        if (err != -EAGAIN && err != 0) {
            error = Failure(err);
            return CaptureStatus::Failed;
        }

        const int64_t now = MonotonicMs();
        // Checked before the deadline, so even a Read with a long timeout fails once the device
        // has been silent for kStallMs.
        if (now - lastSamplesMs_ >= kStallMs) {
            error = Quoted(device_) + " has given no samples for " + std::to_string(kStallMs / 1000) + " seconds";
            return CaptureStatus::Failed;
        }
        if (now >= deadline) return CaptureStatus::Timeout;
        // Wait for the device or Wake.
        const int count = snd_pcm_poll_descriptors_count(pcm);
        if (count < 0) {
            error = Failure(count);
            return CaptureStatus::Failed;
        }
        auto& fds = handle_->fds;
        // One slot more than ALSA's descriptors: the last one is the wake eventfd.
        fds.assign(static_cast<size_t>(count) + 1, pollfd{});
        snd_pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(count));
        fds.back() = pollfd{handle_->wake, POLLIN, 0};
        // The wait ends at the deadline or at the stall limit, whichever comes first. For example,
        // with 100 ms left and samples last seen 4950 ms ago, poll waits 50 ms. Both checks above
        // keep this value positive.
        const int waitMs = static_cast<int>(std::min(deadline, lastSamplesMs_ + kStallMs) - now);
        const int ready = ::poll(fds.data(), fds.size(), waitMs);
        // An interrupted poll (EINTR) falls through and loops back to read again.
        if (ready < 0 && errno != EINTR) {
            error = Quoted(device_) + ": waiting for samples failed";
            return CaptureStatus::Failed;
        }
        // Wake wins over any samples that are ready: the counter is drained so the next Read does
        // not return at once, and those samples are read by the next call.
        if (fds.back().revents != 0) {
            uint64_t woken = 0;
            [[maybe_unused]] const auto drained = ::read(handle_->wake, &woken, sizeof woken);
            return CaptureStatus::Timeout;
        }
        // Zero ready means poll timed out. Looping reads once more, then the stall or deadline
        // check ends the call.
        if (ready <= 0) continue;
        unsigned short revents = 0;
        // ALSA translates the raw events, because a plugin's descriptors need not map directly
        // onto the stream's readiness.
        snd_pcm_poll_descriptors_revents(pcm, fds.data(), static_cast<unsigned>(count), &revents);
        if ((revents & (POLLERR | POLLNVAL)) != 0) {
            // The device's state says what went wrong; an error without one is
            // a failure, as ALSA's own wait takes it.
            switch (snd_pcm_state(pcm)) {
            case SND_PCM_STATE_XRUN: err = -EPIPE; break;
            case SND_PCM_STATE_SUSPENDED: err = -ESTRPIPE; break;
            case SND_PCM_STATE_DISCONNECTED: err = -ENODEV; break;
            default: err = -EIO; break;
            }
            // A disconnect, or an error with no recognised state, ends the capture. An overrun or
            // suspend is recovered, and the loop reads again.
            if (err != -EPIPE && err != -ESTRPIPE) {
                error = Failure(err);
                return CaptureStatus::Failed;
            }
            if (!Recover(err, error)) return CaptureStatus::Failed;
        }
    }
}

std::vector<CaptureDevice> ListCaptureDevices() {
    QuietAlsa();
    std::vector<CaptureDevice> devices;
    // Newlines become commas so a description stays on one line. A repeated name only fills in an
    // empty description, which lets "default" take ALSA's hint text when there is one.
    auto add = [&](std::string name, std::string description) {
        std::replace(description.begin(), description.end(), '\n', ',');
        for (auto& d : devices) {
            if (d.name != name) continue;
            if (d.description.empty()) d.description = description;
            return;
        }
        devices.push_back({std::move(name), std::move(description)});
    };
    // Added first, so the list is never empty and front() below always refers to "default".
    add("default", "");

    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
        for (void** h = hints; *h != nullptr; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* description = snd_device_name_get_hint(*h, "DESC");
            char* direction = snd_device_name_get_hint(*h, "IOID");  // null: both ways
            // A hint with no IOID serves both directions, so it counts as capture.
            const bool captures = direction == nullptr || std::string(direction) == "Input";
            if (name != nullptr && captures && std::string(name) != "null")
                add(name, description != nullptr ? description : "");
            // ALSA allocates the hint strings with malloc. Passing a null pointer to free is
            // harmless.
            std::free(name);
            std::free(description);
            std::free(direction);
        }
        snd_device_name_free_hint(hints);
    }

    int card = -1;
    // snd_card_next sets card to -1 after the last card, which ends the loop.
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        // A card whose control interface cannot be opened is skipped.
        if (snd_ctl_open(&ctl, ("hw:" + std::to_string(card)).c_str(), 0) < 0) continue;
        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca(&info);
        if (snd_ctl_card_info(ctl, info) == 0) {
            const std::string id = snd_ctl_card_info_get_id(info), cardName = snd_ctl_card_info_get_name(info);
            snd_pcm_info_t* pcmInfo = nullptr;
            snd_pcm_info_alloca(&pcmInfo);
            int device = -1;
            while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
                snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
                if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;  // plays only
                // Listed as plughw: so ALSA converts to the 16-bit format and rate that Open asks
                // for.
                add("plughw:CARD=" + id + ",DEV=" + std::to_string(device),
                    cardName + ", " + snd_pcm_info_get_name(pcmInfo));
            }
        }
        snd_ctl_close(ctl);
    }
    // Used only when no hint described "default".
    if (devices.front().description.empty()) devices.front().description = "The system's default sound input";
    return devices;
}

}  // namespace kestrel::modem
