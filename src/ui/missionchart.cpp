// The whole-mission chart: summaries or records of the span shown, one column per
// pixel, read again whenever the span changes.
#include "missionchart.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

#include "catalogue.h"
#include "textformat.h"
#include "textread.h"

namespace kestrel::ui {

namespace {

// The plot's keys are seconds since 1970, so the date-time ticker reads them.
constexpr auto kUnixTo2000 = static_cast<double>(kSeconds1970To2000);
// Closer than this a view shows nothing more: a few records.
constexpr double kNarrowestSpan = 30;
const QColor kSeriesColors[] = {QColor(70, 130, 180), QColor(34, 139, 34), QColor(176, 48, 96)};
const QColor kLimitColors[] = {QColor(200, 0, 0), QColor(220, 160, 0), QColor(220, 160, 0), QColor(200, 0, 0)};

QString TimeText(double onBoardTime) {
    return QString::fromStdString(StampText(std::floor(onBoardTime)));
}

QString ValueText(double value) { return QString::fromStdString(NumberText(value)); }
// A summary's bounds are single-precision floats rounded outward: six digits say them.
QString BoundText(double value) { return QString::number(value, 'g', 6); }

}  // namespace

std::vector<int> MissionSlots(int selected, std::optional<int> vectorFirst) {
    if (vectorFirst) return {*vectorFirst, *vectorFirst + 1, *vectorFirst + 2};
    if (!ChannelGroup(selected)) return {};
    return {selected};
}

MissionChart::MissionChart(std::function<QString(int)> caption, std::function<QString(int)> unit, QWidget* parent)
    : QWidget(parent, Qt::Window), caption_(std::move(caption)), unit_(std::move(unit)) {
    setWindowTitle(QStringLiteral("Whole mission"));
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    layout->addWidget(title_);
    plot_ = new QCustomPlot(this);
    plot_->setMinimumSize(400, 250);
    layout->addWidget(plot_, 1);
    readout_ = new QLabel(this);
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(readout_);
    auto* hint = new QLabel(QStringLiteral("Wheel: zoom   Drag: pan   Double-click: the whole mission"), this);
    QPalette grey = hint->palette();
    grey.setColor(QPalette::WindowText, QColor(112, 112, 112));
    hint->setPalette(grey);
    layout->addWidget(hint);

    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setTimeZone(QTimeZone::utc());
    ticker->setDateTimeFormat(QStringLiteral("yyyy-MM-dd\nhh:mm:ss"));
    plot_->xAxis->setTicker(ticker);
    // The dates stand clear below the value axis' lowest number.
    plot_->xAxis->setTickLabelPadding(10);
    plot_->axisRect()->setMinimumMargins(QMargins(10, 10, 30, 10));
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot_->axisRect()->setRangeDrag(Qt::Horizontal);
    plot_->axisRect()->setRangeZoom(Qt::Horizontal);
    // A band of a thousand columns antialiased costs tenths of a second; without it, a few ms.
    plot_->setNotAntialiasedElements(QCP::aePlottables | QCP::aeFills);
    connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] { RangeChanged(); });
    connect(plot_, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        Hover(plot_->xAxis->pixelToCoord(event->position().x()));
    });
    connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this] { ShowAll(); });
    resize(1000, 520);
}

MissionChart::~MissionChart() = default;

bool MissionChart::Open(const std::string& where, QString& why) {
    std::string reason;
    archive_ = archive::Archive::OpenToRead(where, reason);
    if (!archive_) why = QString::fromStdString(reason);
    return archive_ != nullptr;
}

void MissionChart::SetChannels(const std::vector<int>& charted, const Limits* limits) {
    plot_->clearGraphs();
    series_.clear();
    limitGraphs_.clear();
    limits_ = limits;
    QStringList titles;
    for (const int slot : charted) {
        const auto group = ChannelGroup(slot);
        if (!group) continue;
        const QColor color = kSeriesColors[series_.size() % 3];
        QCPGraph* high = plot_->addGraph();
        QCPGraph* low = plot_->addGraph();
        // The band between a column's min and max: a stroke up or down each column.
        // (A fill between the two lines costs half a second to draw when they zigzag.)
        QCPGraph* band = plot_->addGraph();
        high->setPen(QPen(color, 1));
        low->setPen(QPen(color, 1));
        QColor light = color;
        light.setAlpha(90);
        band->setPen(QPen(light, 1));
        high->setName(caption_(slot));
        low->removeFromLegend();
        band->removeFromLegend();
        series_.push_back({slot, group->table, group->valueIndex, low, high, band});
        const QString unit = unit_(slot);
        titles << (unit.isEmpty() ? caption_(slot) : QStringLiteral("%1 [%2]").arg(caption_(slot), unit));
    }
    if (series_.size() == 1 && limits_ != nullptr && limits_->HasLimits(series_[0].slot)) {
        for (const QColor& color : kLimitColors) {
            QCPGraph* graph = plot_->addGraph();
            graph->setPen(QPen(color, 1, Qt::DashLine));
            graph->setLineStyle(QCPGraph::lsStepLeft);
            limitGraphs_.push_back(graph);
        }
    }
    plot_->legend->setVisible(series_.size() > 1);
    title_->setText(titles.join(QStringLiteral(", ")) + QStringLiteral(" — whole mission"));
    columns_.assign(series_.size(), {});
    ReadExtent();
}

void MissionChart::ReadExtent() {
    // One span for all: the widest of the types charted.
    extent_ = {0, -1};
    for (const Series& series : series_) {
        std::string why;
        const auto extent = archive_ ? archive_->Extent(series.table, why) : std::nullopt;
        if (!extent || extent->first > extent->second) continue;
        if (extent_.first > extent_.second) extent_ = *extent;
        extent_ = {std::min(extent_.first, extent->first), std::max(extent_.second, extent->second)};
    }
}

void MissionChart::Refresh() {
    const auto before = extent_;
    ReadExtent();
    // While its right edge is at the newest frame the chart follows, as the
    // window's chart does: the whole mission grows, a closer view moves on.
    const bool none = before.first > before.second;
    if (extent_.second > before.second && (none || to_ >= static_cast<double>(before.second))) {
        if (none || from_ <= static_cast<double>(before.first)) return ShowAll();
        const double width = to_ - from_;
        const double end = static_cast<double>(extent_.second) + width / 100;
        return ShowSpan(end - width, end);
    }
    Reload();
}

void MissionChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // As many columns as pixels: read again at the new width.
    RangeChanged();
}

void MissionChart::ShowAll() {
    if (extent_.first > extent_.second) {
        ShowSpan(0, 86400);
        return;
    }
    const double span = std::max(kNarrowestSpan, static_cast<double>(extent_.second - extent_.first));
    // A little room at both ends, so the first and last records are not on the frame.
    ShowSpan(static_cast<double>(extent_.first) - span / 100, static_cast<double>(extent_.first) + span * 1.01);
}

void MissionChart::ShowSpan(double from, double to) {
    adjusting_ = true;
    plot_->xAxis->setRange(from + kUnixTo2000, to + kUnixTo2000);
    adjusting_ = false;
    Reload();
}

void MissionChart::RangeChanged() {
    if (adjusting_) return;
    // No closer than a few records, no wider than ten times the mission.
    QCPRange range = plot_->xAxis->range();
    const double widest = std::max(86400.0, 10.0 * static_cast<double>(extent_.second - extent_.first));
    if (range.size() < kNarrowestSpan || range.size() > widest) {
        const double size = std::clamp(range.size(), kNarrowestSpan, widest);
        range = QCPRange(range.center() - size / 2, range.center() + size / 2);
        adjusting_ = true;
        plot_->xAxis->setRange(range);
        adjusting_ = false;
    }
    // Wheel steps and drags come in bursts: read once they have been handled.
    if (reloadQueued_) return;
    reloadQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        reloadQueued_ = false;
        Reload();
    });
}

void MissionChart::Reload() {
    QElapsedTimer clock;
    clock.start();
    from_ = plot_->xAxis->range().lower - kUnixTo2000;
    to_ = plot_->xAxis->range().upper - kUnixTo2000;
    // One column per pixel of the plot's axis rect (before it was laid out, of the
    // plot less its axis labels).
    const int pixels = plot_->axisRect()->width() > 0 ? plot_->axisRect()->width() : plot_->width() - 80;
    columnCount_ = std::max(100, pixels);
    for (size_t i = 0; i < series_.size(); ++i) {
        std::string why;
        const Series& series = series_[i];
        auto chart = archive_ ? archive_->Chart(series.table, series.valueIndex, from_, to_, columnCount_, why)
                              : std::nullopt;
        columns_[i] = chart ? std::move(*chart) : std::vector<archive::ChartColumn>(static_cast<size_t>(columnCount_));
        if (!why.empty()) readout_->setText(QStringLiteral("The archive cannot be read: %1").arg(QString::fromStdString(why)));
    }
    Draw();
    // The readout follows what is drawn under the pointer.
    if (hovered_) readout_->setText(ReadoutAt(*hovered_));
    lastReloadMs_ = static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void MissionChart::Draw() {
    const double width = (to_ - from_) / columnCount_;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (size_t i = 0; i < series_.size(); ++i) {
        QVector<double> keys, mins, maxs, bandKeys, band;
        int64_t drawn = 0;
        bool up = false;
        std::optional<double> lastEnd;
        for (int c = 0; c < columnCount_; ++c) {
            const archive::ChartColumn& column = columns_[i][static_cast<size_t>(c)];
            if (column.count == 0) continue;
            const double start = from_ + c * width;
            // A silence longer than a pass's pauses: the line breaks.
            if (lastEnd && start - *lastEnd >= kGapSeconds) {
                keys << (*lastEnd + start) / 2 + kUnixTo2000;
                mins << nan;
                maxs << nan;
                bandKeys << keys.back();
                band << nan;
            }
            const double key = start + width / 2 + kUnixTo2000;
            keys << key;
            mins << column.min;
            maxs << column.max;
            // Up one column, down the next: no stroke crosses the band.
            up = !up;
            bandKeys << key << key;
            band << (up ? column.min : column.max) << (up ? column.max : column.min);
            lastEnd = start + width;
            low = std::min(low, column.min);
            high = std::max(high, column.max);
            drawn += column.count;
        }
        series_[i].low->setData(keys, mins, true);
        series_[i].high->setData(keys, maxs, true);
        series_[i].band->setData(bandKeys, band, true);
        // Single records show as dots.
        const bool single = !keys.isEmpty() && drawn <= columnCount_ / 2;
        const QCPScatterStyle dots = single ? QCPScatterStyle(QCPScatterStyle::ssDisc, 4) : QCPScatterStyle();
        series_[i].low->setScatterStyle(dots);
        series_[i].high->setScatterStyle(dots);
    }
    double limitLow = std::numeric_limits<double>::infinity();
    double limitHigh = -std::numeric_limits<double>::infinity();
    if (!limitGraphs_.empty()) {
        QVector<double> keys;
        std::array<QVector<double>, 4> values;
        for (int c = 0; c <= columnCount_; ++c) {
            const double time = from_ + c * width;
            keys << time + kUnixTo2000;
            const LimitEntry* entry = limits_->EntryAt(series_[0].slot, static_cast<int64_t>(std::floor(time)));
            for (size_t k = 0; k < 4; ++k) {
                const std::optional<double> limit = entry ? entry->limits[k] : std::nullopt;
                values[k] << limit.value_or(nan);
                // The value axis reaches the limits, so every line drawn is seen.
                if (limit && low <= high) {
                    limitLow = std::min(limitLow, *limit);
                    limitHigh = std::max(limitHigh, *limit);
                }
            }
        }
        for (size_t k = 0; k < 4; ++k) limitGraphs_[k]->setData(keys, values[k], true);
    }
    if (low <= high) {
        low = std::min(low, limitLow);
        high = std::max(high, limitHigh);
        const double margin = std::max((high - low) * 0.05, 0.5);
        plot_->yAxis->setRange(low - margin, high + margin);
    }
    plot_->replot(QCustomPlot::rpImmediateRefresh);
}

QString MissionChart::ReadoutAt(double onBoardTime) {
    if (series_.empty() || columnCount_ == 0) return {};
    const double width = (to_ - from_) / columnCount_;
    const auto c = static_cast<int64_t>(std::floor((onBoardTime - from_) / width));
    if (c < 0 || c >= columnCount_) return {};
    QStringList parts;
    for (size_t i = 0; i < series_.size(); ++i) {
        const Series& series = series_[i];
        const QString unit = unit_(series.slot);
        const QString withUnit = unit.isEmpty() ? QString() : QStringLiteral(" ") + unit;
        const archive::ChartColumn& column = columns_[i][static_cast<size_t>(c)];
        // Few records under the pointer: the nearest one, and who heard it.
        if (column.count <= 3 && width <= archive::kBaseSeconds) {
            std::optional<archive::NearRecord> near;
            std::string why;
            if (!archive_->RecordNear(series.table, onBoardTime, std::max(width * 4, 30.0), near, why)) {
                parts << QString::fromStdString(why);
                continue;
            }
            if (!near || static_cast<size_t>(series.valueIndex) >= near->values.size()) continue;
            QStringList stations;
            for (const std::string& station : near->stations)
                stations << (station.empty() ? QStringLiteral("(no call sign)") : QString::fromStdString(station));
            parts << QStringLiteral("%1  %2: %3%4  heard by %5")
                         .arg(TimeText(near->onBoardTime), caption_(series.slot),
                              ValueText(near->values[static_cast<size_t>(series.valueIndex)]), withUnit,
                              stations.join(QStringLiteral(", ")));
            continue;
        }
        if (column.count == 0) continue;
        const double start = from_ + static_cast<double>(c) * width;
        parts << QStringLiteral("%1 – %2  %3: %4 records, %5 to %6%7")
                     .arg(TimeText(start), TimeText(start + width), caption_(series.slot))
                     .arg(column.count)
                     .arg(BoundText(column.min), BoundText(column.max), withUnit);
    }
    return parts.join(QStringLiteral("\n"));
}

void MissionChart::Hover(double key) {
    hovered_ = key - kUnixTo2000;
    readout_->setText(ReadoutAt(*hovered_));
}

}  // namespace kestrel::ui
