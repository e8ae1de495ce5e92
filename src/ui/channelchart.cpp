// The selected channel and its chart, over the slots and the chart panel.
#include "channelchart.h"

#include <QLocale>

#include <algorithm>

#include "catalogue.h"
#include "chartpanel.h"
#include "slotspanel.h"

namespace kestrel::ui {

void ChannelChart::Select(int index, bool vector) {
    selected_ = index;
    slots_.CheckCaption(index);
    chart_.SetTitle(slots_.CaptionWithUnit(index));
    slots_.Highlight(index);
    const auto group = ChannelGroup(index);
    if (group) {
        slots_.SetLeadTable(group->table);
        slots_.SetRecordCount(RecordsOf(group->table));
    }
    slots_.ShowPositionText();
    slots_.ShowCurrentRecord();

    const auto first = vector ? VectorTripleStart(index) : std::nullopt;
    if (vector && !first) return;  // Shift on a slot outside the triples charts nothing new
    // A channel without records says so: the chart before it belongs to another.
    const TableId charted = first ? TableId::AocsState : group ? group->table : TableId::NodePower;
    if ((first || group) && decoder_.Tables[charted].Received() == 0) {
        vectorCharted_.reset();
        text6_ = QStringLiteral("0");
        chart_.ShowNothing(QStringLiteral("No records of %1 yet").arg(slots_.Caption(index)));
        return;
    }
    if (first) ChartVector(*first);
    else ChartChannel(index);
}

int ChannelChart::RecordsOf(TableId table) const {
    return static_cast<int>(std::min<int64_t>(decoder_.Tables[table].Received(), INT32_MAX));
}

std::pair<int64_t, int64_t> ChannelChart::ChartRecords(TableId table) const {
    const int64_t count = decoder_.Tables[table].Received();
    if (count <= kTableCapacity) return {1, count};
    // Browsing a record of the table's own, the chart shows the table's; else the
    // newest records, which scroll as more come.
    if (!slots_.ShowsNewest() && slots_.Position() <= kTableCapacity) return {1, kTableCapacity};
    return {std::max<int64_t>(1, count - kRecentCapacity + 1), count};
}

void ChannelChart::ChartChannel(int index) {
    const auto group = ChannelGroup(index);
    const auto [first, last] = group ? ChartRecords(group->table) : std::pair<int64_t, int64_t>{1, 0};
    const int staged = chart_.ChartChannel(index, first, last);
    text6_ = QString::number(staged);
    if (staged == 0) return;
    vectorCharted_.reset();
    chart_.SetTitle(TitleWithLimit(chart_.Title(), index));
    chart_.MarkRecord(slots_.ShowsNewest() ? last : slots_.Position());
}

void ChannelChart::ChartVector(int first) {
    if (decoder_.Tables[TableId::AocsState].Received() == 0) return;
    const auto [from, to] = ChartRecords(TableId::AocsState);
    chart_.ChartVector(first, first + 1, first + 2, from, to);
    vectorCharted_ = first;
    chart_.SetTitle(TitleWithLimit(slots_.CaptionWithUnit(selected_), first));
    chart_.MarkRecord(slots_.ShowsNewest() ? to : slots_.Position());
}

// The chart again when the records it should show are others than those it shows.
void ChannelChart::FollowChart() {
    const auto group = ChannelGroup(vectorCharted_ ? *vectorCharted_ : selected_);
    if (!group) return;
    const auto records = ChartRecords(group->table);
    const bool nothing = decoder_.Tables[group->table].Received() == 0;
    if (nothing || records == chart_.ChartedRecords()) {
        chart_.MarkRecord(slots_.ShowsNewest() ? records.second : slots_.Position());
        return;
    }
    if (vectorCharted_) ChartVector(*vectorCharted_);
    else ChartChannel(selected_);
}

// During reception new records reach the chart whatever record is browsed; while
// following, the position, the slots and the marker move to the newest.
void ChannelChart::FollowNewRecords() {
    slots_.RecordsArrived();
    FollowChart();
}

QString ChannelChart::TitleWithLimit(const QString& title, int index) const {
    const auto group = ChannelGroup(index);
    if (!group) return title;
    const int64_t records = decoder_.Tables[group->table].Received();
    if (records <= kTableCapacity) return title;
    const QString received = QLocale(QLocale::English).toString(static_cast<qlonglong>(records));
    if (chart_.ChartedRecords().first == 1)
        return QStringLiteral("%1 — %2 of %3 kept").arg(title).arg(kTableCapacity).arg(received);
    return QStringLiteral("%1 — newest %2 of %3").arg(title).arg(kRecentCapacity).arg(received);
}

}  // namespace kestrel::ui
