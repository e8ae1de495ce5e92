// The history chart on its own: time labels at the plot's left edge, the empty chart,
// hover text, the marked row, zoom and pan of the time axis, browse keys and focus,
// image export.
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTime>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "historyplot.h"
#include "tempfolder.h"
#include "toolkit.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

using Values = std::function<double(int row, int series)>;

class HistoryPlotTest : public ::testing::Test {
protected:
    // At its size in the window, shown, so the plot is laid out for that size.
    void SetUp() override {
        // The same four placement numbers are given to the reference plot in
        // EmptyChartHasTheNormalPlotAreaAndNoScale, so the two axis rects are comparable.
        Place(&plot, 120, 240, 11535, 4695);
        plot.show();
    }

    // Charts rows with time labels 12:00:00, 12:00:05, … and full times on 2026-06-01.
    void Chart(int count, int series, const Values& value, int step = 0, bool bars = true) {
        rows.clear();
        labels.clear();
        QStringList times;
        for (int r = 0; r < count; ++r) {
            QVector<double> row;
            for (int s = 0; s < series; ++s) row.push_back(value(r, s));
            rows.push_back(row);
            labels.push_back(QTime(12, 0).addSecs(5 * r).toString(QStringLiteral("hh:mm:ss")));
            times.push_back(QStringLiteral("2026-06-01 ") + labels.back());
        }
        // Bar type, series count, label step and row times are all set before SetData, so the rows
        // arrive last with every setting already in place.
        plot.SetBarType(bars);
        plot.SetSeriesCount(series);
        plot.SetLabelStep(step);
        plot.SetRowTimes(times);
        plot.SetData(rows, labels);
    }

    // Whether a row's time label is drawn: the chart drawn again with that label blank
    // differs under the plot.
    bool LabelShows(int row, std::optional<QCPRange> view = std::nullopt) {
        // Each drawing replaces the labels with the given texts. It reapplies the optional view
        // after SetData, so both drawings share one x range. It then crops from two pixels below
        // the axis rect to the bottom, so only the time-axis strip is compared.
        const auto draw = [&](const QStringList& texts) {
            plot.SetData(rows, texts);
            if (view) plot.xAxis->setRange(*view);
            const QImage image = plot.toPixmap().toImage();
            const int below = plot.axisRect()->rect().bottom() + 2;
            return image.copy(0, below, image.width(), image.height() - below);
        };
        // Only the chosen row's label is blanked. If the strip changes, that label was drawn. The
        // full labels are put back afterwards, so later checks see the chart as charted.
        QStringList blank = labels;
        blank[row].clear();
        const QImage with = draw(labels);
        const bool shows = with != draw(blank);
        plot.SetData(rows, labels);
        return shows;
    }

    // The columns where two drawings of the chart differ (-1, -1: nowhere).
    static std::pair<int, int> ChangedColumns(const QImage& a, const QImage& b) {
        int first = -1, last = -1;
        for (int x = 0; x < a.width(); ++x) {
            for (int y = 0; y < a.height(); ++y) {
                if (a.pixel(x, y) == b.pixel(x, y)) continue;
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
        return {first, last};
    }

    void Wheel(QPoint at, int steps) {
        // A vertical angle delta of 120 per step, so Wheel(at, 3) sends 360. Positive steps zoom
        // in on the time axis in the tests below.
        QWheelEvent wheel(at, plot.mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plot, &wheel);
    }
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, plot.mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&plot, &event);
    }
    // Press, one move with the left button held, then release. The whole pan happens in a single
    // move event.
    void Drag(QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    HistoryPlot plot;
    QVector<QVector<double>> rows;
    QStringList labels;
};

// Sine of r·0.3 around middle. With swing 0 every row equals middle, which the "one value" and
// "one row" cases use.
double Wave(double middle, double swing, int r) { return middle + swing * std::sin(r * 0.3); }

TEST_F(HistoryPlotTest, FirstRowKeepsItsTimeLabelWhateverTheValueLabels) {
    // Short value labels leave a narrow margin on the left, where the first time label goes.
    struct Case {
        const char* what;
        int rows;
        int step;
        double middle, swing;
        bool bars;
    };
    // The cases vary the width of the value labels (tiny, negative, five-digit), the row count
    // from 1 to 1000, the label step, and bars against lines.
    const Case cases[] = {
        {"volts", 140, 4, 7.4, 0.2, true},       {"thousandths", 60, 2, 0.001, 0.0005, false},
        {"one value", 40, 0, 7.4, 0, true},      {"negative", 100, 0, -0.3, 0.2, false},
        {"large", 140, 4, 12345.678, 100, true}, {"a thousand rows", 1000, 25, 7.4, 0.2, true},
        {"one row", 1, 0, 3, 0, true},
    };
    for (const Case& c : cases) {
        Chart(c.rows, 1, [&](int r, int) { return Wave(c.middle, c.swing, r); }, c.step, c.bars);
        // The first labelled row must be row 0 before its label is checked. The last labelled row
        // is checked too, at the far edge.
        ASSERT_EQ(plot.LabelledRows().front(), 0) << c.what;
        EXPECT_TRUE(LabelShows(0)) << c.what;
        EXPECT_TRUE(LabelShows(plot.LabelledRows().back())) << c.what;
    }
}

TEST_F(HistoryPlotTest, ZoomedViewLabelsTheFirstLabelledRowInView) {
    Chart(140, 1, [](int r, int) { return Wave(7.4, 0.2, r); }, 4);
    // Rows sit at x = row + 1, as the tick check in WheelZoomsAndDragPansOnlyTheTimeAxis expects.
    // So a view starting at row + 0.95 just includes the row's position, with 30 rows of width.
    for (const int row : {40, 100}) EXPECT_TRUE(LabelShows(row, QCPRange(row + 0.95, row + 30.95))) << row;
}

TEST_F(HistoryPlotTest, EmptyChartHasTheNormalPlotAreaAndNoScale) {
    // A plot holding two rows at the same placement gives the axis rect a normal chart gets, for
    // comparison.
    HistoryPlot charted;
    Place(&charted, 120, 240, 11535, 4695);
    charted.show();
    charted.SetData({{7.4}, {7.5}}, {QStringLiteral("12:00:00"), QStringLiteral("12:00:05")});
    charted.replot();
    const QRect normal = charted.axisRect()->rect();

    const std::function<void()> steps[] = {
        [] {},  // before anything is charted
        [&] {  // a file without frames after a chart
            Chart(30, 1, [](int, int) { return 7.4; });
            plot.SetData({}, {});
        },
    };
    // Two cases: a plot never charted, and one charted with 30 rows then given no rows. Each must
    // keep nearly the full width and the normal height and top, with no tick labels on either
    // axis.
    for (const auto& step : steps) {
        step();
        plot.replot();
        const QRect area = plot.axisRect()->rect();
        EXPECT_GT(area.width(), plot.width() * 9 / 10);
        EXPECT_NEAR(area.height(), normal.height(), 2);
        EXPECT_EQ(area.top(), normal.top());
        EXPECT_TRUE(plot.yAxis->tickVectorLabels().isEmpty());
        EXPECT_TRUE(plot.xAxis->tickVectorLabels().isEmpty());
        EXPECT_EQ(plot.RowCount(), 0);
    }
}

TEST_F(HistoryPlotTest, HoverShowsTimeAndValuesOfTheNearestRow) {
    struct Case {
        int series;
        bool times;
        int row;
        QString text;
    };
    // Each case gives the expected hover text. Row 1 of the single series is 7.4 + 0.05 = 7.45,
    // and row 2 of three series is 0.2, -1, 12345.678. Without row times the short label stands in
    // for the full time.
    const Case cases[] = {
        {1, true, 1, QStringLiteral("2026-06-01 12:00:05   Batt A Volt: 7.45")},
        {1, false, 0, QStringLiteral("12:00:00   Batt A Volt: 7.4")},
        {3, true, 2, QStringLiteral("2026-06-01 12:00:10   X: 0.2   Y: -1   Z: 12345.678")},
    };
    for (const Case& c : cases) {
        const QString legends[] = {c.series == 1 ? QStringLiteral("Batt A Volt") : QStringLiteral("X"),
                                   QStringLiteral("Y"), QStringLiteral("Z")};
        // All three legend texts are set whatever the series count; the single-series case names
        // series 0 and leaves the others unused.
        for (int s = 0; s < 3; ++s) plot.SetLegendText(s, legends[s]);
        Chart(5, c.series, [&](int r, int s) {
            if (s > 0) return s == 1 ? -1 : 12345.678;
            return c.series == 1 ? 7.4 + 0.05 * r : 0.1 * r;
        });
        // Clearing the row times after Chart, then setting the data again, charts the same rows
        // with labels only.
        if (!c.times) plot.SetRowTimes({});
        plot.SetData(rows, labels);
        plot.replot();
        EXPECT_EQ(plot.RowText(c.row), c.text);
        // Just off the row's middle, towards the next row.
        const QPoint at(static_cast<int>(plot.xAxis->coordToPixel(c.row + 1.3)), plot.axisRect()->center().y());
        Mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(QToolTip::text(), c.text);
    }
}

TEST_F(HistoryPlotTest, MarkedRowMovesWithoutRedrawingTheRows) {
    Chart(1000, 1, [](int r, int) { return Wave(7.4, 0.2, r); }, 25);
    plot.replot();
    const QCPAbstractPlottable* drawn = plot.plottable(0);
    // The spy counts full replots from here on. Moving the marker through seven rows, including -1
    // for none, must cause none, and must leave the single plottable object in place.
    QSignalSpy fullDraws(&plot, &QCustomPlot::beforeReplot);
    for (const int row : {500, 501, 502, 501, 0, 999, -1}) {
        plot.SetMarkedRow(row);
        EXPECT_EQ(plot.MarkedRow(), row);
    }
    EXPECT_EQ(fullDraws.count(), 0);
    EXPECT_EQ(plot.plottableCount(), 1);
    EXPECT_EQ(plot.plottable(0), drawn);
}

TEST_F(HistoryPlotTest, MarkerCoversItsRowOnly) {
    struct Case {
        int rows;
        int row;
        bool bars;
    };
    const Case cases[] = {{10, 0, true}, {10, 9, false}, {140, 70, true}, {1000, 999, false}, {1000, 3, true}};
    for (const Case& c : cases) {
        // Cases cover the first and last rows, a middle row, and a row near the start of 1000,
        // with both bars and lines.
        Chart(c.rows, 1, [](int r, int) { return Wave(7.4, 0.2, r); }, 0, c.bars);
        plot.SetMarkedRow(-1);
        const QImage plain = plot.toPixmap().toImage();
        plot.SetMarkedRow(c.row);
        const QImage marked = plot.toPixmap().toImage();
        // Only the marker differs between the two images. Its columns must lie within half a row
        // either side of the row's position row + 1, with 2 pixels of slack.
        const auto [first, last] = ChangedColumns(plain, marked);
        ASSERT_GE(first, 0) << c.rows << " " << c.row;
        EXPECT_GE(first, plot.xAxis->coordToPixel(c.row + 0.5) - 2) << c.rows << " " << c.row;
        EXPECT_LE(last, plot.xAxis->coordToPixel(c.row + 1.5) + 2) << c.rows << " " << c.row;
    }
}

TEST_F(HistoryPlotTest, MarkedRowIsOneOfTheRows) {
    Chart(10, 1, [](int, int) { return 1.0; });
    // Rows 10 and -5 fall outside 0..9 and leave no marked row.
    const std::pair<int, int> cases[] = {{3, 3}, {9, 9}, {10, -1}, {-5, -1}, {0, 0}};
    for (const auto& [row, marked] : cases) {
        plot.SetMarkedRow(row);
        EXPECT_EQ(plot.MarkedRow(), marked) << row;
    }
    // Recharting with 20 rows keeps row 7 marked. Recharting with 5 rows drops it, since row 7 no
    // longer exists.
    plot.SetMarkedRow(7);
    Chart(20, 1, [](int, int) { return 1.0; });
    EXPECT_EQ(plot.MarkedRow(), 7);  // still a row
    Chart(5, 1, [](int, int) { return 1.0; });
    EXPECT_EQ(plot.MarkedRow(), -1);
}

TEST_F(HistoryPlotTest, WheelZoomsAndDragPansOnlyTheTimeAxis) {
    Chart(200, 1, [](int r, int) { return Wave(7.4, 0.2, r); }, 10);
    plot.replot();
    const QCPRange all = plot.xAxis->range();
    const QCPRange values = plot.yAxis->range();
    const QPoint middle = plot.axisRect()->center();
    // Reads the current time range fresh on each call.
    const auto x = [&] { return plot.xAxis->range(); };

    // Three steps must shrink the time range below 70% of its full size, leaving the value range
    // exactly as it was.
    Wheel(middle, 3);
    const QCPRange zoomed = x();
    EXPECT_LT(zoomed.size(), all.size() * 0.7);
    EXPECT_EQ(plot.yAxis->range(), values);
    // Only the labelled rows in view carry ticks.
    plot.replot();
    // Expected ticks: position r + 1 for each labelled row r whose position lies inside the zoomed
    // range, and no others.
    QVector<double> ticks;
    for (const int r : plot.LabelledRows()) {
        if (zoomed.contains(r + 1)) ticks.push_back(r + 1);
    }
    EXPECT_EQ(plot.xAxis->tickVector(), ticks);

    // The drag also moves 60 pixels down, yet the value range must not change.
    Drag(middle, middle + QPoint(100, 60));  // rightwards: earlier rows come into view
    EXPECT_NEAR(x().size(), zoomed.size(), 1e-9);
    EXPECT_LT(x().lower, zoomed.lower);
    EXPECT_EQ(plot.yAxis->range(), values);
    // A drag far past either end clamps the view to the full range's lower or upper bound, keeping
    // its size.
    Drag(middle, middle + QPoint(2000, 0));  // stops at the first row
    EXPECT_NEAR(x().lower, all.lower, 1e-9);
    Drag(middle + QPoint(300, 0), middle - QPoint(3000, 0));  // and at the last
    EXPECT_NEAR(x().upper, all.upper, 1e-9);

    // Sixty steps in still leave at least 5 units of x in view. A hundred steps out stop at the
    // full range, not beyond it.
    Wheel(middle, 60);
    EXPECT_GE(x().size(), 5 - 1e-9);  // a few rows stay in view
    Wheel(middle, -100);
    EXPECT_EQ(x(), all);

    Wheel(middle, 4);
    // A double click, then ResetView, each restore the full range after a zoom.
    Mouse(QEvent::MouseButtonDblClick, middle, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(x(), all);
    Wheel(middle, 4);
    plot.ResetView();
    EXPECT_EQ(x(), all);
}

TEST_F(HistoryPlotTest, ZoomedViewFollowsTheMarkedRow) {
    Chart(200, 1, [](int r, int) { return Wave(7.4, 0.2, r); });
    // A 30-wide view from 10.5 to 40.5. Marking rows outside it must pan the view to include row +
    // 1 while keeping the width. Rows 199 and 0 test both ends.
    plot.xAxis->setRange(10.5, 40.5);
    for (const int row : {150, 199, 0}) {
        plot.SetMarkedRow(row);
        EXPECT_TRUE(plot.xAxis->range().contains(row + 1)) << row;
        EXPECT_NEAR(plot.xAxis->range().size(), 30, 1e-9) << row;
    }
}

TEST_F(HistoryPlotTest, BrowseKeysAreHandedOn) {
    QSignalSpy keys(&plot, &HistoryPlot::BrowseKey);
    // Six navigation keys must each emit BrowseKey once, carrying the key code. Up and A must emit
    // nothing.
    const std::pair<Qt::Key, bool> cases[] = {{Qt::Key_Left, true},     {Qt::Key_Right, true}, {Qt::Key_PageUp, true},
                                              {Qt::Key_PageDown, true}, {Qt::Key_Home, true},  {Qt::Key_End, true},
                                              {Qt::Key_Up, false},      {Qt::Key_A, false}};
    for (const auto& [key, browses] : cases) {
        // The spy is cleared per key, so each count reflects one click only.
        keys.clear();
        QTest::keyClick(&plot, key);
        ASSERT_EQ(keys.count(), browses ? 1 : 0) << key;
        if (browses) {
            EXPECT_EQ(keys.front().front().toInt(), key);
        }
    }
}

TEST_F(HistoryPlotTest, TabGivesFocusAndAFrameShowsIt) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* chart = new HistoryPlot(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    layout->addWidget(chart);
    window.resize(600, 400);
    window.show();
    // Focus only moves by Tab in an active window, hence the wait before any key is sent.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    // Samples the chart's leftmost column at mid-height. Without focus it shows kFace, and with
    // focus the palette's highlight colour.
    const auto edge = [&] { return chart->grab().toImage().pixelColor(0, chart->height() / 2); };
    EXPECT_EQ(edge(), kFace);

    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_TRUE(chart->hasFocus());
    EXPECT_EQ(edge(), chart->palette().color(QPalette::Highlight));
    // Clicking the edit and then the chart checks that a mouse click gives focus as well as Tab.
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::mouseClick(chart, Qt::LeftButton, {}, chart->rect().center());
    EXPECT_TRUE(chart->hasFocus());
}

TEST_F(HistoryPlotTest, SavesPngPdfAndSvgBySuffix) {
    plot.SetLegendText(0, QStringLiteral("Batt A Volt"));
    Chart(50, 1, [](int r, int) { return Wave(7.4, 0.2, r); });
    plot.SetMarkedRow(5);
    const kestrel::test::TempFolder folder;
    // Each name pairs with the bytes its file must begin with. The upper-case PNG suffix must be
    // accepted like the lower-case one.
    const std::pair<const char*, QByteArray> cases[] = {{"chart.png", QByteArray("\x89PNG\r\n\x1a\n")},
                                                        {"chart.PNG", QByteArray("\x89PNG\r\n\x1a\n")},
                                                        {"chart.pdf", QByteArray("%PDF-")},
                                                        {"chart.svg", QByteArray("<?xml")}};
    for (const auto& [name, head] : cases) {
        const QString path = QString::fromStdString((folder / name).string());
        QString why;
        ASSERT_TRUE(plot.SaveImage(path, QStringLiteral("Batt A Volt (V), exported 2026-12-13"), &why))
            << name << ": " << why.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith(head)) << name;
        // SVG output is text, so the legend and the heading passed to SaveImage must appear in it
        // verbatim.
        if (QByteArray(name).endsWith("svg")) {
            EXPECT_TRUE(bytes.contains("<svg")) << name;
            EXPECT_TRUE(bytes.contains("Batt A Volt")) << name;
            EXPECT_TRUE(bytes.contains("exported 2026-12-13")) << name;
        }
        if (QByteArray(name).endsWith("png")) {
            // The heading stands above a chart of the widget's own size.
            EXPECT_EQ(QImage(path).width(), plot.width()) << name;
            EXPECT_GT(QImage(path).height(), plot.height()) << name;
        }
    }
}

TEST_F(HistoryPlotTest, SaveImageReplacesTheChosenFileAndSaysWhyNot) {
    Chart(20, 1, [](int, int) { return 1.0; });
    const kestrel::test::TempFolder folder;
    QString why;
    // A file of junk already at the path is replaced by a readable image. An empty heading is
    // accepted.
    const QString old = QString::fromStdString(folder.Write("old.png", "not a picture"));
    ASSERT_TRUE(plot.SaveImage(old, QString(), &why)) << why.toStdString();  // the save dialog asked already
    EXPECT_FALSE(QImage(old).isNull());

    // An unsupported suffix, no suffix at all, and a folder that doesn't exist. Each must fail,
    // give a reason and leave no file behind.
    const QString failing[] = {QString::fromStdString((folder / "chart.bmp").string()),
                               QString::fromStdString((folder / "chart").string()),
                               QString::fromStdString((folder / "missing" / "chart.png").string())};
    for (const QString& path : failing) {
        why.clear();
        EXPECT_FALSE(plot.SaveImage(path, QString(), &why)) << path.toStdString();
        EXPECT_FALSE(why.isEmpty()) << path.toStdString();
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    }
}

}  // namespace
}  // namespace kestrel::ui::test
