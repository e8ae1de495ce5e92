// The window's File > "Limits…": limits.ini edited in a dialog; the limits saved
// hold at once for the value boxes, the chart and the Limits page.
#include "catalogue.h"
#include "limitspanel.h"
#include "mainwindow.h"
#include "slotspanel.h"

namespace kestrel::ui {

void MainWindow::EditLimits() {
    limits_->Edit(settings_->LimitsPath(), this);
    // The boxes shown take the new tints (empty boxes stay empty).
    for (int t = 0; t < kTableCount; ++t)
        if (decoder_->Tables[static_cast<TableId>(t)].RecordCount > 0) return slots_->ShowCurrentRecord();
}

}  // namespace kestrel::ui
