// One live run.
#include "livesession.h"

#include <QDir>

#include <filesystem>
#include <system_error>

#include "recorder.h"
#include "sinks.h"

namespace kestrel::live {

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }

// A recording of ours that holds nothing goes again; a file that holds something
// is never removed.
void RemoveIfEmpty(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == 0 && !ec) std::filesystem::remove(path, ec);
}
}  // namespace

std::string LinkAddress(const link::LinkSettings& link) {
    return link.kind == link::LinkSettings::Kind::KissTcp ? "kiss-tcp:" + link.tcp.Text().toStdString()
                                                          : link.serialPort.toStdString();
}

LiveSession::LiveSession(Decoder& decoder, LinkFactory makeLink, const link::LinkSettings& settings, Clock clock,
                         QObject* parent)
    : QObject(parent), makeLink_(std::move(makeLink)), settings_(settings), link_(makeLink_(settings)),
      clock_(std::move(clock)), intake_(decoder), liveWay_(intake_.Open(LinkAddress(settings), {})),
      reception_(*liveWay_, settings.framing(), clock_) {
    ConnectLink();
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] { Guarded([this] { Tick(); }); });
}

LiveSession::~LiveSession() {
    // Teardown reports to nobody: a link that closes (a TCP socket's disconnect)
    // or sharing that stops must not reach a view that may already be gone.
    blockSignals(true);
    tick_.stop();
    link_->disconnect(this);
    if (sharing_) sharing_->disconnect(this);
    link_->Close();
    // An unended last frame is decoded and shared as switching off would.
    HandedOn(reception_.Stop());
    if (sharingSink_) intake_.RemoveSink(*sharingSink_);
    EndRecording();
    if (pendingRecorder_) {
        // Made for a run that never started.
        const std::string path = pendingRecorder_->Path();
        pendingRecorder_.reset();
        RemoveIfEmpty(path);
    }
    link_.reset();
}

void LiveSession::ConnectLink() {
    connect(link_.get(), &link::ByteLink::BytesArrived, this, &LiveSession::OnBytes);
    connect(link_.get(), &link::ByteLink::Lost, this, [this] { Guarded([this] { OnLost(); }); });
    connect(link_.get(), &link::ByteLink::Notice, this, &LiveSession::Notice);
    connect(link_.get(), &link::ByteLink::StateChanged, this, [this] {
        if (link_->state() == link::ByteLink::State::Open) everConnected_ = true;
        emit LinkChanged();
    });
}

void LiveSession::RecordInto(const QString& folder) { recordFolder_ = folder; }

bool LiveSession::RecordTo(const std::string& path, std::string& why) {
    pendingRecorder_ = Recorder::Create(path, settings_.framing(), why);
    return pendingRecorder_ != nullptr;
}

void LiveSession::SetSharing(std::unique_ptr<link::SidsSharing> sharing) {
    if (sharingSink_) intake_.RemoveSink(*sharingSink_);
    sharingSink_.reset();
    if (sharing_) sharing_->disconnect(this);
    sharing_ = std::move(sharing);
    AttachSharer();
    if (sharing_) {
        connect(sharing_.get(), &link::SidsSharing::Changed, this, &LiveSession::SharingChanged);
        connect(sharing_.get(), &link::SidsSharing::Message, this, &LiveSession::SharingMessage);
    }
    emit SharingChanged();
}

void LiveSession::AttachSharer() {
    if (!sharing_) return;
    sharingSink_ = std::make_unique<SharingSink>(sharing_->Sharer());
    intake_.AddSink(*sharingSink_);
}

void LiveSession::Start() {
    link_->Close();
    on_ = true;
    everConnected_ = false;
    reception_.Start();
    StartRecording();
    link_->Open();
    tick_.start();
}

void LiveSession::Stop() {
    link_->Close();
    on_ = false;
    // The tail of a frame that the line ended without a separator is decoded now.
    if (HandedOn(reception_.Stop())) emit FramesDecoded();
    EndRecording();
    tick_.stop();
}

void LiveSession::SetLinkSettings(const link::LinkSettings& settings) {
    const bool on = on_;
    if (on) Stop();
    link_->disconnect(this);
    link_->Close();
    settings_ = settings;
    link_ = makeLink_(settings);
    ConnectLink();
    reception_.SetFraming(settings.framing());
    liveWay_->SetSource(LinkAddress(settings));
    if (on) Start();
}

void LiveSession::StartRecording() {
    EndRecording();
    if (pendingRecorder_) {
        AttachRecorder(std::move(pendingRecorder_));
        return;
    }
    if (recordFolder_.isEmpty()) return;
    QDir().mkpath(recordFolder_);
    const std::string path = kestrel::RecordingPath(recordFolder_.toStdString(), clock_() / 1000, settings_.framing());
    std::string why;
    auto recorder = Recorder::Create(path, settings_.framing(), why);
    if (!recorder) {
        emit RecordingProblem(RecordingTrouble::NotStarted, Q(path), Q(why));
        return;
    }
    AttachRecorder(std::move(recorder));
}

void LiveSession::AttachRecorder(std::unique_ptr<Recorder> recorder) {
    recordingPath_ = Q(recorder->Path());
    recording_ = std::make_unique<RecordingTap>(std::move(recorder), [this](const std::string& failure) {
        emit RecordingProblem(RecordingTrouble::Stopped, recordingPath_, Q(failure));
    });
    reception_.TapBytes(recording_.get());
}

void LiveSession::EndRecording() {
    if (!recording_) {
        recordingPath_.clear();
        return;
    }
    reception_.TapBytes(nullptr);
    const Recorder* recorder = &recording_->recorder();
    // A run that received nothing (a port that would not open, a TNC never
    // reached, a write that failed at once) leaves no empty file of ours behind,
    // whatever ended it.
    const bool wroteNothing = recorder->BytesWritten() == 0;
    const std::string path = recorder->Path();
    if (const auto why = recording_->End())
        emit RecordingProblem(RecordingTrouble::Incomplete, recordingPath_, Q(*why));
    recording_.reset();
    if (wroteNothing) RemoveIfEmpty(path);
    recordingPath_.clear();
}

void LiveSession::OnBytes(const QByteArray& bytes) {
    Guarded([this, &bytes] {
        const bool decoded = HandedOn(
            reception_.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
        emit BytesReceived(decoded);
    });
}

void LiveSession::OnLost() {
    if (!lostEndsRun_ && HandedOn(reception_.LineLost())) emit FramesDecoded();
    emit Lost();
}

void LiveSession::Tick() {
    // A frame whose separator has not come after a whole quiet second is complete.
    if (HandedOn(reception_.Tick())) emit FramesDecoded();
    if (on_) link_->Tick();
    emit Ticked();
}

}  // namespace kestrel::live
