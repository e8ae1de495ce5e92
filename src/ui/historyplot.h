// The history chart: rows of one or three series over time-of-day row labels,
// drawn as bars or lines with QCustomPlot.
#pragma once

#include <QColor>
#include <QStringList>
#include <QVector>

#include <qcustomplot.h>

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
    void SetBarType(bool bars);

    // rows[r][s] for r in 0..R-1 and s below the series count; replaces the data.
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

private:
    void Rebuild();

    int seriesCount_ = 1;
    QStringList legends_;
    QVector<QColor> colors_;
    int labelStep_ = 0;
    bool bars_ = true;
    QVector<QVector<double>> rows_;
    QStringList labels_;
};

}  // namespace kestrel::ui
