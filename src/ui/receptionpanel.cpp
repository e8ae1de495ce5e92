// The reception corner.
#include "receptionpanel.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>

#include <cmath>

#include "audiolink.h"
#include "toolkit.h"

namespace kestrel::ui {

namespace {
// The light's colours: grey with reception off, green while the link is open, amber while it
// connects, red while reception is on but the link is in any other state.
const QColor kLightOff(192, 192, 192);
const QColor kLightOpen(0, 192, 0);
const QColor kLightConnecting(255, 200, 0);
const QColor kLightFailed(255, 0, 0);

// The audio level's box: its text and colour say what to do with the volume.
const QColor kLevelNone(192, 192, 192);
// Amber, green and red stand for too quiet, good and too loud; ShowAudio uses amber for every
// verdict other than good and too loud.
const QColor kLevelQuiet(255, 200, 0);
const QColor kLevelGood(0, 192, 0);
const QColor kLevelLoud(255, 0, 0);
// The level box starts where the sharing indicator does; with a sound card the indicator moves
// right by the box's width plus 60, to 2760 + 855 + 60 = 3675.
constexpr int kSharingX = 2760, kAudioWidth = 855;

// Converts a linear level to decibels with one decimal: 0.5 gives 20 × log10(0.5) ≈ -6.0 and 1
// gives 0.0, while zero or less gives -inf instead of a log of zero.
QString Decibels(float level) {
    return level > 0 ? QString::number(20 * std::log10(level), 'f', 1) : QStringLiteral("-inf");
}
}  // namespace

ReceptionPanel::ReceptionPanel(live::LiveSession& session, QWidget* client, QObject* parent)
    : QObject(parent), session_(session) {
    switch_ = new QCheckBox(QStringLiteral("data from TNC"), client);
    Place(switch_, 120, 240, 1455, 255);
    light_ = new QFrame(client);
    Place(light_, 1680, 300, 255, 135);
    light_->setFrameShape(QFrame::Box);
    light_->setAutoFillBackground(true);
    // The light, the sharing indicator and the audio level are drawn once here, so they are right
    // before the session's first signal.
    ShowLight();
    sharingIndicator_ = new QLabel(client);
    Place(sharingIndicator_, 2760, 240, 1935, 255);  // the limits indicator sits before it
    sharingIndicator_->hide();
    audioLevel_ = new QLabel(client);
    Place(audioLevel_, kSharingX, 255, kAudioWidth, 225);
    audioLevel_->setAlignment(Qt::AlignCenter);
    audioLevel_->setFrameShape(QFrame::Box);
    audioLevel_->setAutoFillBackground(true);
    audioLevel_->hide();
    ShowSharing();
    WatchAudio();

    // A click passes the switch's new state to SetReception, which also serves calls from code.
    connect(switch_, &QCheckBox::clicked, this, &ReceptionPanel::SetReception);
    using live::LiveSession;
    connect(&session_, &LiveSession::BytesReceived, this, &ReceptionPanel::BytesReceived);
    connect(&session_, &LiveSession::FramesDecoded, this, &ReceptionPanel::FramesDecoded);
    connect(&session_, &LiveSession::Notice, this, &ReceptionPanel::Status);
    connect(&session_, &LiveSession::SharingMessage, this, &ReceptionPanel::Status);
    connect(&session_, &LiveSession::SharingChanged, this, &ReceptionPanel::ShowSharing);
    connect(&session_, &LiveSession::RecordingProblem, this, &ReceptionPanel::SayRecordingProblem);
    // A changed link updates the status line only when it has state text, then redraws the light
    // and the level; connecting to a new sound card's signal is left to WatchAudio.
    connect(&session_, &LiveSession::LinkChanged, this, [this] {
        if (!session_.Link().StateText().isEmpty()) emit Status(session_.Link().StateText());
        ShowLight();
        ShowAudio();
    });
    connect(&session_, &LiveSession::Ticked, this, &ReceptionPanel::ShowLight);
}

void ReceptionPanel::SayRecordingProblem(live::LiveSession::RecordingTrouble trouble, const QString& path,
                                         const QString& why) {
    using Trouble = live::LiveSession::RecordingTrouble;
    // NotStarted and Stopped have their own texts; every other trouble reads as a recording not
    // completed.
    const QString text = trouble == Trouble::NotStarted ? QStringLiteral("Not recording: cannot create %1: %2")
                         : trouble == Trouble::Stopped  ? QStringLiteral("Recording stopped: %1: %2")
                                                        : QStringLiteral("Recording not completed: %1: %2");
    emit Status(text.arg(path, why));
}

// A sound card's link reports its level and counts; the session makes a new link
// for new settings.
void ReceptionPanel::WatchAudio() {
    // Only a sound-card link has a level to watch; UniqueConnection keeps a second call on the
    // same link from connecting twice.
    if (auto* audio = dynamic_cast<link::AudioLink*>(&session_.Link()))
        connect(audio, &link::AudioLink::StatusChanged, this, &ReceptionPanel::ShowAudio, Qt::UniqueConnection);
    ShowAudio();
}

std::optional<uint64_t> ReceptionPanel::FcsFailures() const {
    const auto* audio = dynamic_cast<const link::AudioLink*>(&session_.Link());
    if (!audio) return std::nullopt;
    return audio->Status().fcsFailures;
}

void ReceptionPanel::ShowAudio() {
    const auto* audio = dynamic_cast<const link::AudioLink*>(&session_.Link());
    // Without a sound card the level box is hidden and the indicator goes back to its first place.
    audioLevel_->setVisible(audio != nullptr);
    // The sharing indicator makes room for the level.
    Place(sharingIndicator_, audio ? kSharingX + kAudioWidth + 60 : kSharingX, 240, 1935, 255);
    if (!audio) return;
    const link::AudioStatus status = audio->Status();
    // Only an open link has a verdict to show; while it is closed or connecting, the box reads no
    // audio in grey.
    const bool hearing = audio->state() == link::ByteLink::State::Open;
    QString text = QStringLiteral("no audio");
    QColor color = kLevelNone;
    if (hearing) {
        const std::string_view verdict = modem::LevelVerdictText(status.level.verdict);
        text = QString::fromUtf8(verdict.data(), static_cast<qsizetype>(verdict.size()));
        color = status.level.verdict == modem::LevelVerdict::Good     ? kLevelGood
                : status.level.verdict == modem::LevelVerdict::TooLoud ? kLevelLoud
                                                                        : kLevelQuiet;
    }
    audioLevel_->setText(text);
    // The box fills its background, because autoFillBackground is set, so its Window colour is
    // what shows.
    QPalette box = audioLevel_->palette();
    box.setColor(QPalette::Window, color);
    audioLevel_->setPalette(box);
    QString tip = QStringLiteral("Audio level of %1").arg(session_.LinkSettings().Text());
    if (hearing)
        tip += QStringLiteral(": RMS %1 dBFS, peak %2 dBFS")
                   .arg(Decibels(status.level.rms), Decibels(status.level.peak));
    // FCS failures are listed even while nothing is heard; overruns are listed only once there has
    // been at least one.
    tip += QStringLiteral("\nFrames heard whose FCS failed: %1").arg(status.fcsFailures);
    if (status.overruns > 0) tip += QStringLiteral("\nSamples lost (the program fell behind): %1 times").arg(status.overruns);
    audioLevel_->setToolTip(tip);
}

void ReceptionPanel::ShowSharing() {
    const link::SidsSharing* sharing = session_.Sharing();
    sharingIndicator_->setVisible(sharing != nullptr);
    if (!sharing) return;
    sharingIndicator_->setText(
        QStringLiteral("shared %1, waiting %2").arg(sharing->Delivered()).arg(sharing->Waiting()));
    QStringList servers;
    // The tooltip names every sender's server, and it adds the last error when there is one.
    for (const auto& sender : sharing->Senders()) servers << sender->Url();
    QString tip = QStringLiteral("Received frames are shared with %1").arg(servers.join(QStringLiteral(", ")));
    if (!sharing->LastError().isEmpty()) tip += QStringLiteral("\nLast error: ") + sharing->LastError();
    sharingIndicator_->setToolTip(tip);
}

void ReceptionPanel::SetLinkSettings(const link::LinkSettings& settings) {
    session_.SetLinkSettings(settings);
    // The new link may or may not be a sound card, so the level is watched afresh and redrawn.
    WatchAudio();
    // A reception under way is ticked at once rather than at the next second.
    if (session_.IsOn()) Tick();
    ShowLight();
}

void ReceptionPanel::SetReception(bool on) {
    // Setting the check mark keeps the switch in step when reception is switched from code.
    switch_->setChecked(on);
    if (!on) {
        // The link's last word (a retry under way) no longer holds; what the end
        // of the run has to say comes after.
        emit Status(QStringLiteral("Reception off"));
        session_.Stop();
        ShowLight();
        return;
    }
    session_.Start();
    // The first tick comes at once instead of a second later.
    Tick();
}

void ReceptionPanel::Tick() { session_.Tick(); }

void ReceptionPanel::ShowLight() {
    QColor color = kLightOff;
    switch (session_.Link().state()) {
    case link::ByteLink::State::Open: color = kLightOpen; break;
    case link::ByteLink::State::Connecting: color = kLightConnecting; break;
    // Any other state shows red while reception is on, since the link should then be up, and grey
    // while it is off.
    default: color = session_.IsOn() ? kLightFailed : kLightOff; break;
    }
    QPalette light = light_->palette();
    light.setColor(QPalette::Window, color);
    light_->setPalette(light);
    const QString stateText = session_.Link().StateText();
    // The tooltip is the link's state text, or its settings while that is empty, plus the
    // recording path during a run.
    QString tip = stateText.isEmpty() ? session_.LinkSettings().Text() : stateText;
    if (!session_.RecordingPath().isEmpty()) tip += QStringLiteral("\nRecording to ") + session_.RecordingPath();
    light_->setToolTip(tip);
}

// The colour is read back from the palette that ShowLight set.
QColor ReceptionPanel::LightColor() const { return light_->palette().color(QPalette::Window); }

}  // namespace kestrel::ui
