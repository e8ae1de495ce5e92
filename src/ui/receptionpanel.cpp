// The reception corner.
#include "receptionpanel.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>

#include "recorder.h"
#include "toolkit.h"

namespace kestrel::ui {

namespace {
const QColor kLightOff(192, 192, 192);
const QColor kLightOpen(0, 192, 0);
const QColor kLightConnecting(255, 200, 0);
const QColor kLightFailed(255, 0, 0);
}  // namespace

ReceptionPanel::ReceptionPanel(Decoder& decoder, QWidget* client, LinkFactory makeLink,
                               const link::LinkSettings& settings, QString recordFolder, Clock clock, QObject* parent)
    : QObject(parent), makeLink_(std::move(makeLink)), settings_(settings), link_(makeLink_(settings)),
      recordFolder_(std::move(recordFolder)), clock_(std::move(clock)), reception_(decoder, settings.framing(), clock_) {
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

    connect(switch_, &QCheckBox::clicked, this, &ReceptionPanel::SetReception);
    ConnectLink();
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &ReceptionPanel::Tick);
    tick_.start();
}

ReceptionPanel::~ReceptionPanel() {
    // Teardown reports to nobody: the views may already be gone, and a link that
    // closes (a TCP socket's disconnect) or sharing that stops must not reach them.
    blockSignals(true);
    tick_.stop();
    link_->disconnect(this);
    if (sharing_) sharing_->disconnect(this);
    link_->Close();
    // An unended last frame is decoded and shared as switching off would.
    reception_.Stop();
    reception_.Share(nullptr);
    EndRecording();
    link_.reset();
}

void ReceptionPanel::SetSharing(std::unique_ptr<link::SidsSharing> sharing) {
    reception_.Share(nullptr);
    sharing_ = std::move(sharing);
    if (sharing_) {
        reception_.Share(&sharing_->Sharer());
        connect(sharing_.get(), &link::SidsSharing::Changed, this, &ReceptionPanel::ShowSharing);
        connect(sharing_.get(), &link::SidsSharing::Message, this, &ReceptionPanel::Status);
    }
    ShowSharing();
}

void ReceptionPanel::ShowSharing() {
    sharingIndicator_->setVisible(sharing_ != nullptr);
    if (!sharing_) return;
    sharingIndicator_->setText(
        QStringLiteral("shared %1, waiting %2").arg(sharing_->Delivered()).arg(sharing_->Waiting()));
    QStringList servers;
    for (const auto& sender : sharing_->Senders()) servers << sender->Url();
    QString tip = QStringLiteral("Received frames are shared with %1").arg(servers.join(QStringLiteral(", ")));
    if (!sharing_->LastError().isEmpty()) tip += QStringLiteral("\nLast error: ") + sharing_->LastError();
    sharingIndicator_->setToolTip(tip);
}

void ReceptionPanel::ConnectLink() {
    connect(link_.get(), &link::ByteLink::BytesArrived, this, &ReceptionPanel::OnBytes);
    connect(link_.get(), &link::ByteLink::Lost, this, &ReceptionPanel::OnLost);
    connect(link_.get(), &link::ByteLink::Notice, this, &ReceptionPanel::Status);
    connect(link_.get(), &link::ByteLink::StateChanged, this, [this] {
        if (!link_->StateText().isEmpty()) emit Status(link_->StateText());
        ShowLight();
    });
}

void ReceptionPanel::SetLinkSettings(const link::LinkSettings& settings) {
    const bool on = switch_->isChecked();
    if (on) SetReception(false);
    link_->disconnect(this);
    link_->Close();
    settings_ = settings;
    link_ = makeLink_(settings);
    ConnectLink();
    reception_.SetFraming(settings.framing());
    if (on) SetReception(true);
    ShowLight();
}

void ReceptionPanel::SetReception(bool on) {
    switch_->setChecked(on);
    link_->Close();
    if (!on) {
        // The tail of a frame that the line ended without a separator is decoded now.
        if (reception_.Stop()) emit FramesDecoded();
        EndRecording();
        tick_.stop();
        ShowLight();
        return;
    }
    reception_.Start();
    StartRecording();
    link_->Open();
    tick_.start();
    Tick();
}

void ReceptionPanel::StartRecording() {
    EndRecording();
    if (recordFolder_.isEmpty()) return;
    QDir().mkpath(recordFolder_);
    const std::string path =
        kestrel::RecordingPath(recordFolder_.toStdString(), clock_() / 1000, settings_.framing());
    std::string why;
    auto recorder = Recorder::Create(path, settings_.framing(), why);
    if (!recorder) {
        emit Status(QStringLiteral("Not recording: cannot create %1: %2").arg(Q(path), Q(why)));
        return;
    }
    recordingPath_ = Q(path);
    reception_.Record(std::move(recorder), [this](const std::string& failure) {
        emit Status(QStringLiteral("Recording stopped: %1: %2").arg(recordingPath_, Q(failure)));
    });
}

void ReceptionPanel::EndRecording() {
    // A run that received nothing (a port that would not open, a TNC never
    // reached) leaves no empty file of ours behind.
    const bool empty = reception_.recorder() != nullptr && reception_.recorder()->BytesWritten() == 0;
    if (const auto why = reception_.EndRecording()) {
        emit Status(QStringLiteral("Recording not completed: %1: %2").arg(recordingPath_, Q(*why)));
    } else if (empty) {
        QFile::remove(recordingPath_);
    }
    recordingPath_.clear();
}

void ReceptionPanel::OnBytes(const QByteArray& bytes) {
    const bool decoded =
        reception_.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    emit BytesReceived(decoded);
}

void ReceptionPanel::OnLost() {
    if (reception_.LineLost()) emit FramesDecoded();
}

void ReceptionPanel::Tick() {
    // A frame whose separator has not come after a whole quiet second is complete.
    if (reception_.Tick()) emit FramesDecoded();
    if (switch_->isChecked()) link_->Tick();
    ShowLight();
}

void ReceptionPanel::ShowLight() {
    QColor color = kLightOff;
    switch (link_->state()) {
    case link::ByteLink::State::Open: color = kLightOpen; break;
    case link::ByteLink::State::Connecting: color = kLightConnecting; break;
    default: color = switch_->isChecked() ? kLightFailed : kLightOff; break;
    }
    QPalette light = light_->palette();
    light.setColor(QPalette::Window, color);
    light_->setPalette(light);
    QString tip = link_->StateText().isEmpty() ? settings_.Text() : link_->StateText();
    if (!recordingPath_.isEmpty()) tip += QStringLiteral("\nRecording to ") + recordingPath_;
    light_->setToolTip(tip);
}

QColor ReceptionPanel::LightColor() const { return light_->palette().color(QPalette::Window); }

}  // namespace kestrel::ui
