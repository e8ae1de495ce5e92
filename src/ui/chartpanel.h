// The chart frame: the history chart under its title, the "B" box that switches
// between bars and lines, the time span of the last chart, and the staging list
// the chart's rows are taken from.
#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <array>

#include <functional>
#include <string>
#include <vector>

#include "limitsfile.h"
#include "packetwalker.h"
#include "sortedtext.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QWidget;

namespace kestrel::ui {

class HistoryPlot;

class ChartPanel : public QObject {
    Q_OBJECT
public:
    // caption(i) and unit(i): the caption of slot i, for the legend, and its unit.
    ChartPanel(const Decoder& decoder, QWidget* client, std::function<QString(int)> caption,
               std::function<QString(int)> unit, QObject* parent = nullptr);

    // The history of one slot, records first to last of its table (numbered since
    // the last reset; by default the table's own, up to 1000); returns the number
    // of entries staged. With none the chart keeps what it shows.
    int ChartChannel(int index, int64_t first = 1, int64_t last = -1);
    // The three components of an attitude vector, records first to last; nothing
    // when there are no attitude records.
    void ChartVector(int x, int y, int z, int64_t first = 1, int64_t last = -1);
    // The records charted last: first and last; none staged: last < first.
    std::pair<int64_t, int64_t> ChartedRecords() const {
        return {firstRecord_, firstRecord_ + static_cast<int64_t>(recordRows_.size()) - 1};
    }
    // An empty chart that says why there is nothing: a channel without records.
    void ShowNothing(const QString& why);

    // The limits a channel's chart draws as lines from its next chart on; none: no lines.
    void SetLimits(const Limits* limits) { limits_ = limits; }

    // Marks record n of the table charted (numbered from 1) on the chart; 0 none.
    void MarkRecord(int64_t n);
    // An empty chart, as at the start.
    void Clear();

    void SetTitle(const QString& title);
    QString Title() const;
    QString TimeSpanText() const;
    // What an exported image is headed with: the channels and unit charted, the
    // time span of the rows and the day of export.
    QString ImageHeading(const QString& exportDate) const;
    // The time span of the last chart, as its staging list holds it.
    void ShowTimeSpan();
    const SortedTextList& StagingList() const { return staging_; }
    HistoryPlot* Plot() const { return plot_; }
    QWidget* Frame() const;
    QCheckBox* TypeBox() const { return typeBox_; }

signals:
    // The "B" box was clicked: the chart type has changed, the selected slot is to
    // be charted again.
    void TypeSwitched();
    // A browsing key (Left, Right, PageUp, PageDown, Home, End) on the chart.
    void BrowseKey(int key);

private:
    // The entries of records first, first + 1, ... in the staging list's order.
    void Stage(std::vector<std::string> entries, int64_t first);
    // Records first to last of a table as entries: the stamp and the values at
    // `indices`; last < 0: the table's own records.
    std::vector<std::string> Entries(TableId table, const std::vector<int>& indices, int64_t first, int64_t last) const;
    // Per staged row the limits of slot index that hold at its time; empty without limits.
    QVector<std::array<double, 4>> LimitRows(int index) const;
    // The staged rows on the chart, each entry's first `columns` numbers after its stamp.
    void Draw(int columns);

    const Decoder& decoder_;
    const Limits* limits_ = nullptr;
    std::function<QString(int)> caption_;
    std::function<QString(int)> unit_;
    QString charted_;  // the channel or channels on the chart, with their unit
    QGroupBox* frame_ = nullptr;  // Frame1: its title names the channel
    HistoryPlot* plot_ = nullptr;
    QCheckBox* typeBox_ = nullptr;  // Check1 "B": bars or lines
    QLabel* timeSpan_ = nullptr;    // Label5
    SortedTextList staging_;        // List5: "stamp;value" or "stamp;x;y;z"
    std::vector<int> recordRows_;   // the chart row of record n at n - firstRecord_
    int64_t firstRecord_ = 1;
    int64_t markedRecord_ = 0;
};

}  // namespace kestrel::ui
