// The audio link.
#include "audiolink.h"

#include <QMetaObject>

#include <chrono>
#include <utility>

#include "kiss.h"

namespace kestrel::link {

namespace {

// How long the worker waits for samples before it looks whether it should stop;
// Close wakes it at once anyway.
constexpr int kPumpTimeoutMs = 500;
// The level and the counts are handed on at most this often.
constexpr auto kStatusInterval = std::chrono::milliseconds(100);

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A receiver's message as the first words of a status line.
QString Sentence(const std::string& text) {
    QString line = Q(text);
    if (!line.isEmpty()) line[0] = line[0].toUpper();
    return line;
}

// Any modem other than AFSK 1200 is labelled "G3RUH 9600".
QString ModemText(modem::Modem modem) { return modem == modem::Modem::Afsk1200 ? "AFSK 1200" : "G3RUH 9600"; }

}  // namespace

// Device addresses carry an "alsa:" prefix, as in "alsa:default"; a raw stream on descriptor 0 is
// "stdin", and one on descriptor 5 is "fd:5".
std::string AudioInput::Address() const {
    switch (kind) {
    case Kind::Device: return "alsa:" + device;
    case Kind::File: return path;
    case Kind::Raw: return fd == 0 ? std::string("stdin") : "fd:" + std::to_string(fd);
    }
    // Reached only for a kind outside the enum's three values.
    return {};
}

QByteArray KissDataFrame(const std::vector<uint8_t>& frame) {
    // FEND, then the KISS command byte 0x00 (a data frame for port 0).
    std::vector<uint8_t> out = {FEND, 0x00};
    // Room for the frame, about one escape per eight bytes and the three framing bytes: a 16-byte
    // frame reserves 21.
    out.reserve(frame.size() + frame.size() / 8 + 3);
    for (uint8_t byte : frame) AppendEscaped(out, byte);
    out.push_back(FEND);
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
}

AudioLink::AudioLink(AudioInput input, QObject* parent) : ByteLink(parent), input_(std::move(input)) {}

AudioLink::~AudioLink() { Close(); }

void AudioLink::Open() {
    // Any earlier run is stopped first: its worker is joined and its receiver dropped before a new
    // one is made.
    Close();
    std::string error;
    switch (input_.kind) {
    case AudioInput::Kind::Device: {
        modem::CaptureOptions options;
        options.device = input_.device;
        options.sampleRate = input_.sampleRate;
        receiver_ = modem::AudioReceiver::OpenDevice(options, input_.modem, error);
        break;
    }
    case AudioInput::Kind::File:
        receiver_ = modem::AudioReceiver::OpenFile(input_.path, input_.modem, input_.startMs, error);
        break;
    case AudioInput::Kind::Raw:
        receiver_ = modem::AudioReceiver::OpenRaw(input_.fd, input_.sampleRate, input_.modem, input_.startMs, error);
        break;
    }
    // Each opener leaves receiver_ empty on refusal, with error saying why; the text is
    // sentence-cased and the raw message kept as the reason.
    if (!receiver_) {
        SetState(State::Failed, Sentence(error), Q(error));
        return;
    }
    // The receiver's own rate, which for a device asked for rate 0 is the one it chose.
    sampleRate_ = receiver_->SampleRate();
    {
        const std::lock_guard lock(mutex_);
        frames_.clear();
        // The status starts with zero counts and the receiver's level and progress, so Status() is
        // meaningful before the worker first posts.
        status_ = AudioStatus{receiver_->Level(), 0, 0, 0, receiver_->Progress()};
        over_ = false;
        error_.clear();
    }
    // Plain resets done before the thread starts, so the worker sees them.
    stopping_ = false;
    posted_ = false;
    framesHeard_ = 0;
    const QString how = QStringLiteral("%1, %2 Hz").arg(ModemText(input_.modem)).arg(sampleRate_);
    switch (input_.kind) {
    case AudioInput::Kind::Device:
        SetState(State::Open, QStringLiteral("Listening to the sound device \"%1\" (%2)").arg(Q(input_.device), how));
        break;
    case AudioInput::Kind::File:
        SetState(State::Open, QStringLiteral("Demodulating %1 (%2)").arg(Q(input_.path), how));
        break;
    case AudioInput::Kind::Raw:
        SetState(State::Open, QStringLiteral("Demodulating raw audio from %1 (%2)").arg(Q(input_.Address()), how));
        break;
    }
    // Started last, once receiver_ and the hand-over are ready, because Run uses them at once.
    worker_ = std::thread([this] { Run(); });
}

void AudioLink::Close() {
    if (worker_.joinable()) {
        // stopping_ is set before Wake, so the worker, on returning early from Pump, finds it and
        // leaves the loop rather than waiting up to 500 ms.
        stopping_ = true;
        receiver_->Wake();
        worker_.join();
    }
    // Dropped only after the join, since the worker uses the receiver until it returns.
    receiver_.reset();
    sampleRate_ = 0;
    {
        // Frames not yet delivered belong to the run that closed.
        const std::lock_guard lock(mutex_);
        frames_.clear();
        over_ = false;
    }
    SetState(State::Off, QString());
}

AudioStatus AudioLink::Status() const {
    const std::lock_guard lock(mutex_);
    return status_;
}

void AudioLink::Run() {
    // Due at once, so the first pass hands on a status.
    auto nextStatus = std::chrono::steady_clock::now();
    while (!stopping_) {
        const modem::ReceiverStatus status = receiver_->Pump(kPumpTimeoutMs);
        const bool over = status == modem::ReceiverStatus::Ended || status == modem::ReceiverStatus::Failed;
        std::vector<modem::HeardFrame> frames = receiver_->TakeFrames();
        const auto now = std::chrono::steady_clock::now();
        const bool statusDue = now >= nextStatus;
        // Nothing to hand on: the lock and a post are skipped, and the loop looks at stopping_
        // again.
        if (frames.empty() && !over && !statusDue) continue;
        {
            const std::lock_guard lock(mutex_);
            framesHeard_ += frames.size();
            for (auto& frame : frames) frames_.push_back(std::move(frame));
            status_ = AudioStatus{receiver_->Level(), framesHeard_, receiver_->FcsFailures(), receiver_->Overruns(),
                                  receiver_->Progress()};
            if (over) {
                over_ = true;
                // An empty error marks a file's or stream's end, which Deliver reports differently
                // from a failure.
                error_ = status == modem::ReceiverStatus::Failed ? receiver_->Error() : std::string();
            }
        }
        if (statusDue) nextStatus = now + kStatusInterval;
        Post();
        // The last post above carries over_, so Deliver learns of the end and joins this thread.
        if (over) return;
    }
}

void AudioLink::Post() {
    // One delivery waiting is enough: it takes whatever has gathered by then.
    if (posted_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection);
}

void AudioLink::Deliver() {
    // Cleared before the swap, so frames the worker adds after the swap post a fresh delivery
    // instead of waiting for some later one.
    posted_ = false;
    std::vector<modem::HeardFrame> frames;
    bool over = false;
    std::string error;
    {
        const std::lock_guard lock(mutex_);
        frames.swap(frames_);
        // Taken and reset, so only one delivery acts on the end.
        over = std::exchange(over_, false);
        error = error_;
    }
    // A delivery queued before Close finds nothing: Close emptied the hand-over.
    for (const modem::HeardFrame& frame : frames) {
        if (state() != State::Open) return;  // a listener closed the link
        emit DatedBytesArrived(KissDataFrame(frame.bytes), frame.timeMs);
    }
    if (state() != State::Open) return;
    emit StatusChanged();
    if (!over) return;
    // The worker set over_ just before returning, so this join is short, and a later Close finds
    // nothing to join.
    if (worker_.joinable()) worker_.join();  // it has returned
    if (error.empty()) {
        // A file is named by its path; a device or raw stream by its address.
        const QString what = input_.kind == AudioInput::Kind::File ? Q(input_.path) : Q(input_.Address());
        SetState(State::Failed, QStringLiteral("%1: end of audio").arg(what));
    } else {
        SetState(State::Failed, Sentence(error), Q(error));
    }
    // Emitted after the Failed state is set, so listeners can read the reason.
    emit Lost();
}

}  // namespace kestrel::link
