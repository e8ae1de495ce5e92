// Selecting slots and browsing records.
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "historyplot.h"
#include "slottext.h"
#include "chartpanel.h"
#include "slotspanel.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

TEST(SlotValueText, Formats) {
    struct Case {
        int slot;
        double v;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {1, 0, "SET 0"},     {1, 3, "NONE"},       {1, 4, std::nullopt},  {2, 3, "3.00"},
        {9, -1.5, "-1.50"},  {5, 0.5, "0.50"},     {10, 2.5, "2"},        {14, 3.5, "4"},
        {37, -2.5, "-2"},    {23, 0.7, "1"},       {38, 0, "SUN"},        {38, 1, "ECL"},
        {38, 0.5, std::nullopt}, {39, 1, std::nullopt}, {40, 7.5, "8"},   {41, 2, "True"},
        {43, 0, "False"},    {42, 5, std::nullopt}, {42, 7, "BOOT"},      {42, 3, "#3"},
        {45, 1, "BUSY"},     {46, 2, "DIAG"},      {48, 3, "NONE"},       {47, 2, "NORM"},
        {49, 1, "START"},    {50, 12, "12"},       {51, 12, std::nullopt}, {59, 1, std::nullopt},
        {61, 7.84, "8"},     {71, 22, "22.00"},    {168, 3060, "3060.00"}, {0, 1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SlotValueText(c.slot, c.v), c.text) << c.slot << " " << c.v;
    EXPECT_EQ(PositionText(5, 120), "#5 / 120");
}

TEST_F(WindowTest, TitleHighlightAndScrollClamp) {
    Open();
    for (int i = 0; i < 120; ++i) AddRecord(TableId::Battery, 1000 + i, {{1, 7.5}});

    window->SelectChannel(1);  // no unit, no records: the title keeps the caption alone
    EXPECT_EQ(window->chartPanel().Title(), "Temp Sensor Set");
    window->SelectChannel(14);
    EXPECT_EQ(window->chartPanel().Title(), "Ang Rate X (°/s)");
    EXPECT_EQ(window->slotsPanel().RecordCount(), 0);
    EXPECT_EQ(window->slotsPanel().PositionText(), "#1 / 0");

    window->SelectChannel(65);
    window->slotsPanel().SetPosition(100);
    EXPECT_EQ(window->slotsPanel().PositionText(), "#100 / 120");
    // The same maximum again leaves the position; an earlier higher maximum clamps.
    window->SelectChannel(61);
    EXPECT_EQ(window->slotsPanel().Position(), 100);
    for (int i = 0; i < 30; ++i) AddRecord(TableId::Battery, 2000 + i, {});
    window->SelectChannel(61);
    window->slotsPanel().SetPosition(150);
    window->decoder().Tables[TableId::Battery].RecordCount = 120;
    window->SelectChannel(61);
    EXPECT_EQ(window->slotsPanel().Position(), 120);
    EXPECT_EQ(window->slotsPanel().PositionText(), "#120 / 120");
    EXPECT_EQ(window->slotsPanel().slot(61).value->palette().color(QPalette::Base), QColor(255, 255, 192));
    EXPECT_EQ(window->slotsPanel().slot(14).value->palette().color(QPalette::Base), QColor(Qt::white));

    window->SelectChannel(39);  // no group: the maximum stays
    EXPECT_EQ(window->slotsPanel().RecordCount(), 120);
    EXPECT_EQ(window->SelectedChannel(), 39);
    EXPECT_TRUE(window->slotsPanel().slot(39).value->text().isEmpty());
}

TEST_F(WindowTest, ShowHistoryRecordFillsEverySlotFromItsTable) {
    Open();
    AddRecord(TableId::ObcStatus, 500, {{2, 7}, {7, 2}});
    AddRecord(TableId::ObcStatus, 501, {{2, 5}, {7, 9}});
    AddRecord(TableId::Battery, 600, {{1, 7.84}});
    AddRecord(TableId::NodePower, 833630400, {{0, 5.61}});
    window->slotsPanel().ShowHistoryRecord(1);
    EXPECT_EQ(window->slotsPanel().slot(42).value->text(), "BOOT");
    EXPECT_EQ(window->slotsPanel().slot(47).value->text(), "NORM");
    EXPECT_EQ(window->slotsPanel().slot(61).value->text(), "8");
    EXPECT_EQ(window->slotsPanel().slot(97).value->text(), "5.61");
    // Nothing selected: the time is that of the type with the most records.
    EXPECT_EQ(window->slotsPanel().RecordTimeText(), "2000-01-01 00:08:20");
    window->slotsPanel().ShowHistoryRecord(2);  // codes that match no word show as numbers
    EXPECT_EQ(window->slotsPanel().slot(42).value->text(), "5");
    EXPECT_EQ(window->slotsPanel().slot(47).value->text(), "9");
    // Types without a record 2 show nothing: no zeros, no value of another record.
    EXPECT_EQ(window->slotsPanel().slot(61).value->text(), "");
    EXPECT_EQ(window->slotsPanel().slot(97).value->text(), "");
    EXPECT_EQ(window->slotsPanel().RecordTimeText(), "2000-01-01 00:08:21");
    window->SelectChannel(97);  // the time is the selected channel's record's
    EXPECT_EQ(window->slotsPanel().RecordTimeText(), "2026-06-01 12:00:00");
    window->slotsPanel().ShowHistoryRecord(2);
    EXPECT_EQ(window->slotsPanel().RecordTimeText(), "");
    window->slotsPanel().ShowHistoryRecord(1001);  // no such record: nothing at all
    for (const int slot : {42, 47, 61, 97}) EXPECT_EQ(window->slotsPanel().slot(slot).value->text(), "") << slot;
    EXPECT_EQ(window->slotsPanel().RecordTimeText(), "");
}

TEST_F(WindowTest, ShiftClickChartsTheVector) {
    Open();
    for (int i = 0; i < 3; ++i) AddRecord(TableId::AocsState, 100 + i, {{10, 1.0 * i}, {11, 2.0}, {12, 3.0}});
    window->show();
    window->Tabs()->setCurrentIndex(2);
    QTest::mouseClick(window->slotsPanel().slot(21).caption, Qt::LeftButton, Qt::ShiftModifier);
    HistoryPlot* plot = window->chartPanel().Plot();
    ASSERT_EQ(plot->SeriesCount(), 3);
    EXPECT_EQ(plot->LegendText(0), "MagField X");
    EXPECT_EQ(plot->RowCount(), 3);
    EXPECT_EQ(plot->Value(2, 0), 2.0);
    EXPECT_EQ(plot->Value(2, 2), 3.0);
    EXPECT_EQ(window->chartPanel().Title(), "MagField Y (nT)");  // the vector chart keeps the title with unit

    QTest::mouseClick(window->slotsPanel().slot(21).caption, Qt::LeftButton);  // without Shift: one series
    EXPECT_EQ(plot->SeriesCount(), 1);
    EXPECT_EQ(plot->LegendText(0), "MagField Y");

    // The right button asks for the vector chart too; Shift on a slot outside the
    // triples charts nothing new.
    QTest::mouseClick(window->slotsPanel().slot(15).caption, Qt::RightButton);
    EXPECT_EQ(plot->SeriesCount(), 3);
    EXPECT_EQ(plot->LegendText(0), "Ang Rate X");
    window->Tabs()->setCurrentIndex(1);
    QTest::mouseClick(window->slotsPanel().slot(5).caption, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(window->SelectedChannel(), 5);
    EXPECT_EQ(plot->SeriesCount(), 3);

    // Shift pressed on a caption but released outside it is no click: a later
    // selection by the program charts the single channel.
    window->Tabs()->setCurrentIndex(2);
    QTest::mousePress(window->slotsPanel().slot(21).caption, Qt::LeftButton, Qt::ShiftModifier);
    QTest::mouseRelease(window->slotsPanel().slot(21).caption, Qt::LeftButton, Qt::ShiftModifier, QPoint(-20, -20));
    window->SelectChannel(17);
    EXPECT_EQ(plot->SeriesCount(), 1);
}

}  // namespace
}  // namespace kestrel::ui::test
