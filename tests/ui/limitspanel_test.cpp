// The window's limits beyond the tints: the chart's limit lines, the Limits page
// with its crossings, the indicator beside the reception light, and the dialog
// that edits limits.ini.
#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "chartpanel.h"
#include "historyplot.h"
#include "limitsdialog.h"
#include "limitspanel.h"
#include "slotspanel.h"
#include "toolkit.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

constexpr int kBattAVolt = 61, kBattBVolt = 65;
constexpr int32_t kNewYear = 852076800;  // 2027-01-01 00:00:00

std::string ReadText(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Fixture that writes limits.ini into the test folder and then opens the window, so the window
// loads those limits when it starts.
class LimitsViewTest : public WindowTest {
protected:
    // Binary mode keeps the "\n" line ends exactly as written, and the temporary stream is flushed
    // and closed at the end of the statement, before Open reads the file.
    void OpenWithLimits(const char* limits) {
        std::ofstream(Path("limits.ini").toStdString(), std::ios::binary) << limits;
        Open("");
    }
    LimitsView& View() { return window->limitsView(); }
    LimitsPanel& Panel() { return *View().Panel(); }
    // Clicks the centre of the row's first cell on the viewport, as a user would, so the table's
    // own click handling runs rather than a direct selection call.
    void ClickRow(int row) {
        QTableWidget* table = Panel().Table();
        const QRect cell = table->visualItemRect(table->item(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }
};

TEST_F(LimitsViewTest, TheChartDrawsTheLimitsThatHoldAtEachRow) {
    OpenWithLimits(
        "Batt A Volt = 6.0, 6.5, 8.2, 8.4\n"
        "Batt A Volt @ 2027-01-01 = , 6.2, 8.2, 8.6\n");
    // One record on each side of the change gives the plot exactly two rows, each under a
    // different limit set.
    AddRecord(TableId::Battery, kNewYear - 10, {{1, 7.0}});
    AddRecord(TableId::Battery, kNewYear + 10, {{1, 7.1}});
    window->SelectChannel(kBattAVolt);
    const HistoryPlot* plot = window->chartPanel().Plot();
    ASSERT_EQ(plot->RowCount(), 2);
    // One limit line's expected value at row 0 (before) and row 1 (after); which follows the field
    // order of a limits line, so 3 is the red high.
    struct Line {
        int which;
        double before, after;  // NaN: no line at that row
    };
    // NaN never compares equal, so rows expecting no line are checked with isnan instead of
    // EXPECT_EQ.
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (const Line& l : {Line{0, 6.0, none}, Line{1, 6.5, 6.2}, Line{2, 8.2, 8.2}, Line{3, 8.4, 8.6}}) {
        const QCPGraph* line = plot->LimitLine(l.which);
        ASSERT_NE(line, nullptr) << l.which;
        const auto data = line->data();
        ASSERT_EQ(data->size(), 2);
        for (int row = 0; row < 2; ++row) {
            const double want = row == 0 ? l.before : l.after, got = data->at(row)->value;
            if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << l.which << " row " << row;
            else EXPECT_EQ(got, want) << l.which << " row " << row;
        }
        // Limit lines must not share the data curve's solid pen, so the two stay apart on screen.
        EXPECT_FALSE(line->pen().style() == Qt::SolidLine);
    }
    // The value axis reaches the limits, so the distance to them shows.
    EXPECT_LE(plot->yAxis->range().lower, 6.0);
    EXPECT_GE(plot->yAxis->range().upper, 8.6);

    // A channel without limits has no lines; with one limit, one line.
    AddRecord(TableId::Battery, kNewYear + 20, {{1, 7.2}});
    window->SelectChannel(kBattBVolt);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(plot->LimitLine(k), nullptr);
    // A plottable count of 1 shows that no empty limit graphs are left over from Batt A Volt.
    EXPECT_EQ(plot->plottableCount(), 1);
}

TEST_F(LimitsViewTest, ThePageListsCrossingsAndARowMovesToItsWorstRecord) {
    OpenWithLimits("Batt A Volt = 6.0, 6.5, 8.2, 8.4\nBatt B Volt = , , , 9\n");
    const int32_t t0 = 833630400;  // 2026-06-01 12:00:00
    // Against the 8.2 yellow and 8.4 red highs: 8.3 at t0+10 starts the crossing, 8.9 at t0+20 is
    // the worst, 8.5 at t0+30 is the last record out, and 7.0 is back inside.
    const double values[] = {7.0, 8.3, 8.9, 8.5, 7.0, 7.1};
    // Field 5 stays at 7.0, under Batt B Volt's red high of 9, so only Batt A Volt yields a row.
    for (int i = 0; i < 6; ++i) AddRecord(TableId::Battery, t0 + 10 * i, {{1, values[i]}, {5, 7.0}});
    // False is the not-receiving case, so the red crossing must not raise the indicator.
    View().Refresh(false);
    ASSERT_EQ(Panel().RowCount(), 1);
    EXPECT_EQ(Panel().RowTexts(0), (QStringList{"Batt A Volt", "2026-06-01 12:00:10", "2026-06-01 12:00:30", "8.9 V",
                                                "red: above red high 8.4", "back in limits"}));
    EXPECT_FALSE(View().Indicator()->Raised());  // not receiving

    // Out again in the records that come later: no longer back.
    AddRecord(TableId::Battery, t0 + 60, {{1, 6.4}});
    // 6.4 is under the yellow low 6.5, so the last out-of-limit time moves on to t0+60.
    View().Refresh(false);
    EXPECT_EQ(Panel().RowTexts(0).last(), "out of limits");
    EXPECT_EQ(Panel().RowTexts(0)[2], "2026-06-01 12:01:00");

    // Position 3 and chart row 2 both name the 8.9 record, the third one, so the slots panel
    // counts from one and the chart from zero.
    ClickRow(0);
    EXPECT_EQ(window->SelectedChannel(), kBattAVolt);
    EXPECT_EQ(window->slotsPanel().Position(), 3);
    EXPECT_EQ(window->slotsPanel().slot(kBattAVolt).value->text(), "9");  // 8.9 as the box shows it
    EXPECT_EQ(window->chartPanel().Plot()->MarkedRow(), 2);

    window->ClearHistory();
    // Clearing the history empties the crossing list too.
    EXPECT_EQ(Panel().RowCount(), 0);
}

TEST_F(LimitsViewTest, ARedLimitDuringReceptionRaisesTheIndicatorUntilAcknowledged) {
    OpenWithLimits("Batt A Volt = 6.0, 6.5, 8.2, 8.4\n");
    LimitsIndicator* indicator = View().Indicator();
    AddRecord(TableId::Battery, 1000, {{1, 8.3}});  // yellow only
    View().Refresh(true);
    EXPECT_FALSE(indicator->Raised());
    // 8.5 is above the red high 8.4 while receiving, so this refresh raises the indicator.
    AddRecord(TableId::Battery, 1010, {{1, 8.5}});
    View().Refresh(true);
    EXPECT_TRUE(indicator->Raised());
    const QColor red = indicator->palette().color(QPalette::Window);
    // The colour is checked only as strongly red with little green, not as an exact shade.
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 50);
    EXPECT_NE(indicator->toolTip().indexOf("Batt A Volt"), -1);
    // A click acknowledges the alarm, lowering the indicator and giving it back the face colour.
    QTest::mouseClick(indicator, Qt::LeftButton);
    EXPECT_FALSE(indicator->Raised());
    EXPECT_EQ(indicator->palette().color(QPalette::Window), kFace);
    // Nothing new beyond a red limit: it stays quiet.
    View().Refresh(true);
    EXPECT_FALSE(indicator->Raised());
}

TEST_F(LimitsViewTest, TheDialogSavesKeepingCommentsAndRefusesBadInput) {
    const char* file =
        "# our limits\n"
        "Batt A Volt = 6.0, 6.5, 8.2, 8.4\n"
        "# from the new year on\n"
        "Batt A Volt @ 2027-01-01 = 5.8, 6.2, 8.2, 8.4\n"
        "Sat Mode = NORM\n";
    OpenWithLimits(file);
    // The dialog starts from the limits currently loaded and saves to the given path.
    LimitsDialog dialog(*View().Current(), Path("limits.ini"));
    QTableWidget* table = dialog.Table();
    // Batt B Volt has no line in the file, yet the dialog gives it a row so it can be given
    // limits.
    const int volt = dialog.RowOf("Batt A Volt"), mode = dialog.RowOf("Sat Mode"), b = dialog.RowOf("Batt B Volt");
    ASSERT_GE(volt, 0);
    EXPECT_EQ(table->item(volt, LimitsDialog::kRedHigh)->text(), "8.4");
    // A dated line is not edited in its own columns but summed up in the later column.
    EXPECT_EQ(table->item(volt, LimitsDialog::kLater)->text(), "from 2027-01-01: 5.8, 6.2, 8.2, 8.4");
    // Sat Mode's limit is a list of states, so its numeric columns cannot be edited.
    EXPECT_FALSE(table->item(mode, LimitsDialog::kRedLow)->flags() & Qt::ItemIsEditable);

    // A bad field: said, nothing written, everything typed still there.
    table->item(volt, LimitsDialog::kRedHigh)->setText("8.x");
    table->item(b, LimitsDialog::kYellowHigh)->setText("8.1");
    EXPECT_FALSE(dialog.Save());
    EXPECT_NE(dialog.Problem().indexOf("Batt A Volt: \"8.x\" is not a number"), -1) << dialog.Problem().toStdString();
    EXPECT_EQ(ReadText(Path("limits.ini")), file);
    EXPECT_EQ(table->item(b, LimitsDialog::kYellowHigh)->text(), "8.1");
    // A state list with a name the channel does not accept is refused too, and the message names
    // the channel.
    table->item(mode, LimitsDialog::kStates)->setText("NORM | WRONG");
    EXPECT_FALSE(dialog.Save());
    EXPECT_NE(dialog.Problem().indexOf("Sat Mode"), -1) << dialog.Problem().toStdString();

    table->item(volt, LimitsDialog::kRedHigh)->setText("8.5");
    table->item(mode, LimitsDialog::kStates)->setText("NORM | LEOP");
    ASSERT_TRUE(dialog.Save()) << dialog.Problem().toStdString();
    // Comments and the dated line stay in place, only the edited line is rewritten with its
    // numbers reformatted (6.0 becomes 6), and the new Batt B Volt line is added last with empty
    // fields for unset limits.
    EXPECT_EQ(ReadText(Path("limits.ini")),
              "# our limits\n"
              "Batt A Volt = 6, 6.5, 8.2, 8.5\n"
              "# from the new year on\n"
              "Batt A Volt @ 2027-01-01 = 5.8, 6.2, 8.2, 8.4\n"
              "Sat Mode = NORM | LEOP\n"
              "Batt B Volt = , , 8.1,\n");
    EXPECT_TRUE(dialog.Saved().HasLimits(kBattBVolt));
}

TEST_F(LimitsViewTest, SavedLimitsHoldAtOnceForTintsChartAndPage) {
    OpenWithLimits("Batt A Volt = 6.0, 6.5, 8.2, 8.4\n");
    // At 9.5, Batt B Volt has no limit yet, so the page has no row and the chart has no red-high
    // line.
    AddRecord(TableId::Battery, 1000, {{1, 7.0}, {5, 9.5}});
    window->SelectChannel(kBattBVolt);
    View().Refresh(false);
    EXPECT_EQ(Panel().RowCount(), 0);
    EXPECT_EQ(window->chartPanel().Plot()->LimitLine(3), nullptr);
    // The dialog, as the menu opens it, gets a red high for Batt B Volt and is saved.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<LimitsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->Table()->item(dialog->RowOf("Batt B Volt"), LimitsDialog::kRedHigh)->setText("9");
        dialog->Save();
    });
    window->EditLimits();
    EXPECT_NE(ReadText(Path("limits.ini")).find("Batt B Volt = , , , 9\n"), std::string::npos);
    // The saved limit holds at once, without reopening: 9.5 above the new red high of 9 makes the
    // tint level red, and the chart line and the page row appear.
    EXPECT_EQ(window->slotsPanel().Level(kBattBVolt), LimitLevel::Red);
    ASSERT_NE(window->chartPanel().Plot()->LimitLine(3), nullptr);
    ASSERT_EQ(Panel().RowCount(), 1);
    EXPECT_EQ(Panel().RowTexts(0).first(), "Batt B Volt");
}

}  // namespace
}  // namespace kestrel::ui::test
