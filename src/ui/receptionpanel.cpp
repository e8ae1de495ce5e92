// The reception corner.
#include "receptionpanel.h"

#include <QCheckBox>
#include <QFrame>

#include "toolkit.h"

namespace kestrel::ui {

namespace {
const QColor kLightOff(192, 192, 192);
const QColor kLightOpen(0, 192, 0);
const QColor kLightConnecting(255, 200, 0);
const QColor kLightFailed(255, 0, 0);
}  // namespace

ReceptionPanel::ReceptionPanel(Decoder& decoder, QWidget* client, std::unique_ptr<link::ByteLink> link,
                               Framing framing, QObject* parent)
    : QObject(parent), link_(std::move(link)), reception_(decoder, framing) {
    switch_ = new QCheckBox(QStringLiteral("data from TNC"), client);
    Place(switch_, 120, 240, 1455, 255);
    light_ = new QFrame(client);
    Place(light_, 1680, 300, 255, 135);
    light_->setFrameShape(QFrame::Box);
    light_->setAutoFillBackground(true);
    SetLight(kLightOff);

    connect(switch_, &QCheckBox::clicked, this, &ReceptionPanel::SetReception);
    connect(link_.get(), &link::ByteLink::BytesArrived, this, &ReceptionPanel::OnBytes);
    connect(link_.get(), &link::ByteLink::Lost, this, &ReceptionPanel::OnLost);
    connect(link_.get(), &link::ByteLink::Notice, this, &ReceptionPanel::Status);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &ReceptionPanel::Tick);
    tick_.start();
}

ReceptionPanel::~ReceptionPanel() = default;

void ReceptionPanel::SetReception(bool on) {
    link_->Close();
    if (!on) {
        // The tail of a frame that the line ended without a separator is decoded now.
        if (reception_.Stop()) emit FramesDecoded();
        SetLight(kLightOff);
        tick_.stop();
        return;
    }
    link_->Open();
    if (link_->state() == link::ByteLink::State::Failed) emit Status(link_->StateText());
    reception_.Start();
    tick_.start();
    Tick();
}

void ReceptionPanel::OnBytes(const QByteArray& bytes) {
    const bool decoded =
        reception_.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    emit BytesReceived(decoded);
}

void ReceptionPanel::OnLost() {
    if (reception_.LineLost()) emit FramesDecoded();
    emit Status(link_->StateText());
}

void ReceptionPanel::Tick() {
    // A frame whose separator has not come after a whole quiet second is complete.
    if (reception_.Tick()) emit FramesDecoded();
    if (switch_->isChecked()) link_->Tick();
    switch (link_->state()) {
    case link::ByteLink::State::Open: SetLight(kLightOpen); break;
    case link::ByteLink::State::Connecting: SetLight(kLightConnecting); break;
    default: SetLight(switch_->isChecked() ? kLightFailed : kLightOff); break;
    }
}

void ReceptionPanel::SetLight(const QColor& color) {
    QPalette light = light_->palette();
    light.setColor(QPalette::Window, color);
    light_->setPalette(light);
}

QColor ReceptionPanel::LightColor() const { return light_->palette().color(QPalette::Window); }

}  // namespace kestrel::ui
