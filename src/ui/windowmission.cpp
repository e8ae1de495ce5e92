// The window's View > "Whole mission": the selected channel (or X/Y/Z) over
// everything the mission archive holds.
#include "mainwindow.h"
#include "limitspanel.h"
#include "missionchart.h"
#include "slotspanel.h"
#include "windowarchive.h"

namespace kestrel::ui {

MissionChart* MainWindow::ShowWholeMission() {
    if (!archive_) {
        SetStatus(QStringLiteral("No mission archive: %1").arg(archiveOff_));
        return nullptr;
    }
    const std::vector<int> charted = MissionSlots(selectedChannel_, vectorCharted_);
    if (charted.empty()) {
        SetStatus(QStringLiteral("Whole mission: select a channel first"));
        return nullptr;
    }
    QString why;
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


}  // namespace kestrel::ui
