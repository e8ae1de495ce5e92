// View > "Whole mission": a channel (or an X, Y, Z triple) over everything the
// mission archive holds, on a true time axis: the min and max per pixel column,
// gaps where nothing was received, zoom with the wheel and drag to pan down to
// single records, whose readout names the stations that heard them.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "limitsfile.h"

class QCustomPlot;
class QCPGraph;

namespace kestrel::ui {

// The slots charted for a selection: the triple when a vector is charted, else the slot.
std::vector<int> MissionSlots(int selected, std::optional<int> vectorFirst);

class MissionChart : public QWidget {
    Q_OBJECT
public:
    // Empty nothing gets between the records of one pass: a longer silence is a gap.
    static constexpr double kGapSeconds = 300;

    MissionChart(std::function<QString(int)> caption, std::function<QString(int)> unit, QWidget* parent = nullptr);
    ~MissionChart() override;

    // Reads the archive at a path or URL with a connection of its own; false, with
    // why, when it cannot.
    bool Open(const std::string& where, QString& why);
    // Slots with a packet type; limits: drawn for a single slot that has them (may be null).
    void SetChannels(const std::vector<int>& charted, const Limits* limits);
    // The whole span archived.
    void ShowAll();
    // A span of on-board time (seconds since 2000).
    void ShowSpan(double from, double to);
    // Reads the span shown again.
    void Reload();
    // New frames were archived: the mission's extent and the span shown read again.
    void Refresh();

    // What is drawn, for tests and the benchmark.
    int ColumnCount() const { return columnCount_; }
    const std::vector<archive::ChartColumn>& Columns(size_t series) const { return columns_[series]; }
    double From() const { return from_; }
    double To() const { return to_; }
    double LastReloadMs() const { return lastReloadMs_; }
    QCustomPlot* Plot() const { return plot_; }
    // The readout for a point in time: a column's min and max, or the record
    // nearest to it with its value, unit and stations once records are single.
    QString ReadoutAt(double onBoardTime);
    QString Readout() const { return readout_->text(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void RangeChanged();
    void ReadExtent();
    void Draw();
    void Hover(double key);

    std::function<QString(int)> caption_, unit_;
    std::unique_ptr<archive::Archive> archive_;
    QCustomPlot* plot_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* readout_ = nullptr;
    struct Series {
        int slot;
        TableId table;
        int valueIndex;
        QCPGraph* low;
        QCPGraph* high;
        QCPGraph* band;
    };
    std::vector<Series> series_;
    std::vector<std::vector<archive::ChartColumn>> columns_;
    std::vector<QCPGraph*> limitGraphs_;
    const Limits* limits_ = nullptr;
    std::pair<int64_t, int64_t> extent_{0, -1};
    double from_ = 0, to_ = 0;
    int columnCount_ = 0;
    double lastReloadMs_ = 0;
    std::optional<double> hovered_;  // the on-board time under the pointer
    bool adjusting_ = false;
    bool reloadQueued_ = false;
};

}  // namespace kestrel::ui
