// The reception corner of the window: the "data from TNC" switch, the status
// light, the audio level of a sound card beside it, and the sharing indicator, a
// view of the window's live session.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

#include "livesession.h"

class QCheckBox;
class QFrame;
class QLabel;
class QWidget;

namespace kestrel::ui {

using LinkFactory = live::LinkFactory;

class ReceptionPanel : public QObject {
    Q_OBJECT
public:
    // The session belongs to the window and ends before the panel's widgets go.
    ReceptionPanel(live::LiveSession& session, QWidget* client, QObject* parent = nullptr);

    // The switch: on starts a run (the link opens, the recording starts), off ends it.
    void SetReception(bool on);
    // The one-second tick: the quiet line's frame, the link's own watch, the light.
    void Tick();
    // Another link, at once: a reception under way goes on over the new one.
    void SetLinkSettings(const link::LinkSettings& settings);
    // Every frame received from now on is shared there; none shares nothing.
    void SetSharing(std::unique_ptr<link::SidsSharing> sharing) { session_.SetSharing(std::move(sharing)); }
    link::SidsSharing* Sharing() const { return session_.Sharing(); }
    QLabel* SharingIndicator() const { return sharingIndicator_; }
    // The sound card's level ("too quiet", "good", "too loud"; "no audio" while
    // none comes), shown while the link is a sound card.
    QLabel* AudioLevel() const { return audioLevel_; }
    // Frames heard over the sound card whose FCS failed, this run; none for
    // other links.
    std::optional<uint64_t> FcsFailures() const;

    QCheckBox* Switch() const { return switch_; }
    QColor LightColor() const;
    link::ByteLink& Link() const { return session_.Link(); }
    const Reception& reception() const { return session_.reception(); }
    // The recording of the run under way; empty when none.
    QString RecordingPath() const { return session_.RecordingPath(); }

signals:
    // Bytes arrived; framesDecoded when frames were handed to the decoder.
    void BytesReceived(bool framesDecoded);
    // Frames were handed on without bytes arriving (a quiet line, switching off, a
    // lost line).
    void FramesDecoded();
    // A text for the status line.
    void Status(const QString& text);

private:
    void ShowLight();
    void ShowSharing();
    void WatchAudio();
    void ShowAudio();
    void SayRecordingProblem(live::LiveSession::RecordingTrouble trouble, const QString& path, const QString& why);

    live::LiveSession& session_;
    QCheckBox* switch_ = nullptr;  // Check2 "data from TNC"
    QFrame* light_ = nullptr;      // Shape1
    QLabel* sharingIndicator_ = nullptr;  // frames shared and waiting
    QLabel* audioLevel_ = nullptr;
};

}  // namespace kestrel::ui
