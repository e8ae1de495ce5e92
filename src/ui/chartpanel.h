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

    // The history of one slot; returns the number of entries staged. With none the
    // chart keeps what it shows.
    int ChartChannel(int index);
    // The three components of an attitude vector; nothing when there are no
    // attitude records.
    void ChartVector(int x, int y, int z);

    // The limits a channel's chart draws as lines from its next chart on; none: no lines.
    void SetLimits(const Limits* limits) { limits_ = limits; }

    // Marks record n of the table charted (numbered from 1) on the chart; 0 none.
    void MarkRecord(int n);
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
    // The entries of records 1, 2, ... in the staging list's order.
    void Stage(std::vector<std::string> entries);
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
    std::vector<int> recordRows_;   // the chart row of record n at n - 1
    int markedRecord_ = 0;
};

}  // namespace kestrel::ui
