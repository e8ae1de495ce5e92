// The window's File > "Limits…": limits.ini edited in a dialog; the limits saved
// hold at once for the value boxes, the chart and the Limits page, whose history
// is checked again with them.
#include "catalogue.h"
#include "limitspanel.h"
#include "mainwindow.h"
#include "slotspanel.h"
#include "textformat.h"
#include "toolkit.h"
#include "windowarchive.h"

namespace kestrel::ui {

void MainWindow::EditLimits() {
    if (!limits_->Edit(settings_->LimitsPath(), this)) return;
    // Every record since the history was cleared: those the window holds, and
    // with the archive on all of them (a record read twice counts once).
    int64_t held = 0, archived = 0;
    QString unread;
    limits_->Recheck([&](TableId id, std::pair<int64_t, int64_t> span, const LimitWatch::RecordRow& row) {
        const HistoryTable& table = decoder_->Tables[id];
        const int64_t count = table.Received();
        for (int64_t n = 1; n <= count; ++n) {
            // The table's first 1000, then the newest the window keeps.
            if (n > kTableCapacity && n <= count - kRecentCapacity) n = count - kRecentCapacity + 1;
            if (const auto record = table.Held(n)) {
                row(record->timeStamp, record->values, n);
                ++held;
            }
        }
        if (!archive_ || !unread.isEmpty()) return;
        archive_->Records().Scan(
            id, span.first, span.second,
            [&](int32_t stamp, std::span<const double> values) {
                row(stamp, values, 0);
                ++archived;
            },
            unread);
    });
    if (archive_ && unread.isEmpty())
        SetStatus(QStringLiteral("Limits saved and checked again on every record since the history was cleared "
                                 "(%1 read from the mission archive)")
                      .arg(Q(GroupedText(archived))));
    else
        SetStatus(QStringLiteral("Limits saved and checked again on the %1 records the window holds (the first 1000 "
                                 "and the newest 1000 of each type): %2")
                      .arg(Q(GroupedText(held)), archive_ ? unread : QStringLiteral("the mission archive is off")));
    // The boxes shown take the new tints (empty boxes stay empty).
    slots_->ShowCurrentRecord();
}

}  // namespace kestrel::ui
