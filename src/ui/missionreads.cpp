// The window's reads of the mission archive: the whole-mission chart, the records
// no longer held, and the records checked again with new limits.
#include "missionreads.h"

#include "catalogue.h"
#include "limitspanel.h"
#include "missionchart.h"
#include "slotspanel.h"
#include "statuspanel.h"
#include "textformat.h"
#include "toolkit.h"
#include "windowarchive.h"

namespace kestrel::ui {

// The QObject parent is the window, so this object goes with it; the archive pointer may be null,
// and the decoder, panels and window are held by reference, so they must outlive this object.
MissionReads::MissionReads(WindowArchive* archive, QString off, const Decoder& decoder, ChannelSlotsPanel& slotsPanel,
                           LimitsView& limits, StatusPanel& status, QWidget& window)
    : QObject(&window), archive_(archive), off_(std::move(off)), decoder_(decoder), slots_(slotsPanel), limits_(limits),
      status_(status), window_(window) {}

MissionChart* MissionReads::ShowWholeMission(int selected, std::optional<int> vectorFirst) {
    // With the archive off there is nothing to chart, and off_ gives the reason in the status
    // line.
    if (!archive_) {
        status_.SetStatus(QStringLiteral("No mission archive: %1").arg(off_));
        return nullptr;
    }
    const std::vector<int> charted = MissionSlots(selected, vectorFirst);
    // An empty list means there is nothing to chart, so the chart is neither opened nor changed.
    if (charted.empty()) {
        status_.SetStatus(QStringLiteral("Whole mission: select a channel first"));
        return nullptr;
    }
    QString why;
    // The chart is opened once and kept for later calls, and it reads captions and units from the
    // slots panel through these callbacks. If opening fails, why says so and the next call tries
    // again.
    if (missionChart_ == nullptr)
        missionChart_ = OpenMissionChart(*archive_, [this](int index) { return slots_.Caption(index); },
                                         [this](int index) { return slots_.slot(index).unit->text(); }, &window_, why);
    if (missionChart_ == nullptr) {
        status_.SetStatus(why);
        return nullptr;
    }
    // Each call replaces the charted channels and passes the current limits along, then brings the
    // chart to the front with its whole span shown.
    missionChart_->SetChannels(charted, limits_.Current());
    missionChart_->show();
    missionChart_->raise();
    missionChart_->ShowAll();
    return missionChart_;
}

std::optional<std::vector<double>> MissionReads::ArchivedRecord(TableId table, int64_t n, QString& why) {
    if (!archive_) {
        why = QStringLiteral("the mission archive is off (%1)").arg(off_);
        // When a last source has been set, the message names it as well.
        if (!lastSource_.isEmpty()) why += QStringLiteral("; the rest is in %1").arg(lastSource_);
        return std::nullopt;
    }
    const HistoryTable& records = decoder_.Tables[table];
    // The table's stamp and fingerprint of record n are what find it in the archive; if either is
    // missing, the record came before the window kept them.
    const auto stamp = records.StampOf(n);
    const auto print = records.FingerprintOf(n);
    if (!stamp || !print) {
        why = QStringLiteral("it was received before the window kept the time of every record");
        return std::nullopt;
    }
    return archive_->Records().Find(table, *stamp, *print, why);
}

void MissionReads::RecheckLimits() {
    int64_t held = 0, archived = 0;
    QString unread;
    // For each table, the records the window holds go to row with their number n; then, with the
    // archive on, those archived within span go to row with number 0.
    limits_.Recheck([&](TableId id, std::pair<int64_t, int64_t> span, const LimitWatch::RecordRow& row) {
        const HistoryTable& table = decoder_.Tables[id];
        const int64_t count = table.Received();
        // Were count 5000 and both capacities 1000, n would run from 1 to 1000, jump from 1001 to
        // 4001, and end at 5000.
        for (int64_t n = 1; n <= count; ++n) {
            // The table's first 1000, then the newest the window keeps.
            if (n > kTableCapacity && n <= count - kRecentCapacity) n = count - kRecentCapacity + 1;
            if (const auto record = table.Held(n)) {
                row(record->timeStamp, record->values, n);
                ++held;
            }
        }
        // Once a scan has filled unread, later tables skip the archive, and the status line below
        // falls back to the held count.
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
        status_.SetStatus(QStringLiteral("Limits saved and checked again on every record since the history was "
                                         "cleared (%1 read from the mission archive)")
                              .arg(Q(GroupedText(archived))));
    else
        status_.SetStatus(QStringLiteral("Limits saved and checked again on the %1 records the window holds (the "
                                         "first 1000 and the newest 1000 of each type): %2")
                              .arg(Q(GroupedText(held)), archive_ ? unread : QStringLiteral("the mission archive is off")));
}

}  // namespace kestrel::ui
