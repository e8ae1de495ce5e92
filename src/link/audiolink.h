// A radio's audio as a link: a sound card, an audio file or a raw sample stream
// run through the demodulator on a worker thread of the link's own. It delivers
// each frame heard as a KISS TNC would send it (a KISS data frame holding the
// AX.25 frame without its FCS), dated by the sample its last bit arrived at, and
// says how loud the audio is and how many frames failed their FCS.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audiolevel.h"
#include "audioreceiver.h"
#include "bytelink.h"
#include "demodulator.h"

namespace kestrel::link {

// Which audio, with which modem.
struct AudioInput {
    enum class Kind { Device, File, Raw };
    Kind kind = Kind::Device;
    std::string device = "default";  // an ALSA device name (Device)
    std::string path;                // an audio file (File)
    int fd = 0;                      // a descriptor of raw S16LE mono samples, left open (Raw)
    int sampleRate = 0;              // of the raw samples; of a device: 0 for its own nearest 48 kHz
    modem::Modem modem = modem::Modem::Afsk1200;
    std::optional<int64_t> startMs;  // when a file's or stream's first sample was heard, if known

    // Where its frames come from, as the source of a reception: "alsa:default", the
    // file's path, "stdin" (or "fd:N").
    std::string Address() const;
};

// What the audio sounds like so far, for a view to show.
struct AudioStatus {
    modem::AudioLevel level;
    uint64_t framesHeard = 0;  // frames whose FCS passed, handed on
    uint64_t fcsFailures = 0;  // frames heard whose FCS failed (never handed on)
    uint64_t overruns = 0;     // a sound card's samples lost because the reader fell behind
    std::optional<double> progress;  // through a file, 0 to 1
};

class AudioLink final : public ByteLink {
    Q_OBJECT
public:
    explicit AudioLink(AudioInput input, QObject* parent = nullptr);
    // Closes: the worker is woken and joined.
    ~AudioLink() override;

    // Opens the audio at once (a refusal is the Failed state with the reason) and
    // starts the worker.
    void Open() override;
    // Stops the worker (a wait for samples ends at once); no frame arrives after it.
    void Close() override;

    const AudioInput& Input() const { return input_; }
    QString Source() const override { return QString::fromStdString(input_.Address()); }
    AudioStatus Status() const;
    // The sample rate of the audio open; 0 when none is.
    int SampleRate() const { return sampleRate_; }

signals:
    // Level, FCS failures, overruns or progress changed (at most ten times a second).
    void StatusChanged();

private:
    void Run();
    void Post();
    void Deliver();

    AudioInput input_;
    std::unique_ptr<modem::AudioReceiver> receiver_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> posted_{false};
    int sampleRate_ = 0;
    uint64_t framesHeard_ = 0;  // the worker's count

    // Handed from the worker to the link's thread.
    mutable std::mutex mutex_;
    std::vector<modem::HeardFrame> frames_;
    AudioStatus status_;
    bool over_ = false;  // the audio ended or failed
    std::string error_;  // why it failed; empty at a file's or stream's end
};

// A KISS data frame (port 0) holding frame: FEND, 00, the bytes escaped, FEND.
QByteArray KissDataFrame(const std::vector<uint8_t>& frame);

}  // namespace kestrel::link
