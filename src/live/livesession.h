// One live run, the same for the window and kestrel-decode: the link to the TNC,
// the reception rhythm with its one-second tick, the recording of each run, and
// the intake every frame enters (live frames by the link's way, with the time
// their last bytes arrived) with its sinks: the sharing of the frames received,
// and whatever its owner adds (the archive, the limit monitor). Views and the
// command line only listen.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "bytelink.h"
#include "intake.h"
#include "linksettings.h"
#include "reception.h"
#include "sidssender.h"

namespace kestrel {
class Recorder;
class RecordingTap;
}

namespace kestrel::live {

class SharingSink;

using LinkFactory = std::function<std::unique_ptr<link::ByteLink>(const link::LinkSettings&)>;

// A link's address as the source of the frames received over it: the serial
// port's device, or "kiss-tcp:HOST:PORT".
std::string LinkAddress(const link::LinkSettings& link);

class LiveSession : public QObject {
    Q_OBJECT
public:
    // What happened to a recording, for the owner to say in its own words.
    enum class RecordingTrouble {
        NotStarted,  // the file could not be made; the run goes on unrecorded
        Stopped,     // a write failed during the run; the rest is not recorded
        Incomplete,  // the end of the recording could not be written
    };
    // Runs a handler of the session's events; the command line catches what is
    // thrown there (memory running out) so that it never crosses the event loop.
    using Guard = std::function<void(const std::function<void()>& handler)>;

    LiveSession(Decoder& decoder, LinkFactory makeLink, const link::LinkSettings& settings,
                Clock clock = SystemClockMilliseconds, QObject* parent = nullptr);
    // Ends a run under way (an unended last frame handed on, the recording closed)
    // and reports none of it: whoever listened may already be gone.
    ~LiveSession() override;

    // Each run is recorded into a new file in folder, named for its start; empty
    // records nothing.
    void RecordInto(const QString& folder);
    // The next run is recorded into path, made now (it must not exist); false with
    // the reason when it cannot be.
    bool RecordTo(const std::string& path, std::string& why);
    // Every frame received from now on is shared there; none shares nothing.
    void SetSharing(std::unique_ptr<link::SidsSharing> sharing);
    // The station that hears the frames received (its call sign; empty: not given).
    void SetStation(const std::string& station) {
        station_ = station;
        liveWay_->SetStation(station);
    }
    const std::string& Station() const { return station_; }
    // The intake of the frames received: its owner adds sinks (they must outlive
    // the session or be removed first) and enters frames of other origins by
    // ways of their own.
    Intake& intake() { return intake_; }
    link::SidsSharing* Sharing() const { return sharing_.get(); }
    // A lost line ends the run for the owner (a recorded stream at its end): the
    // tail is then left to Stop instead of being dropped as a lost line's.
    void SetLostEndsRun(bool ends) { lostEndsRun_ = ends; }
    void SetGuard(Guard guard) { guard_ = std::move(guard); }

    // Switched on: a reception starts afresh, its recording starts, the link opens
    // and the tick runs. Switched off: the link closes, an unended frame is handed
    // on, the recording ends (an empty one of ours is removed).
    void Start();
    void Stop();
    bool IsOn() const { return on_; }
    // The one-second tick: the quiet line's frame, the link's own watch.
    void Tick();
    // Another link, at once: a run under way goes on over the new one.
    void SetLinkSettings(const link::LinkSettings& settings);

    link::ByteLink& Link() const { return *link_; }
    const link::LinkSettings& LinkSettings() const { return settings_; }
    const Reception& reception() const { return reception_; }
    // The recording of the run under way; empty when none.
    QString RecordingPath() const { return recordingPath_; }
    // Whether the link was open at some time since Start.
    bool EverConnected() const { return everConnected_; }

signals:
    // Bytes arrived; framesDecoded when frames were handed to the decoder.
    void BytesReceived(bool framesDecoded);
    // Frames were handed on without bytes arriving (a quiet line, switching off, a
    // lost line).
    void FramesDecoded();
    // The link's state or its text changed (Link().state(), Link().StateText()).
    void LinkChanged();
    // A passing message of the link (a status line of the port).
    void Notice(const QString& text);
    // The open line was lost; Link().StateText() says why.
    void Lost();
    void SharingChanged();
    void SharingMessage(const QString& text);
    void RecordingProblem(LiveSession::RecordingTrouble trouble, const QString& path, const QString& why);
    // After each tick.
    void Ticked();

private:
    void ConnectLink();
    void OnBytes(const QByteArray& bytes);
    void OnLost();
    void StartRecording();
    // The recorder taps the received bytes; the sharer the frames. Each is attached
    // in one place.
    void AttachRecorder(std::unique_ptr<Recorder> recorder);
    void AttachSharer();
    void EndRecording();
    // Frames were handed on: what the sinks gathered of them goes on at once.
    bool HandedOn(bool framesDecoded) {
        if (framesDecoded) intake_.Flush();
        return framesDecoded;
    }
    void Guarded(const std::function<void()>& handler) {
        if (guard_) guard_(handler);
        else handler();
    }

    LinkFactory makeLink_;
    link::LinkSettings settings_;
    std::unique_ptr<link::ByteLink> link_;
    Clock clock_;
    Intake intake_;
    std::unique_ptr<Intake::Way> liveWay_;
    std::string station_;
    Reception reception_;
    std::unique_ptr<link::SidsSharing> sharing_;
    std::unique_ptr<SharingSink> sharingSink_;
    QString recordFolder_;
    std::unique_ptr<Recorder> pendingRecorder_;  // made by RecordTo for the next run
    std::unique_ptr<RecordingTap> recording_;    // reception's byte tap while recording
    QString recordingPath_;
    Guard guard_;
    QTimer tick_;  // Timer1
    bool on_ = false;
    bool lostEndsRun_ = false;
    bool everConnected_ = false;
};

}  // namespace kestrel::live
