// History charts: staging order, labels, spacing, the chart type switch.
#include <QCheckBox>
#include <QTest>

#include "historyplot.h"
#include "slottext.h"
#include "chartpanel.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

TEST(LabelStep, SpacingFromRowCount) {
    // Each pair is a row count and the label step expected for it: 0 up to 40 rows, 1 from 41 to
    // 59, 2 at 60 and at 100, 4 at 140, and 25 at 1000.
    const std::pair<int, int> cases[] = {{1, 0}, {40, 0}, {41, 1}, {59, 1}, {60, 2}, {100, 2}, {140, 4}, {1000, 25}};
    for (const auto& [rows, step] : cases) EXPECT_EQ(LabelStep(rows), step) << rows;
}

TEST_F(WindowTest, RowsInTimeOrderWithTimeOfDayLabels) {
    Open();
    const int32_t t1 = 833587200 + 13 * 3600 + 5 * 60 + 9;  // 2026-06-01 13:05:09
    AddRecord(TableId::Battery, t1 + 20, {{1, 7.3}});
    // The records are added out of time order. The plot must sort them by stamp, and the two
    // records stamped t1 + 10 keep the order they were added in (7.2, then 7.25).
    AddRecord(TableId::Battery, t1, {{1, 7.1}});
    AddRecord(TableId::Battery, t1 + 10, {{1, 7.2}});
    AddRecord(TableId::Battery, t1 + 10, {{1, 7.25}});  // equal stamps give two rows
    window->ChartChannel(61);
    HistoryPlot* plot = window->chartPanel().Plot();
    ASSERT_EQ(plot->RowCount(), 4);
    EXPECT_EQ(plot->Value(0, 0), 7.1);
    EXPECT_EQ(plot->Value(1, 0), 7.2);
    EXPECT_EQ(plot->Value(2, 0), 7.25);
    EXPECT_EQ(plot->Value(3, 0), 7.3);
    EXPECT_EQ(plot->RowLabels().front(), "13:05:09");
    EXPECT_EQ(plot->LegendText(0), "Batt A Volt");
    // Text6 shows the number of rows charted, which is 4 here.
    EXPECT_EQ(window->Text6(), "4");
    EXPECT_EQ(window->chartPanel().Title(), "Batt A Volt");
    EXPECT_EQ(window->chartPanel().TimeSpanText(), "time span: 2026-06-01 13:05:09 -> 2026-06-01 13:05:29");
    // Each staging line is "stamp;value", with the earliest record first.
    EXPECT_EQ(window->chartPanel().StagingList().Line(0), std::to_string(t1) + ";7.1");
}

TEST_F(WindowTest, LabelSpacingFollowsRows) {
    Open();
    // With 140 rows the step is 4, so the labelled rows are 0, 4, ..., 136: 35 of them, the second
    // being row 4.
    for (int i = 0; i < 140; ++i) AddRecord(TableId::PcuPower, 100000000 + i, {{0, i * 0.5}});
    window->ChartChannel(71);
    HistoryPlot* plot = window->chartPanel().Plot();
    EXPECT_EQ(plot->LabelStepSetting(), 4);
    const QVector<int> labelled = plot->LabelledRows();
    EXPECT_EQ(labelled.size(), 35);
    EXPECT_EQ(labelled[1], 4);
}

TEST_F(WindowTest, NothingToChartKeepsTheChart) {
    Open();
    AddRecord(TableId::Battery, 100000000, {{1, 7.5}});
    window->ChartChannel(61);
    const QString span = window->chartPanel().TimeSpanText();
    // Charting a channel with no records empties the staging list and sets Text6 to 0, but the
    // plot keeps its one row, its time span and its title.
    window->ChartChannel(14);  // no attitude records
    EXPECT_EQ(window->Text6(), "0");
    EXPECT_EQ(window->chartPanel().StagingList().Count(), 0u);
    EXPECT_EQ(window->chartPanel().Plot()->RowCount(), 1);
    EXPECT_EQ(window->chartPanel().TimeSpanText(), span);
    EXPECT_EQ(window->chartPanel().Title(), "Batt A Volt");
    // A vector chart of three channels that have no records leaves the plot's single series in
    // place.
    window->chartPanel().ChartVector(14, 15, 16);  // nothing either
    EXPECT_EQ(window->chartPanel().Plot()->SeriesCount(), 1);
}

TEST_F(WindowTest, ChartTypeSwitchRedrawsTheSelectedSlot) {
    Open();
    window->show();
    // With no slot selected yet, the click charts slot 0, which has no records, and the plot stays
    // a line chart.
    window->chartPanel().TypeBox()->click();  // before any selection: slot 0 charts nothing
    EXPECT_EQ(window->Text6(), "0");
    EXPECT_FALSE(window->chartPanel().Plot()->IsBarType());

    for (int i = 0; i < 5; ++i) AddRecord(TableId::AocsState, 200 + i, {{4, 0.1 * i}, {5, 1}, {6, 2}});
    window->SelectChannel(14);
    window->chartPanel().ChartVector(14, 15, 16);
    ASSERT_EQ(window->chartPanel().Plot()->SeriesCount(), 3);
    // Switching to bars redraws only the selected slot 14, as one series.
    window->chartPanel().TypeBox()->click();
    EXPECT_TRUE(window->chartPanel().Plot()->IsBarType());
    EXPECT_EQ(window->chartPanel().Plot()->SeriesCount(), 1);
    EXPECT_EQ(window->chartPanel().Plot()->LegendText(0), "Ang Rate X");
    EXPECT_EQ(window->Text6(), "5");
}

}  // namespace
}  // namespace kestrel::ui::test
