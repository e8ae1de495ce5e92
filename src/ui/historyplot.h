// The history chart: rows of one or three series over time-of-day row labels,
// drawn as bars or lines with QCustomPlot, with hover values, a marked row,
// zoom and pan of the time axis, browse keys and image export.
#pragma once

#include <QColor>
#include <QStringList>
#include <QVector>

#include <qcustomplot.h>

#include <array>

namespace kestrel::ui {

class HistoryPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit HistoryPlot(QWidget* parent = nullptr);

    // Settings made before the data are handed over; they show at the next SetData.
    void SetSeriesCount(int count);
    void SetLegendText(int series, const QString& text);
    void SetSeriesColor(int series, const QColor& color);
    // Rows between two labels and ticks; 0 lets the chart choose.
    void SetLabelStep(int step);
    // The full time text of each row, shown on hover; empty: the row labels are shown.
    void SetRowTimes(const QStringList& times);
    void SetBarType(bool bars);
    // The unit of the values: the value axis' title and the hover readout carry it.
    void SetUnit(const QString& unit);
    QString Unit() const { return unit_; }

    // The limits of the charted channel per row: red low, yellow low, yellow high,
    // red high as they hold at the row's time, NaN where there is none. Drawn as
    // dashed step lines (yellow and red) from the next SetData on, when there is
    // one entry per row; empty: no lines.
    void SetLimitRows(const QVector<std::array<double, 4>>& rows);
    // The limit line drawn for one of the four limits, or none.
    const QCPGraph* LimitLine(int which) const { return limitLines_[static_cast<size_t>(which)]; }

    // rows[r][s] for r in 0..R-1 and s below the series count; replaces the data
    // and shows all rows. A marked row that is still a row stays marked.
    void SetData(const QVector<QVector<double>>& rows, const QStringList& rowLabels);

    int SeriesCount() const { return seriesCount_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }
    double Value(int row, int series) const { return rows_[row][series]; }
    const QStringList& RowLabels() const { return labels_; }
    QString LegendText(int series) const { return legends_.value(series); }
    bool IsBarType() const { return bars_; }
    int LabelStepSetting() const { return labelStep_; }
    // The rows that carry a label on the time axis (0-based).
    QVector<int> LabelledRows() const;

    // The browsed record (0-based row; -1 or a row beyond the data: none). Moving it
    // redraws only the marker's own layer, unless the row lies outside a zoomed view,
    // which then pans to show it.
    void SetMarkedRow(int row);
    int MarkedRow() const { return markedRow_; }

    // A line in the middle of an empty chart that says why it is empty; empty: none.
    void SetNote(const QString& note);
    QString Note() const;

    // The time and values of a row as the hover shows them.
    QString RowText(int row) const;
    // All rows in view again after zooming or panning.
    void ResetView();

    // Writes the chart at the widget's size as PNG, PDF or SVG, chosen by the path's
    // suffix, with heading above it (the channel, its time span, the date of export);
    // the file appears complete or not at all. Otherwise false, and why (the reason
    // alone, without the path).
    bool SaveImage(const QString& path, const QString& heading, QString* why);

signals:
    // Left, Right, PageUp, PageDown, Home or End pressed while the chart has focus.
    void BrowseKey(int key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Rebuild();
    void SetAxisMargins();
    void KeepViewInRows(const QCPRange& range);
    void PlaceMarker();

    int seriesCount_ = 1;
    QStringList legends_;
    QString unit_;
    QVector<QColor> colors_;
    int labelStep_ = 0;
    bool bars_ = true;
    QVector<QVector<double>> rows_;
    QStringList labels_;
    QStringList times_;
    int markedRow_ = -1;
    QCPLayer* markerLayer_ = nullptr;
    QCPItemRect* marker_ = nullptr;
    QCPItemText* note_ = nullptr;
    QVector<std::array<double, 4>> limitRows_;
    std::array<QCPGraph*, 4> limitLines_{};
    QSharedPointer<QCPAxisTicker> valueTicker_;  // the y axis' ticks while there are rows
};

}  // namespace kestrel::ui
