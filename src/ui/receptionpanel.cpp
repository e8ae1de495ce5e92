// The reception corner.
#include "receptionpanel.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>

#include "toolkit.h"

namespace kestrel::ui {

namespace {
const QColor kLightOff(192, 192, 192);
const QColor kLightOpen(0, 192, 0);
const QColor kLightConnecting(255, 200, 0);
const QColor kLightFailed(255, 0, 0);
}  // namespace

ReceptionPanel::ReceptionPanel(live::LiveSession& session, QWidget* client, QObject* parent)
    : QObject(parent), session_(session) {
    switch_ = new QCheckBox(QStringLiteral("data from TNC"), client);
    Place(switch_, 120, 240, 1455, 255);
    light_ = new QFrame(client);
    Place(light_, 1680, 300, 255, 135);
    light_->setFrameShape(QFrame::Box);
    light_->setAutoFillBackground(true);
    ShowLight();
    sharingIndicator_ = new QLabel(client);
    Place(sharingIndicator_, 2760, 240, 1935, 255);  // the limits indicator sits before it
    sharingIndicator_->hide();
    ShowSharing();

    connect(switch_, &QCheckBox::clicked, this, &ReceptionPanel::SetReception);
    using live::LiveSession;
    connect(&session_, &LiveSession::BytesReceived, this, &ReceptionPanel::BytesReceived);
    connect(&session_, &LiveSession::FramesDecoded, this, &ReceptionPanel::FramesDecoded);
    connect(&session_, &LiveSession::Notice, this, &ReceptionPanel::Status);
    connect(&session_, &LiveSession::SharingMessage, this, &ReceptionPanel::Status);
    connect(&session_, &LiveSession::SharingChanged, this, &ReceptionPanel::ShowSharing);
    connect(&session_, &LiveSession::RecordingProblem, this, &ReceptionPanel::SayRecordingProblem);
    connect(&session_, &LiveSession::LinkChanged, this, [this] {
        if (!session_.Link().StateText().isEmpty()) emit Status(session_.Link().StateText());
        ShowLight();
    });
    connect(&session_, &LiveSession::Ticked, this, &ReceptionPanel::ShowLight);
}

void ReceptionPanel::SayRecordingProblem(live::LiveSession::RecordingTrouble trouble, const QString& path,
                                         const QString& why) {
    using Trouble = live::LiveSession::RecordingTrouble;
    const QString text = trouble == Trouble::NotStarted ? QStringLiteral("Not recording: cannot create %1: %2")
                         : trouble == Trouble::Stopped  ? QStringLiteral("Recording stopped: %1: %2")
                                                        : QStringLiteral("Recording not completed: %1: %2");
    emit Status(text.arg(path, why));
}

void ReceptionPanel::ShowSharing() {
    const link::SidsSharing* sharing = session_.Sharing();
    sharingIndicator_->setVisible(sharing != nullptr);
    if (!sharing) return;
    sharingIndicator_->setText(
        QStringLiteral("shared %1, waiting %2").arg(sharing->Delivered()).arg(sharing->Waiting()));
    QStringList servers;
    for (const auto& sender : sharing->Senders()) servers << sender->Url();
    QString tip = QStringLiteral("Received frames are shared with %1").arg(servers.join(QStringLiteral(", ")));
    if (!sharing->LastError().isEmpty()) tip += QStringLiteral("\nLast error: ") + sharing->LastError();
    sharingIndicator_->setToolTip(tip);
}

void ReceptionPanel::SetLinkSettings(const link::LinkSettings& settings) {
    session_.SetLinkSettings(settings);
    if (session_.IsOn()) Tick();
    ShowLight();
}

void ReceptionPanel::SetReception(bool on) {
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
    Tick();
}

void ReceptionPanel::Tick() { session_.Tick(); }

void ReceptionPanel::ShowLight() {
    QColor color = kLightOff;
    switch (session_.Link().state()) {
    case link::ByteLink::State::Open: color = kLightOpen; break;
    case link::ByteLink::State::Connecting: color = kLightConnecting; break;
    default: color = session_.IsOn() ? kLightFailed : kLightOff; break;
    }
    QPalette light = light_->palette();
    light.setColor(QPalette::Window, color);
    light_->setPalette(light);
    const QString stateText = session_.Link().StateText();
    QString tip = stateText.isEmpty() ? session_.LinkSettings().Text() : stateText;
    if (!session_.RecordingPath().isEmpty()) tip += QStringLiteral("\nRecording to ") + session_.RecordingPath();
    light_->setToolTip(tip);
}

QColor ReceptionPanel::LightColor() const { return light_->palette().color(QPalette::Window); }

}  // namespace kestrel::ui
