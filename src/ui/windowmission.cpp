// The window's reads of the mission archive: View > "Whole mission", the selected
// channel (or X/Y/Z) over everything it holds, and the records the window numbers
// but no longer holds.
#include "mainwindow.h"
#include "limitspanel.h"
#include "missionchart.h"
#include "slotspanel.h"
#include "windowarchive.h"

namespace kestrel::ui {

// Returns the chart it showed, or nullptr after putting the reason in the status line. The chart
// is opened on the first call that gets past both checks and reused by later calls, which only
// give it new channels and limits.
MissionChart* MainWindow::ShowWholeMission() {
    if (!archive_) {
        SetStatus(QStringLiteral("No mission archive: %1").arg(archiveOff_));
        return nullptr;
    }
    // An empty list means no channel is selected, so there is nothing to chart.
    const std::vector<int> charted = MissionSlots(selectedChannel_, vectorCharted_);
    if (charted.empty()) {
        SetStatus(QStringLiteral("Whole mission: select a channel first"));
        return nullptr;
    }
    QString why;
    // The two lambdas look up a slot's caption and unit in slots_ by index whenever the chart
    // asks, not once at opening.
    if (missionChart_ == nullptr)
        missionChart_ = OpenMissionChart(*archive_, [this](int index) { return slots_->Caption(index); },
                                         [this](int index) { return slots_->slot(index).unit->text(); }, this, why);
    if (missionChart_ == nullptr) {
        SetStatus(why);
        return nullptr;
    }
    missionChart_->SetChannels(charted, limits_->Current());
    missionChart_->show();
    missionChart_->raise();
    missionChart_->ShowAll();
    return missionChart_;
}


// Finds record n of table in the archive by its time stamp and fingerprint. On a miss it returns
// none and leaves the reason in why, naming lastSource_ when the archive is off.
std::optional<std::vector<double>> MainWindow::ArchivedRecord(TableId table, int64_t n, QString& why) {
    if (!archive_) {
        why = QStringLiteral("the mission archive is off (%1)").arg(archiveOff_);
        if (!lastSource_.isEmpty()) why += QStringLiteral("; the rest is in %1").arg(lastSource_);
        return std::nullopt;
    }
    const HistoryTable& records = decoder_->Tables[table];
    const auto stamp = records.StampOf(n);
    const auto print = records.FingerprintOf(n);
    // Records kept before stamps and fingerprints were kept have no key for the archive to search
    // by.
    if (!stamp || !print) {
        why = QStringLiteral("it was received before the window kept the time of every record");
        return std::nullopt;
    }
    return archive_->Records().Find(table, *stamp, *print, why);
}

}  // namespace kestrel::ui
