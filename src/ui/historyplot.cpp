// Drawing the history chart, and what the user does with it: hover, zoom, pan,
// browse keys, the marked row and image export.
#include "historyplot.h"

#include <QScopeGuard>

#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "toolkit.h"

namespace kestrel::ui {

namespace {
// Colours of series without a colour of their own.
const QColor kDefaultColors[] = {QColor(0, 90, 170), QColor(220, 110, 0), QColor(110, 110, 110)};
constexpr int kAutoLabels = 20;         // about this many labels when the chart chooses
constexpr double kLabelRotation = -60;  // time labels read upwards to their tick
constexpr double kRowSpan = 0.7;        // the time axis shows this much beyond the first and last row
constexpr double kFewestRows = 5;       // zooming in stops at about this many rows in view
constexpr int kFrameMargin = 15;        // QCustomPlot's own smallest margin round the plot
const QColor kMarkerPen(210, 0, 0);
const QColor kMarkerFill(210, 0, 0, 40);
// The limit lines: red low, yellow low, yellow high, red high.
const QColor kLimitColors[] = {QColor(200, 0, 0), QColor(215, 165, 0), QColor(215, 165, 0), QColor(200, 0, 0)};
const char* const kLimitNames[] = {"red low", "yellow low", "yellow high", "red high"};
const QString kSampleLabel = QStringLiteral("00:00:00");  // the room labels take before any rows

// The full time axis for a number of rows: row r sits at key r + 1.
QCPRange AllRows(int count) { return QCPRange(1 - kRowSpan, std::max(1, count) + kRowSpan); }
}  // namespace

HistoryPlot::HistoryPlot(QWidget* parent) : QCustomPlot(parent) {
    setBackground(kFace);
    axisRect()->setBackground(Qt::white);
    xAxis->setTickLabelRotation(kLabelRotation);
    xAxis->setTickLabelFont(WindowFont(10));
    yAxis->setTickLabelFont(WindowFont(10));
    xAxis->grid()->setVisible(false);
    yAxis->grid()->setSubGridVisible(false);
    valueTicker_ = yAxis->ticker();

    // The legend sits in a row of its own above the plot, so it never covers data. It
    // shares the row with a spacer: alone, an empty legend would narrow the plot's
    // column to the legend's few pixels, and its height keeps the plot's size.
    legend->setVisible(true);
    legend->setFont(WindowFont(10));
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setBorderPen(Qt::NoPen);
    legend->setBrush(Qt::NoBrush);
    legend->setMargins(QMargins(2, 0, 2, 0));
    auto* legendRow = new QCPLayoutGrid;
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, legendRow);
    plotLayout()->setRowStretchFactor(0, 0.001);
    plotLayout()->setRowSpacing(0);
    legendRow->addElement(0, 0, legend);
    auto* spacer = new QCPLayoutElement(this);
    const int itemHeight = std::max(QFontMetrics(legend->font()).height(), legend->iconSize().height());
    spacer->setMinimumSize(0, itemHeight);
    legendRow->addElement(0, 1, spacer);
    legendRow->setColumnStretchFactor(1, 0.0001);
    legendRow->setColumnSpacing(0);

    // The marked row has a layer of its own with its own buffer, so moving it redraws
    // only the marker, not the rows beneath.
    addLayer(QStringLiteral("marker"), layer(QStringLiteral("main")), QCustomPlot::limAbove);
    markerLayer_ = layer(QStringLiteral("marker"));
    markerLayer_->setMode(QCPLayer::lmBuffered);
    marker_ = new QCPItemRect(this);
    marker_->setLayer(markerLayer_);
    marker_->setPen(QPen(kMarkerPen, 1.5));
    marker_->setBrush(kMarkerFill);
    marker_->setSelectable(false);
    for (QCPItemPosition* corner : {marker_->topLeft, marker_->bottomRight}) {
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    marker_->setVisible(false);
    note_ = new QCPItemText(this);
    note_->position->setType(QCPItemPosition::ptAxisRectRatio);
    note_->position->setCoords(0.5, 0.5);
    note_->setPositionAlignment(Qt::AlignCenter);
    note_->setFont(WindowFont(12));
    note_->setColor(QColor(96, 96, 96));
    note_->setText(QString());
    note_->setSelectable(false);
    note_->setVisible(false);

    // Wheel and drag act on the time axis only; the values keep the range of the data.
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal);
    axisRect()->setRangeZoom(Qt::Horizontal);
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange& range) { KeepViewInRows(range); });

    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    legends_ = QStringList{QString(), QString(), QString()};
    colors_.resize(3);
    Rebuild();  // an empty chart until the first history is charted
}

void HistoryPlot::SetSeriesCount(int count) { seriesCount_ = std::clamp(count, 1, 3); }
void HistoryPlot::SetLegendText(int series, const QString& text) { legends_[series] = text; }
void HistoryPlot::SetSeriesColor(int series, const QColor& color) { colors_[series] = color; }
void HistoryPlot::SetLabelStep(int step) { labelStep_ = step; }
void HistoryPlot::SetRowTimes(const QStringList& times) { times_ = times; }
void HistoryPlot::SetLimitRows(const QVector<std::array<double, 4>>& rows) { limitRows_ = rows; }

void HistoryPlot::SetNote(const QString& note) {
    note_->setText(note);
    note_->setVisible(!note.isEmpty() && RowCount() == 0);
    replot(QCustomPlot::rpQueuedReplot);
}

QString HistoryPlot::Note() const { return note_->visible() ? note_->text() : QString(); }

void HistoryPlot::SetUnit(const QString& unit) {
    unit_ = unit;
    yAxis->setLabel(unit);
    replot(QCustomPlot::rpQueuedReplot);
}

void HistoryPlot::SetBarType(bool bars) {
    bars_ = bars;
    Rebuild();
}

void HistoryPlot::SetData(const QVector<QVector<double>>& rows, const QStringList& rowLabels) {
    rows_ = rows;
    labels_ = rowLabels;
    if (markedRow_ >= RowCount()) markedRow_ = -1;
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

QString HistoryPlot::RowText(int row) const {
    if (row < 0 || row >= RowCount()) return {};
    QString text = times_.value(row);
    if (text.isEmpty()) text = labels_.value(row);
    for (int s = 0; s < seriesCount_; ++s) {
        const double value = s < rows_[row].size() ? rows_[row][s] : 0.0;
        text += QStringLiteral("   ");
        if (!legends_[s].isEmpty()) text += legends_[s] + QStringLiteral(": ");
        text += QString::number(value, 'g', 10);
        if (!unit_.isEmpty()) text += QLatin1Char(' ') + unit_;
    }
    return text;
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

    // The limits behind the series, as steps from row to row: a limit that changes
    // on a date changes between the rows before and after it. Rows without that
    // limit leave a gap. The value axis takes them in, so the distance to a limit shows.
    limitLines_ = {};
    for (size_t k = 0; k < 4 && count > 0 && limitRows_.size() == static_cast<qsizetype>(count); ++k) {
        QVector<double> values(count);
        bool drawn = false;
        for (int r = 0; r < count; ++r) {
            values[r] = limitRows_[r][k];
            if (!std::isfinite(values[r])) continue;
            drawn = true;
            low = any ? std::min(low, values[r]) : values[r];
            high = any ? std::max(high, values[r]) : values[r];
            any = true;
        }
        if (!drawn) continue;
        QCPGraph* line = addGraph();
        QPen pen(kLimitColors[k], 1.2, k == 0 || k == 3 ? Qt::DashLine : Qt::DashDotLine);
        line->setPen(pen);
        line->setLineStyle(QCPGraph::lsStepCenter);
        line->setData(keys, values, true);
        line->setName(QString::fromLatin1(kLimitNames[k]));
        line->removeFromLegend();
        line->setSelectable(QCP::stNone);
        limitLines_[k] = line;
    }

    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (const int r : LabelledRows()) ticker->addTick(r + 1, labels_.value(r));
    xAxis->setTicker(ticker);
    xAxis->setRange(AllRows(count));
    // Without rows the value axis has no ticks: a scale of nothing would mislead.
    if (count > 0) {
        yAxis->setTicker(valueTicker_);
    } else {
        yAxis->setTicker(QSharedPointer<QCPAxisTickerText>::create());
    }
    SetAxisMargins();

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
    PlaceMarker();
    note_->setVisible(!note_->text().isEmpty() && count == 0);
    replot(QCustomPlot::rpQueuedReplot);
}

// QCustomPlot leaves out a tick label that would cross the widget's edge. A time label
// turned by 60 degrees reaches left of its tick by half its width and a bit, more than
// the margin that short value labels (7.4, 0.001) leave, so the first labels went
// missing. The margins make room for a whole label at any tick in view, and keep the
// room under the plot even when there are no labels yet.
void HistoryPlot::SetAxisMargins() {
    const QFontMetrics metrics(xAxis->tickLabelFont());
    int width = 0, height = 0;
    const auto measure = [&](const QString& text) {
        const QRect bounds = metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter, text);
        width = std::max(width, bounds.width());
        height = std::max(height, bounds.height());
    };
    const QVector<int> labelled = LabelledRows();
    for (const int r : labelled) measure(labels_.value(r));
    if (labelled.isEmpty()) measure(kSampleLabel);

    const double turn = qDegreesToRadians(std::fabs(kLabelRotation));
    const int left = static_cast<int>(std::ceil(std::cos(turn) * width + std::sin(turn) * height / 2)) + 1;
    const int right = static_cast<int>(std::ceil(std::sin(turn) * height / 2)) + 1;
    QTransform rotation;
    rotation.rotate(kLabelRotation);
    const int labelHeight = rotation.mapRect(QRect(0, 0, width, height)).height();
    const int bottom = std::max(xAxis->tickLengthOut(), xAxis->subTickLengthOut()) + labelHeight +
                       xAxis->tickLabelPadding() + xAxis->padding() + xAxis->offset();
    axisRect()->setMinimumMargins(
        QMargins(std::max(kFrameMargin, left), kFrameMargin, std::max(kFrameMargin, right), bottom));
}

// Zoom and pan stay within the rows, and stop zooming in at a few rows.
void HistoryPlot::KeepViewInRows(const QCPRange& range) {
    const QCPRange all = AllRows(RowCount());
    const double span = std::clamp(range.size(), std::min(all.size(), kFewestRows), all.size());
    QCPRange kept(range.center() - span / 2, range.center() + span / 2);
    if (span >= all.size()) {
        kept = all;
    } else if (kept.lower < all.lower) {
        kept = QCPRange(all.lower, all.lower + span);
    } else if (kept.upper > all.upper) {
        kept = QCPRange(all.upper - span, all.upper);
    }
    if (std::fabs(kept.lower - range.lower) > 1e-9 || std::fabs(kept.upper - range.upper) > 1e-9) {
        xAxis->setRange(kept);
    }
}

void HistoryPlot::ResetView() {
    xAxis->setRange(AllRows(RowCount()));
    replot(QCustomPlot::rpQueuedReplot);
}

void HistoryPlot::PlaceMarker() {
    const bool shown = markedRow_ >= 0 && markedRow_ < RowCount();
    marker_->setVisible(shown);
    if (!shown) return;
    // Row r fills keys r + 0.5 to r + 1.5, from the top of the plot to its bottom.
    marker_->topLeft->setCoords(markedRow_ + 0.5, 0);
    marker_->bottomRight->setCoords(markedRow_ + 1.5, 1);
}

void HistoryPlot::SetMarkedRow(int row) {
    const int marked = row >= 0 && row < RowCount() ? row : -1;
    if (marked == markedRow_) return;
    markedRow_ = marked;
    PlaceMarker();
    const QCPRange view = xAxis->range();
    const double key = marked + 1;
    if (marked >= 0 && (key - 0.5 < view.lower || key + 0.5 > view.upper)) {
        // A zoomed view follows the browsed record: it moves, the whole chart is drawn.
        xAxis->setRange(key - view.size() / 2, key + view.size() / 2);
        replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    markerLayer_->replot();
}

void HistoryPlot::paintEvent(QPaintEvent* event) {
    QCustomPlot::paintEvent(event);
    if (!hasFocus()) return;
    // The focus frame: the browse keys go to the chart now.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void HistoryPlot::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        event->accept();
        emit BrowseKey(event->key());
        return;
    default:
        QCustomPlot::keyPressEvent(event);
    }
}

void HistoryPlot::mouseMoveEvent(QMouseEvent* event) {
    QCustomPlot::mouseMoveEvent(event);
    const QPointF at = event->position();
    if (RowCount() == 0 || event->buttons() != Qt::NoButton || !axisRect()->rect().contains(at.toPoint())) {
        QToolTip::hideText();
        return;
    }
    // The nearest row in view.
    const QCPRange view = xAxis->range();
    const int first = std::max(0, static_cast<int>(std::ceil(view.lower)) - 1);
    const int last = std::min(RowCount() - 1, static_cast<int>(std::floor(view.upper)) - 1);
    const int row = std::clamp(static_cast<int>(std::lround(xAxis->pixelToCoord(at.x()))) - 1, first, last);
    QToolTip::showText(event->globalPosition().toPoint(), RowText(row), this);
}

void HistoryPlot::mouseDoubleClickEvent(QMouseEvent* event) {
    QCustomPlot::mouseDoubleClickEvent(event);
    ResetView();
}

void HistoryPlot::leaveEvent(QEvent* event) {
    QToolTip::hideText();
    QCustomPlot::leaveEvent(event);
}

bool HistoryPlot::SaveImage(const QString& path, const QString& heading, QString* why) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("pdf") && suffix != QLatin1String("svg")) {
        *why = QStringLiteral("not an image type the chart writes (.png, .pdf, .svg)");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString();
        return false;
    }
    const int width = std::max(1, this->width());
    // The image says what it shows: a heading row above the chart while it is drawn.
    auto* title = new QCPTextElement(this, heading, WindowFont(12, true));
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, title);
    const int headingHeight = QFontMetrics(title->font()).height() + title->margins().top() +
                              title->margins().bottom() + 4;
    const int height = std::max(1, this->height()) + headingHeight;
    const auto removeHeading = qScopeGuard([this, title] {
        plotLayout()->remove(title);
        plotLayout()->simplify();
    });
    // The marker is a browsing aid, not part of the chart.
    markerLayer_->setVisible(false);
    // Vector formats: the plot drawn once more on the file's own painter.
    const auto drawOn = [&](QPaintDevice* device) {
        QCPPainter painter;
        if (!painter.begin(device)) return false;
        painter.setMode(QCPPainter::pmVectorized);
        painter.setWindow(0, 0, width, height);
        toPainter(&painter, width, height);
        return painter.end();
    };
    bool drawn = false;
    if (suffix == QLatin1String("png")) {
        drawn = toPixmap(width, height).save(&file, "PNG");
    } else if (suffix == QLatin1String("pdf")) {
        QPdfWriter pdf(&file);
        pdf.setCreator(QStringLiteral("Kestrel Telemetry Decoder"));
        pdf.setResolution(96);
        const QPageSize page(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch);
        pdf.setPageLayout(QPageLayout(page, QPageLayout::Portrait, QMarginsF()));
        drawn = drawOn(&pdf);
    } else {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setTitle(QStringLiteral("History chart"));
        drawn = drawOn(&svg);
    }
    markerLayer_->setVisible(true);
    if (!drawn) {
        *why = file.error() != QFileDevice::NoError ? file.errorString()
                                                    : QStringLiteral("the chart could not be drawn");
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

}  // namespace kestrel::ui
