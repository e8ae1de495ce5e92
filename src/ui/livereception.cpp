// The window's live side: the session, the TNC settings and sharing, and the views
// fed when the session reports.
#include "livereception.h"

#include "chartpanel.h"
#include "packetlogpanel.h"
#include "receptionpanel.h"
#include "statuspanel.h"
#include "windowsettings.h"

namespace kestrel::ui {

LiveReception::LiveReception(Decoder& decoder, WindowSeams& seams, WindowSettings& settings, QWidget* client,
                             QObject* parent)
    : QObject(parent), seams_(seams), settings_(settings),
      session_(std::make_unique<live::LiveSession>(decoder, seams.makeLink, settings.Link(), seams.clock)) {
    session_->RecordInto(settings_.RecordFolder());
    panel_ = new ReceptionPanel(*session_, client, this);
    connect(panel_, &ReceptionPanel::BytesReceived, this, &LiveReception::OnBytesReceived);
    connect(panel_, &ReceptionPanel::FramesDecoded, this, &LiveReception::OnFramesDecoded);
}

LiveReception::~LiveReception() { session_.reset(); }

void LiveReception::Feed(StatusPanel& status, PacketLogPanel& packetLog, ChartPanel& chart) {
    status_ = &status;
    packetLog_ = &packetLog;
    chart_ = &chart;
    connect(panel_, &ReceptionPanel::Status, status_, &StatusPanel::SetStatus);
}

void LiveReception::ApplySharing(QStringList& problems) {
    QString problem;
    panel_->SetSharing(MakeStationSharing(settings_.Station(), settings_.SpoolFolder(), problem));
    if (!problem.isEmpty()) problems << QStringLiteral("Frames are not shared: %1").arg(problem);
}

void LiveReception::TncSettings() {
    const auto chosen = seams_.chooseTnc(TncChoice{settings_.Link(), settings_.Station()});
    if (!chosen) return;
    // The choice holds for this run also when it cannot be kept.
    const auto notSaved = settings_.SaveTnc(chosen->link, chosen->station, [this](const QString& question) {
        return seams_.ask(QStringLiteral("TNC Settings"), question);
    });
    panel_->SetLinkSettings(settings_.Link());
    // The station from now on hears what is received and opened.
    session_->SetStation(settings_.Station().callsign.trimmed().toStdString());
    emit StationChanged();
    QStringList said;
    ApplySharing(said);
    if (notSaved) said.prepend(QStringLiteral("TNC settings hold for this run but were not saved: ") + *notSaved);
    else said.prepend(QStringLiteral("TNC: %1 (saved in %2)").arg(settings_.Link().Text(), settings_.ConfigPath()));
    status_->SetStatus(said.join(QStringLiteral("; ")));
}

void LiveReception::OnBytesReceived(bool framesDecoded) {
    const Reception& reception = panel_->reception();
    if (!panel_->RecordingPath().isEmpty()) emit Recording(QStringLiteral("the recording ") + panel_->RecordingPath());
    status_->ShowCounts(reception, panel_->FcsFailures());
    emit FrameEndsCounted(QString::number(reception.FrameEnds()));
    emit ViewsDue();
    packetLog_->FillCounts();
    // The time span of the channel charted last, as it stood when it was drawn.
    chart_->ShowTimeSpan();
    // The slots follow the new frames at the record position shown.
    if (framesDecoded) emit RecordsArrived();
}

// A tail that no separator ended (the line went quiet, reception stopped) was a
// frame of its own.
void LiveReception::OnFramesDecoded() {
    emit ViewsDue();
    packetLog_->FillCounts();
    emit RecordsArrived();
}

}  // namespace kestrel::ui
