// The selected channel and its chart: a slot selected (the chart's title, the
// highlight, the record range, every slot filled from the record shown), the slot
// or the attitude vector charted over the records the window keeps, and the chart
// following new records and the record browsed.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

#include "packetwalker.h"

namespace kestrel::ui {

class ChannelSlotsPanel;
class ChartPanel;

class ChannelChart {
public:
    ChannelChart(const Decoder& decoder, ChannelSlotsPanel& slotsPanel, ChartPanel& chart)
        : decoder_(decoder), slots_(slotsPanel), chart_(chart) {}

    // Selects a slot; with vector (Shift), the X/Y/Z triple it belongs to is charted.
    void Select(int index, bool vector = false);
    // Charts a slot's history; Text6 shows the number of entries.
    void ChartChannel(int index);
    // The chart again when the records it should show are others than those it shows.
    void FollowChart();
    // During reception new records reach the chart whatever record is browsed; while
    // following, the position, the slots and the marker move to the newest.
    void FollowNewRecords();

    int Selected() const { return selected_; }
    // The first slot of the vector on the chart; none when a slot is charted.
    std::optional<int> VectorCharted() const { return vectorCharted_; }
    // Text6: separators found or chart entries.
    QString Text6() const { return text6_; }
    void SetText6(const QString& text) { text6_ = text; }

private:
    // The attitude vector whose first component is slot `first`.
    void ChartVector(int first);
    // A table's records since its reset, as the record bar counts them.
    int RecordsOf(TableId table) const;
    // The records of a table the chart shows: all up to 1000; past them the
    // table's own while one of them is browsed, else the newest 1000.
    std::pair<int64_t, int64_t> ChartRecords(TableId table) const;
    // The chart's title, with a word on the records not kept when a table holds
    // more than it keeps.
    QString TitleWithLimit(const QString& title, int index) const;

    const Decoder& decoder_;
    ChannelSlotsPanel& slots_;
    ChartPanel& chart_;
    int selected_ = 0;
    std::optional<int> vectorCharted_;
    QString text6_ = QStringLiteral("Text6");
};

}  // namespace kestrel::ui
