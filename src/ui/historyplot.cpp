// Drawing the history chart.
#include "historyplot.h"

#include <algorithm>
#include <cmath>

#include "toolkit.h"

namespace kestrel::ui {

namespace {
// Colours of series without a colour of their own.
const QColor kDefaultColors[] = {QColor(0, 90, 170), QColor(220, 110, 0), QColor(110, 110, 110)};
constexpr int kAutoLabels = 20;  // about this many labels when the chart chooses
}  // namespace

HistoryPlot::HistoryPlot(QWidget* parent) : QCustomPlot(parent) {
    setBackground(QColor(240, 240, 240));
    axisRect()->setBackground(Qt::white);
    xAxis->setTickLabelRotation(-60);
    xAxis->setTickLabelFont(WindowFont(10));
    yAxis->setTickLabelFont(WindowFont(10));
    xAxis->grid()->setVisible(false);
    yAxis->grid()->setSubGridVisible(false);
    // The legend sits in a row of its own above the plot, so it never covers data.
    legend->setVisible(true);
    legend->setFont(WindowFont(10));
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setBorderPen(Qt::NoPen);
    legend->setBrush(Qt::NoBrush);
    legend->setMargins(QMargins(2, 0, 2, 0));
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, legend);
    plotLayout()->setRowStretchFactor(0, 0.001);
    plotLayout()->setRowSpacing(0);
    legends_ = QStringList{QString(), QString(), QString()};
    colors_.resize(3);
    setToolTip(QStringLiteral("graphical value"));
    Rebuild();  // an empty chart until the first history is charted
}

void HistoryPlot::SetSeriesCount(int count) { seriesCount_ = std::clamp(count, 1, 3); }
void HistoryPlot::SetLegendText(int series, const QString& text) { legends_[series] = text; }
void HistoryPlot::SetSeriesColor(int series, const QColor& color) { colors_[series] = color; }
void HistoryPlot::SetLabelStep(int step) { labelStep_ = step; }

void HistoryPlot::SetBarType(bool bars) {
    bars_ = bars;
    Rebuild();
}

void HistoryPlot::SetData(const QVector<QVector<double>>& rows, const QStringList& rowLabels) {
    rows_ = rows;
    labels_ = rowLabels;
    Rebuild();
}

QVector<int> HistoryPlot::LabelledRows() const {
    const int count = RowCount();
    int step = labelStep_;
    if (step <= 0) step = std::max(1, (count + kAutoLabels - 1) / kAutoLabels);
    QVector<int> rows;
    for (int r = 0; r < count; r += step) rows.push_back(r);
    return rows;
}

void HistoryPlot::Rebuild() {
    clearPlottables();
    const int count = RowCount();
    QVector<double> keys(count);
    for (int r = 0; r < count; ++r) keys[r] = r + 1;

    QCPBarsGroup* group = nullptr;
    if (bars_ && seriesCount_ > 1) {
        group = new QCPBarsGroup(this);
        group->setSpacing(0);
    }
    double low = 0, high = 0;
    bool any = false;
    for (int s = 0; s < (count > 0 ? seriesCount_ : 0); ++s) {
        QVector<double> values(count);
        for (int r = 0; r < count; ++r) {
            values[r] = s < rows_[r].size() ? rows_[r][s] : 0.0;
            if (!std::isfinite(values[r])) continue;
            low = any ? std::min(low, values[r]) : values[r];
            high = any ? std::max(high, values[r]) : values[r];
            any = true;
        }
        const QColor color = colors_[s].isValid() ? colors_[s] : kDefaultColors[s];
        if (bars_) {
            auto* barSeries = new QCPBars(xAxis, yAxis);
            barSeries->setWidth(group ? 0.8 / seriesCount_ : 0.8);
            barSeries->setPen(Qt::NoPen);
            barSeries->setBrush(color);
            barSeries->setData(keys, values, true);
            if (group) barSeries->setBarsGroup(group);
            barSeries->setName(legends_[s]);
        } else {
            QCPGraph* graph = addGraph();
            graph->setPen(QPen(color, 1.5));
            graph->setData(keys, values, true);
            graph->setName(legends_[s]);
        }
    }

    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (const int r : LabelledRows()) ticker->addTick(r + 1, labels_.value(r));
    xAxis->setTicker(ticker);
    xAxis->setRange(0.3, std::max(1, count) + 0.7);

    // Bars grow from zero, so zero stays in range; lines use the data's own range.
    if (bars_ && any) {
        low = std::min(low, 0.0);
        high = std::max(high, 0.0);
    }
    if (!any) {
        low = 0;
        high = 1;
    }
    double margin = (high - low) * 0.08;
    if (margin == 0) margin = std::max(std::fabs(high) * 0.1, 0.5);
    yAxis->setRange(low - (bars_ && low == 0 ? 0 : margin), high + (bars_ && high == 0 ? 0 : margin));
    replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace kestrel::ui
