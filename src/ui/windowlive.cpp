// The window's live side: the TNC and station chosen in File > TNC Settings, the
// sharing they make, and what the window shows when the live session reports.
#include "chartpanel.h"
#include "mainwindow.h"
#include "packetlogpanel.h"
#include "receptionpanel.h"
#include "statuspanel.h"

namespace kestrel::ui {

void MainWindow::ApplySharing() {
    QString problem;
    reception_->SetSharing(MakeStationSharing(settings_->Station(), settings_->SpoolFolder(), problem));
    if (!problem.isEmpty()) startupProblems_ << QStringLiteral("Frames are not shared: %1").arg(problem);
}

void MainWindow::TncSettings() {
    const auto chosen = options_.seams.chooseTnc(TncChoice{settings_->Link(), settings_->Station()});
    if (!chosen) return;
    // The choice holds for this run also when it cannot be kept.
    const auto notSaved = settings_->SaveTnc(chosen->link, chosen->station, [this](const QString& question) {
        return options_.seams.ask(QStringLiteral("TNC Settings"), question);
    });
    reception_->SetLinkSettings(settings_->Link());
    // The station from now on hears what is received and opened.
    session_->SetStation(settings_->Station().callsign.trimmed().toStdString());
    ShowTitle();
    startupProblems_.clear();
    ApplySharing();
    if (notSaved) startupProblems_.prepend(QStringLiteral("TNC settings hold for this run but were not saved: ") + *notSaved);
    else startupProblems_.prepend(QStringLiteral("TNC: %1 (saved in %2)").arg(settings_->Link().Text(), settings_->ConfigPath()));
    SetStatus(startupProblems_.join(QStringLiteral("; ")));
}

// ---- live reception ----

void MainWindow::OnBytesReceived(bool framesDecoded) {
    const Reception& reception = reception_->reception();
    if (!reception_->RecordingPath().isEmpty()) lastSource_ = QStringLiteral("the recording ") + reception_->RecordingPath();
    status_->ShowCounts(reception);
    text6_ = QString::number(reception.FrameEnds());
    RefreshDecoderViews();
    packetLog_->FillCounts();
    // The time span of the channel charted last, as it stood when it was drawn.
    chart_->ShowTimeSpan();
    // The slots follow the new frames at the record position shown.
    if (framesDecoded) FollowNewRecords();
}

// A tail that no separator ended (the line went quiet, reception stopped) was a
// frame of its own.
void MainWindow::OnFramesDecoded() {
    RefreshDecoderViews();
    packetLog_->FillCounts();
    FollowNewRecords();
}

}  // namespace kestrel::ui
